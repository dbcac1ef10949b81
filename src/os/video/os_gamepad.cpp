/*
 * Polls game controllers through SDL2 and turns each one into a plain state record, and feeds
 * rumble back to them. osGamepadList opens new controllers and drops detached ones in gPads, and
 * the read and rumble calls look handles up there by instance id, so a controller must have been
 * listed before it can be used. Virtual controllers enter through SDL itself and then take the
 * same path as real ones; gVirtual only keeps the rumble they receive. Both maps last until
 * osGamepadsStop and have no lock.
 */
#include "os/video/os_gamepad.h"

#include <SDL.h>

#include <map>

namespace {

struct Pad {
    // Open handle owned by gPads; closed when osGamepadList finds it detached, or in
    // osGamepadsStop.
    SDL_GameController* controller = nullptr;
};

// Last rumble strengths, 0 to 1, written by virtualRumble. SDL holds the address as userdata, so
// each one lives on the heap and must not move while its device is attached.
struct VirtualPad {
    float low = 0.0f, high = 0.0f;
};

// Keyed by instance id, since SDL's device indices shift when a controller is removed.
std::map<int32_t, Pad> gPads;
std::map<int32_t, VirtualPad*> gVirtual;  // by joystick instance id; owned
bool gStarted = false;

// SDL's buttons to the engine's input button codes.
const int kButtonCodes[][2] = {
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 12}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 13}, {SDL_CONTROLLER_BUTTON_DPAD_UP, 14},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 15}, {SDL_CONTROLLER_BUTTON_B, 16},           {SDL_CONTROLLER_BUTTON_A, 17},
    {SDL_CONTROLLER_BUTTON_Y, 18},         {SDL_CONTROLLER_BUTTON_X, 19},           {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 20},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 22}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 23}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 25},
    {SDL_CONTROLLER_BUTTON_BACK, 26},      {SDL_CONTROLLER_BUTTON_START, 27},       {SDL_CONTROLLER_BUTTON_MISC1, 28},
};

float axis(SDL_GameController* c, SDL_GameControllerAxis a)
{
    // The raw range is lopsided: -32768 / 32767 is slightly below -1, so the result is clamped.
    const float v = float(SDL_GameControllerGetAxis(c, a)) / 32767.0f;
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

uint8_t kindOf(SDL_GameController* c)
{
    switch (SDL_GameControllerGetType(c)) {
    case SDL_CONTROLLER_TYPE_XBOX360:
        return 1;
    case SDL_CONTROLLER_TYPE_XBOXONE:
        return 2;
    case SDL_CONTROLLER_TYPE_PS4:
        return 3;
    case SDL_CONTROLLER_TYPE_PS5:
        return 4;
    default:
        return 0;
    }
}

int SDLCALL virtualRumble(void* user, Uint16 low, Uint16 high)
{
    VirtualPad* pad = static_cast<VirtualPad*>(user);
    pad->low = float(low) / 65535.0f;
    pad->high = float(high) / 65535.0f;
    return 0;
}

// Drops the strengths but reports success, so the virtual device accepts trigger rumble.
int SDLCALL virtualRumbleTriggers(void*, Uint16, Uint16)
{
    return 0;
}

SDL_Joystick* virtualJoystick(int32_t id)
{
    return SDL_JoystickFromInstanceID(id);
}

}  // namespace

bool osGamepadsStart()
{
    // Starts are not counted: after two starts, a single osGamepadsStop shuts everything down.
    if (gStarted)
        return true;
    // Controllers are read by polling; their events would only fill the queue.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    gStarted = true;
    return true;
}

void osGamepadsStop()
{
    if (!gStarted)
        return;
    // Handles are closed while the subsystem is still up and before the VirtualPads are freed,
    // because closing can stop a running rumble and so call virtualRumble.
    for (auto& entry : gPads)
        SDL_GameControllerClose(entry.second.controller);
    gPads.clear();
    for (auto& entry : gVirtual)
        delete entry.second;
    gVirtual.clear();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    gStarted = false;
}

void osGamepadsUpdate()
{
    if (gStarted)
        SDL_GameControllerUpdate();
}

// Ids come out in ascending order. The count may exceed `max`: with three attached and `max` 2,
// two ids are written and 3 is returned. A null `ids` just counts.
int osGamepadList(int32_t* ids, int max)
{
    if (!gStarted)
        return 0;
    SDL_GameControllerUpdate();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        // Joysticks for which SDL has no controller mapping are skipped.
        if (!SDL_IsGameController(i))
            continue;
        const int32_t id = SDL_JoystickGetDeviceInstanceID(i);
        if (gPads.count(id))
            continue;
        SDL_GameController* c = SDL_GameControllerOpen(i);
        if (!c)
            continue;
        gPads[id].controller = c;
    }
    int n = 0;
    for (auto it = gPads.begin(); it != gPads.end();) {
        if (!SDL_GameControllerGetAttached(it->second.controller)) {
            SDL_GameControllerClose(it->second.controller);
            it = gPads.erase(it);
            continue;
        }
        if (n < max && ids)
            ids[n] = it->first;
        n++;
        ++it;
    }
    return n;
}

// Gives the values of the last update. `state` is written only on success, so a caller keeps its
// old record when this returns false.
bool osGamepadRead(int32_t id, OsGamepadState* state)
{
    auto it = gPads.find(id);
    if (it == gPads.end() || !SDL_GameControllerGetAttached(it->second.controller))
        return false;
    SDL_GameController* c = it->second.controller;
    OsGamepadState s;
    for (const auto& b : kButtonCodes)
        if (SDL_GameControllerGetButton(c, SDL_GameControllerButton(b[0])))
            s.buttons |= 1u << b[1];
    s.leftX = axis(c, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL's y axis grows downwards; negating it makes up positive.
    s.leftY = -axis(c, SDL_CONTROLLER_AXIS_LEFTY);
    s.rightX = axis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s.rightY = -axis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    // A raw trigger of 16384 gives about 0.50002 and sets the button bit below; 16383 gives about
    // 0.49998 and does not.
    s.leftTrigger = axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    s.rightTrigger = axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    s.leftTrigger = s.leftTrigger < 0.0f ? 0.0f : s.leftTrigger;
    s.rightTrigger = s.rightTrigger < 0.0f ? 0.0f : s.rightTrigger;
    // The triggers also count as buttons once pressed half way.
    if (s.leftTrigger > 0.5f)
        s.buttons |= 1u << 21;
    if (s.rightTrigger > 0.5f)
        s.buttons |= 1u << 24;
    s.kind = kindOf(c);
    s.hasRumble = SDL_GameControllerHasRumble(c) == SDL_TRUE;
    s.hasTriggerRumble = SDL_GameControllerHasRumbleTriggers(c) == SDL_TRUE;
    *state = s;
    return true;
}

bool osGamepadRumble(int32_t id, float low, float high, uint32_t milliseconds)
{
    auto it = gPads.find(id);
    if (it == gPads.end())
        return false;
    // Clamped first, as converting an out-of-range float to Uint16 is undefined. 0.5 becomes
    // 32767.
    auto strength = [](float v) { return Uint16((v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) * 65535.0f); };
    return SDL_GameControllerRumble(it->second.controller, strength(low), strength(high), milliseconds) == 0;
}

bool osGamepadRumbleTriggers(int32_t id, float left, float right, uint32_t milliseconds)
{
    auto it = gPads.find(id);
    if (it == gPads.end())
        return false;
    auto strength = [](float v) { return Uint16((v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) * 65535.0f); };
    return SDL_GameControllerRumbleTriggers(it->second.controller, strength(left), strength(right), milliseconds) == 0;
}

int32_t osGamepadAttachVirtual(uint16_t vendor, uint16_t product, const char* name)
{
    if (!gStarted)
        return -1;
    VirtualPad* pad = new VirtualPad();
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // Full axis and button counts, so the setters below can take SDL's controller numbers
    // directly.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    desc.userdata = pad;
    desc.Rumble = virtualRumble;
    desc.RumbleTriggers = virtualRumbleTriggers;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        delete pad;
        return -1;
    }
    // The attach call returns a device index, which can change later; the instance id does not.
    const int32_t id = SDL_JoystickGetDeviceInstanceID(index);
    gVirtual[id] = pad;
    return id;
}

// SDL detaches by device index, so the id is searched for first. An open handle stays in gPads
// until the next osGamepadList; osGamepadRead returns false for it meanwhile.
bool osGamepadDetachVirtual(int32_t id)
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            if (SDL_JoystickDetachVirtual(i) != 0)
                return false;
            // Freed only once SDL has let the device go; if the detach fails, the device still
            // points at this VirtualPad.
            auto v = gVirtual.find(id);
            if (v != gVirtual.end()) {
                delete v->second;
                gVirtual.erase(v);
            }
            return true;
        }
    return false;
}

bool osGamepadSetVirtualButton(int32_t id, int sdlButton, bool down)
{
    // Finds only opened joysticks, so osGamepadList must run between attaching and setting. The
    // new value shows after the next osGamepadsUpdate.
    SDL_Joystick* j = virtualJoystick(id);
    return j && SDL_JoystickSetVirtualButton(j, sdlButton, down ? 1 : 0) == 0;
}

bool osGamepadSetVirtualAxis(int32_t id, int sdlAxis, float value)
{
    SDL_Joystick* j = virtualJoystick(id);
    const float v = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
    return j && SDL_JoystickSetVirtualAxis(j, sdlAxis, Sint16(v * 32767.0f)) == 0;
}

bool osGamepadVirtualRumble(int32_t id, float* low, float* high)
{
    auto it = gVirtual.find(id);
    if (it == gVirtual.end())
        return false;
    *low = it->second->low;
    *high = it->second->high;
    return true;
}
