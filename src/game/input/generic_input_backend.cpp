/*
 * Finds and polls controllers, forwards device events to the raw input, and maps the selected pad
 * to action values. Each frame feedInput must come first: it polls and filters the pads, picks the
 * selected one and stores the time. The update then runs that state through the shortcuts and
 * bindings of the layout into the pad's record, which the value, toggle and switching queries
 * read. Haptic output goes back to the same selected pad, scaled by the strengths the last update
 * took from the profile.
 */
#include "game/input/generic_input_backend.h"

#include <chrono>
#include <cmath>

#include "game/input/gameinput.h"
#include "game/input/tinput.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tresource.h"

namespace {

// The 32-bit count wraps after about 49.7 days; elapsed times are unsigned differences, which stay
// right across the wrap.
uint32_t steadyMs()
{
    using namespace std::chrono;
    // Never 0: a press time of 0 means "not held".
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) | 1u;
}

float strengthFactor(uint8_t strength)
{
    switch (strength) {
    case HAPTIC_STRONG:
        return 1.0f;
    case HAPTIC_MEDIUM:
        return 0.75f;
    case HAPTIC_WEAK:
        return 0.5f;
    // Off and any unknown strength both silence the output.
    default:
        return 0.0f;
    }
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Compares with exact zero, so it relies on the profile's filter having already brought a resting
// stick to zero.
bool stickOffRest(float x, float y)
{
    return x != 0.0f || y != 0.0f;
}

}  // namespace

GenericInputBackend::GenericInputBackend(GamepadProvider* provider, InputDevices* devices)
    : mProvider(provider), mDevices(devices)
{
}

// The back end owns the pads as well as the provider and device source passed to its constructor.
GenericInputBackend::~GenericInputBackend()
{
    for (GamepadDevice* pad : mGamepads)
        delete pad;
    delete mProvider;
    delete mDevices;
}

bool GenericInputBackend::start(const InputSettings* settings)
{
    // A second start changes nothing, so settings passed after the first one, including the
    // implicit start in feedInput, do not alter the enumeration interval.
    if (mStarted)
        return true;
    mRecords.clear();
    mRecords.push(PadRecord());
    if (settings)
        mEnumerationInterval = settings->deviceEnumerationInterval;
    mStarted = true;
    enumerate();
    return true;
}

// A pad number without a record of its own falls back to record 0, so the result is always a valid
// reference.
GenericInputBackend::PadRecord& GenericInputBackend::record(uint8_t pad)
{
    if (mRecords.isEmpty())
        mRecords.push(PadRecord());
    return mRecords[pad < mRecords.count() ? pad : 0];
}

void GenericInputBackend::enumerate()
{
    if (!mProvider)
        return;
    TArray<GamepadDevice*> fresh;
    mProvider->findNew(fresh);
    for (GamepadDevice* pad : fresh) {
        // A new pad takes the first empty place: its index is its controller number.
        bool placed = false;
        for (GamepadDevice*& slot : mGamepads)
            if (!slot || !slot->connected) {
                // Reusing a disconnected place keeps the other indices stable: if pad 0 of two is
                // unplugged, a new one becomes pad 0 and pad 1 keeps its number. Deleting a null
                // slot does nothing.
                delete slot;
                slot = pad;
                placed = true;
                break;
            }
        if (!placed)
            mGamepads.push(pad);
    }
    mEnumerated = true;
}

// Triggers and stick codes return analog values; the other codes up to 28 read their bit in the
// mask, which lets update hide the buttons of an active shortcut. Half axes are never negative:
// with leftX at -0.4, code 30 gives -0.4, code 32 gives 0.4 and code 33 gives 0.
float GenericInputBackend::rawButtonValue(const GamepadDevice& pad, uint32_t mask, int button)
{
    switch (button) {
    case 21:
        return pad.leftTrigger;
    case 24:
        return pad.rightTrigger;
    case 29:
        return stickOffRest(pad.leftX, pad.leftY) ? 1.0f : 0.0f;
    case 36:
        return stickOffRest(pad.rightX, pad.rightY) ? 1.0f : 0.0f;
    case 30:
        return pad.leftX;
    case 31:
        return pad.leftY;
    case 37:
        return pad.rightX;
    case 38:
        return pad.rightY;
    case 32:
        return clamp01(-pad.leftX);
    case 39:
        return clamp01(-pad.rightX);
    case 33:
        return clamp01(pad.leftX);
    case 40:
        return clamp01(pad.rightX);
    case 34:
        return clamp01(pad.leftY);
    case 41:
        return clamp01(pad.rightY);
    case 35:
        return clamp01(-pad.leftY);
    case 42:
        return clamp01(-pad.rightY);
    default:
        // The range check also keeps the shift below 32 bits; codes outside it, such as 43, read
        // as 0.
        return button >= 0 && button <= 28 && (mask >> button & 1u) ? 1.0f : 0.0f;
    }
}

bool GenericInputBackend::isActive(const GamepadDevice& pad)
{
    // Comparing with the previous mask keeps the pad active for the update in which its last
    // button is released.
    return pad.connected && (pad.buttons != 0 || pad.buttons != pad.previousButtons ||
                             stickOffRest(pad.leftX, pad.leftY) || stickOffRest(pad.rightX, pad.rightY) ||
                             pad.leftTrigger != 0.0f || pad.rightTrigger != 0.0f);
}

// The press time doubles as the held marker, so `now` must not be 0, or a held toggle would flip
// on every call. With a turbo of 100, an input pressed at 1000 reads as released at 1101 and
// presses again on the next call.
void GenericInputBackend::runBinding(BindingState& state, float x, bool toggleable, uint16_t turbo, uint32_t now)
{
    // A held input reads as released for one update after each turbo period, then presses again.
    if (turbo > 0 && x != 0.0f && state.pressTime != 0 && now - state.pressTime > turbo)
        x = 0.0f;
    if (toggleable) {
        // Only the start of a press flips the value; letting go clears the press time and keeps
        // the value. Press, release, press therefore gives 1, 1, 0.
        if (state.pressTime == 0 && x != 0.0f) {
            state.value = state.value != 0.0f ? 0.0f : 1.0f;
            state.pressTime = now;
        } else if (x == 0.0f) {
            state.pressTime = 0;
        }
        return;
    }
    state.value = x;
    if (x == 0.0f)
        state.pressTime = 0;
    else if (state.pressTime == 0)
        state.pressTime = now;
}

// Null for a missing or empty place, but a disconnected pad is still returned, so callers that
// need a live one check that themselves.
GamepadDevice* GenericInputBackend::selected(uint8_t pad)
{
    const uint8_t n = record(pad).selectedController;
    return n < mGamepads.count() && mGamepads[n] ? mGamepads[n] : nullptr;
}

// Overwrites the axes in place, so it may run only once after each poll; a second pass would
// filter values that are already filtered.
void GenericInputBackend::filter(GamepadDevice& pad, const InputProfile& profile)
{
    const GamepadSettings& g = profile.gamepad;
    pad.leftTrigger = g.leftTrigger.applyAxis(pad.leftTrigger);
    pad.rightTrigger = g.rightTrigger.applyAxis(pad.rightTrigger);
    const TVec2 left = g.leftStick.applyStick(pad.leftX, pad.leftY);
    const TVec2 right = g.rightStick.applyStick(pad.rightX, pad.rightY);
    pad.leftX = left.x;
    pad.leftY = left.y;
    pad.rightX = right.x;
    pad.rightY = right.y;
}

void GenericInputBackend::feedInput(TInput* input, GameInput* gameInput)
{
    if (!input)
        return;
    if (!mStarted)
        start(nullptr);
    const uint32_t now = mClock ? mClock() : steadyMs();
    if (!mEnumerated || now - mLastEnumerationMs > uint32_t(mEnumerationInterval)) {
        enumerate();
        mLastEnumerationMs = now;
    }
    const InputProfile& profile = gameInput ? gameInput->profile : inputSettings().profile;
    PadRecord& rec = record(input->pad);
    // Keyboard, mouse and touch records go to player pad 0 alone, since one input takes the whole
    // batch.
    if (input->pad == 0)
        feedDevices(*input, gameInput);

    if (input->controllerSelector == kAnyController) {
        int32_t firstActive = -1;
        for (int32_t i = 0; i < mGamepads.count(); i++) {
            GamepadDevice* pad = mGamepads[i];
            if (!pad)
                continue;
            // Every pad is polled, not just the selected one, so that activity on another can be
            // noticed.
            pad->update();
            if (!pad->connected)
                continue;
            filter(*pad, profile);
            if (firstActive < 0 && isActive(*pad))
                firstActive = i;
        }
        GamepadDevice* current = selected(input->pad);
        // The current pad keeps its selection while it is active. If it rests and others are used,
        // the lowest active index takes over; if all rest, nothing changes.
        if (!(current && isActive(*current)) && firstActive >= 0)
            rec.selectedController = uint8_t(firstActive);
    } else if (input->controllerSelector < mGamepads.count() && mGamepads[input->controllerSelector]) {
        GamepadDevice* pad = mGamepads[input->controllerSelector];
        pad->update();
        if (pad->connected) {
            filter(*pad, profile);
            rec.selectedController = input->controllerSelector;
        }
    }

    if (GamepadDevice* pad = selected(input->pad)) {
        for (int button = TInput::kFirstGamepadButton; button <= 28; button++) {
            const uint32_t bit = 1u << button;
            // The exclusive or leaves the bits that changed since the last poll, so a held button
            // sends one down event and not one per feed.
            if ((pad->buttons ^ pad->previousButtons) & bit) {
                if (pad->buttons & bit)
                    input->onButtonDown(button);
                else
                    input->onButtonUp(button);
            }
        }
        // The layout is the one stored by the latest update, so the pointer starts to move on the
        // feed after the menu layout was set.
        if (input->pad == 0 && rec.layout == INPUT_LAYOUT_MENU)
            moveVirtualPointer(*pad, *input, gameInput, now);
    }
    // Stored last because the pointer step measures its time from the previous feed. The following
    // update uses it as its clock for turbo and toggles.
    mLastFeedMs = now;
}

void GenericInputBackend::feedDevices(TInput& input, const GameInput* gameInput)
{
    if (!mDevices)
        return;
    mDevices->take(mDeviceRecords);
    // While the player works a screen, touches are placed on its 1920 x 1080 canvas.
    float sx = 1.0f, sy = 1.0f;
    const int32_t w = mDevices->touchSurfaceWidth(), h = mDevices->touchSurfaceHeight();
    if (gameInput && gameInput->frame.screenInUse && w > 0 && h > 0) {
        // Applies to touch records only: on a surface 3840 wide the factor is 0.5, so a touch at x
        // 1000 lands at 500.
        sx = 1920.0f / float(w);
        sy = 1080.0f / float(h);
    }
    // The mouse's pointer is the system's; a touch moves it there as the mouse would.
    const auto pointTo = [&](int32_t x, int32_t y, bool moved) {
        // The difference has to be taken before onMousePos reports the new position. Mouse pointer
        // records pass false for `moved`, as their motion comes in separate Motion records.
        const int32_t dx = x - input.getMouseX(), dy = y - input.getMouseY();
        input.onMousePos(x, y);
        if (moved && (dx != 0 || dy != 0))
            input.onMouseMove(dx, dy);
        mPointerX = float(x);
        mPointerY = float(y);
        mPointerOwned = false;
    };
    using R = InputDevices::Record;
    for (const R& r : mDeviceRecords) {
        switch (r.kind) {
        case R::KeyDown:
            input.onKeyDown(r.a);
            break;
        case R::KeyUp:
            input.onKeyUp(r.a);
            break;
        case R::Character:
            input.onChar(r.a);
            break;
        case R::ButtonDown:
            input.onButtonDown(r.a);
            break;
        case R::ButtonUp:
            input.onButtonUp(r.a);
            break;
        case R::Pointer:
            pointTo(r.a, r.b, false);
            break;
        case R::Motion:
            input.onMouseMove(r.a, r.b);
            break;
        case R::Wheel:
            // Integer division turns the amount into whole steps: 240 gives 2 and -120 gives -1.
            input.onMouseWheel(r.a / 120);
            break;
        case R::TouchDown:
        case R::TouchMove: {
            const int32_t x = int32_t(float(r.b) * sx), y = int32_t(float(r.c) * sy);
            if (r.kind == R::TouchDown)
                input.onTouchDown(r.a, x, y);
            else
                input.onTouchMove(r.a, x, y);
            // The pointer is placed before button 1 goes down, so the press happens at the touched
            // point and not at the old one.
            pointTo(x, y, true);
            if (r.kind == R::TouchDown)
                input.onButtonDown(1);
            break;
        }
        case R::TouchUp:
            input.onTouchUp(r.a);
            input.onButtonUp(1);
            break;
        }
    }
    mDeviceRecords.clear();
}

void GenericInputBackend::moveVirtualPointer(const GamepadDevice& pad, TInput& input, const GameInput* gameInput,
                                             uint32_t now)
{
    // The real mouse moved: the pointer is where it put it.
    if (input.getMouseDx() != 0 || input.getMouseDy() != 0 || !mPointerOwned) {
        // Until the stick moves the pointer, its position is taken afresh from the mouse, so the
        // stick continues from where the mouse left it.
        mPointerOwned = false;
        mPointerX = float(input.getMouseX());
        mPointerY = float(input.getMouseY());
    }
    const float width = gameInput ? gameInput->frame.screenWidth : 1920.0f;
    const float height = gameInput ? gameInput->frame.screenHeight : 1080.0f;
    if (pad.leftX != 0.0f || pad.leftY != 0.0f) {
        // Pixels per millisecond at full tilt: the controller sensitivity option in percent over
        // 100 (the profile holds it as 4 at 100 %).
        const float sensitivityX = gameInput ? gameInput->profile.gamepad.sensitivityX / 4.0f : 1.0f;
        const float sensitivityY = gameInput ? gameInput->profile.gamepad.sensitivityY / 4.0f : 1.0f;
        // A stalled frame does not throw the pointer across the screen.
        const float dt = float(now - mLastFeedMs < 100u ? now - mLastFeedMs : 100u);
        // At 100 % sensitivity and full tilt, a 16 ms feed moves the pointer 16 pixels.
        const float vx = dt * pad.leftX * sensitivityX;
        const float vy = dt * pad.leftY * sensitivityY;
        mPointerX = clampf(mPointerX + vx, 0.0f, width);
        mPointerY = clampf(mPointerY - vy, 0.0f, height);
        input.onMouseMove(int(vx), int(-vy));
        // Ownership lasts after the stick returns to rest, so the position is reported again on
        // each feed until the mouse or a touch takes over.
        mPointerOwned = true;
    }
    if (!mPointerOwned)
        return;
    // A game that holds the cursor for its own pad pointer keeps it in the middle.
    if (gameInput && gameInput->frame.gamepadPointer) {
        mPointerX = width * 0.5f;
        mPointerY = height * 0.5f;
    }
    // The position is kept as a float so that slow motion adds up: from 100, steps of 0.4 give
    // 100.4, 100.8 and 101.2, and the third shows as 101.
    input.onMousePos(int(mPointerX), int(mPointerY));
}

bool GenericInputBackend::update(TInput* input, uint8_t layout, void* state, bool runCallbacks)
{
    if (!input)
        return false;
    // The untyped state must point to an InputProfile, as GameInput passes it; null selects the
    // profile of the global settings.
    const InputProfile& profile = state ? *static_cast<const InputProfile*>(state) : inputSettings().profile;
    const GamepadSettings& g = profile.gamepad;
    // Kept for setHaptics, which receives no profile.
    mVibration = g.vibration;
    mTriggerEffects = g.triggerEffects;
    PadRecord& rec = record(input->pad);
    // The layout indexes the binding table below, so an out-of-range one is replaced first.
    const uint8_t lay = layout < kInputLayoutCount ? layout : uint8_t(INPUT_LAYOUT_NONE);

    rec.switchCounter = rec.switchCounter > 0 ? rec.switchCounter - 1 : 0;
    if (lay != rec.layout) {
        // Set after the countdown, so the switch is reported for two updates: this one with 2 and
        // the next with 1.
        rec.switchCounter = 2;
        for (ActionValue& a : rec.actions)
            a = ActionValue();
        resetToggleState(INPUT_ACTION_CROUCH, input->pad);
        // Toggles keep their value between updates, so one latched earlier would otherwise act in
        // the new layout without a press. Other bindings are recomputed below anyway.
        for (int b = 0; b < 45; b++)
            if (g.bindings[lay][b].toggleable)
                rec.buttons[b].value = 0.0f;
        for (int32_t i = 0; i < g.shortcuts.count() && i < rec.chords.count(); i++)
            if (g.shortcuts[i].toggleable)
                rec.chords[i].value = 0.0f;
    }
    rec.layout = lay;
    rec.runCallbacks = runCallbacks;

    GamepadDevice* pad = selected(input->pad);
    // Action values are rebuilt from zero each time, also when no pad is selected, so that no old
    // value lingers. What toggles and turbo remember lives in the button and chord states.
    for (ActionValue& a : rec.actions)
        a = ActionValue();
    if (!pad)
        return false;
    const bool active = isActive(*pad);
    const uint32_t now = mLastFeedMs;

    while (rec.chords.count() < g.shortcuts.count())
        rec.chords.push(BindingState());
    uint32_t mask = pad->buttons;
    for (int32_t i = 0; i < g.shortcuts.count(); i++) {
        const GamepadShortcut& s = g.shortcuts[i];
        // Every button of the mask must be down; an empty mask would match at all times and is
        // excluded.
        const bool held = s.buttonMask != 0 && (pad->buttons & s.buttonMask) == s.buttonMask;
        runBinding(rec.chords[i], held ? 1.0f : 0.0f, s.toggleable, s.turbo, now);
        // A shortcut with layout 0 works in each layout. The larger magnitude wins, and on a tie
        // the earlier shortcut stays.
        if ((s.layout == lay || s.layout == 0) && s.action < kInputActionCount &&
            std::fabs(rec.chords[i].value) > std::fabs(rec.actions[s.action].value)) {
            rec.actions[s.action].value = rec.chords[i].value;
            rec.actions[s.action].sourceButton = 0;
            // The chord's buttons fire nothing else in this step.
            mask &= ~s.buttonMask;
        }
    }
    // Runs after the shortcuts because it needs the reduced mask, and covers unbound codes too, so
    // press times stay current for all of them.
    for (int b = 0; b < 45; b++) {
        const GamepadBinding& binding = g.bindings[lay][b];
        runBinding(rec.buttons[b], rawButtonValue(*pad, mask, b), binding.toggleable, binding.turbo, now);
    }
    for (int b = 0; b < 45; b++) {
        const uint8_t action = g.bindings[lay][b].action;
        // Several inputs may drive one action and the strongest decides: a d-pad press of 1 beats
        // a stick at 0.6. Action 0 marks an unbound code.
        if (action != 0 && action < kInputActionCount &&
            std::fabs(rec.buttons[b].value) > std::fabs(rec.actions[action].value)) {
            rec.actions[action].value = rec.buttons[b].value;
            // Remembered so that resetToggleState can find the input whose latch it has to clear.
            rec.actions[action].sourceButton = uint32_t(b);
        }
    }
    return active;
}

void GenericInputBackend::resetToggleState(uint8_t action, uint8_t pad)
{
    if (action >= kInputActionCount)
        return;
    PadRecord& rec = record(pad);
    const uint32_t source = rec.actions[action].sourceButton;
    // Clears the latch but not the press time, so a button still held does not flip the toggle on
    // again. The action's own value follows at the next update.
    if (source < 45)
        rec.buttons[source].value = 0.0f;
}

bool GenericInputBackend::getToggleState(uint8_t action, uint8_t pad)
{
    // Shares GameInput's threshold, so a toggle and an ordinary action count as down at the same
    // value.
    return action < kInputActionCount && std::fabs(record(pad).actions[action].value) >= GameInput::kThreshold;
}

float GenericInputBackend::getValue(uint8_t action, uint8_t pad)
{
    return action < kInputActionCount ? record(pad).actions[action].value : 0.0f;
}

bool GenericInputBackend::hasController(uint8_t pad)
{
    if (pad == kNoController)
        return false;
    if (pad == kAnyController) {
        for (GamepadDevice* p : mGamepads)
            if (p && p->connected)
                return true;
        return false;
    }
    // Here the number indexes the controllers directly, without going through a record's selection
    // as the readiness query does.
    return pad < mGamepads.count() && mGamepads[pad] && mGamepads[pad]->connected;
}

bool GenericInputBackend::isActionSetSwitching(uint8_t pad)
{
    // Only a pad switches action sets: without one, keys pressed at a layout change count at once.
    return record(pad).switchCounter > 0 && selected(pad) != nullptr;
}

bool GenericInputBackend::isControllerReady(uint8_t pad)
{
    GamepadDevice* p = selected(pad);
    return p && p->connected;
}

TString GenericInputBackend::getButtonGlyph(uint8_t button)
{
    return getButtonGlyph(button, 0, record(0).layout == INPUT_LAYOUT_MENU);
}

TString GenericInputBackend::getButtonGlyph(uint8_t button, uint8_t pad, bool preferMenuVariant)
{
    GamepadDevice* device = selected(pad);
    // Without a selected pad, the first one found in the first eight places supplies the glyphs,
    // so prompts can still be drawn.
    for (int i = 0; !device && i < 8 && i < mGamepads.count(); i++)
        device = mGamepads[i];
    if (!device)
        return TString();
    TString standard, menu;
    device->glyphNames(button, standard, menu);
    // Kinds without a separate menu image fall back to the standard one; if that is missing too,
    // the result is empty rather than a broken path.
    const TString& name = preferMenuVariant && !menu.isEmpty() ? menu : standard;
    return name.isEmpty() ? TString() : TString(getDataFolderName()) + "/ui/gamepadbuttons/" + name + ".png";
}

TString GenericInputBackend::getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, GameInput* input)
{
    const InputProfile& profile = input ? input->profile : inputSettings().profile;
    const uint8_t lay = actionSet < kInputLayoutCount ? actionSet : uint8_t(INPUT_LAYOUT_NONE);
    // When several codes are bound to the action, the lowest one gives the glyph. Shortcuts are
    // not searched, and action 0 finds nothing because it stands for unbound.
    for (int b = TInput::kFirstGamepadButton; b < 45; b++)
        if (profile.gamepad.bindings[lay][b].action == action && action != 0)
            return getButtonGlyph(uint8_t(b), pad, lay == INPUT_LAYOUT_MENU);
    return TString();
}

void GenericInputBackend::setHaptics(uint8_t pad, const HapticFrame* frame, const TColor* light)
{
    GamepadDevice* p = selected(pad);
    if (!p || !p->connected || !frame)
        return;
    // Motors and triggers scale separately: at medium, a motor value of 0.8 is sent as 0.6.
    const float rumble = strengthFactor(mVibration), triggers = strengthFactor(mTriggerEffects);
    HapticFrame scaled;
    scaled.leftMotor = frame->leftMotor * rumble;
    scaled.rightMotor = frame->rightMotor * rumble;
    scaled.leftTrigger = frame->leftTrigger * triggers;
    scaled.rightTrigger = frame->rightTrigger * triggers;
    // Trigger commands are passed on whole or not at all; the strength does not scale them.
    if (mTriggerEffects != HAPTIC_OFF) {
        scaled.triggerEffects[0] = frame->triggerEffects[0];
        scaled.triggerEffects[1] = frame->triggerEffects[1];
    }
    const TColor dark(0.0f, 0.0f, 0.0f, 0.0f);
    p->sendOutput(scaled, light ? *light : dark);
}

void GenericInputBackend::getDeviceNames(InputDeviceInfo* info)
{
    if (!info)
        return;
    // Names are appended to what the list already holds, the keyboard and mouse first and then the
    // connected pads in index order.
    info->devices.push("keyboard");
    info->devices.push("mouse");
    for (GamepadDevice* p : mGamepads)
        if (p && p->connected)
            info->devices.push(gamepadKindName(p->kind()));
}
