// Loading a level into the scene: from its XML file, from a binary save, or from the
// quicksave. Each load resets the scene first and leaves it reset when it fails. They run on
// the scene loading thread (or on the main thread when the graphics context cannot be shared)
// while nothing else touches the scene.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class Scene;
class TMemoryStream;

// The outcome of a binary load; the numbers are stable (they appear in "Load error: %d").
enum SceneLoadResult : int32_t {
    SCENE_LOAD_NONE = 0,
    SCENE_LOAD_OK = 1,
    SCENE_LOAD_OPEN_FAILED = 2,
    SCENE_LOAD_UNRECOGNIZED = 3,
    SCENE_LOAD_VERSION_MISMATCH = 4,
    SCENE_LOAD_MISMATCHING_MISSION = 5,
    SCENE_LOAD_MISMATCHING_FILE = 6,
    SCENE_LOAD_MISMATCHING_LAYERS = 7,
    SCENE_LOAD_MISMATCHING_MOD = 8,
    SCENE_LOAD_MODS_UNREADABLE = 9,
    SCENE_LOAD_MODS_UNAVAILABLE = 10,
    // The level's shadow volume needs more memory than the machine can spare.
    SCENE_LOAD_SHADOW_VOLUME_FAILED = 11,
};

// The magic and the oldest version a binary save may carry.
inline constexpr char kSceneBinaryMagic[5] = {'S', 'K', 'B', 'I', 'N'};

// What a level load reads of the level being started (the game's current level).
struct SceneLevelRequest {
    TString id;                // the level id: picks the winter models
    TString path;              // the level XML
    TString layers;            // layer names to show, blank-separated
    TString modId;             // the level's mod, "" for none
    bool startedFromEditor = false;
    TString editorLevelPath;   // read instead of path when started from the editor
    // A quicksave is read: one of 1.5.4, a layout of early builds of this game that cannot be
    // read, is refused. Binary levels of 1.5.4 load.
    bool quicksave = false;
    // The binary file being read, for the lines that name it ("" when the caller has only the
    // record: the lines then say "the scene file").
    TString file;
};

// True for the level ids whose "nature/" models are replaced by their winter variants.
bool isWinterLevel(const TString& id);
// The load both binary entry points share: reset, inflate into `record`, read, prepare. The
// record is the caller's so that one who loads many files in a row keeps one buffer for all of
// them. Leaves the scene reset on any failure.
SceneLoadResult sceneLoadBinaryRecord(Scene& scene, const TString& path, const SceneLevelRequest& level,
                                      TMemoryStream& record);
// Reads a binary scene file (see scene_binary.h) saved for `level`, and prepares the scene as a
// level load does. asQuickload sends every script "quickload" afterwards. Anything but
// SCENE_LOAD_OK leaves the scene reset: no path gives success for a scene it did not fill.
SceneLoadResult sceneLoadBinary(Scene& scene, const TString& path, const SceneLevelRequest& level, bool asQuickload);
// The quicksave file at path, read like a binary save; on success the scripts hear
// "quickload" and the scene's quicksave status becomes 1.
SceneLoadResult sceneQuickload(Scene& scene, const TString& path, const SceneLevelRequest& level);
// A quicksave sceneCheckQuicksave inflated and checked, read from its record as sceneQuickload
// reads the file. The check comes first, while the level in play is untouched: this resets it.
SceneLoadResult sceneQuickloadRecord(Scene& scene, TMemoryStream& record, const SceneLevelRequest& level);
