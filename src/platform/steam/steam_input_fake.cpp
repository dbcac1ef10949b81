/*
 * Answers Steam Input calls in process from one shared state: a config the test fills, per-action
 * states the test sets, and a log the test reads back. The game looks names up for handles, and
 * later calls turn those handles back into names to find a state or an origin. A test sets up
 * first, then the game must call Init, since no controller is listed before it succeeds. Config
 * changes made through steamInputFake() show in the next call, as nothing is copied out of the
 * config beforehand.
 */
#include "platform/steam/steam_input_fake.h"

#include <cstring>

#include "platform/steam/steam_fake.h"

namespace {

// Handles are 1 + the index of the name in its table, so every name has a fixed one.
constexpr uint64_t kSetBase = 100;
// Digital handles run from 1001 and analog ones from 2001, so up to 1000 digital names fit before
// the ranges meet. A handle of one kind then fails the range check of the other.
constexpr uint64_t kDigitalBase = 1000;
constexpr uint64_t kAnalogBase = 2000;

// One record serves both kinds of action: digital reads use down, analog reads use x and y.
struct ActionState {
    bool down = false;
    float x = 0.0f, y = 0.0f;
};

struct FakeInput {
    SteamInputFakeConfig config;
    SteamInputFakeLog log;
    // "controller/action" -> state
    THashMap<TString, ActionState> states;
    THashMap<uint64_t, uint64_t> activeSets;  // controller -> set handle
    TArray<TString> digitalNames;             // handle - kDigitalBase - 1
    TArray<TString> analogNames;
    // Gates only the controller list; the other calls answer without looking at it.
    bool initialised = false;
};

// A function-local static is built on first use, so code running during static initialisation can
// already call this.
FakeInput& fakeInput()
{
    static FakeInput state;
    return state;
}

// Controller 11 and "jump" give "11/jump". Setters and readers must both build the key here, or a
// state set by a test would not be found.
TString stateKey(steam::InputHandle controller, const TString& action)
{
    return TString::format("%llu/", (unsigned long long)controller) + action;
}

bool knownController(steam::InputHandle controller)
{
    for (const SteamInputFakeController& c : fakeInput().config.controllers)
        if (c.handle == controller)
            return true;
    return false;
}

// Gives a known name its handle, adding it to the table on first lookup. With base 1000 the first
// name asked for gets 1001 and the second 1002, so the numbers follow the order of lookups, not
// the config. A null or unknown name gives 0, which nameOf rejects later.
uint64_t handleOf(TArray<TString>& names, const THashMap<TString, int32_t>& known, const char* name, uint64_t base)
{
    if (!name || !known.findValue(TString(name)))
        return 0;
    for (int32_t i = 0; i < names.count(); i++)
        if (names[i] == name)
            return base + uint64_t(i) + 1;
    names.push(TString(name));
    return base + uint64_t(names.count());
}

// Reverses handleOf: with base 1000, handle 1002 is index 1. Handle 0, the base itself and
// anything past the last name given out yield null.
const TString* nameOf(const TArray<TString>& names, uint64_t handle, uint64_t base)
{
    if (handle <= base || handle > base + uint64_t(names.count()))
        return nullptr;
    return &names[int32_t(handle - base - 1)];
}

// The one origin an action is bound to, for a known controller and set; 0 origins otherwise.
int32_t originOf(const TArray<TString>& names, const THashMap<TString, int32_t>& bound, uint64_t base,
                 steam::InputHandle controller, uint64_t set, uint64_t action, int32_t* origins)
{
    const TString* name = nameOf(names, action, base);
    const int32_t* origin = name ? bound.findValue(*name) : nullptr;
    // The set only has to be non-zero: an action has the same origin in each set. On a 0 return,
    // origins is left untouched.
    if (!knownController(controller) || set == 0 || !origin || *origin == 0)
        return 0;
    origins[0] = *origin;
    return 1;
}

class FakeSteamInput : public ISteamInput {
public:
    bool Init(bool) override
    {
        // Counted before the outcome is known, so failed starts show in the log too.
        fakeInput().log.inits++;
        fakeInput().initialised = fakeInput().config.initSucceeds;
        return fakeInput().initialised;
    }
    bool Shutdown() override
    {
        fakeInput().log.shutdowns++;
        fakeInput().initialised = false;
        return true;
    }
    void RunFrame(bool) override { fakeInput().log.runFrames++; }
    int32_t GetConnectedControllers(steam::InputHandle* handles) override
    {
        if (!fakeInput().initialised)
            return 0;
        int32_t n = 0;
        // Controllers beyond kMaxControllers are dropped, which keeps the writes inside a caller's
        // array of that size.
        for (const SteamInputFakeController& c : fakeInput().config.controllers)
            if (n < steam::kMaxControllers)
                handles[n++] = c.handle;
        return n;
    }
    steam::InputActionSetHandle GetActionSetHandle(const char* name) override
    {
        const TArray<TString>& sets = fakeInput().config.actionSets;
        // Set handles come from the position in the config, so with the default list
        // "DrivingControls" is 102. A null name ends the loop at once and gives 0.
        for (int32_t i = 0; name && i < sets.count(); i++)
            if (sets[i] == name)
                return kSetBase + uint64_t(i) + 1;
        return 0;
    }
    void ActivateActionSet(steam::InputHandle controller, steam::InputActionSetHandle set) override
    {
        // Stored unchecked, even for a controller or set the config lacks.
        fakeInput().activeSets.set(controller, set);
    }
    steam::InputActionSetHandle GetCurrentActionSet(steam::InputHandle controller) override
    {
        const uint64_t* set = fakeInput().activeSets.findValue(controller);
        return set ? *set : 0;
    }
    steam::InputDigitalActionHandle GetDigitalActionHandle(const char* name) override
    {
        return handleOf(fakeInput().digitalNames, fakeInput().config.digital, name, kDigitalBase);
    }
    steam::InputDigitalActionData GetDigitalActionData(steam::InputHandle controller,
                                                       steam::InputDigitalActionHandle action) override
    {
        const TString* name = nameOf(fakeInput().digitalNames, action, kDigitalBase);
        if (!name || !knownController(controller))
            return {false, false};
        // An action the test never set reads as up, but still with true in the second field, even
        // when its origin is 0.
        const ActionState* s = fakeInput().states.findValue(stateKey(controller, *name));
        return {s && s->down, true};
    }
    int32_t GetDigitalActionOrigins(steam::InputHandle controller, steam::InputActionSetHandle set,
                                    steam::InputDigitalActionHandle action, int32_t* origins) override
    {
        return originOf(fakeInput().digitalNames, fakeInput().config.digital, kDigitalBase, controller, set, action,
                        origins);
    }
    steam::InputAnalogActionHandle GetAnalogActionHandle(const char* name) override
    {
        return handleOf(fakeInput().analogNames, fakeInput().config.analog, name, kAnalogBase);
    }
    steam::InputAnalogActionData GetAnalogActionData(steam::InputHandle controller,
                                                     steam::InputAnalogActionHandle action) override
    {
        const TString* name = nameOf(fakeInput().analogNames, action, kAnalogBase);
        if (!name || !knownController(controller))
            return {0, 0.0f, 0.0f, false};
        const ActionState* s = fakeInput().states.findValue(stateKey(controller, *name));
        return {1, s ? s->x : 0.0f, s ? s->y : 0.0f, true};
    }
    int32_t GetAnalogActionOrigins(steam::InputHandle controller, steam::InputActionSetHandle set,
                                   steam::InputAnalogActionHandle action, int32_t* origins) override
    {
        return originOf(fakeInput().analogNames, fakeInput().config.analog, kAnalogBase, controller, set, action,
                        origins);
    }
    const char* GetGlyphPNGForActionOrigin(int32_t origin, int32_t, uint32_t) override
    {
        // Static so the returned pointer outlives the call; the next call overwrites the text, so
        // a caller that keeps it must copy it.
        static TString path;
        path = steamInputFakeGlyph(origin);
        return path.c_str();
    }
    int32_t GetInputTypeForHandle(steam::InputHandle controller) override
    {
        for (const SteamInputFakeController& c : fakeInput().config.controllers)
            if (c.handle == controller)
                return c.type;
        return 0;
    }
    // Origins of another controller type sit 1000 apart per type in this stand-in.
    int32_t TranslateActionOrigin(int32_t destinationInputType, int32_t sourceOrigin) override
    {
        // Keeps "not bound" as 0; otherwise type 5 would turn it into 5000.
        if (sourceOrigin == 0)
            return 0;
        // Origin 153 stays 153 for type 3 and becomes 5153 for type 5, so a test can tell from the
        // number which type was asked for.
        return destinationInputType == 3 ? sourceOrigin : sourceOrigin + 1000 * destinationInputType;
    }
    void TriggerVibrationExtended(steam::InputHandle controller, uint16_t left, uint16_t right, uint16_t leftTrigger,
                                  uint16_t rightTrigger) override
    {
        fakeInput().log.rumble.push({controller, left, right, leftTrigger, rightTrigger});
    }
    void SetLEDColor(steam::InputHandle, uint8_t r, uint8_t g, uint8_t b, uint32_t flags) override
    {
        // The controller is not logged, so entries show only the colours, the flags and their
        // order.
        fakeInput().log.lights.push({r, g, b, flags});
    }
    void SetDualSenseTriggerEffect(steam::InputHandle, const steam::TriggerEffectParam* param) override
    {
        fakeInput().log.triggerEffects++;
        // A null effect is counted but leaves the last logged one in place.
        if (param)
            fakeInput().log.lastTriggerEffect = *param;
    }
    bool ShowBindingPanel(steam::InputHandle) override
    {
        fakeInput().log.bindingPanels++;
        return true;
    }
};

FakeSteamInput gInput;

}  // namespace

ISteamInput* SteamInput()
{
    // Decided anew on each call, so a test can make the interface vanish by clearing available or
    // stopping the fake Steam.
    return steamFakeConfig().running && fakeInput().config.available ? &gInput : nullptr;
}

// Also forgets Init and the name tables, so the game must start again and look its actions up
// anew: 1001 goes to whichever digital name is asked for first, and a handle kept from before may
// name another action.
void steamInputFakeSetUp(const SteamInputFakeConfig& config)
{
    FakeInput& f = fakeInput();
    f.config = config;
    f.log = SteamInputFakeLog();
    f.states.clear();
    f.activeSets.clear();
    f.digitalNames.clear();
    f.analogNames.clear();
    f.initialised = false;
}

SteamInputFakeConfig& steamInputFake()
{
    return fakeInput().config;
}

SteamInputFakeLog& steamInputFakeLog()
{
    return fakeInput().log;
}

void steamInputFakeSetDigital(steam::InputHandle controller, const char* action, bool down)
{
    const TString key = stateKey(controller, action);
    ActionState s;
    // Starts from the stored record so that only down changes. Neither controller nor action is
    // checked against the config, so a state may be set before its controller is added.
    if (const ActionState* old = fakeInput().states.findValue(key))
        s = *old;
    s.down = down;
    fakeInput().states.set(key, s);
}

void steamInputFakeSetAnalog(steam::InputHandle controller, const char* action, float x, float y)
{
    const TString key = stateKey(controller, action);
    ActionState s;
    s.x = x;
    s.y = y;
    fakeInput().states.set(key, s);
}

// Turns the stored handle back into a name by position: 102 is index 1. Never activated, 0 or out
// of range for the current list gives an empty string.
TString steamInputFakeActiveSet(steam::InputHandle controller)
{
    const uint64_t* set = fakeInput().activeSets.findValue(controller);
    if (!set || *set <= kSetBase || *set > kSetBase + uint64_t(fakeInput().config.actionSets.count()))
        return TString();
    return fakeInput().config.actionSets[int32_t(*set - kSetBase - 1)];
}

// Origin 153 gives "steam/glyphs/153.png". The interface builds its path here as well, so a test
// can compare the game's glyph with this result.
TString steamInputFakeGlyph(int32_t origin)
{
    return origin != 0 ? TString::format("steam/glyphs/%d.png", origin) : TString();
}
