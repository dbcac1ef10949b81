#include "world/scene/scene_levels.h"

#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tthread.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

// The load both entry points share: reset, inflate, read, prepare. Leaves the scene reset on
// any failure.
SceneLoadResult loadBinaryFile(Scene& scene, const TString& path, const SceneLevelRequest& level)
{
    scene.reset();
    if (PaletteManager* palettes = getPaletteManager())
        palettes->clear();
    TMemoryStream record;
    SceneLoadResult result = sceneInflateFile(path, record);
    if (result == SCENE_LOAD_OK)
        result = sceneReadBinary(scene, record, level);
    if (result == SCENE_LOAD_OK && !scene.prepareAfterLoad())
        result = SCENE_LOAD_SHADOW_VOLUME_FAILED;
    if (result != SCENE_LOAD_OK)
        scene.reset();
    return result;
}

} // namespace

SceneLoadResult sceneLoadBinary(Scene& scene, const TString& path, const SceneLevelRequest& level, bool asQuickload)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s", path.c_str());
    clearVoxCache();
    TTimer timer;
    const SceneLoadResult result = loadBinaryFile(scene, path, level);
    if (result != SCENE_LOAD_OK)
        return result;
    if (asQuickload)
        Script::commandAll(scene, "quickload");
    TLog::printf(LOG_INFO, "Loaded in %.2f seconds", timer.elapsedSeconds());
    return result;
}

SceneLoadResult sceneQuickload(Scene& scene, const TString& path, const SceneLevelRequest& level)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s", path.c_str());
    TTimer timer;
    const SceneLoadResult result = loadBinaryFile(scene, path, level);
    if (result != SCENE_LOAD_OK)
        return result;
    Script::commandAll(scene, "quickload");
    TLog::printf(LOG_INFO, "Loaded in %.2f seconds", timer.elapsedSeconds());
    scene.quicksaveStatus = SCENE_LOAD_OK;
    return result;
}
