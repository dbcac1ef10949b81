#include "world/scene/scene_levels.h"

#include <cstring>

#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tthread.h"
#include "world/scene/scene.h"
#include "world/vox/voxcache.h"

// The header of a binary save: magic and version. The scene state after it is read by the
// binary scene reader once the entity records exist.
static SceneLoadResult readBinaryHeader(TInputStream& in)
{
    char magic[5];
    if (!in.readBytes(magic, sizeof magic) || memcmp(magic, kSceneBinaryMagic, sizeof magic) != 0) {
        TLog::print(LOG_ERROR, "Unrecognized bin file");
        return SCENE_LOAD_UNRECOGNIZED;
    }
    uint8_t version[3];
    if (!in.readBytes(version, sizeof version) || version[0] < 1 || (version[0] == 1 && version[1] < 4)) {
        TLog::print(LOG_ERROR, "Bin file version mismatch");
        return SCENE_LOAD_VERSION_MISMATCH;
    }
    return SCENE_LOAD_OK;
}

static SceneLoadResult loadBinaryFile(Scene& scene, const TString& path)
{
    scene.reset();
    TFileInputStream file;
    if (!file.open(path))
        return SCENE_LOAD_OPEN_FAILED;
    TCompressedInputStream in(file, int32_t(file.getSize()));
    SceneLoadResult result = readBinaryHeader(in);
    if (result != SCENE_LOAD_OK)
        scene.reset();
    return result;
}

SceneLoadResult sceneLoadBinary(Scene& scene, const TString& path, bool asQuickload)
{
    (void)asQuickload;
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s", path.c_str());
    clearVoxCache();
    TTimer timer;
    SceneLoadResult result = loadBinaryFile(scene, path);
    if (result == SCENE_LOAD_OK)
        TLog::printf(LOG_INFO, "Loaded in %.2f seconds", timer.elapsedSeconds());
    return result;
}

SceneLoadResult sceneQuickload(Scene& scene, const TString& path)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s", path.c_str());
    TTimer timer;
    SceneLoadResult result = loadBinaryFile(scene, path);
    if (result == SCENE_LOAD_OK)
        TLog::printf(LOG_INFO, "Loaded in %.2f seconds", timer.elapsedSeconds());
    return result;
}
