// Input handling and view: once per play frame, before the fixed steps, the game input becomes
// the player's input snapshot, zoom and tool selection run, and the view rotation is composed
// (yaw and pitch, landing dip, recoil, walking tilt and roll, head bob, death roll, script offset).
#include <cmath>

#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "game/toolobjects.h"
#include "tlib/base/tregistry.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

// The look input is ignored while a level's first frames settle.
constexpr int32_t kLookSettleFrames = 6;

float actionValue(const GameInput& input, int action)
{
    return input.actions[action].value;
}

TQuat axisAngle(const TVec3& axis, float angle)
{
    return TQuat::fromAxisAngle(axis, angle);
}

float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// The fly mode's smoothed inputs: forward, strafe, up. One player exists, and the smoothing
// carries over between frames.
float gFlySmoothed[3] = {0.0f, 0.0f, 0.0f};

}  // namespace

void Player::setCameraOffset(const TTransform& offset)
{
    mCameraOffset = offset;
    mCameraOffsetPending = true;
}

void Player::startZoom(float target, float duration)
{
    mZoomStart = mZoom;
    mZoomElapsed = 0.0f;
    mZoomTarget = target;
    mZoomDuration = duration;
    if (duration == 0.0f) {
        mZoomDuration = 1.0f;
        mZoomElapsed = 1.0f;
    }
}

void Player::updateZoom(float dt, const GameInput& input)
{
    const ToolSettings& none = mToolSettings[TOOL_NONE];
    const ToolSettings& tool = mToolSettings[getCurrentTool()];
    if (tool.targetZoom != none.targetZoom) {
        // A tool that zooms governs the zoom: a script's zoom ends here.
        mScriptZoom = false;
        const float s = game.registry ? game.registry->getFloat("options.input.zoom_sensitivity") / 100.0f : 0.0f;
        bool zoomIn;
        bool zoomOut;
        if (input.lastDevice == 2) {
            zoomIn = zoomOut = input.wasActionPressed(INPUT_ACTION_ZOOM);
        } else {
            // With the mouse, grab zooms only when there is nothing to grab.
            zoomIn = input.wasActionPressed(INPUT_ACTION_GRAB) && !mPickGrabbable;
            zoomOut = !input.isActionDown(INPUT_ACTION_GRAB);
        }
        bool toggled = false;
        if (mZoomTarget == none.targetZoom) {
            if (zoomIn) {
                startZoom(tool.targetZoom, tool.timeToZoom);
                if (game.input) {
                    game.input->profile.mouseZoomFactor = s * tool.zoomMouseSensitivity;
                    game.input->profile.gamepad.zoomFactor = s * tool.zoomControllerSensitivity;
                }
                toggled = true;
            }
        } else if (zoomOut) {
            startZoom(none.targetZoom, none.timeToZoom);
            if (game.input) {
                game.input->profile.mouseZoomFactor = none.zoomMouseSensitivity;
                game.input->profile.gamepad.zoomFactor = none.zoomControllerSensitivity;
            }
            toggled = true;
        }
        if (toggled && game.sound)
            game.sound->scope.playAt(mTransform.pos, 1.0f, 1.0f, false);
        // Nothing can be held through a scope.
        if (mZoomTarget != none.targetZoom) {
            releaseGrab();
            mLookInput[0] /= mZoom;
            mLookInput[1] /= mZoom;
        }
    } else if (!mScriptZoom) {
        mZoomTarget = none.targetZoom;
    }

    const bool zoomed = mZoomTarget != none.targetZoom;
    mZoomBlend = clampf(mZoomBlend + (zoomed ? dt : -dt), 0.0f, 1.0f);

    mZoomElapsed += dt;
    const float t = clampf(mZoomElapsed / mZoomDuration, 0.0f, 1.0f);
    mZoom = mZoomStart + (mZoomTarget - mZoomStart) * t * t * (3.0f - 2.0f * t);
}

void Player::updateView(float dt)
{
    mYaw -= mLookInput[1];
    mPitch = clampf(mPitch + mLookInput[0], -1.4f, 1.4f);
    const TQuat view = axisAngle(kAxisY, mYaw) * axisAngle(kAxisX, mPitch);
    mAimTransform.rot = view;
    TQuat camera = view;

    // Landing dip, interpolated between the fixed steps that sampled it.
    const int32_t count = game.stepCount;
    if (count != mDipStep) {
        mDipStepDelta = count - mDipStep;
        mDipStep = count;
        mDipPrev = mDipCur;
    }
    mDipCur = mLandDip;
    const float a = game.stepInterpolation;
    float dip = mDipCur;
    if (mDipStepDelta == 1)
        dip = lerp(mDipPrev, mDipCur, a);
    else if (mDipStepDelta == 2)
        dip = lerp(mDipPrev, mDipCur, 0.5f * a + 0.5f);
    camera = camera * axisAngle(kAxisX, dip);

    // Recoil: a quick kick up and to the side, then a slower return.
    const float r = 2.0f * clampf(mRecoil - 0.5f, 0.0f, 1.0f);
    if (r > 0.0f) {
        const float k = r <= 0.85f ? (r / 0.85f) * (r / 0.85f) : std::sqrt((1.0f - r) / 0.15f);
        const float b = mToolSettings[getCurrentTool()].bodyRecoil;
        camera = camera * axisAngle(kAxisX, 0.1f * k * b) * axisAngle(kAxisY, -0.05f * k * b);
    }

    // Walking tilt and roll, head bob: scaled by the head-bob option.
    const float h = float(game.headbob) / 100.0f;
    mSmoothMove[0] += clampf(6.0f * dt * (mMoveInput[0] - mSmoothMove[0]), -0.05f, 0.05f);
    mSmoothMove[1] += clampf(6.0f * dt * (mMoveInput[1] - mSmoothMove[1]), -0.1f, 0.1f);
    camera = camera * axisAngle(kAxisX, -0.05f * h * mSmoothMove[0]) * axisAngle(kAxisZ, -0.05f * h * mSmoothMove[1]);
    const float v = mGrounded == 1.0f ? mVelocity.length() : 0.0f;
    mBobPhase += 1.5f * v * dt;
    camera = camera * axisAngle(kAxisZ, -std::sin(mBobPhase) * 0.05f * (0.015f * v * h));

    if (mHealth == 0.0f) {
        camera = camera * axisAngle(kAxisZ, 0.8f);
        mToolLower = 1.0f;
        releaseGrab();
    }

    if (mCameraOffsetPending) {
        mCameraOffsetPos = camera * mCameraOffset.pos;
        camera = camera * mCameraOffset.rot;
        mCameraOffsetPending = false;
    }

    camera.normalize();
    mCameraTransform.rot = camera;
}

void Player::flyMove(float dt, const GameInput& input)
{
    const float speed = input.isKeyDown(TInput::kKeyShift) ? 8.0f : 32.0f;
    const float raw[3] = {mMoveInput[0], mMoveInput[1],
                          (input.isKeyDown('q') ? 1.0f : 0.0f) - (input.isKeyDown('z') ? 1.0f : 0.0f)};
    for (int i = 0; i < 3; i++)
        gFlySmoothed[i] += (raw[i] - gFlySmoothed[i]) * (raw[i] != 0.0f ? 0.02f : 0.1f);
    const TQuat& rot = mCameraTransform.rot;
    const TVec3 move = rot * TVec3(0.0f, 0.0f, -1.0f) * gFlySmoothed[0] + rot * kAxisX * gFlySmoothed[1] +
                       rot * kAxisY * gFlySmoothed[2];
    mTransform.pos += move * (speed * dt);
    mVelocity = TVec3();
}

void Player::updateControllerLight()
{
    if (!game.input)
        return;
    const int ammo = getToolAmmo();
    const int max = getToolAmmoMax();
    const TColor red(1.0f, 0.0f, 0.0f, 1.0f);
    const TColor orange(1.0f, 0.5f, 0.0f, 1.0f);
    const TColor green(0.0f, 1.0f, 0.0f, 1.0f);
    TColor light = green;
    if (max != 0) {
        const float r = float(ammo) / float(max);
        if (r <= 0.5f)
            light = red * (1.0f - 2.0f * r) + orange * (2.0f * r);
        else
            light = orange * (1.0f - 2.0f * (r - 0.5f)) + green * (2.0f * (r - 0.5f));
    }
    game.input->lightColour = light;
}

void Player::handleInput(float dt, const GameInput& input)
{
    // Fell out of the world: back to the spawn point before anything else is handled.
    if (mTransform.pos.y <= -30.0f)
        respawn();

    mTimeSinceSteroid += dt;
    if (mTimeSinceSteroid < 1.0f)
        mToolLower = 1.0f;
    // The steroid blurs the view while it is strong.
    if (mSteroid > 0.5f)
        mDofRequest = DofRequest{true, 5.0f, 50.0f, 0.05f};

    // A script's walking speed lasts one frame.
    if (mWalkingSpeedSet)
        mWalkingSpeedSet = false;
    else
        mWalkingSpeed = 7.0f;

    mMoveInput[0] = actionValue(input, INPUT_ACTION_UP) - actionValue(input, INPUT_ACTION_DOWN);
    mMoveInput[1] = actionValue(input, INPUT_ACTION_RIGHT) - actionValue(input, INPUT_ACTION_LEFT);
    mLookInput[0] = -actionValue(input, INPUT_ACTION_CAMERAY);
    mLookInput[1] = actionValue(input, INPUT_ACTION_CAMERAX);
    if (game.scene && game.scene->frameCount < kLookSettleFrames)
        mLookInput[0] = mLookInput[1] = 0.0f;
    if (input.wasActionPressed(INPUT_ACTION_JUMP))
        mJumpRequest = true;
    mCrouchInput = input.isActionDown(INPUT_ACTION_CROUCH);
    mUsePressed = input.wasActionPressed(INPUT_ACTION_USETOOL);
    mUseDown = input.isActionDown(INPUT_ACTION_USETOOL);
    mGrabPressed = input.wasActionPressed(INPUT_ACTION_GRAB);
    mGrabDown = input.isActionDown(INPUT_ACTION_GRAB);

    updateZoom(dt, input);

    // A script's jump speed lasts one frame too.
    if (mJumpSpeedSet)
        mJumpSpeedSet = false;
    else
        mJumpSpeed = 4.0f + 2.0f * mSteroid;

    // The interact action on last frame's target: a vehicle gets in, anything else is what the
    // player interacted with in this frame.
    if (!game.driving && input.wasActionPressed(INPUT_ACTION_INTERACT) && game.toolObjects && game.scene &&
        game.toolObjects->interact(*game.scene, mInteractShape))
        game.driving = true;
    if (game.driving) {
        mPickShape = nullptr;
        mInteractShape = nullptr;
    } else {
        interact();
        // Holding things, then laying planks and wires (player_grab.cpp, player_planks.cpp),
        // before the tool selection: in the frame a grab starts, the wheel already moves what
        // is held instead of picking a tool.
        if (mZoom <= 1.0f)
            updateGrab(input, dt);
        updatePlank(input);
        updateWire(input);
    }

    updateToolSelection(dt, input);
    updateView(dt);
    if (mFlyMode)
        flyMove(dt, input);

    // Single uses; the spraycan, extinguisher and blowtorch work per step instead.
    const int tool = getCurrentTool();
    const bool playerView = !game.camera || game.camera->mMode == Camera::PlayerView;
    if (!mGrabBody && !game.driving && playerView && tool != TOOL_SPRAYCAN && tool != TOOL_EXTINGUISHER &&
        tool != TOOL_BLOWTORCH) {
        const bool counts = mToolSettings[tool].holdAsRepeat ? mUseDown : mUsePressed;
        if (counts)
            fireTool();
    }
    // The light of the tool at work (the blowtorch's flame), as its last step left it.
    if (mToolLightSize > 0.0f && game.scene)
        if (SceneHost* host = game.scene->host())
            host->drawPointLight(mToolLightPos, mToolLightColor, mToolLightSize, 0.2f, 4.0f, 1.0f);
    updateControllerLight();
    updateDrowning(dt);

    if (getCurrentTool() == TOOL_BLOWTORCH && game.registry) {
        const float fuel = game.registry->getFloat("game.tool.blowtorch.ammo");
        TString display;
        display += std::floor(10.0f * fuel + 0.5f) / 10.0f;
        game.registry->setString("game.tool.blowtorch.ammo.display", display);
    }
    // The blowtorch's heat points burn on after the flame has moved on.
    updateHeat(dt);
}
