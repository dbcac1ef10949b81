// Gamepads on SDL2's game-controller API: which controllers are attached, their buttons, sticks
// and triggers in one plain record, their kind (as the glyphs need it), rumble and trigger
// rumble where the device has them, and virtual controllers that tests (and nothing else)
// attach. Plain C-style layer with no engine types; main thread only.
//
//   osGamepadsStart();
//   each frame:  osGamepadsUpdate();  osGamepadList(ids, 8);  osGamepadRead(ids[0], &state);
#pragma once

#include <cstdint>

// Buttons are bits of the engine's input button codes: 12 dpad left, 13 right, 14 up, 15 down,
// 16 b (east), 17 a (south), 18 y (north), 19 x (west), 20 l1, 21 l2 (left trigger past half
// way), 22 l3, 23 r1, 24 r2, 25 r3, 26 back, 27 menu (start), 28 share (misc). Sticks run from
// -1 to 1 with y positive up; triggers from 0 to 1.
struct OsGamepadState {
    uint32_t buttons = 0;
    float leftX = 0.0f, leftY = 0.0f, rightX = 0.0f, rightY = 0.0f;
    float leftTrigger = 0.0f, rightTrigger = 0.0f;
    // 1 Xbox 360, 2 Xbox One or Series, 3 DualShock 4, 4 DualSense, 0 any other.
    uint8_t kind = 0;
    bool hasRumble = false;
    bool hasTriggerRumble = false;
};

// Starts the controller subsystem; false when SDL cannot.
bool osGamepadsStart();
void osGamepadsStop();
// Reads every controller's state from the system.
void osGamepadsUpdate();
// Opens newly attached controllers and writes the ids of the attached ones (at most `max`);
// returns how many there are.
int osGamepadList(int32_t* ids, int max);
// False when the controller is gone.
bool osGamepadRead(int32_t id, OsGamepadState* state);
// Strengths 0 to 1 for the duration; false when the device has no such motors.
bool osGamepadRumble(int32_t id, float low, float high, uint32_t milliseconds);
bool osGamepadRumbleTriggers(int32_t id, float left, float right, uint32_t milliseconds);

// ---- Virtual controllers (tests) -----------------------------------------------------------
// A controller of the given USB ids with every standard button and axis and rumble motors;
// returns its id after the next osGamepadList, or -1.
int32_t osGamepadAttachVirtual(uint16_t vendor, uint16_t product, const char* name);
bool osGamepadDetachVirtual(int32_t id);
// SDL's own button and axis numbers of the game-controller API.
bool osGamepadSetVirtualButton(int32_t id, int sdlButton, bool down);
bool osGamepadSetVirtualAxis(int32_t id, int sdlAxis, float value);
// The last rumble the virtual controller received (0 to 1 each).
bool osGamepadVirtualRumble(int32_t id, float* low, float* high);
