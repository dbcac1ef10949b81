/*
 * Turns named, human-readable input settings into the codes, bindings and stick values that the
 * game works with. Fixed name tables translate between names and small codes, and both the XML
 * readers and the built-in defaults go through them to fill an InputSettings. The shared object is
 * loaded on first use: load tries the settings file and falls back to setDefaults. loadFile hands
 * each top-level section to a reader working on the same XML cursor, so a reader must leave the
 * cursor at the level where it found it. The stick functions turn raw deflection into a dead-zoned
 * and curved value.
 */
#include "game/input/input_settings.h"

#include <cmath>

#include "game/input/tinput.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tresource.h"
#include "tlib/base/txml.h"

namespace {

// The position in the table is the code: nameIn indexes by it, so entry i must hold code i. A new
// action goes at the end, with the InputAction enum and kInputActionCount changed in step. With
// fewer rows than the count, the remaining entries would be zero-filled with a null name, which
// the map in inputActionFromName would then read.
const InputName kActions[kInputActionCount] = {
    {0, "none"},          {1, "left"},           {2, "right"},          {3, "up"},
    {4, "down"},          {5, "flashlight"},     {6, "interact"},       {7, "jump"},
    {8, "crouch"},        {9, "usetool"},        {10, "grab"},          {11, "vehicle_action"},
    {12, "vehicle_raise"}, {13, "vehicle_lower"}, {14, "handbrake"},     {15, "map"},
    {16, "pause"},        {17, "scroll_up"},     {18, "scroll_down"},   {19, "tool_group_prev"},
    {20, "tool_group_next"}, {21, "lmb"},        {22, "mmb"},           {23, "rmb"},
    {24, "camerax"},      {25, "cameray"},       {26, "mousex"},        {27, "mousey"},
    {28, "extra0"},       {29, "extra1"},        {30, "extra2"},        {31, "extra3"},
    {32, "extra4"},       {33, "extra5"},        {34, "extra6"},        {35, "photomode"},
    {36, "zoom"},         {37, "menu_left"},     {38, "menu_right"},    {39, "menu_up"},
    {40, "menu_down"},    {41, "menu_next"},     {42, "menu_prev"},     {43, "menu_accept"},
    {44, "menu_cancel"},
};

// These small tables follow the same rule, entry i holding code i. The sizes 4 and 2 are repeated
// as plain numbers in the strength and stick mode functions below, so a new row means changing
// those calls too.
const InputName kLayouts[kInputLayoutCount] = {{0, "none"}, {1, "menu"}, {2, "player"}, {3, "driving"}};
const InputName kStrengths[4] = {{0, "off"}, {1, "strong"}, {2, "medium"}, {3, "weak"}};
const InputName kStickModes[2] = {{0, "radial"}, {1, "per_axis"}};

// Action codes per layout, ended by 0. Since 0 is also the code of "none", that action cannot
// stand inside a list: a walk would stop there. The lists are not sorted by code.
const uint8_t kLayoutNone[] = {0};
const uint8_t kLayoutMenu[] = {15, 16, 6, 17, 21, 22, 23, 28, 29, 30, 31, 37, 38, 39, 40, 41, 42, 43, 44, 36, 3, 0};
const uint8_t kLayoutPlayer[] = {9, 10, 7, 8, 5, 6, 15, 16, 17, 18, 19, 20, 28, 29, 30, 31, 35, 36, 3, 24, 0};
const uint8_t kLayoutDriving[] = {6, 14, 11, 13, 12, 15, 16, 17, 18, 28, 29, 30, 31, 32, 33, 34, 35, 3, 24, 0};

// Looks a name up by position, so it is right only for tables whose entry i has code i. A code
// outside the table gives an empty string: for kStrengths, 3 gives "weak" and 4 gives "".
TString nameIn(const InputName* table, int count, int code)
{
    return code >= 0 && code < count ? TString(table[code].name) : TString();
}

// Scans from the front and returns the stored code, not the position. code is written on a match
// only, so a caller can preset it with a fallback. A scan is enough for tables of two to four
// rows; the longer action table goes through a hash map instead.
bool codeIn(const InputName* table, int count, const TString& name, uint8_t& code)
{
    for (int i = 0; i < count; i++) {
        if (name == table[i].name) {
            code = table[i].code;
            return true;
        }
    }
    return false;
}

// A value from a settings file: a number that is not finite keeps the default.
float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

// ---- Names --------------------------------------------------------------------------------------

TString inputActionName(int action)
{
    return nameIn(kActions, kInputActionCount, action);
}

bool inputActionFromName(const TString& name, uint8_t& action)
{
    // The map is filled once, on the first call, and is const afterwards.
    struct Map {
        THashMap<TString, uint8_t> codes;
        Map()
        {
            for (const InputName& a : kActions)
                codes.set(a.name, a.code);
            // Spellings without the underscore lead to the same codes as vehicle_action,
            // vehicle_raise and vehicle_lower. The codes are literals here, so they have to follow
            // if those rows ever move. inputActionName gives back the underscored form.
            codes.set("vehicleaction", 11);
            codes.set("vehicleraise", 12);
            codes.set("vehiclelower", 13);
        }
    };
    static const Map map;
    if (const uint8_t* code = map.codes.findValue(name)) {
        action = *code;
        return true;
    }
    return false;
}

TString inputLayoutName(int layout)
{
    return nameIn(kLayouts, kInputLayoutCount, layout);
}

bool inputLayoutFromName(const TString& name, uint8_t& layout)
{
    return codeIn(kLayouts, kInputLayoutCount, name, layout);
}

InputNameRange inputActionRange()
{
    // end points one past the last row, so a walk runs while its pointer differs from end.
    return {kActions, kActions + kInputActionCount};
}

InputNameRange inputLayoutRange()
{
    return {kLayouts, kLayouts + kInputLayoutCount};
}

const uint8_t* layoutActionMask(int layout)
{
    // Layout 0 gives a list that holds just the terminator, so a walk over it ends at once. A
    // number outside 0 to 3, negative ones included, gives null and has to be tested for before
    // the walk.
    switch (layout) {
    case 0:
        return kLayoutNone;
    case 1:
        return kLayoutMenu;
    case 2:
        return kLayoutPlayer;
    case 3:
        return kLayoutDriving;
    default:
        return nullptr;
    }
}

bool isDigitalAction(int action)
{
    // Two ranges of codes are axes, 1 to 4 and 24 to 27. Any other number counts as digital, so 0
    // and codes past the table give true as well.
    return !((action >= 1 && action <= 4) || (action >= 24 && action <= 27));
}

uint8_t triggerOfAction(int layout, int action)
{
    // The answer is fixed per layout and does not look at the current bindings. It agrees with the
    // default ones: in the driving layout "up" sits on gamepad_button_r2 and gives 1, "down" sits
    // on gamepad_button_l2 and gives 0, and other actions give 2. Rebinding a trigger leaves these
    // answers as they are.
    switch (layout) {
    case INPUT_LAYOUT_MENU:
        return action == INPUT_ACTION_LMB ? 1 : action == INPUT_ACTION_RMB ? 0 : 2;
    case INPUT_LAYOUT_PLAYER:
        return action == INPUT_ACTION_USETOOL ? 1 : action == INPUT_ACTION_GRAB ? 0 : 2;
    case INPUT_LAYOUT_DRIVING:
        return action == INPUT_ACTION_UP ? 1 : action == INPUT_ACTION_DOWN ? 0 : 2;
    default:
        return 2;
    }
}

TString hapticStrengthName(int value)
{
    return nameIn(kStrengths, 4, value);
}

bool hapticStrengthFromName(const TString& name, uint8_t& value)
{
    return codeIn(kStrengths, 4, name, value);
}

TString stickModeName(int value)
{
    return nameIn(kStickModes, 2, value);
}

bool stickModeFromName(const TString& name, uint8_t& value)
{
    return codeIn(kStickModes, 2, name, value);
}

InputNameRange hapticStrengthRange()
{
    return {kStrengths, kStrengths + 4};
}

InputNameRange stickModeRange()
{
    return {kStickModes, kStickModes + 2};
}

const char* inputStickOptionName(int i)
{
    static const char* const names[4] = {"stick.left", "stick.right", "trigger.left", "trigger.right"};
    // The order must match GamepadSettings::stick, so that an index names the same control in
    // both. They differ outside 0 to 3: this gives an empty string, stick gives the right trigger.
    return i >= 0 && i < 4 ? names[i] : "";
}

// ---- Curves and dead zones ----------------------------------------------------------------------

float StickCurveState::evaluate(float x) const
{
    // Works on the magnitude and puts the sign back at the end, so one set of segments serves both
    // directions. With x0 = 0, x1 = 0.5, a = 0.5, b = 2 and c = 0, an input of -0.25 gives t =
    // 0.5, then y = 0.5 * 0.25 = 0.125 and a result of -0.125.
    const float magnitude = std::fabs(x);
    // The first segment that contains the magnitude wins. The upper end is excluded, so neighbours
    // can share a boundary without both matching. A magnitude of exactly 1 lies outside a segment
    // ending at 1 and, if no other segment takes it, passes through as full deflection.
    for (const CurveSegment& s : segments) {
        // A segment whose range is empty (x1 <= x0) never matches, so nothing divides by zero.
        if (!(s.x0 <= magnitude && magnitude < s.x1))
            continue;
        float y = s.a * std::pow((magnitude - s.x0) / (s.x1 - s.x0), s.b) + s.c;
        // NaN is replaced before the clamp, because comparisons with NaN are false and a clamp
        // built on them cannot be relied on to remove it.
        if (std::isnan(y))
            y = 0.0f;  // 0 ^ -b times 0, say: a curve from a file never makes a stick unusable
        y = clampf(y, 0.0f, 1.0f);
        x = x > 0.0f ? y : -y;
        break;
    }
    // Without a matching segment the input itself arrives here, so this clamp is what bounds the
    // identity case. A NaN input matches no segment and ends as 0, a centred stick.
    return std::isnan(x) ? 0.0f : clampf(x, -1.0f, 1.0f);
}

float StickCurveState::applyAxis(float x) const
{
    // Stretches the band between the two dead zones to 0..1 before the curve sees it, so the value
    // starts from 0 at the inner edge instead of jumping. With an inner zone of 0.12 and an outer
    // one of 0, an input of 0.56 gives (0.56 - 0.12) / 0.88 = 0.5.
    const float inner = innerDeadzone;
    const float edge = 1.0f - outerDeadzone;
    float t;
    // The order of these tests guards the divisions: for a number they are reached only when |x|
    // is above inner and not above edge, so edge - inner is positive. With overlapping zones, say
    // inner 0.6 and outer 0.5, an input gives either 0 or full deflection. NaN falls through to
    // the last branch and comes out of evaluate as 0.
    if (std::fabs(x) <= inner)
        t = 0.0f;
    else if (std::fabs(x) > edge)
        t = x > 0.0f ? 1.0f : -1.0f;
    else if (x > 0.0f)
        t = (x - inner) / (edge - inner);
    else
        t = (x + inner) / (edge - inner);
    return evaluate(t);
}

TVec2 StickCurveState::applyStick(float x, float y) const
{
    // The radial form changes the length of the deflection and keeps its angle, so the dead zone
    // is round and a diagonal stays a diagonal. With the default zones and no curve points,
    // (0.336, 0.448) has length 0.56, t becomes 0.5 and the result is (0.3, 0.4).
    const float m = std::sqrt(x * x + y * y);
    // Written as a negated comparison so that a NaN length also counts as a centred stick.
    if (!(m > innerDeadzone))
        return {0.0f, 0.0f};
    // In this mode the round test above still comes first, and then each axis meets its own dead
    // zone. With an inner zone of 0.12, (0.1, 0.1) has length 0.141 and passes the first test, yet
    // both axes come out as 0.
    if (function == STICK_PER_AXIS)
        return {applyAxis(x), applyAxis(y)};
    const float edge = 1.0f - outerDeadzone;
    // Lengths up to inner have already returned and lengths above edge are settled first, so the
    // divisor is positive whenever the division runs.
    const float t = m > edge ? 1.0f : (m - innerDeadzone) / (edge - innerDeadzone);
    const float h = evaluate(t);
    const float theta = std::atan2(y, x);
    return {clampf(std::cos(theta) * h, -1.0f, 1.0f), clampf(std::sin(theta) * h, -1.0f, 1.0f)};
}

StickCurveState& GamepadSettings::stick(int i)
{
    // An index other than 0, 1 or 2 gives the right trigger and is not reported as an error, so a
    // loop over the controls must keep to 0..3.
    return i == 0 ? leftStick : i == 1 ? rightStick : i == 2 ? leftTrigger : rightTrigger;
}

const StickCurveState& GamepadSettings::stick(int i) const
{
    return i == 0 ? leftStick : i == 1 ? rightStick : i == 2 ? leftTrigger : rightTrigger;
}

// ---- Defaults -----------------------------------------------------------------------------------

namespace {

// One default gamepad binding in readable form; setDefaults resolves both names to codes. layout
// is the plain number used as the first index into bindings.
struct DefaultBinding {
    uint8_t layout;
    const char* button;
    const char* action;
    bool toggleable;
    uint16_t turbo;
};

// A pair of layout and button appears once, since setDefaults assigns into a slot and a second row
// would overwrite the first. One action may sit on several buttons, as scroll_up does in layout 2.
// Names must be spelled exactly as in kButtonNames and kActions: a lookup that fails leaves code
// 0, the "none" entry.
const DefaultBinding kDefaultBindings[] = {
    {1, "gamepad_dpad_left", "menu_left", false, 25},
    {1, "gamepad_dpad_right", "menu_right", false, 25},
    {1, "gamepad_dpad_up", "menu_up", false, 25},
    {1, "gamepad_dpad_down", "menu_down", false, 25},
    {1, "gamepad_button_b", "menu_cancel", false, 0},
    {1, "gamepad_button_a", "menu_accept", false, 0},
    {1, "gamepad_button_y", "mmb", false, 0},
    {1, "gamepad_button_x", "interact", false, 0},
    {1, "gamepad_button_l1", "menu_prev", false, 0},
    {1, "gamepad_button_l2", "rmb", false, 0},
    {1, "gamepad_button_l3", "zoom", false, 0},
    {1, "gamepad_button_r1", "menu_next", false, 0},
    {1, "gamepad_button_r2", "lmb", false, 0},
    {1, "gamepad_button_back", "map", false, 0},
    {1, "gamepad_button_menu", "pause", false, 0},
    {1, "gamepad_left_stick_x", "mousex", false, 0},
    {1, "gamepad_left_stick_y", "mousey", false, 0},
    {1, "gamepad_right_stick_left", "left", false, 0},
    {1, "gamepad_right_stick_right", "right", false, 0},
    {1, "gamepad_right_stick_up", "up", false, 0},
    {1, "gamepad_right_stick_down", "down", false, 0},
    {2, "gamepad_dpad_left", "tool_group_prev", false, 0},
    {2, "gamepad_dpad_right", "tool_group_next", false, 0},
    {2, "gamepad_dpad_up", "scroll_up", false, 0},
    {2, "gamepad_dpad_down", "scroll_down", false, 0},
    {2, "gamepad_button_b", "crouch", true, 0},
    {2, "gamepad_button_a", "jump", false, 0},
    {2, "gamepad_button_y", "flashlight", false, 0},
    {2, "gamepad_button_x", "interact", false, 0},
    {2, "gamepad_button_l1", "scroll_up", false, 0},
    {2, "gamepad_button_l2", "grab", false, 0},
    {2, "gamepad_button_l3", "zoom", false, 0},
    {2, "gamepad_button_r3", "extra0", false, 0},
    {2, "gamepad_button_r1", "scroll_down", false, 0},
    {2, "gamepad_button_r2", "usetool", false, 0},
    {2, "gamepad_button_back", "map", false, 0},
    {2, "gamepad_button_menu", "pause", false, 0},
    {2, "gamepad_left_stick_left", "left", false, 0},
    {2, "gamepad_left_stick_right", "right", false, 0},
    {2, "gamepad_left_stick_up", "up", false, 0},
    {2, "gamepad_left_stick_down", "down", false, 0},
    {2, "gamepad_right_stick_x", "camerax", false, 0},
    {2, "gamepad_right_stick_y", "cameray", false, 0},
    {3, "gamepad_dpad_up", "scroll_up", false, 25},
    {3, "gamepad_dpad_down", "scroll_down", false, 25},
    {3, "gamepad_button_a", "handbrake", false, 0},
    {3, "gamepad_button_y", "vehicle_action", false, 0},
    {3, "gamepad_button_x", "interact", false, 0},
    {3, "gamepad_button_l1", "vehicle_lower", false, 0},
    {3, "gamepad_button_l2", "down", false, 0},
    {3, "gamepad_button_r1", "vehicle_raise", false, 0},
    {3, "gamepad_button_r2", "up", false, 0},
    {3, "gamepad_button_back", "map", false, 0},
    {3, "gamepad_button_menu", "pause", false, 0},
    {3, "gamepad_left_stick_left", "left", false, 0},
    {3, "gamepad_left_stick_right", "right", false, 0},
    {3, "gamepad_right_stick_x", "camerax", false, 0},
    {3, "gamepad_right_stick_y", "cameray", false, 0},
};

// Keys and mouse buttons share one map with one name per action. Several actions may use the same
// key: "space" serves jump, vehicle_action and handbrake. An action without a row, such as zoom or
// photomode, keeps the empty name of a fresh profile.
const struct {
    const char* action;
    const char* key;
} kDefaultKeymap[] = {
    {"left", "a"},          {"right", "d"},           {"up", "w"},          {"down", "s"},
    {"flashlight", "f"},    {"interact", "e"},        {"jump", "space"},    {"crouch", "ctrl"},
    {"usetool", "lmb"},     {"grab", "mmb"},          {"vehicle_action", "space"},
    {"vehicle_raise", "lmb"}, {"vehicle_lower", "rmb"}, {"handbrake", "space"},
    {"map", "tab"},         {"pause", "esc"},         {"scroll_up", "wheel"}, {"scroll_down", "wheel"},
    {"lmb", "lmb"},         {"mmb", "mmb"},           {"rmb", "rmb"},       {"menu_left", "leftarrow"},
    {"menu_right", "rightarrow"}, {"menu_up", "uparrow"}, {"menu_down", "downarrow"},
    {"menu_next", "pgdown"}, {"menu_prev", "pgup"},   {"menu_accept", "return"}, {"menu_cancel", "esc"},
    // The first of the actions levels and mods give their own meaning (the demo level places a
    // crate with it): bound here so it can be rebound and named by the glyphs like the others.
    {"extra0", "c"},
    // The second opens the spawn menu of the built-in spawn script.
    {"extra1", "q"},
};

}  // namespace

void InputSettings::setDefaults()
{
    // A fresh profile drops earlier bindings, key names and chords; the loops below only fill in
    // entries. deviceEnumerationInterval and virtualMouseSensitivity sit outside the profile and
    // keep their values.
    profile = InputProfile();
    curves.clear();
    // This curve lands at index 0, the curveIndex of a fresh StickCurveState, so the default index
    // has an entry behind it.
    ResponseCurve linear;
    linear.name = "linear";
    curves.push(linear);
    GamepadSettings& pad = profile.gamepad;
    for (const DefaultBinding& b : kDefaultBindings) {
        // Both codes start at 0 for each row, so nothing carries over from the row before.
        int button = 0;
        uint8_t action = 0;
        buttonCodeFromName(b.button, button);
        inputActionFromName(b.action, action);
        pad.bindings[b.layout][button] = GamepadBinding{action, b.toggleable, b.turbo};
    }
    for (const auto& k : kDefaultKeymap) {
        uint8_t action = 0;
        if (inputActionFromName(k.action, action))
            profile.keymap[action] = k.key;
    }
}

// ---- The settings file --------------------------------------------------------------------------

namespace {

TString attribute(const TXmlReader& xml, const char* name, const char* fallback)
{
    // Starts out as the fallback, which is therefore the result when the reader stores nothing.
    TString value(fallback);
    xml.getAttribute(name, value);
    return value;
}

float floatAttribute(const TXmlReader& xml, const char* name, float fallback)
{
    // The fallback serves twice: when the reader stores nothing, and when the stored number is
    // infinite or NaN and would otherwise spread into sensitivities and dead zones.
    float value = fallback;
    xml.getAttributeFloat(name, value);
    return finiteOr(value, fallback);
}

void readSystem(TXmlReader& xml, InputSettings& s)
{
    // The loop shape shared by the readers here: enter steps into the children, next moves along
    // them, and the leave after the loop returns to this element so that the caller's own next
    // continues among its siblings.
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        if (xml.getName() != "parameter")
            continue;
        const TString name = attribute(xml, "name", "");
        // A parameter without a usable number counts as 1. For the interval that means one second:
        // the file holds seconds and the field milliseconds, so 2.5 becomes 2500. The clamp to
        // 0..60 comes before the conversion and keeps the integer at 60000 at most.
        const float value = floatAttribute(xml, "value", 1.0f);
        if (name == "virtual_mouse_sensitivity")
            s.virtualMouseSensitivity = clampf(value, 0.05f, 25.0f);
        else if (name == "device_enumeration_interval")
            s.deviceEnumerationInterval = int32_t(clampf(value, 0.0f, 60.0f) * 1000.0f);
    }
    xml.leave();
}

void readKeyboard(TXmlReader& xml, InputSettings& s)
{
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        if (xml.getName() != "action")
            continue;
        // Unknown action names are skipped, and so is "none", which keeps slot 0 of the key map
        // empty. An action listed without a key gets the empty name and is thereby unbound.
        uint8_t action = 0;
        if (inputActionFromName(attribute(xml, "name", "none"), action) && action != INPUT_ACTION_NONE)
            s.profile.keymap[action] = attribute(xml, "key", "");
    }
    xml.leave();
}

void readMouse(TXmlReader& xml, InputSettings& s)
{
    // Mouse buttons go into the same keymap as keys. An action bound in both the keyboard and the
    // mouse section ends up with the one that stands later in the file, since loadFile reads the
    // sections in document order.
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        const TString element = xml.getName();
        if (element == "parameter") {
            const TString name = attribute(xml, "name", "");
            const float value = floatAttribute(xml, "value", 1.0f);
            if (name == "sensitivity")
                s.profile.mouseSensitivity = value;
            else if (name == "zoom_sensitivity")
                s.profile.mouseZoomFactor = value;
        } else if (element == "bindings") {
            for (bool b = xml.enter(); b && xml.isValid(); b = xml.next()) {
                if (xml.getName() != "action")
                    continue;
                uint8_t action = 0;
                if (inputActionFromName(attribute(xml, "name", "none"), action) && action != INPUT_ACTION_NONE)
                    s.profile.keymap[action] = attribute(xml, "button", "none");
            }
            xml.leave();
        }
    }
    xml.leave();
}

void readGamepadBindings(TXmlReader& xml, InputSettings& s)
{
    GamepadSettings& pad = s.profile.gamepad;
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        if (xml.getName() != "mode")
            continue;
        // A mode whose name is not a known layout is still read to its end, and its entries go
        // under layout 0 instead of spilling into another mode.
        uint8_t layout = INPUT_LAYOUT_NONE;
        if (!inputLayoutFromName(attribute(xml, "name", ""), layout))
            layout = INPUT_LAYOUT_NONE;
        for (bool b = xml.enter(); b && xml.isValid(); b = xml.next()) {
            const TString element = xml.getName();
            // Button and shortcut elements share these attributes, so they are read before the
            // kind is looked at. Declaring the variables inside the loop makes a missing attribute
            // mean off, not the value of the previous element.
            bool toggleable = false;
            int turbo = 0;
            xml.getAttributeBool("toggleable", toggleable);
            xml.getAttributeInt("turbo", turbo);
            // An unknown or absent action leaves 0, so the entry is still stored, bound to "none".
            uint8_t action = 0;
            inputActionFromName(attribute(xml, "action", "none"), action);
            if (element == "button") {
                int button = 0;
                buttonCodeFromName(attribute(xml, "name", "none"), button);
                // Plain assignment, so a button listed twice in one mode keeps its last entry.
                pad.bindings[layout][button] = GamepadBinding{action, toggleable, uint16_t(turbo)};
            } else if (element == "shortcut") {
                // The initialisers follow the member order of GamepadShortcut; the 0 is the mask,
                // filled in below.
                GamepadShortcut shortcut{action, toggleable, uint16_t(turbo), 0, layout};
                for (const char* key : {"button1", "button2", "button3", "button4"}) {
                    int button = 0;
                    // Code 0 is "none", and shifting a 32-bit value by 32 or more is undefined, so
                    // codes 1 to 31 can take part. gamepad_button_l1 has code 20 and
                    // gamepad_button_r1 code 23, which gives 0x100000 | 0x800000 = 0x900000. The
                    // mask does not keep the order in which the buttons are listed.
                    if (buttonCodeFromName(attribute(xml, key, ""), button) && button != 0 && button < 32)
                        shortcut.buttonMask |= 1u << button;
                }
                pad.shortcuts.push(shortcut);
            }
        }
        xml.leave();
    }
    xml.leave();
}

void readGamepad(TXmlReader& xml, InputSettings& s)
{
    GamepadSettings& pad = s.profile.gamepad;
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        const TString element = xml.getName();
        if (element == "parameter") {
            // These parameters set a pair, both sticks or both triggers, to one value. The
            // fallbacks repeat the member initialisers of StickCurveState and should change
            // together with them.
            const TString name = attribute(xml, "name", "");
            if (name == "stick_inner_deadzone")
                pad.leftStick.innerDeadzone = pad.rightStick.innerDeadzone = floatAttribute(xml, "value", 0.12f);
            else if (name == "stick_outer_deadzone")
                pad.leftStick.outerDeadzone = pad.rightStick.outerDeadzone = floatAttribute(xml, "value", 0.0f);
            else if (name == "trigger_inner_deadzone")
                pad.leftTrigger.innerDeadzone = pad.rightTrigger.innerDeadzone = floatAttribute(xml, "value", 0.12f);
            else if (name == "trigger_outer_deadzone")
                pad.leftTrigger.outerDeadzone = pad.rightTrigger.outerDeadzone = floatAttribute(xml, "value", 0.0f);
        } else if (element == "bindings") {
            readGamepadBindings(xml, s);
        } else if (element == "sensitivity") {
            for (bool c = xml.enter(); c && xml.isValid(); c = xml.next()) {
                if (xml.getName() != "curve")
                    continue;
                ResponseCurve curve;
                curve.name = attribute(xml, "name", "");
                // The count before the push is the index this curve is about to get, so these
                // assignments must stay ahead of the push: for the third curve, count is 2. If two
                // curves name the same stick, the later one wins. evaluate reads the segments held
                // in the StickCurveState itself, so setting the index does not by itself change
                // the response.
                const TString which = attribute(xml, "default", "");
                if (which == "leftStick")
                    pad.leftStick.curveIndex = s.curves.count();
                else if (which == "rightStick")
                    pad.rightStick.curveIndex = s.curves.count();
                for (bool p = xml.enter(); p && xml.isValid(); p = xml.next()) {
                    if (xml.getName() != "point")
                        continue;
                    // A point without x0 and x1 gets the empty range 0 to 0, which evaluate skips.
                    // Points stay in file order, and that order decides which one wins where
                    // ranges overlap.
                    CurveSegment segment;
                    segment.x0 = floatAttribute(xml, "x0", 0.0f);
                    segment.x1 = floatAttribute(xml, "x1", 0.0f);
                    segment.a = floatAttribute(xml, "a", 0.0f);
                    segment.b = floatAttribute(xml, "b", 0.0f);
                    segment.c = floatAttribute(xml, "c", 0.0f);
                    curve.segments.push(segment);
                }
                xml.leave();
                s.curves.push(curve);
            }
            xml.leave();
        }
    }
    xml.leave();
}

}  // namespace

bool InputSettings::loadFile(const TString& path)
{
    TXmlReader xml;
    // Checked before anything is reset, so a failed load leaves the current settings as they were.
    if (!xml.load(path.c_str()) || !xml.isValid())
        return false;
    // A file replaces the profile and is not laid over the built-in defaults: a key or button it
    // does not mention ends up unbound. The two fields outside the profile keep their earlier
    // values when the file is silent about them. A file without curves leaves the list empty, so
    // compare a curveIndex with the count before using it.
    profile = InputProfile();
    curves.clear();
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        // Sections with other names are passed over; a repeated section is read again on top of
        // the first.
        const TString section = xml.getName();
        if (section == "system")
            readSystem(xml, *this);
        else if (section == "keyboard")
            readKeyboard(xml, *this);
        else if (section == "mouse")
            readMouse(xml, *this);
        else if (section == "gamepad")
            readGamepad(xml, *this);
    }
    return true;
}

void InputSettings::load()
{
    loaded = true;  // a failed load is not tried again
    // loadFile does not touch the loaded flag, so it can also be called later with another path to
    // replace the settings.
    if (!loadFile(TString(getDataFolderName()) + "/input_settings.xml"))
        setDefaults();
}

InputSettings& inputSettings()
{
    // Callers share this one object by reference, so a change made through one reference is seen
    // by the others.
    static InputSettings settings;
    if (!settings.loaded)
        settings.load();
    return settings;
}
