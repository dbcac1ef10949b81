// Loads arbitrary bytes as a binary scene file (a quicksave or a pre-built level), for the level
// its own header names so that the fuzzer gets past the level check. The load may refuse the
// file but must not crash, hang or run out of memory, and a refused file must leave no entity
// behind: a half-filled scene never reaches play. Script entities get their hosts as in the game,
// so that a script's saved state is read as the game reads it (without them every record stops at
// the first script). Seeds are quicksaves of the demo, gameplay and night levels and of a small
// scene with one entity of every kind, that one also as a stored stream whose bytes are the
// record's fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    Scene& scene = world->scene;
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
    const SceneLoadResult result = sceneLoadBinaryRecord(scene, path, level, record);
    if (result != SCENE_LOAD_OK && (!scene.rootList().isEmpty() || scene.worldBody || scene.entityTable().count() != 1))
        __builtin_trap();
    if (result == SCENE_LOAD_OK && !scene.worldBody)
        __builtin_trap();
    scene.reset();
    return 0;
}
