// The binary scene file: the whole state of a running level in one zlib stream, for the
// quicksave and for the pre-built binary levels a level may ship beside its XML. A file belongs
// to one level (its header names the level id, file, layers and mod) and is only accepted for
// that level, and only while the mods it depends on are present with the same revisions.
//
//   TMemoryStream record;
//   sceneWriteBinary(scene, record, level);                 // main thread, the scene at rest
//   ...
//   scene.reset();
//   if (sceneReadBinary(scene, record, level) == SCENE_LOAD_OK) scene.prepareAfterLoad();
//
// The reader trusts nothing after the header either: every count and size is held against the
// bytes left before anything is sized by it, references are resolved through the entity table
// with a kind check, and any damage fails the read (the caller then resets the scene).
// Writing runs on the main thread; reading on whichever thread loads the scene.
#pragma once

#include <cstdint>

#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tversion.h"
#include "world/scene/scene_levels.h"

class Registry;
class Scene;
class TMemoryStream;
class TOutputStream;

// The version this build writes; files from 1.4.0 up to it are read, any other is refused. A
// quicksave of 1.5.4 is refused too: the early builds that wrote quicksaves at 1.5.4 laid the
// player record out otherwise. An older quicksave lacks some step state; the level takes it as
// it starts. From 1.5.7 scripts' saved strings carry their length (a zero byte inside comes
// back); earlier blobs are read in their own form.
inline constexpr uint8_t kSceneBinaryVersion[3] = {1, 5, 8};
// The player's record in the scene record (SceneHost::writePlayer, in place): transform,
// pitch, yaw, velocity and five floats. A scene without a player writes as many zero bytes,
// and a reader without one passes over them.
inline constexpr uint64_t kScenePlayerRecordBytes = 7 * 4 + 2 * 4 + 3 * 4 + 5 * 4;
// Marks the start of the mod tables.
inline constexpr uint32_t kSceneBinaryModMarker = 0xAAA1;
// Ends every entity record.
inline constexpr uint32_t kSceneBinaryEntityEnd = 0xBEEFBEEF;
// Entity trees of more levels than this are refused by the reader and never written: as many as
// the level loader (and so Spawn) builds, LevelLoader::kMaxDepth.
inline constexpr int32_t kSceneBinaryMaxDepth = 256;
// A quicksave ends with the CRC-32 of its compressed bytes, this many bytes.
inline constexpr uint32_t kSceneFileTrailerBytes = 4;
// A decompressed record larger than this is refused rather than held in memory.
inline constexpr uint64_t kSceneBinaryMaxRecord = uint64_t(1) << 31;

// What the header of a file says.
struct SceneBinaryHeader {
    TVersion version;
    TString levelId;
    TString levelFile;
    TString layers;
    TString modId;
    THashMap<TString, TString> activeMods;    // mod id -> revision, the mods active when written
    THashMap<TString, TString> inheritedMods; // the same, carried over from the file it was read from
};

// Why a record was written that its reader would refuse; the writer shares the reader's bounds
// and says so rather than leave a file that cannot come back.
enum class SceneSaveRefusal {
    None,
    // Entities nest in more levels than kSceneBinaryMaxDepth.
    TooDeep,
    // The scene has given out handles above Scene::kMaxPendingHandle (handles are never
    // given out twice in a level, so this stays so until the level starts again).
    TooManyHandles,
    // A script's saved state went past its bound (ScriptCore::kMaxSavedGlobalsBytes).
    ScriptState,
};

// Writes the whole record, uncompressed, for the level being played. Registry keys come from
// the scene's registry, the player and the mods from its host. Anything but None: the record is
// whole but its reader refuses it, and an ERROR said why.
SceneSaveRefusal sceneWriteBinary(Scene& scene, TOutputStream& out, const SceneLevelRequest& level);

// Reads a record (uncompressed, from its start) into a scene that has just been reset, for the
// level being loaded. Anything but SCENE_LOAD_OK leaves entities behind: the caller resets.
// The registry keys read wait in the scene (sceneApplyRestoredRegistry).
SceneLoadResult sceneReadBinary(Scene& scene, TMemoryStream& record, const SceneLevelRequest& level);
// Whether sceneReadBinary would read the record whole for the level, found by reading it with
// the same reader into a scene made for the purpose and then emptied: the scene given (its
// entities, palettes, player and scripts) is left as it is, its host asked only of the mods and
// the player's record. A failure logs what sceneReadBinary logs. Main thread, the scene at rest.
SceneLoadResult sceneTrialReadBinary(Scene& scene, TMemoryStream& record, const SceneLevelRequest& level);

// The file's whole record, inflated. SCENE_LOAD_OPEN_FAILED when it does not open,
// SCENE_LOAD_UNRECOGNIZED (with an ERROR line) when it is not one whole zlib stream whose check
// value matches, or inflates past kSceneBinaryMaxRecord. A file of an earlier build, whose
// stream stops at a sync flush without an end or check value, is read when it ends exactly on
// that flush. reason, when given, says why a file was refused; sealed, whether the file ended
// with the CRC-32 of its bytes (a quicksave of this build) and that matched.
SceneLoadResult sceneInflateFile(const TString& path, TMemoryStream& record, TString* reason = nullptr,
                                 bool* sealed = nullptr);

// Only the header and mod tables of a file (inflating no more than they take): 1, 2, 3, 4 or 9.
SceneLoadResult sceneReadBinaryHeader(const TString& path, SceneBinaryHeader& header);
// Whether the file would load for the level, without touching the scene's entities: the header
// codes, then 5 to 8 as the reader compares, then 10 when a mod it depends on is missing (for a
// quicksave, also when a mod that was on when it was taken is switched off now). A check only
// asks and logs nothing: a file of another level is an answer, and a damaged one is named when
// its load or quickload is asked for. Only the file's first bytes are read.
SceneLoadResult sceneCheckBinary(Scene& scene, const TString& path, const SceneLevelRequest& level);

// The quicksave at path checked whole, without touching the scene's entities: inflated with its
// check value verified into record (rewound for sceneQuickloadRecord), then the header, level
// and mods as a quickload compares them, then read whole (sceneTrialReadBinary), whatever wrote
// it, so that its load cannot fail past the reset. Anything but SCENE_LOAD_OK comes with an
// ERROR line and reason, a phrase for the player ("it was saved in another level"). Main thread.
SceneLoadResult sceneCheckQuicksave(Scene& scene, const TString& path, const SceneLevelRequest& level,
                                    TMemoryStream& record, TString& reason);

// Sets the registry keys that the last binary load read, then forgets them. Main thread.
void sceneApplyRestoredRegistry(Scene& scene, Registry& registry);

// ---- Quicksave ------------------------------------------------------------------------------

// "quicksavecampaign.bin" when the slot key "game.quicksavename" holds exactly
// "quicksavecampaign", else "quicksave.bin"; the temporary file of both is "quicksave.tmp".
TString quicksaveFileName(const TString& slot);
inline constexpr const char* kQuicksaveTempName = "quicksave.tmp";
// The record is written in slices of this many bytes, one queued write each.
inline constexpr uint64_t kQuicksaveSliceBytes = 4u << 20;

// How long the last quicksave took in each stage, in seconds: the record, taken on the main
// thread; deflating it; writing the file; and making it durable (the flush to the disk before the
// move over the previous file, and the move). Complete once the quicksave's writes are done.
struct QuicksaveTimes {
    double record = 0.0;
    double deflate = 0.0;
    double write = 0.0;
    double sync = 0.0;
};
QuicksaveTimes sceneLastQuicksaveTimes();

// Takes the quicksave: the player lets go, every script hears "quicksave", the scene is
// serialised now, and the file manager's write queue compresses it slice by slice into
// tempPath and then moves it over path. The previous file stays whole until then; a write that
// fails removes the temporary file, leaves the previous quicksave as it was, logs an ERROR and
// sets Scene::quicksaveFailed. Without a file manager the writes run here. A record the reader
// would refuse is not written at all: the previous quicksave stays, an ERROR says why, and the
// refusal is returned (no write is queued). Main thread.
SceneSaveRefusal sceneQuicksave(Scene& scene, const SceneLevelRequest& level, const TString& path,
                                const TString& tempPath);
