/*
 * Drives Steam Input: a worker thread initialises it, then each update finds the connected
 * controllers, activates the requested action set and reads every controller into its own state.
 * Whichever controller showed activity is moved to index 0, and the value, toggle, glyph, binding
 * panel and haptics calls work on that one, ignoring the pad argument they are given. Until the
 * worker has set mStarted, update returns false and the controller list stays empty, so those
 * calls return zero, false or empty text. Action handles are read again whenever mRemapPending is
 * set, which the worker and the controller scan both do.
 */
#include "platform/steam/steam_input.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tvec.h"
#include "tlib/base/trandom.h"

namespace {

// The values are both the index into kAnalogNames and the key in mAnalog, so the enum and that
// array must change together.
enum Analog : int32_t { kMove = 0, kCamera = 1, kMouse = 2, kThrottle = 3, kBrake = 4 };

struct NamedCode {
    const char* name;
    uint8_t code;
};

// The configuration's digital action names, in the order their handles are read.
const NamedCode kDigitalActions[] = {
    {"flashlight", 5},       {"interact", 6},         {"jump", 7},           {"crouch", 8},
    {"usetool", 9},          {"grab", 10},            {"handbrake", 14},     {"map", 15},
    {"pause_menu", 16},      {"vehicle_action", 11},  {"vehicle_lower", 13}, {"vehicle_raise", 12},
    {"scroll_down", 18},     {"scroll_up", 17},       {"tool_group_prev", 19}, {"tool_group_next", 20},
    {"mouse_lmb", 21},       {"mouse_mmb", 22},       {"mouse_rmb", 23},     {"extra0", 28},
    {"extra1", 29},          {"extra2", 30},          {"extra3", 31},        {"extra4", 32},
    {"extra5", 33},          {"extra6", 34},          {"menu_left", 37},     {"menu_right", 38},
    {"menu_up", 39},         {"menu_down", 40},       {"menu_next", 41},     {"menu_prev", 42},
    {"menu_accept", 43},     {"menu_cancel", 44},     {"photomode", 35},     {"zoom", 36},
};

// In the order of Analog, since readActionHandles uses the position as the key.
const char* const kAnalogNames[] = {"Move", "Camera", "Mouse", "throttle", "brake"};

// The order in which a controller's digital actions are read.
const uint8_t kReadOrder[] = {5,  6,  7,  8,  9,  10, 14, 15, 16, 11, 13, 12, 18, 17, 19, 20, 21, 22, 23,
                              28, 29, 30, 31, 32, 33, 34, 43, 44, 39, 40, 37, 38, 41, 42, 35, 36};

// The one action whose press flips a lasting toggle; update clears it around a change of action
// set.
constexpr uint8_t kCrouch = 8;
// Stick or trigger travel below this does not count as use, so a resting stick with slight drift,
// say 0.03, cannot take over index 0.
constexpr float kAnalogActivity = 0.05f;

// Buttons of the game input's table and the Xbox One origins they stand for.
const struct {
    uint8_t button;
    int32_t origin;
} kButtonOrigins[] = {
    {12, 179}, {13, 180}, {14, 177}, {15, 178}, {16, 154}, {17, 153}, {18, 156}, {19, 155},
    {20, 157}, {21, 161}, {22, 166}, {23, 158}, {24, 163}, {25, 172}, {26, 160}, {27, 159},
    {29, 165}, {32, 169}, {33, 170}, {34, 167}, {35, 168}, {36, 171}, {39, 175}, {40, 176},
    {41, 173}, {42, 174},
};

// Every action a set needs a glyph for, in the order they are checked.
const uint8_t kMenuRequired[] = {26, 27, 6, 21, 22, 23, 15, 16, 43, 44, 39, 37, 40, 38, 42, 41};
const uint8_t kPlayerRequired[] = {8, 7, 6, 5, 24, 25, 2, 1, 3, 4, 16, 15, 17, 18, 9, 10, 36};
const uint8_t kDrivingRequired[] = {12, 13, 11, 15, 16, 6, 14, 24, 25, 2, 1, 3, 4, 17};

// Shared by all CSteamInput objects of the process: the first start wins the exchange and launches
// the thread, later ones launch nothing until resetProcessStart.
std::atomic<bool> gProcessStarted{false};

// Maps a motor strength of 0 to 1 onto the 16-bit range, clamped before the cast because an
// out-of-range float has no defined integer value. 0.5 gives 32767, -0.2 gives 0 and 1.5 gives
// 65535.
uint16_t speed(float value)
{
    const float v = value * 65535.0f;
    return uint16_t(v <= 0.0f ? 0.0f : (v >= 65535.0f ? 65535.0f : v));
}

}  // namespace

CSteamInput::CSteamInput() : TThread("CSteamInput")
{
    // setHaptics puts the same mask into every effect it builds; with it set here, the first
    // comparison there is not decided by the mask alone.
    mTriggerEffectSent.triggerMask = 3;
}

CSteamInput::~CSteamInput()
{
    // The start thread reads this object: it ends before anything goes.
    if (TThread::isStarted())
        join();
    // Comes after the join, so Shutdown cannot overlap an Init still running on the start thread.
    if (ISteamInput* input = SteamInput())
        input->Shutdown();
}

// Only lowers the flag so that a later start may launch a thread again; a thread already running
// is not stopped.
void CSteamInput::resetProcessStart()
{
    gProcessStarted.store(false);
}

void CSteamInput::run()
{
    ISteamInput* input = SteamInput();
    // Passing true means the caller runs the frames itself, which update does through RunFrame. On
    // failure mStarted stays false and update keeps returning false.
    if (!input || !input->Init(true))
        return;
    readActionHandles();
    // readActionHandles has just lowered this flag; raising it again makes the first update read
    // the handles once more. It is stored before mStarted, so an update that sees mStarted also
    // sees the request.
    mRemapPending.store(true);
    mStarted.store(true);
}

// Returns true whether or not a thread was launched and before Init has finished; success shows
// later, when update gets past its mStarted check.
bool CSteamInput::start(const InputSettings* settings)
{
    (void)settings;
    if (!gProcessStarted.exchange(true)) {
        SteamAPI_RunCallbacks();
        TThread::start();
        SteamAPI_RunCallbacks();
    }
    return true;
}

// Looks up each action and set by its configuration name and lowers mRemapPending at the end.
// Without Steam Input it returns early and the request stays pending. Readers treat a handle of 0
// as an action that is not there.
void CSteamInput::readActionHandles()
{
    ISteamInput* input = SteamInput();
    if (!input)
        return;
    for (const NamedCode& a : kDigitalActions)
        mDigital.set(a.code, input->GetDigitalActionHandle(a.name));
    for (int32_t i = 0; i < 5; i++)
        mAnalog.set(i, input->GetAnalogActionHandle(kAnalogNames[i]));
    mPlayerSet = input->GetActionSetHandle("PlayerControls");
    mDrivingSet = input->GetActionSetHandle("DrivingControls");
    mMenuSet = input->GetActionSetHandle("MenuControls");
    mRemapPending.store(false);
}

// Gives 0 for a set it does not know, which getActionGlyph takes as having no glyph.
steam::InputActionSetHandle CSteamInput::setHandle(uint8_t actionSet) const
{
    switch (actionSet) {
    case INPUT_ACTION_SET_MENU:
        return mMenuSet;
    case INPUT_ACTION_SET_PLAYER:
        return mPlayerSet;
    case INPUT_ACTION_SET_DRIVING:
        return mDrivingSet;
    default:
        return 0;
    }
}

bool CSteamInput::update(TInput* input, uint8_t actionSet, void* state, bool runCallbacks)
{
    (void)input;
    (void)state;
    ISteamInput* steamInput = SteamInput();
    if (!mStarted.load() || !steamInput)
        return false;
    if (mRemapPending.load())
        readActionHandles();

    steam::InputHandle handles[steam::kMaxControllers] = {};
    const int32_t n = steamInput->GetConnectedControllers(handles);
    // The list is rebuilt at once when the number of controllers changes, and otherwise about once
    // a second, which also catches one controller being swapped for another.
    if (n != mControllers.count() || mRescanTimer.elapsedSeconds() > 1.0) {
        mRescanTimer.restart();
        if (mControllers.isEmpty()) {
            // With no controller known so far, the handles are requested again; the next update
            // reads them, and isControllerReady stays false until then.
            mRemapPending.store(true);
            if (runCallbacks)
                SteamAPI_RunCallbacks();
        }
        // Known controllers keep their order and their state, so held buttons and toggles survive
        // a rescan. Those gone from the handles are dropped, and new ones join at the end with
        // fresh state.
        TArray<Controller> kept;
        for (const Controller& c : mControllers)
            for (int32_t i = 0; i < n; i++)
                if (handles[i] == c.handle) {
                    kept.push(c);
                    break;
                }
        bool appended = false;
        for (int32_t i = 0; i < n; i++) {
            bool known = false;
            for (const Controller& c : kept)
                known = known || c.handle == handles[i];
            if (!known) {
                Controller c;
                c.handle = handles[i];
                kept.push(c);
                appended = true;
            }
        }
        mControllers = kept;
        if (appended)
            SteamAPI_RunCallbacks();
    }
    if (mControllers.isEmpty())
        return false;

    // Counts the updates around a set change: the update with the change leaves 2, the next 1, the
    // one after 0. The crouch toggle is cleared in the first two if a controller is active.
    mSwitchCountdown = mSwitchCountdown > 0 ? mSwitchCountdown - 1 : 0;
    if (actionSet != mLastActionSet)
        mSwitchCountdown = 2;
    mLastActionSet = actionSet;
    for (const Controller& c : mControllers)
        steamInput->ActivateActionSet(c.handle, setHandle(actionSet));
    // Must follow the activation and precede readController, which reads the data this call
    // refreshes.
    steamInput->RunFrame(true);

    // The highest active index wins: with controllers 0 and 2 both in use, 2 changes places with
    // 0.
    int32_t active = -1;
    for (int32_t i = 0; i < mControllers.count(); i++)
        if (readController(mControllers[i]))
            active = i;
    if (active > 0) {
        // Whole entries are exchanged, so each handle keeps its own button and toggle state.
        const Controller first = mControllers[0];
        mControllers[0] = mControllers[active];
        mControllers[active] = first;
    }
    if (mSwitchCountdown != 0 && active != -1)
        resetToggleState(kCrouch, 0);
    return active != -1;
}

// Reads one controller's actions and sticks into c and tells whether it was used. Only a press or
// release edge counts for buttons, so one that is merely held does not, while a stick held past
// the threshold does.
bool CSteamInput::readController(Controller& c)
{
    ISteamInput* steamInput = SteamInput();
    bool activity = false;
    for (uint8_t code : kReadOrder) {
        ActionState& a = c.actions[code];
        // Saved before the reset below, since both edges come from comparing it with the new
        // state: a button held for two updates reports pressed in the first and only down in the
        // second. The toggle is left alone.
        const bool wasDown = a.down;
        a.down = a.pressed = a.released = false;
        const steam::InputDigitalActionHandle* handle = mDigital.findValue(code);
        if (handle && *handle != 0) {
            const steam::InputDigitalActionData data = steamInput->GetDigitalActionData(c.handle, *handle);
            // An action that is not active in the current set reads as up, without a released
            // edge.
            if (data.bActive) {
                a.pressed = !wasDown && data.bState;
                a.released = wasDown && !data.bState;
                a.down = data.bState;
            }
        }
        // Taken before the menu actions are cleared below, so their edges still mark the
        // controller as used.
        activity = activity || a.pressed || a.released;
    }
    // Outside the menu the menu actions rest.
    if (mLastActionSet != INPUT_ACTION_SET_MENU)
        for (int code = 37; code <= 44; code++)
            c.actions[code] = ActionState();
    if (c.actions[kCrouch].pressed)
        c.actions[kCrouch].toggled = !c.actions[kCrouch].toggled;

    const int32_t order[] = {kMove, kThrottle, kBrake, kCamera, kMouse};
    for (int32_t analog : order) {
        float x = 0.0f, y = 0.0f;
        const steam::InputAnalogActionHandle* handle = mAnalog.findValue(analog);
        if (handle && *handle != 0) {
            const steam::InputAnalogActionData data = steamInput->GetAnalogActionData(c.handle, *handle);
            if (data.bActive) {
                x = data.x;
                y = data.y;
            }
        }
        // Throttle and brake have one axis, so their y is ignored.
        const bool single = analog == kThrottle || analog == kBrake;
        activity = activity || std::fabs(x) >= kAnalogActivity || (!single && std::fabs(y) >= kAnalogActivity);
        switch (analog) {
        case kMove:
            c.moveX = x;
            c.moveY = y;
            break;
        case kCamera:
            c.cameraX = x;
            c.cameraY = y;
            break;
        case kMouse:
            c.mouseX = x;
            c.mouseY = y;
            break;
        case kThrottle:
            c.throttle = x;
            break;
        default:
            c.brake = x;
            break;
        }
    }
    return activity;
}

void CSteamInput::showBindingPanel()
{
    if (ISteamInput* input = SteamInput(); input && !mControllers.isEmpty())
        input->ShowBindingPanel(mControllers[0].handle);
}

void CSteamInput::resetToggleState(uint8_t action, uint8_t pad)
{
    (void)pad;
    if (!mControllers.isEmpty() && action < kActionCount)
        mControllers[0].actions[action].toggled = false;
}

bool CSteamInput::getToggleState(uint8_t action, uint8_t pad)
{
    (void)pad;
    return !mControllers.isEmpty() && action < kActionCount && mControllers[0].actions[action].toggled;
}

float CSteamInput::getValue(uint8_t action, uint8_t pad)
{
    (void)pad;
    if (mControllers.isEmpty() || action == 0 || action >= kActionCount)
        return 0.0f;
    const Controller& c = mControllers[0];
    const bool driving = mLastActionSet == INPUT_ACTION_SET_DRIVING;
    // In the driving set, throttle and brake replace the move stick only if their handles exist;
    // otherwise moveY serves both directions.
    const auto mapped = [this](int32_t analog) {
        const steam::InputAnalogActionHandle* h = mAnalog.findValue(analog);
        return h && *h != 0;
    };
    switch (action) {
    case 1:
        return std::fmax(0.0f, -c.moveX);
    case 2:
        return std::fmax(0.0f, c.moveX);
    case 3:
        return std::fmax(0.0f, driving && mapped(kThrottle) ? c.throttle : c.moveY);
    case 4:
        return std::fmax(0.0f, driving && mapped(kBrake) ? c.brake : -c.moveY);
    case 24:
        return c.cameraX;
    case 25:
        return c.cameraY;
    case 26:
        return c.mouseX;
    case 27:
        return c.mouseY;
    default:
        return c.actions[action].down ? 1.0f : 0.0f;
    }
}

bool CSteamInput::isControllerReady(uint8_t pad)
{
    (void)pad;
    return mStarted.load() && !mRemapPending.load() && !mControllers.isEmpty();
}

// Returns the image path for the first origin bound to the action, or empty text when there is
// none. An actionSet outside 1 to 3 means the set now active on the controller.
TString CSteamInput::getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, GameInput* gameInput)
{
    (void)pad;
    (void)gameInput;
    ISteamInput* input = SteamInput();
    if (!input || mControllers.isEmpty())
        return TString();
    const steam::InputHandle controller = mControllers[0].handle;
    const steam::InputActionSetHandle set =
        actionSet >= 1 && actionSet <= 3 ? setHandle(actionSet) : input->GetCurrentActionSet(controller);
    if (set == 0 || controller == 0)
        return TString();
    int32_t origins[steam::kMaxOrigins] = {};
    int32_t count = 0;
    const steam::InputDigitalActionHandle* digital = mDigital.findValue(action);
    const bool digitalGlyph = (action >= 5 && action <= 23) || (action >= 36 && action <= 44);
    if (digitalGlyph && digital && *digital != 0) {
        count = input->GetDigitalActionOrigins(controller, set, *digital, origins);
    } else {
        int32_t analog = -1;
        // In the player set actions 3 and 4 belong to the move stick; in other sets they are
        // throttle and brake. An action that fits no case keeps -1 and ends with empty text.
        const bool player = set == mPlayerSet;
        if (action >= 1 && action <= 4)
            analog = player || action <= 2 ? kMove : (action == 3 ? kThrottle : kBrake);
        else if (action == 24 || action == 25)
            analog = kCamera;
        else if (!player && (action == 26 || action == 27))
            analog = kMouse;
        const steam::InputAnalogActionHandle* handle = analog >= 0 ? mAnalog.findValue(analog) : nullptr;
        if (handle && *handle != 0)
            count = input->GetAnalogActionOrigins(controller, set, *handle, origins);
    }
    if (count <= 0 || origins[0] == 0)
        return TString();
    const char* path = input->GetGlyphPNGForActionOrigin(origins[0], 0, 0);
    return path ? TString(path) : TString();
}

TString CSteamInput::getButtonGlyph(uint8_t button)
{
    ISteamInput* input = SteamInput();
    if (!input || mControllers.isEmpty())
        return TString();
    int32_t origin = 0;
    for (const auto& b : kButtonOrigins)
        if (b.button == button)
            origin = b.origin;
    if (origin == 0)
        return TString();
    // The table holds Xbox One origins, so the origin is translated to the type of the controller
    // in use before its picture is fetched.
    const int32_t translated =
        input->TranslateActionOrigin(input->GetInputTypeForHandle(mControllers[0].handle), origin);
    if (translated == 0)
        return TString();
    const char* path = input->GetGlyphPNGForActionOrigin(translated, 0, 0);
    return path ? TString(path) : TString();
}

// A set is complete when each action in its list yields a glyph, so without a controller the three
// listed sets are incomplete. Set 0 never is; an unknown set counts as complete.
bool CSteamInput::hasCompleteBindings(uint8_t actionSet, uint8_t pad)
{
    const uint8_t* required = nullptr;
    size_t count = 0;
    switch (actionSet) {
    case 0:
        return false;
    case INPUT_ACTION_SET_MENU:
        required = kMenuRequired;
        // The byte size equals the number of entries because the lists hold uint8_t; a wider type
        // would make the loop run past the end.
        count = sizeof kMenuRequired;
        break;
    case INPUT_ACTION_SET_PLAYER:
        required = kPlayerRequired;
        count = sizeof kPlayerRequired;
        break;
    case INPUT_ACTION_SET_DRIVING:
        required = kDrivingRequired;
        count = sizeof kDrivingRequired;
        break;
    default:
        return true;
    }
    for (size_t i = 0; i < count; i++)
        if (getActionGlyph(required[i], pad, actionSet, nullptr).isEmpty())
            return false;
    return true;
}

void CSteamInput::setHaptics(uint8_t pad, const HapticFrame* frame, const TColor* light)
{
    (void)pad;
    ISteamInput* input = SteamInput();
    if (!input || mControllers.isEmpty() || !frame)
        return;
    const steam::InputHandle controller = mControllers[0].handle;

    steam::TriggerEffectParam effect{};
    effect.triggerMask = 3;
    static_assert(sizeof effect.command[0] == sizeof frame->triggerEffects[0], "one trigger command");
    memcpy(effect.command[0], &frame->triggerEffects[0], sizeof effect.command[0]);
    memcpy(effect.command[1], &frame->triggerEffects[1], sizeof effect.command[1]);
    // The trigger effect is sent only when it differs from the last one sent, while the vibration
    // below goes out on every call.
    if (memcmp(&effect, &mTriggerEffectSent, sizeof effect) != 0) {
        input->SetDualSenseTriggerEffect(controller, &effect);
        mTriggerEffectSent = effect;
    }

    uint16_t left = speed(frame->leftMotor), right = speed(frame->rightMotor);
    const uint16_t leftTrigger = speed(frame->leftTrigger), rightTrigger = speed(frame->rightTrigger);
    // Odd draws lift the motors by one step, so a constant rumble is not heard as a tone.
    if ((left != 0 || right != 0) && (randomNext() & 1)) {
        // A motor at 0 stays off, and one at 65535 is left alone because adding one would wrap it
        // to 0.
        if (left != 0 && left < 65535)
            left++;
        if (right != 0 && right < 65535)
            right++;
    }
    // A DualSense's motors are weighted the other way; the doubled right motor stays in range.
    if (input->GetInputTypeForHandle(controller) == 13) {
        // For example, left 40000 becomes 20000 and right 20000 becomes 40000; from 32768 on,
        // doubling would overflow 16 bits, hence the cap.
        left = uint16_t(left / 2);
        right = uint16_t(right >= 32768 ? 65535 : right * 2);
    }
    input->TriggerVibrationExtended(controller, left, right, leftTrigger, rightTrigger);

    if (light) {
        // All four components at zero ask Steam to restore the user's own LED colour; black with a
        // non-zero alpha is sent as a real colour.
        const bool restore = light->r == 0.0f && light->g == 0.0f && light->b == 0.0f && light->a == 0.0f;
        input->SetLEDColor(controller, uint8_t(int(light->r * 255.0f)), uint8_t(int(light->g * 255.0f)),
                           uint8_t(int(light->b * 255.0f)), restore ? 1u : 0u);
    }
}

void CSteamInput::getDeviceNames(InputDeviceInfo* info)
{
    if (!info)
        return;
    // Runs a full update to refresh the controller list. It also records set 0 as the last one, so
    // the next update with another set counts as a set change.
    update(nullptr, 0, nullptr, true);
    ISteamUtils* utils = SteamUtils();
    if (utils && utils->IsSteamRunningOnSteamDeck()) {
        info->platformDevice = "steamdeck";
    } else {
        info->devices.push("mouse");
        info->devices.push("keyboard");
    }
    ISteamInput* input = SteamInput();
    if (!input)
        return;
    for (const Controller& c : mControllers) {
        // Types without a case add no name, so the list can be shorter than the number of
        // controllers.
        switch (input->GetInputTypeForHandle(c.handle)) {
        case 1:
            info->devices.push("steam_controller");
            break;
        case 2:
            info->devices.push("gamepad_xbox360");
            break;
        case 3:
            info->devices.push("gamepad_xbox");
            break;
        case 4:
            info->devices.push("generic_gamepad");
            break;
        case 5:
            info->devices.push("gamepad_ds4");
            break;
        case 13:
            info->devices.push("gamepad_ds5");
            break;
        case 14:
            info->devices.push("steamdeck_controller");
            break;
        default:
            break;
        }
    }
}
