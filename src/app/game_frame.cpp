// One frame of the game: input, the fixed-step timing, the pending state change, the per-state
// update and drawing, composition, the saving of changed settings and the present.
#include <cmath>

#include "app/device.h"
#include "app/displays.h"
#include "app/profiler.h"
#include "app/game.h"
#include "app/scene_loader.h"
#include "audio/soundmanager.h"
#include "game/scene_world_queries.h"
#include "editor/editor.h"
#include "game/camera.h"
#include "game/haptics.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "platform/platform.h"
#include "platform/services/screen_keyboard.h"
#include "platform/promo/promo.h"
#include "platform/pros/pros_client.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "script/ui/ui_navigation.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/imgui/imgui_backend.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/vehicle.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

namespace {

constexpr int kKeyEnter = 256;
constexpr int kKeyEscape = 259;
constexpr int kKeyF4 = 277;  // Alt+F4 quits
constexpr int kKeyAlt = 286;

}  // namespace

void Game::applyDisplayChange()
{
    if (!mDevice)
        return;
    DisplayChange change = queuedDisplayChange(*mDevice);
    // A device that knows no resolutions (none of the display's lists) keeps the window's size.
    if (change.width <= 0 || change.height <= 0) {
        change.width = mDevice->getWidth();
        change.height = mDevice->getHeight();
    }
    mRendererContext->resizeOutput(change.width, change.height, change.mode == DISPLAY_MODE_EXCLUSIVE, change.display);
    const int api = mRendererContext->getApiKind() == TRendererContext::kApiOpenGL ? 0 : 1;
    if (!::applyDisplayChange(change, *mDevice, mRegistry, gameUserFile(false, "options.xml"), api))
        mRendererContext->resizeOutput(change.width, change.height, false, change.display);
    mWidth = change.width;
    mHeight = change.height;
    createMainTargets();
    mRenderer->setOutputSize(uint32_t(mWidth > 0 ? mWidth : 0), uint32_t(mHeight > 0 ? mHeight : 0));
    mEditor->onResize();
    if (mImGui) {
        mImGui->setWindowSize(mDevice->getWidth(), mDevice->getHeight());
        mImGui->setDisplaySize(mWidth, mHeight);
    }
    // Script fonts are rasterised for the output's height: text is built again at the new size.
    if (mFontRegistry)
        mFontRegistry->clearFonts();
    mScriptReload = true;
}

void Game::applyDisplayOptions()
{
    if (mDevice)
        mDevice->setDisplayMode(mRegistry->getInt("options.display.index"), mRegistry->getInt("options.display.mode"),
                                mRegistry->getInt("options.display.resolution"));
}

void Game::updateTiming()
{
    mFixedStep = kFixedStep;
    mTimeScale = mRequestedTimeScale;
    mRequestedTimeScale = 1.0f;

    // While the profiler is shown frames run at most 60 a second, so that timings compare.
    if (mProfiler && mProfiler->isShown() && !mClock)
        while (mFrameTimer.elapsedSeconds() < kFixedStep)
            sleepMs(0);

    float measured;
    if (mClock) {
        measured = float(mClock->elapsedSeconds());
        mClock->restart();
    } else {
        measured = mFrameTimer.elapsedSeconds();
        mFrameTimer.reset();
    }
    mRawFrameTime = measured;
    mUnaccountedPlayTime += measured;
    mFrameDt = clampf(measured, 0.0f, kMaxFrameDelta);

    // Game time follows the measured time, not the clamped frame time: the time scale may
    // bring a long frame back under the limit.
    float gameDt = mRecording ? mFixedStep : measured;
    if (mState == GAME_STATE_PLAY && !mPaused)
        gameDt *= mTimeScale;
    mGameDt = clampf(gameDt, 0.0f, 2.0f * mFixedStep);

    if (!mPaused)
        mAccumulator = clampf(mAccumulator + mGameDt, 0.0f, kMaxAccumulatorSteps * mFixedStep);
    mTotalTime += mGameDt;
}

void Game::keepLanguage()
{
    // A language that a screen switched to (LoadLanguageTable) is the player's choice: the
    // options keep it for the next start. Only a change is stored, so that an option written
    // for the next start is not taken back.
    const int32_t language = mLocalization->getLanguage();
    if (language == mKeptLanguage)
        return;
    mKeptLanguage = language;
    mRegistry->setInt("options.language", language);
}

void Game::accountPlayTime(bool force)
{
    // Whole seconds only, the rest waits for the next accounting; in steps of minutes, so that
    // play alone does not rewrite the savegame every second.
    const double whole = std::floor(mUnaccountedPlayTime);
    if (whole <= 0.0 || (!force && whole <= kPlayTimeAccountSeconds))
        return;
    const float total = mRegistry->getFloat("savegame.stats.totalplaytime");
    mRegistry->setFloat("savegame.stats.totalplaytime", float(double(total) + whole));
    mUnaccountedPlayTime -= whole;
}

void Game::saveChangedSettings(bool now)
{
    // Without a file manager (tools) or user folders there is no place of the player's to write to.
    if (!FileManager::get())
        return;
    static const struct {
        const char* branch;
        const char* file;
        bool saveFolder;
    } kFiles[] = {{"options", "options.xml", false}, {"savegame", "savegame.xml", true}};
    if (!now && mSavegameWaitFrames > 0)
        mSavegameWaitFrames--;
    if (!now && mSavegameWaitSeconds > 0.0)
        mSavegameWaitSeconds -= double(mRawFrameTime);
    for (const auto& f : kFiles) {
        const TString path = gameUserFile(f.saveFolder, f.file);
        if (path.isEmpty() || !mRegistry->isModified(f.branch))
            continue;
        if (now) {
            mRegistry->saveXml(f.branch, path);
            continue;
        }
        if (f.saveFolder) {
            if (mSavegameWaitSeconds > 0.0 || mSavegameWaitFrames > 0)
                continue;
            mSavegameWaitSeconds = kSavegameWriteSeconds;
            mSavegameWaitFrames = kSavegameWriteFrames;
        }
        mRegistry->saveXmlAsync(f.branch, path);
    }
}

void Game::clearTarget(TFbo* target, bool resetState)
{
    mRendererContext->setFbo(target, -1, nullptr);
    if (resetState)
        mRendererContext->resetRenderState();
    mRendererContext->clear(true, true, true, &kOpaqueBlack);
}

void Game::runScreen(ScriptCore* screen, TFbo* target)
{
    if (!screen)
        return;
    screen->tick(mGameDt, *mGameInput);
    screen->update(mFixedStep);
    screen->draw(target, nullptr, mWidth, mHeight, mUiCamera);
}

void Game::drawStateScreens()
{
    if (mState == GAME_STATE_PLAY)
        return;
    clearTarget(mUiTarget, false);
    switch (mState) {
    case GAME_STATE_MENU:
        mRendererContext->resetRenderState();
        runScreen(mMenuScreen, mUiTarget);
        break;
    case GAME_STATE_UI:
        mRendererContext->resetRenderState();
        runScreen(mUiScreen, mUiTarget);
        if (mGameInput->wasKeyPressed(kKeyEscape) && mPendingState != GAME_STATE_MENU)
            requestState(GAME_STATE_MENU, false, false);
        break;
    case GAME_STATE_EDIT:
        mEditor->update(*mGameInput);
        mRendererContext->resetRenderState();
        mEditor->render();
        break;
    case GAME_STATE_SPLASH:
        runScreen(mSplashScreen, mUiTarget);
        break;
    case GAME_STATE_LOADING:
        if (!mKeepSound)
            mSoundManager->setMasterVolume(0.0f);
        runScreen(mLoadingScreen, mUiTarget);
        pollLoad();
        break;
    default:
        break;
    }
    if (mState != GAME_STATE_EDIT)
        runScreen(mCommonScreen, mUiTarget);
}

void Game::syncSoundState()
{
    SoundGameState& s = mSoundManager->game;
    s.listenerPosition = mCamera->mTransform.pos;
    s.listenerRotation = mCamera->mTransform.rot;
    s.cameraUnderWater = mPlayer->mHeadUnderWater;
    s.timeScale = mTimeScale;
    s.frameTime = mFrameDt;
    s.fixedStep = mFixedStep;
    s.stepCount = mStepCount;
    s.inFixedStep = mInFixedStep;
    s.menu = mState == GAME_STATE_MENU;
    s.soundVolume = mOptions.soundVolume;
    s.ambienceVolume = mOptions.ambienceVolume;
    s.musicVolume = mOptions.musicVolume;
    s.menuMusic = mOptions.menuMusic;
    s.play = mState == GAME_STATE_PLAY;
    s.paused = mPaused;
    s.registry = mRegistry;
    s.world = mWorldQueries;
    // The reverb fades while the player looks at a screen; the cabin filter may close only in
    // the in-vehicle view of the vehicle he drives. Only play reads the scene: outside it a load
    // may be filling the scene on the loading thread.
    s.usingScreen = s.play && mScene && mScene->playerScreen();
    s.inVehicleCabin = s.play && mScene && mScene->drivenVehicle && mCamera->mMode == Camera::VehicleSeat;
}

void Game::fadeOverlay()
{
    if (!(mFade > 0.0f) || mState == GAME_STATE_LOADING)
        return;
    if (!mKeepSound)
        mSoundManager->setMasterVolume(clampf(1.0f - mFade, 0.0f, 10.0f));
    mRegistry->setFloat("loading.alpha", mFade);
    mRegistry->setBool("loading.text", mShowLoadingText);
    mRegistry->setBool("loading.largeui", mHeight <= 800);
    runScreen(mLoadingScreen, mMainTarget);
}

void Game::updateKeyNavigation()
{
    // The menu direction actions (keys or pad) drive focus navigation until the mouse moves or
    // clicks: the menus are usable without a pointer whatever the cursor mode.
    if (mGameInput->getMouseDx() != 0 || mGameInput->getMouseDy() != 0 || mGameInput->wasButtonPressed(1) ||
        mGameInput->wasButtonPressed(2) || mGameInput->wasButtonPressed(3)) {
        mKeyNavigation = false;
        return;
    }
    for (int action = INPUT_ACTION_MENU_LEFT; action <= INPUT_ACTION_MENU_DOWN; action++)
        if (mGameInput->wasActionPressed(action))
            mKeyNavigation = true;
}

void Game::feedInput(TInput& input)
{
    if (mInputBackend)
        mInputBackend->feedInput(&input, mGameInput);
}

void Game::frame(const TInput& input)
{
    TLog::setFrame(mFrameCount);
    if (mFrameCount % 60 == 0)
        keepThreadsInCpuSet();
    // The mods' scripts start the frame with their whole budget.
    TLuaScript::beginFrame();

    // Alt+F4 quits from the menu, the editor or the pause menu; in play it is left to the game.
    if ((mState == GAME_STATE_MENU || mState == GAME_STATE_EDIT || mPaused) && input.isKeyDown(kKeyAlt) &&
        input.wasKeyPressed(kKeyF4) && mPendingState != GAME_STATE_QUIT)
        requestState(GAME_STATE_QUIT, false, false, "Alt+F4");

    mOptions.read(*mRegistry);
    sampleTelemetryFrame();

    if (input.isKeyDown(kKeyAlt) && input.wasKeyPressed(kKeyEnter) &&
        (mState == GAME_STATE_MENU || mState == GAME_STATE_PLAY) && mDevice) {
        toggleDisplayMode(*mRegistry, *mDevice);
    }

    if (mRestoreWindow) {
        TLog::printf(LOG_INFO, "Restore window state: display idx = %i, window mode = %i, resolution index = %i",
                     mSavedDisplayIndex, mSavedDisplayMode, mSavedResolutionIndex);
        mRestoreWindow = false;
        if (mDevice)
            mDevice->setDisplayMode(mSavedDisplayIndex, mSavedDisplayMode, mSavedResolutionIndex);
    }
    if (mDevice && mDevice->isDisplayChangePending())
        applyDisplayChange();

    mRenderer->applyOptions(graphicsSettingsOf(mOptions));

    // Script screens lay out in 1920 x 1080 units whatever the output's shape.
    mUiCamera.setOrthographic(mWidth, mHeight, -1.0f, 1.0f);
    if (mHeight > 0 && mWidth > 0)
        mUiScale = float(mWidth) / float(mHeight) > 1.7777778f ? float(mHeight) / 1080.0f : float(mWidth) / 1920.0f;
    TMat4 scale;
    scale.m[0] = mUiScale;
    scale.m[5] = mUiScale;
    scale.m[10] = mUiScale;
    // The view takes the screens' canvas units to pixels.
    mUiCamera.setViewMatrix(scale);
    mUiViewProjection = mUiCamera.projection() * mUiCamera.view();
    mRendererContext->beginRender();
    // The broad-phase trees rebalance while the frame reads its input and timing.
    if (mState == GAME_STATE_PLAY && mScene)
        mScene->physics()->startOptimizeDbvt();

    if (mState != GAME_STATE_LOADING &&
        (!mRegistry->hasKey("game.updateinputmapping") || mRegistry->getBool("game.updateinputmapping"))) {
        applyKeymap();
        applyGamepadBindings();
        applyStickSettings();
        applyHapticStrengths();
        mRegistry->setBool("game.updateinputmapping", false);
        InputProfile& profile = mGameInput->profile;
        profile.mouseSensitivity = float(mOptions.sensitivity) / 100.0f * 0.002f;
        profile.gamepad.sensitivityX = float(mOptions.controllerSensitivityX) / 100.0f * 4.0f;
        profile.gamepad.sensitivityY = float(mOptions.controllerSensitivityY) / 100.0f * 4.0f;
        profile.invertY = mOptions.invert != 0;
        profile.smoothing = float(mOptions.smoothing) / 100.0f;
    }

    *mGameInput = input;
    uint8_t layout = INPUT_LAYOUT_MENU;
    if (mState == GAME_STATE_PLAY && !mPaused && !mMapOpen && mLastUiInteraction == 0 &&
        !(mScene && mScene->playerScreen()))
        layout = mScene->drivenVehicle && mScene->drivenVehicle->driven ? INPUT_LAYOUT_DRIVING : INPUT_LAYOUT_PLAYER;
    mHaptics->game.layout = layout;
    mHaptics->game.grabbing = mPlayer->mGrabBody != nullptr;
    // The driven vehicle picks the rumble of driving; none stops the vehicle effects.
    const Vehicle* driven = mScene && mState == GAME_STATE_PLAY ? mScene->drivenVehicle : nullptr;
    mHaptics->game.vehicle = driven;
    mHaptics->game.vehicleHasWheels = driven && !driven->wheels.isEmpty();
    mHaptics->game.vehicleTurbo = driven && driven->turboActive;
    mHaptics->update(mGameDt);
    GameInput::FrameContext& context = mGameInput->frame;
    context.mapOpen = mMapOpen;
    context.gamepadPointer = usesGamepadPointer();
    context.screenWidth = float(mWidth > 0 ? mWidth : 1);
    context.screenHeight = float(mHeight > 0 ? mHeight : 1);
    context.fixedStep = kFixedStep;
    context.screenInUse = mState == GAME_STATE_PLAY && mScene && mScene->playerScreen();
    mGameInput->update(mFrameDt, mInputBackend, layout, layout == INPUT_LAYOUT_MENU);
    // The platform's on-screen keyboard is worked with the pad: the input stays in gamepad mode
    // while it shows.
    if (Platform::exists())
        if (ScreenKeyboard* keyboard = Platform::get()->getScreenKeyboard(); keyboard && keyboard->holdsGamepadMode)
            mGameInput->lastDevice = 2;
    updateKeyNavigation();

    if (mState != GAME_STATE_LOADING)
        seedRegistry();

    mLastUiInteraction = mUiInteraction;
    mUiInteraction = 0;
    mCursorReleased = mCursorReleasedRequest;
    mGamepadPointer = mGamepadPointerRequest;
    updateCursorMode();

    updateTiming();
    if (mScene)
        mScene->physics()->finishOptimizeDbvt();

    if (mPendingState != GAME_STATE_NONE) {
        if (mFade > 1.0f) {
            // Cleared first: a request made by the switch itself (a screen that cannot start
            // sends the player back to the menu) stays pending.
            const int32_t target = mPendingState;
            mPendingState = GAME_STATE_NONE;
            switchState(target);
        }
        mFade += kFadeRate * mFrameDt;
    } else if (mState != GAME_STATE_LOADING) {
        mFade = mFade - kFadeRate * mFrameDt;
        if (!(mFade > 0.0f))
            mFade = 0.0f;
        if (mFade == 0.0f)
            mKeepSound = false;
    }

    mHaptics->update(0.0f);

    handleDevKeys();
    beginDevFrame();

    syncSoundState();
    mSoundManager->update();

    followScreenRecording();
    if (mState == GAME_STATE_PLAY)
        playFrame();
    drawStateScreens();
    // Every screen has drawn: link what they registered and move the focus.
    ScriptUiNavigation::instance().update(*mGameInput);

    if (mState != GAME_STATE_EDIT)
        composeFrame();

    drawDevTools();

    fadeOverlay();
    captureScreen();

    keepLanguage();
    accountPlayTime(false);
    saveChangedSettings(false);

    // The platform's callbacks and workshops, then the PROS client's.
    if (Platform::exists())
        Platform::get()->update(mState == GAME_STATE_PLAY);
    ProsClient::frameUpdate();
    telemetryFrameStep();
    // Publish progress and pending subscriptions for the Mods screen.
    mModManager->updatePublish();
    Promo::poll(mPromoSync, *mRegistry);

    if (mDevice)
        mDevice->setCursorCaptured(!mCursorReleased, !mCursorReleased);
    if (mUiInteraction != 0 && !mCursorHoldRequest)
        mCursorReleasedRequest = true;
    mCursorHoldRequest = false;

    mRenderer->endFrame();
    mRendererContext->endRender();
    if (!mRendererContext->present(mOptions.vsync, 0, 0)) {
        TLog::print(LOG_INFO, "Window changed state after swap buffers");
        mRestoreWindow = true;
        mSavedDisplayMode = 0;
        mSavedResolutionIndex = mDevice ? mDevice->getResolutionIndex() : 0;
        mSavedDisplayIndex = mDevice ? mDevice->getDisplayIndex() : 0;
    }

    mLastFrameSeconds = mClock ? float(mClock->elapsedSeconds()) : mFrameTimer.elapsedSeconds();
    if (mScriptReload) {
        mScriptReload = false;
        if (mState == GAME_STATE_MENU)
            mMenuScreen->load(mMenuScreen->path());
        else if (mState == GAME_STATE_PLAY)
            mHudScreen->load(mHudScreen->path());
    }
    mFrameCount++;
}
