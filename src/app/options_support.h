// The option services of the game object that stand on their own: writing groups of options
// back to their defaults, the stick, trigger and haptic keys of the gamepad, and the choice of
// the graphics back end at start-up. They act on the registry handed to them; main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

struct GameOptions;
struct GamepadSettings;
struct InputProfile;
class Registry;
class TRendererContext;

// The ten "options.gfx." values and the four "options.audio." values of a record; the reset
// commands of the options screens hand in a default-constructed record.
void writeGfxOptions(Registry& registry, const GameOptions& options);
void writeAudioOptions(Registry& registry, const GameOptions& options);

// The input defaults from the input settings into the "options.input" keys: the key map (one key
// per action), the gamepad bindings ("%s %d %d": action, toggleable, turbo; all 4 layouts x 45
// buttons), the dead zones (percent), presets and stick functions, and the two haptic strengths.
// Without force only missing keys are written; a value that means nothing ("none", "", the empty
// binding) removes its key instead.
void seedKeymap(Registry& registry, bool force);
void seedGamepadBindings(Registry& registry, bool force);
void seedStickSettings(Registry& registry, bool force);
void seedHapticStrengths(Registry& registry, bool force);

// The "options.input" keys into an input profile: the key names of the actions, the bindings (a
// text that is not three words gives an empty binding), dead zones, presets (a valid preset copies
// its curve's segments) and functions, and the strengths (an unknown name gives "strong").
void applyKeymapOptions(Registry& registry, InputProfile& profile);
void applyGamepadBindingOptions(Registry& registry, GamepadSettings& pad);
void applyStickOptions(Registry& registry, GamepadSettings& pad);
void applyHapticStrengthOptions(Registry& registry, GamepadSettings& pad);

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
