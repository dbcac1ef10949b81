/*
 * Fills a scene from a binary save, given either as a file or as a record already inflated. Each
 * entry point ends in resetAndRead, which clears the scene and palettes, inflates the file if it
 * got a path, reads the record and prepares the scene, going on only while the result is
 * SCENE_LOAD_OK. Around that, the entry points add what differs: clearing the voxel cache, the
 * quicksave flag, and, after success alone, the "quickload" command and the quicksave status.
 */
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

// Reset, read the inflated record (or, without one, inflate path into it first), prepare.
SceneLoadResult resetAndRead(Scene& scene, const TString* path, const SceneLevelRequest& level, TMemoryStream& record)
{
    // The old level is gone before the file is even opened, so a path that cannot be read still
    // ends it.
    scene.reset();
    if (PaletteManager* palettes = getPaletteManager())
        palettes->clear();
    SceneLoadResult result = SCENE_LOAD_OK;
    if (path) {
        // A record an earlier load read past its end keeps the streams' sticky error flags,
        // which clear() leaves alone: such a record is replaced, not reused.
        if (record.TInputStream::hasError() || record.TOutputStream::hasError())
            record = TMemoryStream();
        record.clear();
        result = sceneInflateFile(*path, record);
    }
    if (result == SCENE_LOAD_OK) {
        SceneLevelRequest named = level;
        // A name the caller gave wins over the path.
        if (path && named.file.isEmpty())
            named.file = *path;
        result = sceneReadBinary(scene, record, named);
    }
    // prepareAfterLoad returns false only when the shadow volume could not be made, so one code
    // covers its failure.
    if (result == SCENE_LOAD_OK && !scene.prepareAfterLoad())
        result = SCENE_LOAD_SHADOW_VOLUME_FAILED;
    // A read or preparation that failed midway may have left entities behind; this drops them.
    if (result != SCENE_LOAD_OK)
        scene.reset();
    return result;
}

} // namespace

SceneLoadResult sceneLoadBinaryRecord(Scene& scene, const TString& path, const SceneLevelRequest& level,
                                      TMemoryStream& record)
{
    return resetAndRead(scene, &path, level, record);
}

namespace {

SceneLoadResult loadBinaryFile(Scene& scene, const TString& path, const SceneLevelRequest& level)
{
    TMemoryStream record;
    return sceneLoadBinaryRecord(scene, path, level, record);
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
    // Sent after the scene is prepared, and before the timer is read, so the logged time includes
    // it.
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
    SceneLevelRequest quicksave = level;
    quicksave.quicksave = true;
    const SceneLoadResult result = loadBinaryFile(scene, path, quicksave);
    if (result != SCENE_LOAD_OK)
        return result;
    Script::commandAll(scene, "quickload");
    TLog::printf(LOG_INFO, "Loaded in %.2f seconds", timer.elapsedSeconds());
    scene.quicksaveStatus = SCENE_LOAD_OK;
    return result;
}

SceneLoadResult sceneQuickloadRecord(Scene& scene, TMemoryStream& record, const SceneLevelRequest& level)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::print(LOG_INFO, "Loading the checked quicksave");
    TTimer timer;
    SceneLevelRequest quicksave = level;
    quicksave.quicksave = true;
    // resetAndRead neither clears nor rewinds a record passed without a path, and the earlier
    // check may have moved the read position.
    record.setReadPos(0);
    const SceneLoadResult result = resetAndRead(scene, nullptr, quicksave, record);
    if (result != SCENE_LOAD_OK)
        return result;
    Script::commandAll(scene, "quickload");
    TLog::printf(LOG_INFO, "Loaded in %.2f seconds", timer.elapsedSeconds());
    scene.quicksaveStatus = SCENE_LOAD_OK;
    return result;
}
