/*
 * Turns one frame of raw keyboard, mouse, touch and pad state into action values, down flags and
 * edges. The update first lets the back end map the pad for the current layout, settles which
 * device was used last and sends the pad its output. It then derives each non-camera action from
 * its new value and the one stored a frame earlier, so an action's value must survive between
 * updates. Map gestures, the crouch toggle and the smoothed camera motion are written over those
 * results afterwards.
 */
#include "game/input/gameinput.h"

#include <cfloat>
#include <cmath>

namespace {

// 2^-23: the smallest step the smoothing works with, and the gap below 1 of its base.
constexpr float kEpsilon = 1.1920929e-7f;

}  // namespace

GameInput::GameInput() = default;

void GameInput::init(InputBackend* backend)
{
    const InputSettings& settings = inputSettings();
    if (backend)
        backend->start(&settings);
    profile = settings.profile;
    reset();
}

// The profile, layout, last device, haptic record and unspent touch motion stay as they are; only
// the raw input, camera accumulators and actions are cleared.
void GameInput::reset()
{
    TInput::reset();
    cameraRaw = cameraSmoothed = TVec2{0.0f, 0.0f};
    for (ActionState& a : actions)
        a = ActionState();
}

void GameInput::resetAllBut(int action)
{
    const ActionState kept = valid(action) ? actions[action] : ActionState();
    reset();
    if (valid(action))
        actions[action] = kept;
}

bool GameInput::anyActionDown() const
{
    for (const ActionState& a : actions)
        if (a.down)
            return true;
    return false;
}

void GameInput::updateAction(int a, InputBackend* backend, bool switching, bool ready)
{
    ActionState& state = actions[a];
    // Still last frame's value: update clears the flags but not the value, since this comparison
    // is what produces the edges.
    const bool wasActive = std::fabs(state.value) >= kThreshold;
    const bool wasSuppressed = state.suppressed;

    float value = ready && backend ? backend->getValue(uint8_t(a), pad) : 0.0f;
    if (std::isnan(value))
        value = 0.0f;
    bool fromPad = std::fabs(value) >= kThreshold;

    int key = 0;
    int button = 0;
    const bool hasKey = keyCodeFromName(profile.keymap[a], key);
    // A key name takes precedence, and only buttons 1 to 3 are accepted here; pad buttons arrive
    // through the back end's value instead.
    const bool hasButton = !hasKey && buttonCodeFromName(profile.keymap[a], button) && button >= 1 && button <= 3;
    if (hasKey && isKeyDown(key)) {
        value = 1.0f;
        fromPad = false;
    } else if (hasButton && isButtonDown(button)) {
        value = 1.0f;
        fromPad = false;
    }

    bool down = std::fabs(value) >= kThreshold;
    // While action sets switch, the back end has just zeroed its values, so a pad's drop or rise
    // is no real edge. A key or mouse press still counts.
    bool pressed = down && !wasActive && (!switching || !fromPad);
    bool released = !down && wasActive && !switching;
    if (hasKey) {
        pressed = pressed || wasKeyPressed(key);
        released = released || wasKeyReleased(key);
    } else if (hasButton) {
        pressed = pressed || wasButtonPressed(button);
        released = released || wasButtonReleased(button);
    }

    // An action that goes down while the pads switch action sets is held back until its value
    // drops below the threshold again: neither down nor pressed meanwhile, and no release of
    // a press nobody saw.
    if (state.suppressed && !down)
        state.suppressed = false;
    if (switching && down && !wasActive)
        state.suppressed = true;
    if (state.suppressed) {
        down = false;
        pressed = false;
    }
    // Tests the flag from before this step: in the frame that ends the suppression the value falls
    // from active to zero, which would otherwise report a release.
    if (wasSuppressed)
        released = false;

    state.value = value;
    state.down = down;
    state.pressed = pressed;
    state.released = released;
}

void GameInput::update(float dt, InputBackend* backend, uint8_t newLayout, bool runCallbacks)
{
    layout = newLayout;
    for (ActionState& a : actions)
        a.down = a.pressed = a.released = false;

    // Must run before the queries and getValue calls below, which read the selection, switch
    // counter and action values it leaves behind.
    const bool active = backend && backend->update(this, layout, &profile, runCallbacks);
    const bool ready = backend && backend->isControllerReady(pad);
    const bool switching = backend && backend->isActionSetSwitching(pad);

    if (keyboardOrMouseUsed || !ready)
        lastDevice = 1;
    else if (active)
        lastDevice = 2;

    if (backend) {
        if (lastDevice == 2) {
            backend->setHaptics(pad, &hapticOutput, &lightColour);
        } else {
            // An empty frame is sent on every update, so rumble already running stops once the
            // player turns to the keyboard or mouse.
            const HapticFrame silent;
            const TColor dark{0.0f, 0.0f, 0.0f, 0.0f};
            backend->setHaptics(pad, &silent, &dark);
        }
    }
    lightColour = TColor{0.0f, 0.0f, 0.0f, 0.0f};
    keyboardOrMouseUsed = false;

    for (int a = 1; a < kInputActionCount; a++)
        if (a < INPUT_ACTION_CAMERAX || a > INPUT_ACTION_MOUSEY)
            updateAction(a, backend, switching, ready);

    ActionState& cameraX = actions[INPUT_ACTION_CAMERAX];
    ActionState& cameraY = actions[INPUT_ACTION_CAMERAY];
    cameraX.value = float(mouseDx) * profile.mouseSensitivity * profile.mouseZoomFactor;
    cameraY.value = float(mouseDy) * profile.mouseSensitivity * profile.mouseZoomFactor;
    if (ready) {
        const GamepadSettings& gamepad = profile.gamepad;
        // Mouse motion is already a distance per frame, whereas a stick gives a rate and needs dt.
        // Stick y points up, hence the subtraction.
        cameraX.value += backend->getValue(INPUT_ACTION_CAMERAX, pad) * gamepad.sensitivityX * gamepad.zoomFactor * dt;
        cameraY.value -= backend->getValue(INPUT_ACTION_CAMERAY, pad) * gamepad.sensitivityY * gamepad.zoomFactor * dt;
    }

    if (frame.gamepadPointer) {
        for (int a : {INPUT_ACTION_LMB, INPUT_ACTION_RMB})
            actions[a].pressed = actions[a].released = false;
    }

    if (frame.mapOpen) {
        const int touches = getTouchCount();
        if (touches >= 2) {
            touchPinch += getTouchPinch(getTouchSlot(0), getTouchSlot(1)) * 20.0f;
        } else if (touches == 1) {
            const TVec2 d = getTouchFrameDelta(getTouchSlot(0));
            touchPan.x -= d.x / frame.screenWidth * 20.0f;
            touchPan.y -= d.y / frame.screenHeight * 20.0f;
        }
        // At most 1 per axis is spent each frame and the rest is kept: a 256 pixel swipe on a 1920
        // wide screen adds 2.67, giving 1, 1 and 0.67 over three frames.
        if (touchPan.x != 0.0f || touchPan.y != 0.0f) {
            const float cx = clampf(touchPan.x, -1.0f, 1.0f);
            const float cy = clampf(touchPan.y, -1.0f, 1.0f);
            touchPan.x -= cx;
            touchPan.y -= cy;
            actions[cx > 0.0f ? INPUT_ACTION_RIGHT : INPUT_ACTION_LEFT].value = std::fabs(cx);
            actions[cy > 0.0f ? INPUT_ACTION_DOWN : INPUT_ACTION_UP].value = std::fabs(cy);
        }
        if (touchPinch != 0.0f) {
            const float cz = clampf(touchPinch, -1.0f, 1.0f);
            touchPinch -= cz;
            actions[cz > 0.0f ? INPUT_ACTION_LMB : INPUT_ACTION_RMB].value = std::fabs(cz);
        }
    }

    // Crouch follows the latched toggle while the pad is in use; otherwise the latch is dropped so
    // that it cannot return later.
    if (backend) {
        if (ready && lastDevice == 2)
            actions[INPUT_ACTION_CROUCH].down = backend->getToggleState(INPUT_ACTION_CROUCH, pad);
        else
            backend->resetToggleState(INPUT_ACTION_CROUCH, pad);
    }

    if (active) {
        if (actions[INPUT_ACTION_SCROLL_DOWN].pressed)
            wheel -= 1;
        if (actions[INPUT_ACTION_SCROLL_UP].pressed)
            wheel += 1;
    }

    // Camera smoothing towards the accumulated raw motion. The accumulators are kept relative
    // (the smoothed point is the origin after every update): the deltas are the same, and a
    // long session's motion no longer eats the precision of the sum.
    const float step = frame.fixedStep > 0.0f ? frame.fixedStep : 1.0f / 60.0f;
    const float base = clampf(0.7f * profile.smoothing, 0.0f, 1.0f - kEpsilon);
    // The exponent makes smoothing independent of frame rate: with base 0.7, one step passes 30 %
    // of the motion, and a double-length frame 51 %, as two steps would. Keeping dt above zero
    // avoids pow(0, 0), which is 1 and would hold all motion back.
    const float p = std::pow(base, clampf(dt, kEpsilon, FLT_MAX) / step);
    cameraRaw.x += cameraX.value;
    cameraRaw.y += cameraY.value;
    const TVec2 smoothed{cameraSmoothed.x * p + cameraRaw.x * (1.0f - p), cameraSmoothed.y * p + cameraRaw.y * (1.0f - p)};
    // With p at 0.7, a raw motion of 10 yields 3 now and leaves 7, of which 2.1 follows next
    // frame.
    cameraX.value = smoothed.x - cameraSmoothed.x;
    cameraY.value = smoothed.y - cameraSmoothed.y;
    cameraRaw.x -= smoothed.x;
    cameraRaw.y -= smoothed.y;
    cameraSmoothed = TVec2{0.0f, 0.0f};

    if (profile.invertY)
        cameraY.value = -cameraY.value;
}
