// The PLAY frame: the per-frame input and scene work, the fixed steps, the play view, the lens
// distortion mapping and the main render targets.
#include <cmath>

#include "app/game.h"
#include "tlib/base/tprofile.h"
#include "audio/soundmanager.h"
#include "audio/vehicle_sounds.h"
#include "game/camera.h"
#include "game/input/gameinput.h"
#include "game/pathrecorder.h"
#include "game/player.h"
#include "render/renderer.h"
#include "script/script_screen_host.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/screen.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"
#include "world/vox/palettemanager.h"

namespace {

// The camera's cut-away of a shape in the form the voxel pass takes it.
class CameraShapeClip : public ShapeClipSource {
public:
    Camera* camera = nullptr;
    VoxelClip getShapeClip(Shape* shape, float nearDistance) const override
    {
        const ShapeClip c = camera->getShapeClip(shape, nearDistance);
        return {c.clipDistance, c.pivotHeight, c.inVehicle, c.clipNear};
    }
};

constexpr float kHalfTurn = 3.14159265358979f;

// Moves a pixel along its ray from the screen centre, in units where the half width is 1 and
// pixels are square: radius r becomes radius(r). Both barrel directions are this with their
// own radius curve.
template <typename Radius>
TVec2 remapRadius(const TVec2& pixel, int width, int height, Radius&& radius)
{
    if (width <= 0 || height <= 0)
        return pixel;
    const float aspect = float(height) / float(width);
    float x = pixel.x / float(width) * 2.0f - 1.0f;
    float y = (pixel.y / float(height) * 2.0f - 1.0f) * aspect;
    const float r = std::sqrt(x * x + y * y);
    if (r > 0.0f) {
        const float scale = radius(r) / r;
        x *= scale;
        y *= scale;
    }
    return {(x + 1.0f) * 0.5f * float(width), (y / aspect + 1.0f) * 0.5f * float(height)};
}

}  // namespace

TVec2 barrelDistort(const TVec2& pixel, int width, int height)
{
    return remapRadius(pixel, width, height, [](float r) { return 0.04f * r * r * r + 0.94f * r; });
}

TVec2 barrelUndistort(const TVec2& pixel, int width, int height)
{
    return remapRadius(pixel, width, height, [](float r) {
        // The real root of 0.04 u^3 + 0.94 u = r.
        const float k = std::sqrt(6.912e-5f * r * r + 0.00021262947f);
        const float c = std::cbrt(1.7321f * k + 0.0144f * r);
        return c * 0.38157f / 0.04f - 0.8211652f / c;
    });
}

TVec3 Game::pixelToWorld(const TVec2& pixel) const
{
    const TVec2 p = mOptions.barrel ? barrelDistort(pixel, mWidth, mHeight) : pixel;
    return mGameCamera.screenToDirection(p.x, p.y, mWidth, mHeight);
}

TVec2 Game::worldToPixel(const TVec2& projected) const
{
    if (!mOptions.barrel)
        return projected;
    const float mapBlend = mCamera->mapBlend();
    const TVec2 u = barrelUndistort(projected, mWidth, mHeight);
    const float w = 1.0f - mapBlend;
    return {projected.x + (u.x - projected.x) * w, projected.y + (u.y - projected.y) * w};
}

void Game::createMainTargets()
{
    releaseFbo(mMainTarget);
    releaseFbo(mOverlayTarget);
    mMainTarget = mOverlayTarget = nullptr;
    TFboDesc desc;
    desc.width = uint32_t(mWidth > 0 ? mWidth : 1);
    desc.height = uint32_t(mHeight > 0 ? mHeight : 1);
    desc.colourCount = 1;
    if (mRendererContext->isHdrOutput() && mRendererContext->getApiKind() != TRendererContext::kApiOpenGL) {
        desc.colourFormats[0] = TF_RGBA16_FLOAT;
        mMainTarget = mRendererContext->createFbo(&desc, "Game::mMainFbo");
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        mOverlayTarget = mRendererContext->createFbo(&desc, "Game::mOverlayFbo");
    } else {
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        mMainTarget = mRendererContext->createFbo(&desc, "Game::mMainFbo");
    }
    mUiTarget = mOverlayTarget ? mOverlayTarget : mMainTarget;
    mComposeTarget = mMainTarget;
}

void Game::updatePlayFrame()
{
    mInPlayFrame = true;
    mHudScreen->updateUiSoundLoops();
    mCommonScreen->updateUiSoundLoops();
    // The UI loops of the scene's screens, then of the level's own scripts.
    if (mScene) {
        for (Entity* entity : mScene->kindList(EntityKind::Screen))
            if (ScriptCore* core = scriptCoreOfScreen(*static_cast<Screen*>(entity)))
                core->updateUiSoundLoops();
        for (Entity* entity : mScene->kindList(EntityKind::Script))
            if (ScriptCore* core = scriptCoreOf(*static_cast<Script*>(entity)))
                core->updateUiSoundLoops();
    }

    if (mSkipPauseToggle) {
        mSkipPauseToggle = false;
    } else if (mGameInput->wasActionPressed(INPUT_ACTION_PAUSE)) {
        if (mPaused) {
            mPaused = false;
            seedRegistry();
        } else if (mScene->playerScreen()) {
            useScreen(nullptr);
        } else if (mMapOpen) {
            mMapOpen = false;
        } else {
            mPaused = true;
            seedRegistry();
        }
    }

    if (mSkipMapToggle) {
        mSkipMapToggle = false;
    } else if (!mPaused && (mGameInput->wasActionPressed(INPUT_ACTION_MAP) ||
                            (mGameInput->wasActionPressed(INPUT_ACTION_MENU_CANCEL) && mMapOpen))) {
        if (mCamera->mMode != Camera::Free) {
            // The map does not open over a screen in use.
            mMapOpen = !mMapOpen && !mScene->playerScreen();
            if (mMapOpen && mPlayer->mGrabBody)
                mPlayer->releaseGrab();
        }
    }

    if (!mPaused) {
        mRegistry->clearKey("game.pausemenu");
        mRenderer->clearPointLights();
        bool inputDisabled = mRegistry->getBool("game.disableinput");
        if (inputDisabled) {
            mGameInput->actions[INPUT_ACTION_USETOOL].pressed = false;
            if (!mGameInput->anyActionDown())
                mRegistry->setBool("game.disableinput", false);
        }
        GameInput playerInput;
        if (mLastUiInteraction == 0 && !mMapOpen && !inputDisabled && mPlayer->mHealth > 0.0f)
            playerInput = *mGameInput;
        bool playerDisabled = mRegistry->getBool("game.player.disableinput");
        if (playerDisabled) {
            if (!mRegistry->getBool("game.creative.enabled"))
                mGameInput->actions[INPUT_ACTION_USETOOL].pressed = false;
            if (!mGameInput->anyActionDown())
                mRegistry->setBool("game.player.disableinput", false);
        }
        syncPlayerState();
        mPlayer->updateSteroid(mGameDt);
        // A player at a screen works the screen, and a driver drives: his own moves and tools
        // rest meanwhile.
        if (!playerDisabled && mCamera->mMode != Camera::Free && !mScene->playerScreen() && !mScene->drivenVehicle) {
            mPlayer->handleInput(mGameDt, playerInput);
        } else {
            mPlayer->mCrouchInput = false;
            mPlayer->mMoveInput[0] = mPlayer->mMoveInput[1] = 0.0f;
            mPlayer->mGrabDown = false;
            mPlayer->mUseDown = false;
        }
        // The scene's per-frame work: deletions, scripts spawned last frame joining, their ticks.
        // The path recorder samples first, as the first of the tool-placed objects' frame work.
        mPathRecorder->record(mGameDt, mPlayer->mTransform.pos, PathRecorder::sampleKind(mScene->drivenVehicle));
        ToolObjectInput placed;
        placed.interactShape = mPlayer->mInteractShape;
        placed.interactPressed = playerInput.wasActionPressed(INPUT_ACTION_INTERACT);
        placed.eye = mPlayer->mCameraTransform.pos;
        mToolObjects.update(*mScene, mGameDt, placed);
        mScene->updateFrame(mGameDt, playerInput);
        // The scripts of this frame have seen what the player interacted with.
        mToolObjects.clearInteracted();
        mPauseMenuIndex = -1;
        mPauseMenuText = TString();
    }

    if (mRegistry->getBool("level.alarm")) {
        mAlarmPhase = std::fmod(mAlarmPhase + mFrameDt, 2.0f);
        mGameInput->lightColour = mAlarmPhase > 1.0f ? TColor{1.0f, 0.0f, 0.0f, 1.0f} : TColor{0.0f, 0.0f, 1.0f, 1.0f};
    }

    mHudScreen->tick(mFrameDt, *mGameInput);
    mCommonScreen->tick(mFrameDt, *mGameInput);
    mInPlayFrame = false;
}

// The HUD's word for a quicksave that was not written because it could not be loaded again;
// null when it was written.
static const char* quicksaveRefusal(SceneSaveRefusal refusal)
{
    switch (refusal) {
    case SceneSaveRefusal::TooDeep:
        return "quicksavefailed.nesting";
    case SceneSaveRefusal::TooManyHandles:
        return "quicksavefailed.handles";
    case SceneSaveRefusal::ScriptState:
        return "quicksavefailed.script";
    case SceneSaveRefusal::None:
        break;
    }
    return nullptr;
}

void Game::playFrame()
{
    // F5 saves the level as it is now, F9 goes back to that save.
    constexpr int kKeyF5 = 278;
    constexpr int kKeyF9 = 282;
    if (!mPaused && mPendingState == GAME_STATE_NONE) {
        if (mGameInput->wasKeyPressed(kKeyF5))
            requestQuicksave();
        if (mGameInput->wasKeyPressed(kKeyF9))
            requestQuickload();
    }
    if (mQuicksaveRequested) {
        mQuicksaveRequested = false;
        const TString path = quicksavePath();
        if (mScene->quicksaveInProgress.load() != 0) {
            TLog::print(LOG_WARNING, "Quicksave: the previous quicksave is still being written");
        } else if (path.isEmpty()) {
            TLog::print(LOG_ERROR, "Quicksave: there is no save folder");
            mHudScreen->handleCommand("quicksavefailed");
        } else if (const char* refused = quicksaveRefusal(
                       sceneQuicksave(*mScene, currentLevelRequest(), path, gameUserFile(true, kQuicksaveTempName)))) {
            // Nothing was written: the scene holds what its quicksave could not bring back.
            mHudScreen->handleCommand(refused);
        } else {
            mQuicksaveWaiting = true;
        }
    }
    // The HUD hears of the quicksave once its file is on the disk, or has failed.
    if (mQuicksaveWaiting && (!FileManager::get() || FileManager::get()->isWriteQueueEmpty())) {
        mQuicksaveWaiting = false;
        mHudScreen->handleCommand(mScene->quicksaveFailed.load() ? "quicksavefailed" : "quicksave");
    }
    if (mRespawnRequested) {
        mPlayer->respawn();
        mRespawnRequested = false;
    }
    updatePlayFrame();

    if (!mPaused) {
        while (mAccumulator >= mFixedStep) {
            mInFixedStep = true;
            mSoundManager->game.inFixedStep = true;
            mSoundManager->game.stepCount = mStepCount;
            mSoundManager->tick();
            syncPlayerState();
            mPlayer->updateTools(mFixedStep);
            mToolObjects.applyPower(*mScene, mFixedStep);
            mScene->update(mFixedStep);
            syncPlayerState();
            mPlayer->update(mFixedStep);
            // The driver sits in the seat wherever the vehicle went.
            if (mScene->drivenVehicle)
                mPlayer->updateDriving();
            // The engines' sounds of this step, from their vehicles.
            playVehicleSounds(*mSoundManager, *mScene);
            mHudScreen->update(mFixedStep);
            mCommonScreen->update(mFixedStep);
            mStepCount++;
            mGameTime += mFixedStep;
            mInFixedStep = false;
            mSoundManager->game.inFixedStep = false;
            mSoundManager->game.stepCount = mStepCount;
            mAccumulator -= mFixedStep;
        }
        mInterpolation = mAccumulator / mFixedStep;
    }
    if (mScreenshotMode)
        mInterpolation = randomFloat(0.0f, 1.0f);

    updateScreenInUse();

    renderPlay();
}

void Game::syncPlayerState()
{
    Player::GameState& p = mPlayer->game;
    p.stepCount = mStepCount;
    p.stepInterpolation = mInterpolation;
    p.headbob = mOptions.headBob;
    p.frameCount = mFrameCount;
    p.playTime = mGameTime;
    p.mapOpen = mMapOpen;
    p.pauseMenu = mPaused;
    p.screenshot = mScreenshotMode;
    p.fov = mOptions.fov;
    p.toolSway = mOptions.toolSway;
    p.driving = mScene->drivenVehicle != nullptr;
}

void Game::renderPlay()
{
    Camera::GameState& c = mCamera->game;
    c.width = mWidth;
    c.height = mHeight;
    c.time = mGameTime;
    c.fixedStep = mFixedStep;
    c.stepCount = mStepCount;
    c.stepInterpolation = mInterpolation;
    c.headbob = mOptions.headBob;
    c.paused = mPaused;
    c.recording = mRecording;

    if (mMapOpen) {
        if (mCamera->mMode != Camera::Map) {
            mCamera->setMode(Camera::Map, true);
            mCamera->setMapFocus(mPlayer->mTransform.pos);
        }
    } else if (mScene->drivenVehicle && mCamera->mMode != Camera::Free) {
        // Driving: the chase view, unless the seat view or a script camera is on.
        if (mCamera->mMode != Camera::VehicleSeat && mCamera->mMode != Camera::VehicleChase &&
            mCamera->mMode != Camera::ScriptView)
            mCamera->setMode(Camera::VehicleChase, true);
    } else if (mCamera->mMode != Camera::Free) {
        if (mCamera->mMode != Camera::PlayerView)
            mCamera->setMode(Camera::PlayerView, true);
        // The eye moves in fixed steps: its position is interpolated over the steps that passed.
        TTransform view = mPlayer->mCameraTransform;
        const TVec3 eye = view.pos;
        if (mStepCount != mEyeStepSeen) {
            mEyeStepsPassed = mStepCount - mEyeStepSeen;
            mPreviousEye = mLastEye;
            mEyeStepSeen = mStepCount;
        }
        mLastEye = eye;
        if (mEyeStepsPassed == 1)
            view.pos = TVec3::lerp(mPreviousEye, eye, mInterpolation);
        else if (mEyeStepsPassed == 2)
            view.pos = TVec3::lerp(mPreviousEye, eye, 0.5f + mInterpolation * 0.5f);
        if (mCameraOverrideFade > 0.0f) {
            const float w = (1.0f - std::cos(mCameraOverrideFade * kHalfTurn)) * 0.5f;
            view.pos = TVec3::lerp(view.pos, mCameraOverride.pos, w);
            const TQuat roll = TQuat::fromAxisAngle(TVec3{0.0f, 0.0f, 1.0f}, 0.2f * std::cos(w * kHalfTurn * 0.5f));
            TQuat blended;
            TQuat::slerp(view.rot, mCameraOverride.rot * roll, w, true, blended);
            view.rot = blended;
        }
        mCamera->setPlayerView(view);
    }

    static const GameInput kNoInput;
    mCamera->update(mGameDt, mLastUiInteraction != 0 ? kNoInput : *mGameInput);
    // The recorded path, for the scripts that play it back: drawn also while paused, since a
    // paused menu may be the one showing it.
    bool pathDrawn = false;
    mPathRecorder->draw(mCamera->mMode == Camera::Map, [this, &pathDrawn](const TVec3& from, const TVec3& to,
                                                                          const TVec4& colour) {
        const TColor c(colour.x, colour.y, colour.z, colour.w);
        mRenderer->drawLine(from, to, c, c, false);
        pathDrawn = true;
    });
    if (pathDrawn)
        mRenderer->requestLineRebuild();
    syncPlayerState();
    mPlayer->drawToolView(mGameDt);
    // A shot's muzzle glare, and the outline around what the player could interact with.
    if (mPlayer->mGlare.active) {
        const MuzzleGlare& g = mPlayer->mGlare;
        mRenderer->drawMuzzleGlare(g.position, g.rotation, g.size, g.colour);
    }
    mPlayer->mGlare.active = false;
    // The player's own depth of field (the steroid's blur); a screenshot's below wins.
    if (mPlayer->mDofRequest.active) {
        const DofRequest& d = mPlayer->mDofRequest;
        mRenderer->setDof(d.nearLimit, d.farLimit, d.strength);
        mPlayer->mDofRequest.active = false;
    }
    outlineInteractTarget();

    // The field of view: the option's, eased up to a tenth narrower while the player zooms, and
    // divided by the tool's zoom in the player view.
    const float zoomEase = (1.0f - std::cos(mPlayer->mZoomBlend * kHalfTurn)) * 0.5f;
    float fov = (0.9f * zoomEase + (1.0f - zoomEase)) * float(mOptions.fov);
    if (mCamera->mMode == Camera::Free) {
        fov += mCamera->mFovOverride;
    } else if (mCamera->mFovOverride > 0.0f) {
        fov = mCamera->mFovOverride;
        mCamera->mFovOverride = 0.0f;
    }
    if (mCamera->mMode == Camera::ScriptView && mCamera->mScriptFov > 0.0f)
        fov = mCamera->mScriptFov;
    if (mCamera->mMode == Camera::PlayerView && mPlayer->mZoom > 0.0f)
        fov /= mPlayer->mZoom;
    const float mapBlend = mCamera->mapBlend();
    fov = fov + (90.0f - fov) * mapBlend;
    const float nearDist = 0.05f + (1.0f - 0.05f) * mapBlend;
    const float aspect = mHeight > 0 ? float(mWidth) / float(mHeight) : 1.0f;
    mGameCamera.setPerspective(aspect, fov, nearDist, 500.0f);
    mGameCamera.setView(mCamera->mTransform.pos, mCamera->mTransform.rot);

    static const TColor kBlack(0.0f, 0.0f, 0.0f, 1.0f);
    mRendererContext->setFbo(mMainTarget, -1, nullptr);
    mRendererContext->resetRenderState();
    mRendererContext->clear(true, true, true, &kBlack);

    mScreenshotMode = mRegistry->getInt("game.screenshot") != 0;
    if (mScreenshotMode)
        mRenderer->setDof(mRegistry->getFloat("game.screenshot.dof.min"), mRegistry->getFloat("game.screenshot.dof.max"),
                          mRegistry->getFloat("game.screenshot.dof.scale") * (90.0f / fov * 0.03f));

    GameViewState& state = mRenderer->viewState();
    state.screenshot = mScreenshotMode;
    state.paused = mPaused;
    state.simulatedTime = mGameTime;
    state.remainder = mAccumulator;
    state.stepLength = mFixedStep;
    state.interpolation = mInterpolation;
    state.screenViewAmount = mCameraOverrideFade;
    state.screenFade = mFade;
    state.playerPosition = mPlayer->mTransform.pos;
    state.playerVelocity = mPlayer->mVelocity;
    state.zoom = mPlayer->mZoom > 0.0f ? mPlayer->mZoom : 1.0f;
    state.toolBody = mPlayer->mToolBody;
    fillDofInputs(state);
    state.cameraMode = mCamera->mMode;
    state.mapBlend = mapBlend;
    state.cameraClipMode = mCamera->mPivotClip;
    static CameraShapeClip clip;
    clip.camera = mCamera;
    state.clip = &clip;
    // The scene's path searches run on the workers while the frame is drawn; its changed
    // palettes reach their textures before the view reads them, its particles advance by this
    // frame's steps, and they and its fires' lights are placed between steps as the view is.
    mScene->preRender(mInterpolation, mRawFrameTime);
    // Refreshed in every drawn frame, paused or not: the view under the pause menu must show
    // the camera's side of the surface.
    updateHeadUnderWater();
    fillRenderEnvironment(*mScene, mRenderer->environment());
    // The screens' pictures, which the view shows on their surfaces (not in screenshot mode,
    // and not under the pause menu unless the level hides it).
    if (!mScreenshotMode && (!mPaused || mRegistry->getBool("hud.disablepausemenu")))
        drawScreenUis();
    {
        ProfilerScope scope(PROFILE_RENDERING);
        mRenderer->render(mComposeTarget, mScene, mGameCamera);
    }
    mScene->waitPathPlanning();
    mScene->postRender();
    captureSceneView();

    mRendererContext->setFbo(mUiTarget, -1, nullptr);
    mRendererContext->resetRenderState();
    if (mOverlayTarget)
        mRendererContext->clear(true, false, false, &kTransparent);

    // The level's scripts draw their UIs (the spawn menu among them) under the HUD, in scene order.
    {
        ProfilerScope scope(PROFILE_SCRIPT);
        mScene->forEachOfKind(EntityKind::Script, [this](Entity* entity) {
            if (ScriptCore* core = scriptCoreOf(*static_cast<Script*>(entity)))
                core->draw(mUiTarget, nullptr, mWidth, mHeight, mUiCamera);
        });
    }
    if (mPaused && mRegistry->getBool("hud.disable"))
        mRegistry->setBool("hud.disable", false);
    mHudScreen->draw(mUiTarget, nullptr, mWidth, mHeight, mUiCamera);
    mCommonScreen->draw(mUiTarget, nullptr, mWidth, mHeight, mUiCamera);
    if (!mOverlayTarget)
        captureRecordingAt(1, mUiTarget);
}

// The interaction target is outlined in white for the frame: the shape, or every shape of its
// body when the body carries the "interact" tag.
void Game::outlineInteractTarget()
{
    Shape* target = mPlayer->mInteractShape;
    if (!target || !mRenderer)
        return;
    const TColor white(1.0f, 1.0f, 1.0f, 1.0f);
    Body* body = target->getBody();
    if (mPlayer->mInteractOnBody && body) {
        TArray<Shape*> shapes;
        body->getShapes(shapes);
        for (Shape* shape : shapes)
            mRenderer->drawOutline(shape, white);
    } else {
        mRenderer->drawOutline(target, white);
    }
}
