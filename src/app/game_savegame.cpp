// The game object's side of the registry: the backup of an older savegame, the per-level
// branches, the game keys published for the scripts, and the restart of the current level.
#include <cmath>

#include "app/game.h"
#include "app/kept_player_files.h"
#include "app/stop_keepers.h"
#include "editor/editor.h"
#include "app/savegame_support.h"
#include "audio/music_opening.h"
#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "world/entity/screen.h"
#include "world/entity/vehicle.h"
#include "platform/platform.h"
#include "platform/pros/pros_client.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"
#include "tlib/script/tluascript.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"

const char* const kSavegameVersion = "1.5.4";

namespace {

const char* const kPersistentBranches[] = {"savegame", "options", "mods", "promo", "dev", "loading"};

// Below this much free physical memory the scripts are told to go easy.
const uint64_t kLowMemoryBytes = 268435456;

// The queued write of a backup: owns the copied bytes, which are freed whether or not the
// write ever runs.
class BackupWrite : public FileManager::IWriteJobCallable {
public:
    BackupWrite(TMemoryStream* bytes, const TString& path) : mBytes(bytes), mPath(path) {}
    ~BackupWrite() override { delete mBytes; }
    void run() override
    {
        // A backup that cannot be written is lost; the savegame itself is untouched.
        writeFileAtomic(mPath, *mBytes);
    }
    bool flag() override { return false; }

private:
    TMemoryStream* mBytes;
    TString mPath;
};

// One idle timer for the process: the scripts see one player.
IdleTimer gIdle;

}  // namespace

bool backupSavegameFile(const TString& saveFolder)
{
    const TString path = saveFolder + "/savegame.xml";
    if (!fileExists(path))
        return false;
    TString version;
    {
        TXmlReader reader;
        if (!reader.load(path.c_str()) || !reader.isValid() || !reader.getAttribute("version", version))
            return false;
    }
    if (version == kSavegameVersion)
        return false;
    // The version text becomes part of a file name: keep it to what a version may hold, so that
    // a hand-edited file cannot name a path outside the save folder.
    for (const char* c = version.c_str(); *c; c++) {
        const bool allowed = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                             *c == '.' || *c == '-' || *c == '_';
        if (!allowed || version.length() > 32) {
            TLog::printf(LOG_WARNING, "Savegame version '%s' is not a version; no backup made", version.c_str());
            return false;
        }
    }
    const TString backup = saveFolder + "/savegame-backup-" + version + ".xml";
    if (fileExists(backup))
        return false;

    TFileInputStream in;
    if (!in.open(path))
        return false;
    TMemoryStream* bytes = new TMemoryStream();
    const uint32_t size = in.getSize();
    if (!bytes->copyFrom(in, size) || bytes->getSize() != size) {
        TLog::printf(LOG_ERROR, "Could not read %s for its backup", path.c_str());
        delete bytes;
        return false;
    }
    in.close();

    TLog::print(LOG_INFO, "Backing up savegame file");
    BackupWrite* write = new BackupWrite(bytes, backup);
    if (FileManager* files = FileManager::get()) {
        files->enqueueWrite(write);
    } else {
        write->run();
        delete write;
    }
    return true;
}

bool isPersistentBranch(const TString& name)
{
    for (const char* kept : kPersistentBranches)
        if (name == kept)
            return true;
    return false;
}

void clearLevelBranches(Registry& registry)
{
    TArray<TString> roots;
    registry.listRoots(roots);
    for (const TString& root : roots)
        if (!isPersistentBranch(root))
            registry.clearKey(root);
}

void Game::backupSavegame()
{
    backupSavegameFile(ResourceManager::get().getSaveFolder());
}

void Game::clearLevelRegistry()
{
    clearLevelBranches(*mRegistry);
}

void Game::claimRestoredAmbience()
{
    Environment& environment = mScene->environment();
    const TString mod = environment.ambienceMod;
    environment.ambienceMod = TString();
    if (mod.isEmpty() || !environment.ambiencePath.startsWith("RAW:") || !mSoundManager)
        return;
    // The file the reader found inside the mod's folder; its opening is the mod's work, paid from
    // its scripts' share, and it stops when the player switches the mod off.
    mSoundManager->claimAmbience(environment.ambiencePath, environment.ambiencePath.mid(4),
                                 StreamOwner::ofMod(&TCostAccount::of(mod), TLuaGroupBudget::forGroup(mod)));
}

void Game::seedRegistry()
{
    Registry& r = *mRegistry;
    Platform* platform = Platform::exists() ? Platform::get() : nullptr;

    r.setString("game.version", kSavegameVersion);
    r.setString("game.savegamepath", ResourceManager::get().getSavePath("savegame.xml"));
    r.setInt("game.workshop", 1);
    r.setInt("game.workshop.publish", 1);
    r.setBool("game.paused", mPaused);
    r.setBool("game.cursor.enabled", mCursorReleased);
    r.setBool("game.deploy", true);
    const uint64_t available = platform ? platform->getAvailablePhysicalMemory() : 0;
    r.setBool("game.lowmemory", available != 0 && available < kLowMemoryBytes);
    r.setBool("mods.pros_enabled", false);
    r.setBool("game.hascontroller", mInputBackend && mInputBackend->hasController(254));
    r.setBool("game.steam.active", platform && platform->isSteamActive());
    if (platform && platform->isRunningOnSteamDeck())
        r.setBool("game.steamdeck", true);
    r.setBool("game.largeui", mHeight <= 800);
    // The key name of every action, and the pad's glyphs while a complete pad drives the game.
    bool icons = false;
    if (mGameInput) {
        const uint8_t layout = mGameInput->layout;
        icons = layout != INPUT_LAYOUT_NONE && mGameInput->lastDevice == 2 && mInputBackend &&
                mInputBackend->hasController(254) && mInputBackend->hasCompleteBindings(layout, mGameInput->pad);
        for (int a = 0; a < kInputActionCount; a++) {
            const TString key = TString("game.input.") + inputActionName(a);
            r.setString(key, mGameInput->profile.keymap[a]);
            TString glyph;
            if (icons)
                glyph = mInputBackend->getActionGlyph(uint8_t(a), mGameInput->pad, layout, mGameInput);
            if (icons && !glyph.isEmpty()) {
                glyph = normalizePath(TString("RAW:") + glyph);
                glyph.trim();
                r.setString(key + ".icon", glyph);
            } else if (icons) {
                r.setString(key + ".icon", glyph);
            } else {
                r.clearKey(key + ".icon");
            }
        }
    }
    r.setString("game.input.curdevice", icons ? "gamepad" : "mouse");

    const bool uiRequest = mLastUiInteraction != 0;
    const bool notInteractiveCamera = mCamera && mCamera->mMode == Camera::ScriptView;
    const Vehicle* usedVehicle = mScene ? mScene->drivenVehicle : nullptr;
    const bool usingScreen = mScene && mScene->playerScreen();
    if (mPlayer) {
        const Player& p = *mPlayer;
        const bool alive = p.mHealth > 0.0f;
        // What keeps the player from his own hands: the map, a screen, a vehicle, a UI that took
        // the input, death and the pause.
        const bool busy = mMapOpen || usingScreen || uiRequest || !alive || mPaused;
        r.setFloat("game.player.health", p.mHealth);
        r.setBool("game.player.picking", p.mPickShape != nullptr);
        r.setBool("game.player.grabbing", p.mGrabShape != nullptr);
        r.setBool("game.player.throwing", p.mHoldCarry);
        r.setBool("game.player.cangrab", p.mPickGrabbable);
        r.setBool("game.player.canusetool", p.mToolUsable && !busy && !usedVehicle);
        r.setBool("game.player.caninteract", p.mInteractShape != nullptr);
        const bool moving = mGameInput && mGameInput->anyActionDown();
        gIdle.advance(mFrameCount, mFrameDt, moving);
        r.setBool("game.player.idling", gIdle.idling());
        r.setBool("game.player.usevehicle", usedVehicle != nullptr);
        r.setBool("game.player.usescreen", usingScreen);
        r.setBool("game.player.interactive", !busy && !usedVehicle && !notInteractiveCamera);
        r.setFloat("game.player.steroid", p.mSteroid);
        r.setFloat("game.vehicle.health", usedVehicle ? usedVehicle->getHealth() : 0.0f);
        r.setBool("game.vehicle.interactive", usedVehicle && !busy && !notInteractiveCamera);
        const int tool = p.getCurrentTool();
        const float targetZoom = p.mToolSettings[tool].targetZoom;
        r.setBool("game.player.tool.scope", tool == TOOL_RIFLE && 2.0f * p.mZoom >= targetZoom);
        r.setFloat("game.player.tool.zoom", p.mZoom);
        r.setFloat("game.player.tool.targetzoom", targetZoom);
    }
    r.setBool("game.ui.interactive", uiRequest);
    r.setString("game.levelid", mCurrentLevel.id);
    r.setString("game.levelpath", mCurrentLevel.path);
    if (mScene) {
        r.setBool("game.canquickload", mScene->quicksaveStatus == 1);
        r.setString("game.quickloaderror", mScene->quicksaveStatus == 10 ? "ErrorModsUsed" : "");
        r.setBool("game.quicksaveinprogress", mScene->quicksaveInProgress.load() != 0);
        r.setInt("game.brokenvoxels", mScene->brokenVoxels);
    }
    r.setBool("game.map.enabled", mMapOpen);
    if (mCamera)
        r.setFloat("game.map.fade", mCamera->mapBlend());
    r.setString("game.prosalias", ProsClient::getVisualAlias());

    // One-shot requests of the scripts.
    if (r.getBool("game.disablepause")) {
        mSkipPauseToggle = true;
        r.setBool("game.disablepause", false);
    }
    if (r.getBool("game.disablemap")) {
        mSkipMapToggle = true;
        r.setBool("game.disablemap", false);
    }
}

void Game::restartLevel()
{
    LevelInfo next = mCurrentLevel;
    next.binary = TString();
    next.flags[0] = true;
    mNextLevel = next;
    if (mPendingState == GAME_STATE_LOADING)
        return;
    mPendingState = GAME_STATE_LOADING;
    mFade = 0.0f;
    mShowLoadingText = mState != GAME_STATE_EDIT;
    mKeepSound = false;
}

// ---- The player's files kept for a stop ---------------------------------------------------------

namespace {

bool keepThePlayersFiles(void* owner, StopKeepSource source, TString& report)
{
    Game* game = static_cast<Game*>(owner);
    if (source == StopKeepSource::KeptCopy)
        return game->keptPlayerFiles().write(report);
    const bool changed = game->playerFilesDifferFromDisk();
    const bool written = game->writePlayerFiles();
    if (!written)
        report = "a write failed (the ERROR above names it)";
    else if (changed)
        report = gameUserFile(false, "options.xml") + ", " + gameUserFile(true, "savegame.xml");
    return written;
}

// The editor's unsaved document, wherever it is held (the editor's tree, or the test-play file
// during a test play): as a recovery copy, never over the level.
bool keepTheEditorsDocument(void* owner, StopKeepSource source, TString& report)
{
    Game* game = static_cast<Game*>(owner);
    Editor* editor = game->getEditor();
    if (!editor)
        return true;
    if (source == StopKeepSource::KeptCopy)
        return editor->saveKeptRecoveryCopy(report);
    return editor->saveRecoveryCopy(game->holdsTheEditorsDocument(), report);
}

}  // namespace

void Game::keepPlayerFilesForAStop(bool keep)
{
    if (keep && !mKeptPlayerFiles)
        mKeptPlayerFiles = new KeptPlayerFiles();
    removeStopKeeper(&keepThePlayersFiles, this);
    removeStopKeeper(&keepTheEditorsDocument, this);
    if (keep) {
        addStopKeeper("the player's files", &keepThePlayersFiles, this);
        addStopKeeper("the editor's unsaved level", &keepTheEditorsDocument, this);
    }
}

bool Game::holdsTheEditorsDocument() const
{
    return mState == GAME_STATE_EDIT || mStartedFromEditor;
}

bool Game::playerFilesDifferFromDisk()
{
    if (!mRegistry)
        return false;
    return mRegistry->isModified("options") || mRegistry->isModified("savegame") ||
           std::floor(mUnaccountedPlayTime) > 0.0;
}

void Game::keepPlayerFilesCurrent()
{
    if (mEditor && mKeptPlayerFiles)
        mEditor->keepRecoveryCopyCurrent(holdsTheEditorsDocument());
    if (!mRegistry || !mKeptPlayerFiles || !FileManager::get())
        return;
    // Options are saved in the frame they change: a copy is only kept while a save of theirs waits
    // (a failed one tried again later).
    if (mRegistry->isModified("options")) {
        TMemoryStream document;
        mRegistry->copyBranchFile("options", document);
        mKeptPlayerFiles->update(KeptPlayerFiles::Options, gameUserFile(false, "options.xml"), &document);
    } else {
        mKeptPlayerFiles->update(KeptPlayerFiles::Options, TString(), nullptr);
    }

    // The savegame waits seconds between saves, and the play time minutes: the kept copy counts
    // the whole seconds played since the last accounting in. It is printed again when the branch
    // changed, or when a further second was played.
    const double unaccounted = std::floor(mUnaccountedPlayTime);
    const bool modified = mRegistry->isModified("savegame");
    if (!modified && unaccounted <= 0.0) {
        mKeptPlayerFiles->update(KeptPlayerFiles::Savegame, TString(), nullptr);
        mKeptPlaySeconds = -1.0;
        return;
    }
    if (!modified && unaccounted == mKeptPlaySeconds && mKeptPlayerFiles->pending(KeptPlayerFiles::Savegame))
        return;
    static const char* const kPlayTimeKey = "savegame.stats.totalplaytime";
    if (unaccounted > 0.0 && !mRegistry->hasKey(kPlayTimeKey))
        accountPlayTime(true);  // the first play time of all: nothing to replace, so it is set
    const double seconds = std::floor(mUnaccountedPlayTime);
    const float total = mRegistry->getFloat(kPlayTimeKey);
    TMemoryStream document;
    mRegistry->copyBranchFile("savegame", document, seconds > 0.0 ? kPlayTimeKey : nullptr,
                              Registry::floatValueText(float(double(total) + seconds)));
    mKeptPlayerFiles->update(KeptPlayerFiles::Savegame, gameUserFile(true, "savegame.xml"), &document);
    mKeptPlaySeconds = seconds;
}
