// Runs arbitrary bytes as a voxel script: its top-level code, then init. Bytes that begin with
// 0x01 instead choose a burst of voxel script calls with hostile arguments (NaN, infinities,
// 2^31, long strings, tables), made into a well-formed script, so that the functions meet them
// without the fuzzer having to write Lua that compiles. The grid, instruction and heap limits are
// lowered through the context's own setters so that a run stays short (a loop of path checks in
// LoadImage runs for 50,000 instructions, not 200,000); what a script makes is freed after each
// input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "fuzz_scratch.h"
#include "tlib/base/tstring.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxscript.h"

namespace {

const uint8_t kBurstMark = 0x01;
// Calls a burst makes at most: each call costs about what a whole script of the other kind does.
const size_t kBurstCalls = 8;

const char* const kFunctions[] = {"GetFloat", "GetBool", "GetInt", "GetString", "GetColor", "Randomize",
                                  "RandomFloat", "RandomInt", "CreateMaterial", "CreateBrush", "FlipBrush",
                                  "TranslateBrush", "RotateBrush", "GetBrushSize", "Material", "Vox", "Box",
                                  "Sphere", "Set", "Get", "Line", "LoadImage", "GetImageSize", "GetImagePixel",
                                  "Heightmap", "DebugPrint"};

const char* hostileArgument(uint8_t choice)
{
    // Long strings: one a path must search through, one just over the longest path there is.
    static const char* const kArguments[] = {"0/0", "1/0", "-1/0", "2^31", "-2^31", "2^53", "1e300", "-7", "3",
                                             "300", "256", "'x y'", "''", "string.rep('a', 300)",
                                             "string.rep('a', 4097)", "{}", "{1, 2, 3}", "nil", "true", "'xyz'",
                                             "'../../etc/passwd'", "'brush.vox:obj'", "0.5"};
    return kArguments[choice % (sizeof kArguments / sizeof kArguments[0])];
}

// One context for the whole run: a new one per script cost more than the script (a script
// state, its memory pool and the libraries). Before each script it is reset: a new Lua state in
// the old one's memory, no brush, image, parameter or grid kept, so nothing of one script reaches
// the next. After the script its state, brushes, images and grids are freed, so that an input
// ends holding no more memory than it began with (the leak check runs on inputs that do).
void run(const TString& path)
{
    static VoxScriptContext& context = [] () -> VoxScriptContext& {
        VoxScriptContext& made = *new VoxScriptContext();
        made.maxGridVoxels = int64_t(1) << 16;
        made.script.setInstructionLimit(50'000);
        made.script.setHeapLimit(int64_t(1) << 20);
        return made;
    }();
    context.reset();
    if (context.load(path))
        context.run();
    for (VoxelObject* grid : context.objects) {
        destroyVoxelObject(grid);
    }
    context.objects.clear();
    context.current = nullptr;
    context.clearBrushes();
    context.clearImages();
    context.script.closeState();
}

struct Setup {
    std::unique_ptr<PaletteManager> palettes = std::make_unique<PaletteManager>(nullptr);
    Setup()
    {
        createVoxCache();
        setPaletteManager(palettes.get());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    const TString& folder = scratchFolder();
    if (folder.isEmpty())
        return 0;
    const TString path = folder + "/fuzz.lua";

    // An input is either a script or, after the byte 0x01 that no script begins with, the choice
    // of a burst: one script per input, as a script state is most of what an input costs.
    if (size == 0 || data[0] != kBurstMark) {
        if (writeFile(path, data, size))
            run(path);
        return 0;
    }
    TString burst = "function init()\n  Vox(0, 0, 0)\n";
    for (size_t i = 1; i + 3 < size && i < 1 + 4 * kBurstCalls; i += 4) {
        burst += "  pcall(";
        burst += kFunctions[data[i] % (sizeof kFunctions / sizeof kFunctions[0])];
        const int count = data[i + 1] % 9;
        for (int a = 0; a < count; a++) {
            burst += ", ";
            burst += hostileArgument(uint8_t(data[i + 2] + a * data[i + 3]));
        }
        burst += ")\n";
    }
    burst += "end\n";
    if (writeFile(path, burst.c_str(), size_t(burst.length())))
        run(path);
    return 0;
}
