// GameOptions: the game's record of the integer options of the "options" registry branch,
// read from the registry at the start of every frame and handed to the scene renderer, the
// player and the sound. Held by the game object; main thread only.
#pragma once

#include <cstdint>

class Registry;
struct GraphicsSettings;
namespace TJson {
struct Element;
}

struct GameOptions {
    int32_t renderScale = 100;
    int32_t gamma = 100;
    int32_t fov = 90;
    int32_t motionBlur = 1;
    int32_t barrel = 1;
    int32_t dof = 1;
    int32_t quality = 3;
    int32_t vsync = 1;
    int32_t gfxApi = 1;
    int32_t particleDensity = 1;
    int32_t soundVolume = 100;
    int32_t ambienceVolume = 100;
    int32_t musicVolume = 100;
    int32_t menuMusic = 1;
    int32_t smoothing = 0;
    int32_t sensitivity = 100;
    int32_t controllerSensitivityX = 100;
    int32_t controllerSensitivityY = 100;
    int32_t invert = 0;
    int32_t toolSway = 1;
    int32_t headBob = 100;

    // Writes the default of every option the registry does not hold yet.
    void seedDefaults(Registry& registry);
    // Reads every option (a missing value or one without digits reads 0). A render scale outside
    // kMinRenderScale..kMaxRenderScale, or a field of view outside kMinFov..kMaxFov, is refused
    // with a WARNING: the last good value stays and is written back to the registry.
    void read(Registry& registry);

    // The render scale's range in percent, as the Graphics page offers it.
    static constexpr int32_t kMinRenderScale = 25;
    static constexpr int32_t kMaxRenderScale = 100;
    // The field of view's range in degrees, as the Graphics page offers it.
    static constexpr int32_t kMinFov = 60;
    static constexpr int32_t kMaxFov = 120;
};

// The ten graphics options of the record, in the scene renderer's form.
GraphicsSettings graphicsSettingsOf(const GameOptions& options);

// The settings telemetry event's payload: the display, graphics, audio, game and control
// options, and the key bindings that differ from the defaults.
TJson::Element settingsPayload(Registry& registry, const GameOptions& options);
