// Runs arbitrary bytes as a voxel script: its top-level code, then init. The same bytes then
// choose a burst of voxel script calls with hostile arguments (NaN, infinities, 2^31, long
// strings, tables), made from a second, well-formed script, so that the functions meet them
// even when the bytes do not compile. The grid and instruction limits are lowered so that a
// run stays short; what a script makes is freed after each input.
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

const char* const kFunctions[] = {"GetFloat", "GetBool", "GetInt", "GetString", "GetColor", "Randomize",
                                  "RandomFloat", "RandomInt", "CreateMaterial", "CreateBrush", "FlipBrush",
                                  "TranslateBrush", "RotateBrush", "GetBrushSize", "Material", "Vox", "Box",
                                  "Sphere", "Set", "Get", "Line", "LoadImage", "GetImageSize", "GetImagePixel",
                                  "Heightmap", "DebugPrint"};

const char* hostileArgument(uint8_t choice)
{
    static const char* const kArguments[] = {"0/0", "1/0", "-1/0", "2^31", "-2^31", "2^53", "1e300", "-7", "3",
                                             "300", "256", "'x y'", "''", "string.rep('a', 4096)", "{}",
                                             "{1, 2, 3}", "nil", "true", "'xyz'", "'../../etc/passwd'",
                                             "'brush.vox:obj'", "0.5"};
    return kArguments[choice % (sizeof kArguments / sizeof kArguments[0])];
}

void run(const TString& path)
{
    VoxScriptContext context;
    context.maxGridVoxels = int64_t(1) << 16;
    context.script.setInstructionLimit(200'000);
    context.script.setHeapLimit(int64_t(4) << 20);
    if (context.load(path))
        context.run();
    for (VoxelObject* grid : context.objects) {
        destroyVoxelObject(grid);
    }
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
    if (!writeFile(path, data, size))
        return 0;
    run(path);

    // A burst of hostile calls, chosen by the bytes.
    TString burst = "function init()\n  Vox(0, 0, 0)\n";
    for (size_t i = 0; i + 3 < size && i < 96; i += 4) {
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
