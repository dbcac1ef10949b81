// The game's states: requests, the faded switch between states, and the level start with its
// load job.
#include "app/device.h"
#include "app/debug_console.h"
#include "app/game.h"
#include "app/scene_loader.h"
#include "app/window.h"
#include "audio/soundmanager.h"
#include "audio/vehicle_sounds.h"
#include "editor/editor.h"
#include "game/camera.h"
#include "game/haptics.h"
#include "game/input/gameinput.h"
#include "game/pathrecorder.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "platform/telemetry/telemetry_events.h"
#include "platform/telemetry/telemetry_sampling.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"
#include "world/scene/scene_levels.h"

void Game::requestState(int32_t target, bool instant, bool keepSound, const TString& reason)
{
    if (mPendingState == target)
        return;
    mPendingReason = reason;
    mShowLoadingText = true;
    if (target == GAME_STATE_SPLASH || target == GAME_STATE_MENU || target == GAME_STATE_UI ||
        target == GAME_STATE_EDIT || target == GAME_STATE_QUIT || mState == GAME_STATE_EDIT || instant)
        mShowLoadingText = false;
    mKeepSound = keepSound;
    mPendingState = target;
    mFade = 0.0f;
}

void Game::startLevel(const LevelInfo& request, bool instant)
{
    mNextLevel = request;
    if (mPendingState == GAME_STATE_LOADING)
        return;  // the pending load takes the newer request
    if (instant) {
        mShowLoadingText = false;
        mKeepSound = true;
    } else {
        mShowLoadingText = mState != GAME_STATE_EDIT;
        mKeepSound = false;
    }
    mPendingState = GAME_STATE_LOADING;
    mFade = 0.0f;
}

void Game::switchState(int32_t target)
{
    if (!mThreadedLoading && target == GAME_STATE_LOADING)
        target = GAME_STATE_PLAY;
    TLogFlagScope tag(LOG_TAG_STATESWITCH);
    mFade = 1.0f;
    // Temporal history of the old state must not bleed into the new one.
    mRenderer->requestClearHistory();

    // Leave the current state.
    switch (mState) {
    case GAME_STATE_EDIT:
        releaseClose();
        mEditor->reset(true, true);
        break;
    case GAME_STATE_PLAY:
        if (mQuickloadInProgress) {
            mPaused = false;
            break;
        }
        // A player who finds himself in the menu reads in the log why his level ended. The
        // ways back to the menu name themselves; one that does not is a fault to find.
        if (!mPendingReason.isEmpty())
            TLog::printf(LOG_INFO, "Level '%s' ends, next state %s: %s", mCurrentLevel.id.c_str(),
                         gameStateName(target), mPendingReason.c_str());
        else if (target == GAME_STATE_MENU)
            TLog::printf(LOG_WARNING, "Level '%s' ends for the menu, and nothing said why", mCurrentLevel.id.c_str());
        TelemetryEvents::sendLevelEndEvent(*mRegistry);
        TelemetrySampling::resetPeriodStats(*mRegistry);
        mHudScreen->unload();
        mPaused = false;
        if (target == GAME_STATE_EDIT)
            recordPlayTransforms();
        // The level's scripts hear that play ends while their level is still there.
        Script::commandAll(*mScene, "exit");
        mScene->reset();
        mPlayer->clearReferences();
        mSoundManager->unloadLevelSounds();
        // The scripts that drew them are gone: the mods' and the level's sprites go back to
        // their accounts.
        if (mRenderer)
            mRenderer->releaseContentSprites();
        clearLevelRegistry();
        mHaptics->reload();
        // Redirection stops before the active set changes under a job that resolves a path.
        mModManager->setGameState(GAME_STATE_NONE);
        mModManager->clearActiveMods();
        break;
    case GAME_STATE_UI:
        mUiScreen->unload();
        break;
    case GAME_STATE_SPLASH:
        if (mSplashScreen) {
            mSplashScreen->unload();
            delete mSplashScreen;
            mSplashScreen = nullptr;
        }
        break;
    default:
        break;
    }

    mPendingReason = TString();
    if (mConsole)
        mConsole->clear();
    mState = target;
    mModManager->setGameState(target);
    mSoundManager->setLoadingState(target == GAME_STATE_LOADING);
    seedRegistry();
    mRegistry->setString("game.state", gameStateName(target));

    // Enter the target.
    switch (target) {
    case GAME_STATE_SPLASH:
        mSoundManager->stopMusic();
        delete mSplashScreen;
        mSplashScreen = new Hud();
        mSplashScreen->load(dataPath("ui/splash.lua"));
        break;
    case GAME_STATE_MENU:
        mSoundManager->stopAll();
        mModManager->refresh();
        mMenuScreen->handleCommand("intent");
        mMenuScreen->handleCommand("activate");
        // The last level's mod is over: "MOD/" paths no longer reach into it, and its texts
        // leave the language tables.
        ResourceManager::get().setModFolder(TString());
        mStartedFromEditor = false;
        mLocalization->reload();
        break;
    case GAME_STATE_UI:
        mSoundManager->stopAll();
        // A screen that cannot run (a refused or missing path, a broken script) would leave
        // the player on black with nothing to press: back to the menu.
        if (!mUiScreen->load(mUiScreenPath)) {
            TLog::printf(LOG_ERROR, "Cannot start the UI screen '%s'; back to the menu", mUiScreenPath.c_str());
            requestState(GAME_STATE_MENU, false, false);
        }
        break;
    case GAME_STATE_EDIT:
        mSoundManager->stopAll();
        mEditor->openLevel(mEditorLevelPath);
        mStartedFromEditor = false;
        // Closing the window now asks the editor instead of ending the run.
        interceptClose();
        break;
    default:
        break;
    }

    if (target == GAME_STATE_LOADING || (target == GAME_STATE_PLAY && !mThreadedLoading)) {
        mRendererContext->waitForGpu();
        const int32_t result = startLoad();
        if (!mThreadedLoading && result != SCENE_LOAD_OK) {
            // The load ran here and failed: the level is not playable, so go back to the menu
            // as a threaded load would, instead of entering PLAY with an empty scene.
            mQuickloadInProgress = false;
            TLog::printf(LOG_ERROR, "Load error: %d", result);
            mPendingReason = TString::format("the level did not load (error %d)", result);
            switchState(GAME_STATE_MENU);
            return;
        }
        // Starting the load emptied the level's registry branches, "game.state" among them.
        // The game keys read the scene, so they wait while a load runs on the loading thread.
        if (!mThreadedLoading)
            seedRegistry();
        mRegistry->setString("game.state", gameStateName(target));
    }

    if (target == GAME_STATE_PLAY) {
        keepThreadsInCpuSet();
        // Sounds that the level asked for while it loaded are filed now.
        mSoundManager->finishLoads();
        // The level keys a binary load or quickload restored; the load itself leaves the
        // registry alone, since it may run beside the frame.
        sceneApplyRestoredRegistry(*mScene, *mRegistry);
        claimRestoredAmbience();
        if (mQuickloadInProgress) {
            mHudScreen->load(dataPath("ui/hud.lua"));
            mHudScreen->handleCommand("quickload");
            mQuickloadInProgress = false;
            mRenderer->flagLevelStart();
        } else {
            mModManager->refreshLocalisedTexts();
            TelemetryEvents::sendLevelStartEvent(*mRegistry, mCurrentLevel.flags[0]);
            TelemetrySampling::resetPeriodTelemetry(mScene->brokenVoxels);
            TelemetrySampling::resetPeriodStats(*mRegistry);
            mSoundManager->reloadChanged();
            mRegistry->setBool("game.largeui", mHeight <= 800);
            const bool binaryGiven = !mCurrentLevel.binary.isEmpty();
            if (mCurrentLevel.hasSpawn) {
                mScene->spawnTransform = mCurrentLevel.spawn;
                if (mCurrentLevel.flags[1])
                    mPlayer->mSpawnState = true;
            }
            publishLevelModInfo();
            if (!binaryGiven) {
                // The per-level reset of the player, which ends with his respawn: the load ran
                // where the registry could not be touched and emptied the level's branches, the
                // tools' names and groups among them, which the reset publishes again before the
                // level's scripts enable their tools. A level that names its binary save keeps
                // the player as the save left him.
                mPlayer->resetTools();
                // The active mods' main.lua join, then every script's init runs (a restored
                // level's scripts are not initialised again).
                TArray<TString> modFolders;
                for (const ModInfo* mod : mModManager->getActiveDataMods())
                    modFolders.push(mod->folder);
                // The rest of the load: its scripts share the allowance the level's began.
                TLuaLoadScope load(mLoadingThread->scriptAllowance());
                mScene->startGlobalMods(modFolders);
            }
            // Whether this level has a quicksave to go back to ("game.canquickload").
            const TString quicksave = quicksavePath();
            SceneLevelRequest request = currentLevelRequest();
            request.quicksave = true;
            mScene->quicksaveStatus = quicksave.isEmpty() || !fileExists(quicksave)
                                          ? int32_t(SCENE_LOAD_NONE)
                                          : int32_t(sceneCheckBinary(*mScene, quicksave, request));
            mHudScreen->load(dataPath("ui/hud.lua"));
            triggerScriptEvent("HudLoaded");
            mFrameCount = 0;
            mStepCount = 0;
            mTotalTime = 0.0f;
            mGameTime = 0.0f;
            mRenderer->flagLevelStart();
        }
    } else if (target == GAME_STATE_QUIT) {
        if (mDevice)
            mDevice->quit();
    }

    // The developer tools start every state hidden and empty.
    resetDevTools();
    mUiInteraction = 0;
    mLastUiInteraction = 0;
}

// The body of a level load: the binary save when one exists, else the level XML. It may run
// on the loading thread, so it leaves the registry alone (the registry has no lock and the
// frame keeps reading it): startLoad empties the level's branches before the job is handed
// over, and the switch to PLAY publishes the game keys on the main thread.
static int32_t levelLoadJob(Game* game, const TString& binaryPath, bool binaryGiven)
{
    if (fileExists(binaryPath)) {
        const SceneLoadResult r =
            sceneLoadBinary(*game->getScene(), binaryPath, game->currentLevelRequest(), binaryGiven);
        if (r != SCENE_LOAD_OK) {
            TLog::printf(LOG_ERROR, "Failed to load binary: %s", binaryPath.c_str());
            return r;
        }
        loadVehicleSounds(*game->getSoundManager(), *game->getScene());
        return SCENE_LOAD_OK;
    }
    Scene& scene = *game->getScene();
    const LevelInfo& level = game->currentLevel();
    SceneLevelRequest request;
    request.id = level.id;
    request.path = level.path;
    request.layers = level.layers;
    request.modId = level.modId;
    request.startedFromEditor = game->isTestPlaying();
    request.editorLevelPath = game->testPlayFile();
    // A level that cannot be read is not playable: the game goes back to the menu.
    const int32_t r = scene.loadLevel(request);
    if (r != SCENE_LOAD_OK)
        return r;
    // The level's overrides switch data files of its mod on and off.
    if (ModManager* mods = game->getModManager())
        for (const auto& filter : scene.modFilters)
            mods->updateDataFileIndex(filter.second, filter.first);
    // The vehicles' engine sounds load with the level (as jobs while it loads on this thread).
    loadVehicleSounds(*game->getSoundManager(), scene);
    return SCENE_LOAD_OK;
}

SceneLevelRequest Game::currentLevelRequest() const
{
    SceneLevelRequest request;
    request.id = mCurrentLevel.id;
    request.path = mCurrentLevel.path;
    request.layers = mCurrentLevel.layers;
    request.modId = mCurrentLevel.modId;
    return request;
}

TString Game::quicksavePath() const
{
    const TString name = quicksaveFileName(mRegistry->getString("game.quicksavename"));
    return gameUserFile(true, name.c_str());
}

// The HUD's word for why a quicksave was refused.
static const char* quickloadRefusal(SceneLoadResult result)
{
    switch (result) {
    case SCENE_LOAD_VERSION_MISMATCH:
        return "quickloadfailed.version";
    case SCENE_LOAD_MISMATCHING_MISSION:
    case SCENE_LOAD_MISMATCHING_FILE:
    case SCENE_LOAD_MISMATCHING_LAYERS:
    case SCENE_LOAD_MISMATCHING_MOD:
        return "quickloadfailed.level";
    case SCENE_LOAD_MODS_UNAVAILABLE:
        return "quickloadfailed.mods";
    default:
        return "quickloadfailed.damaged";
    }
}

void Game::requestQuickload()
{
    if (mState != GAME_STATE_PLAY || mPendingState != GAME_STATE_NONE)
        return;
    if (mScene->quicksaveInProgress.load() != 0) {
        TLog::print(LOG_WARNING, "Quickload: the quicksave is still being written");
        return;
    }
    const TString path = quicksavePath();
    const int32_t status = mScene->quicksaveStatus.load();
    const bool otherLevel = status >= SCENE_LOAD_MISMATCHING_MISSION && status <= SCENE_LOAD_MISMATCHING_MOD;
    if (path.isEmpty() || !fileExists(path) || otherLevel) {
        TLog::print(LOG_WARNING, "Quickload: this level has no quicksave to load");
        if (otherLevel)
            mHudScreen->handleCommand("quickloadfailed.level");
        return;
    }
    // The whole file is inflated and checked here, while the level in play is untouched: one
    // that is damaged, or that this build cannot read, leaves the player where he is, told why.
    // The load reads the record checked here, not the file again.
    if (!mQuickloadRecord)
        mQuickloadRecord = new TMemoryStream();
    TString reason;
    const SceneLoadResult result =
        sceneCheckQuicksave(*mScene, path, currentLevelRequest(), *mQuickloadRecord, reason);
    if (result != SCENE_LOAD_OK) {
        *mQuickloadRecord = TMemoryStream();
        mScene->quicksaveStatus = int32_t(result);
        TLog::printf(LOG_ERROR, "Quickload: %s is not loaded: %s", path.c_str(), reason.c_str());
        mHudScreen->handleCommand(quickloadRefusal(result));
        return;
    }
    mQuickloadInProgress = true;
    requestState(GAME_STATE_LOADING, false, false);
}

void Game::publishLevelModInfo()
{
    if (const ModInfo* mod = mModManager->findMod(mCurrentLevel.modId)) {
        mRegistry->setString("game.mod", mod->id);
        mRegistry->setString("game.mod.title", mod->name);
        mRegistry->setString("game.mod.description", mod->description);
    } else {
        mRegistry->clearKey("game.mod");
    }
}

int32_t Game::startLoad()
{
    SceneLoadJob job;
    if (mQuickloadInProgress) {
        if (!mKeepSound)
            mSoundManager->stopMusic();
        if (!mQuickloadRecord)
            mQuickloadRecord = new TMemoryStream();
        Game* game = this;
        TMemoryStream* record = mQuickloadRecord;
        // The record requestQuickload checked; the main thread leaves it alone while this runs.
        const TString file = quicksavePath();
        job = [game, record, file]() {
            // The file the record was read from, for the lines that name it.
            SceneLevelRequest request = game->currentLevelRequest();
            request.file = file;
            const SceneLoadResult r = sceneQuickloadRecord(*game->getScene(), *record, request);
            *record = TMemoryStream();
            if (r == SCENE_LOAD_OK)
                loadVehicleSounds(*game->getSoundManager(), *game->getScene());
            return int32_t(r);
        };
    } else {
        mCurrentLevel = mNextLevel;
        mLevelSpawnMods.clear();
        // "LEVEL" and "MOD" paths of the level's entities and scripts resolve against these.
        ResourceManager& resources = ResourceManager::get();
        resources.setLevelFolder(mCurrentLevel.path.replaceAll(".xml", ""));
        // A mod's level reads its own files through "MOD", and its data replaces the game's.
        const ModInfo* levelMod = mModManager->findMod(mCurrentLevel.modId);
        resources.setModFolder(levelMod ? levelMod->folder : TString());
        mModManager->setGameState(GAME_STATE_NONE);
        mModManager->activateForLevel(mCurrentLevel.modId);
        mModManager->refreshLocalisedTexts();
        mModManager->setGameState(mState);
        const bool binaryGiven = !mCurrentLevel.binary.isEmpty();
        // The id comes from the level's request: as Content it cannot name a file outside the
        // data folder (a refused id gives the empty path, no binary, and the level XML loads).
        // A mod's level looks in the mod's own "bin" folder; an id that could leave it names none.
        const TString& id = mCurrentLevel.id;
        const bool plainId = !id.isEmpty() && id.find("/") < 0 && id.find("\\") < 0 && id.find("..") < 0;
        const TString binaryPath = binaryGiven ? mCurrentLevel.binary
                                   : levelMod  ? (plainId ? levelMod->folder + "/bin/" + id + ".bin" : TString())
                                               : resolveResourcePath("bin/" + mCurrentLevel.id + ".bin", TString(),
                                                                     ResourceOrigin::Content);
        mPathRecorder->resetPlayback();
        if (!mKeepSound)
            mSoundManager->stopMusic();
        mCamera->setMode(Camera::PlayerView, false);
        Game* game = this;
        job = [game, binaryPath, binaryGiven]() { return levelLoadJob(game, binaryPath, binaryGiven); };
    }
    // What the scene's reset would empty; done here, on the main thread, before the job runs.
    clearLevelRegistry();
    if (mThreadedLoading)
        attachScene(false);
    return mLoadingThread->submit(job);
}

void Game::pollLoad()
{
    if (!mLoadingThread->isDone())
        return;
    const int32_t r = mLoadingThread->takeResult();
    if (!mScene->host())
        attachScene(true);
    if (r == SCENE_LOAD_OK) {
        // The load reset the scene under the player: he forgets its bodies.
        mPlayer->clearReferences();
        if (mPendingState != GAME_STATE_PLAY)
            requestState(GAME_STATE_PLAY, !mShowLoadingText, mKeepSound);
    } else if (r != SCENE_LOAD_NONE) {
        mQuickloadInProgress = false;
        if (mPendingState != GAME_STATE_MENU)
            requestState(GAME_STATE_MENU, false, false, TString::format("the level did not load (error %d)", r));
        TLog::printf(LOG_ERROR, "Load error: %d", r);
    }
}

bool Game::usesGamepadPointer() const
{
    return !mCursorReleased && mGamepadPointer && mGameInput->lastDevice == 2;
}

void Game::updateCursorMode()
{
    const bool fading = mFade > 0.0f;
    const bool pendingNone = mPendingState == GAME_STATE_NONE;
    const bool play = mState == GAME_STATE_PLAY;
    if (mGameInput->lastDevice == 1) {
        const bool playLike = mState == GAME_STATE_SPLASH || play;
        if (playLike && !mMapOpen && !mPaused)
            mCursorReleasedRequest = false;
        else
            mCursorReleasedRequest = !(fading && mPendingState != GAME_STATE_LOADING);
        mGamepadPointerRequest = playLike && play && pendingNone && !mMapOpen;
    } else {
        if (mState == GAME_STATE_SPLASH || mState == GAME_STATE_LOADING || play) {
            mCursorReleasedRequest = mPaused && !fading;
            mGamepadPointerRequest = play && pendingNone ? true : mMapOpen;
        } else if (mMapOpen) {
            mCursorReleasedRequest = mPaused && !fading;
            mGamepadPointerRequest = mMapOpen;
        } else {
            mCursorReleasedRequest = !fading;
            mGamepadPointerRequest = false;
        }
    }
}
