// Loads arbitrary bytes as a binary scene file (a quicksave or a pre-built level), for the level
// its own header names so that the fuzzer gets past the level check. The load may refuse the
// file but must not crash, hang or run out of memory, and a refused file must leave no entity
// behind: a half-filled scene never reaches play. The trial read that a quickload makes of a
// file without a check value runs first and must answer as the load does. Script entities get
// their hosts as in the game, so that a script's saved state is read as the game reads it
// (without them every record stopped at the first script). The seeds are a quicksave of a small scene with one entity of every kind
// (made by the scene round-trip test), deflated and stored: the stored stream's bytes are the
// record's own fields. scripts/fuzz bounds inputs at 4 KB, of which the stored seed keeps the
// header, the scene's state and the start of the palettes; the quicksaves of whole levels cost
// tens of times as much an input and are left to the round-trip tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "fuzz_scratch.h"
#include "script/scriptcore.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"
#include "world/scene/scene_levels.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "tlib/base/tstream.h"

namespace {

struct World {
    PaletteManager palettes{nullptr};
    Scene scene{nullptr};
    std::string path;

    World()
    {
        path = std::string(scratchFolder().c_str()) + "/input.bin";
        createVoxCache();
        setPaletteManager(&palettes);
        setGameScene(&scene);
        installScriptEntityFactory();
    }
};

// Whether the file inflates to at most `cap` bytes, as the loader inflates it (a stream without
// an end, complete when its input is used up). Larger records are left out: they reach what a
// smaller one reaches, with more of the same entries, and a few kilobytes that inflate to
// megabytes (a header check of 65,536 mods, hundreds of palettes) cost the fuzzer tens of
// milliseconds each.
bool inflatesWithin(const uint8_t* data, size_t size, uLong cap)
{
    static Bytef* out = new Bytef[cap + 1];
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out;
    z.avail_out = uInt(cap + 1);
    int result = Z_OK;
    while (result == Z_OK && z.avail_in > 0 && z.avail_out > 0)
        result = inflate(&z, Z_SYNC_FLUSH);
    const bool within = z.total_out <= cap;
    inflateEnd(&z);
    return within;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    Scene& scene = world->scene;
    if (!inflatesWithin(data, size, 64 * 1024))
        return -1;  // not added to the corpus
    if (!writeFile(TString(world->path.c_str()), data, size))
        abort();

    const TString path(world->path.c_str());
    SceneBinaryHeader header;
    SceneLevelRequest level;
    if (sceneReadBinaryHeader(path, header) == SCENE_LOAD_OK) {
        level.id = header.levelId;
        level.path = header.levelFile;
        level.layers = header.layers;
        level.modId = header.modId;
    }
    // One record for the whole run: a record is sized by what the file inflates to, and one made
    // and freed per input was mapped and unmapped every time. Its bytes past what an input
    // inflates are never read.
    static TMemoryStream& record = *new TMemoryStream();
    clearVoxCache();
    // The trial read that a quickload runs first must answer as the load does: a record it
    // passes loads, and one it refuses does not, and it leaves the scene as it found it.
    SceneLoadResult trial = SCENE_LOAD_NONE;
    if (sceneInflateFile(path, record) == SCENE_LOAD_OK) {
        trial = sceneTrialReadBinary(scene, record, level);
        if (!scene.rootList().isEmpty() || scene.entityTable().count() > 1 || gameScene() != &scene)
            __builtin_trap();
    }
    const SceneLoadResult result = sceneLoadBinaryRecord(scene, path, level, record);
    if (result != SCENE_LOAD_OK && (!scene.rootList().isEmpty() || scene.worldBody || scene.entityTable().count() != 1))
        __builtin_trap();
    if (result == SCENE_LOAD_OK && !scene.worldBody)
        __builtin_trap();
    if (trial != SCENE_LOAD_NONE && (trial == SCENE_LOAD_OK) != (result == SCENE_LOAD_OK) &&
        result != SCENE_LOAD_SHADOW_VOLUME_FAILED)
        __builtin_trap();
    scene.reset();
    return 0;
}
