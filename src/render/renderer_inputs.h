// What the scene renderer is handed by the systems above it, as plain values: the graphics
// settings record, the lighting environment of the level, and the per-frame state of the game,
// the player and the camera. The game object owns the renderer and fills these before each
// render; the renderer only reads them. Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tmath.h"

class Entity;
class Scene;
class Shape;
struct TTexture;

// The ten graphics options in the registry's order ("options.gfx.*").
struct GraphicsSettings {
    int32_t renderScale = 100;    // percent of the output size the scene is drawn at
    int32_t gamma = 100;
    int32_t fov = 90;
    int32_t motionBlur = 1;
    int32_t barrel = 1;
    int32_t dof = 1;
    int32_t quality = 3;          // 1, 2 or 3
    int32_t vsync = 1;
    int32_t graphicsApi = 0;
    int32_t particleDensity = 1;

    bool operator==(const GraphicsSettings&) const = default;
};

// What the quality level changes (derived in the constructor and every applyOptions).
struct QualitySettings {
    uint8_t ambientSamples = 2;
    float ambientDistance = 24.0f;
    float reflectionScale = 1.0f;
    int32_t fastReflections = 0;
    int32_t fastMotionBlur = 0;
    int32_t denoiseMethod = 1;

    // The settings of quality 1, 2 or 3; false (and `out` untouched) for any other level.
    static bool forLevel(int32_t quality, QualitySettings& out);
};

// The level's post-processing values (all 1: the image as exposed and tone-mapped).
struct RenderPostProcessing {
    TColor colourBalance{1.0f, 1.0f, 1.0f, 1.0f};
    float saturation = 1.0f;
    float brightness = 1.0f;
    float gamma = 1.0f;
    float bloom = 1.0f;
};

// The level's lighting as the scene's environment holds it (colours linear, directions unit).
// A level without a sun has a zero sun colour; without a sky texture the sky is black.
struct RenderEnvironment {
    TColor ambientColor{0.5f, 0.55f, 0.6f, 1.0f};  // the sky's light
    TColor constantColor{0.003f, 0.003f, 0.003f, 1.0f};
    float ambientExponent = 1.3f;
    float ambientScale = 1.0f;
    TMat3 skyRotation;
    TColor skyColor{1.0f, 1.0f, 1.0f, 1.0f};
    TVec3 sunColor;                                // zero: no sun
    TVec3 sunDirection{0.0f, 1.0f, 0.0f};          // towards the sun
    float sunFogScale = 1.0f;
    float sunLength = 32.0f;
    float sunSpread = 0.0f;
    float sunBrightness = 0.0f;                    // the sun glare's strength follows it
    float sunGlare = 0.0f;                         // 0: the sun shows no glare
    TColor fogColor{1.0f, 1.0f, 1.0f, 1.0f};
    float fogScale = 1.0f;                         // "fogscale": scales every light's fog
    TVec4 fogParams;                               // start, distance, maximum, height exponent
    float wetness = 0.0f;
    float puddleAmount = 0.0f;
    float puddleFrequency = 0.02f;
    TTexture* skyTexture = nullptr;                // the sky's cube map, not owned
    TVec2 exposure{0.0f, 10.0f};                   // the range automatic exposure keeps within
    float brightness = 1.0f;                       // the brightness exposure aims at
    RenderPostProcessing post;
};

// The renderer's view of the scene's level environment and post-processing values: what
// updateEnvironmentConstants and the post chain read. The game calls it before every render.
void fillRenderEnvironment(const Scene& scene, RenderEnvironment& out);

// Per shape, what the camera's cut-away asks of the voxel pass (the Clip variant).
struct VoxelClip {
    float distance = 0.0f;
    float height = 0.0f;
    bool onVehicle = false;      // the shape belongs to a vehicle: its emissive factors apply
    bool keptClear = false;      // the shape belongs to the object the camera keeps in sight
};

// The camera answers the clip parameters of a shape; the game object hands its camera in.
class ShapeClipSource {
public:
    virtual ~ShapeClipSource() = default;
    virtual VoxelClip getShapeClip(Shape* shape, float nearDistance) const = 0;
};

// The state of the game, the player and the camera that a frame reads.
struct GameViewState {
    // Game.
    bool screenshot = false;      // a screenshot is being taken
    bool paused = false;
    bool recording = false;       // the screen recorder runs
    double simulatedTime = 0.0;   // the sum of the fixed steps, seconds
    float remainder = 0.0f;       // time not yet simulated, seconds
    float stepLength = 1.0f / 60.0f;
    float interpolation = 0.0f;
    float screenViewAmount = 0.0f;  // blend towards a screen the player uses
    float screenFade = 0.0f;        // the game's fade; the screen in use fades with it
    // Player.
    TVec3 playerPosition;
    TVec3 playerVelocity;
    float zoom = 1.0f;            // 1 when not zoomed
    const Entity* toolBody = nullptr;  // the body of the held tool's model
    // Camera.
    int32_t cameraMode = 3;
    float mapBlend = 0.0f;        // 1 in the map view, easing to 0 away from it
    bool cameraClipMode = false;  // selects the Clip variant of the voxel pass
    const ShapeClipSource* clip = nullptr;
    // What the depth of field follows (the game fills them every frame).
    bool toolShown = false;        // the held tool's model shows (not lowered)
    bool drivingChase = false;     // driving, camera chasing the vehicle, no menu up
    float vehicleDistance = 0.0f;  // camera to the driven vehicle, metres
    bool grabbing = false;
    float grabDistance = 0.0f;     // metres
    float grabFade = 0.0f;         // 0 held firmly .. 1 let go
    bool throwing = false;
    float health = 1.0f;
    float headOutOfWaterTime = 1e9f;  // seconds since the head came up
};
