// The option services of the game object that stand on their own: writing groups of options
// back to their defaults, the stick, trigger and haptic keys of the gamepad, and the choice of
// the graphics back end at start-up. They act on the registry handed to them; main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

struct GameOptions;
class Registry;
class TRendererContext;

// The ten "options.gfx." values and the four "options.audio." values of a record; the reset
// commands of the options screens hand in a default-constructed record.
void writeGfxOptions(Registry& registry, const GameOptions& options);
void writeAudioOptions(Registry& registry, const GameOptions& options);

// Dead zones (percent) and response-curve preset of the two sticks and two triggers, and the
// dead-zone function of the sticks, from the input defaults. Without force only missing keys.
void seedStickSettings(Registry& registry, bool force);
// "options.input.gamepad.vibration" and ".triggerEffects" from the input defaults.
void seedHapticStrengths(Registry& registry, bool force);

// 0 "off", 1 "strong", 2 "medium", 3 "weak"; any other text is 1.
int32_t hapticStrengthFromName(const TString& name);
// The name of a strength; "strong" for values outside 0..3.
const char* hapticStrengthName(int32_t strength);
// 0 "radial", 1 "per_axis"; any other text is 0.
int32_t stickDeadzoneModeFromName(const TString& name);

// Makes one back end of the given API (0 OpenGL, 1 Direct3D 12); null when it cannot.
using RendererFactory = TRendererContext* (*)(int32_t api, void* user);

struct RendererChoice {
    TRendererContext* context = nullptr;  // null when no candidate could be made
    int32_t api = -1;
};

// Tries the requested API, then OpenGL, then Direct3D 12 (each once; Direct3D 12 not at all when
// the support probe said 2). When none can be made the failure is logged, shown to the player
// when a display exists, and the process is asked to quit: the run ends instead of going on
// without a renderer.
RendererChoice chooseRendererBackend(int32_t requestedApi, int32_t d3d12Support, RendererFactory create,
                                     void* user);

// Runs from now on make their back ends with `create` (handed `user`) instead of the platform's
// own factory; null restores the platform's. For tests and tools that need a back end that
// fails or records; main thread, between runs.
void setRendererFactory(RendererFactory create, void* user);

// The ERROR line and message shown when no back end could be made.
extern const char* const kNoGraphicsBackendMessage;
