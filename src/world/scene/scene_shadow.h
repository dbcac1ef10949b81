// SceneShadowVolume: what the scene asks of its voxel shadow volume. The renderer's volume
// implements it (src/render/shadowvolume.h); the game installs the maker once, and each level
// preparation makes a volume through it, which the scene then owns. Thread of the scene only.
#pragma once

#include <cstdint>

class Scene;
class TRendererContext;

class SceneShadowVolume {
public:
    virtual ~SceneShadowVolume() = default;
    // Starts rebuilding the whole volume (jobs); generateMips waits for them and uploads.
    virtual void updateAll(Scene* scene) = 0;
    // Starts rebuilding the scene's changed regions.
    virtual void updateDirty(Scene* scene) = 0;
    virtual void generateMips() = 0;
};

// Makes a volume of x * y * z texels of `texelSize` metres; null when it cannot be made (the
// maker has logged why).
using SceneShadowVolumeMaker = SceneShadowVolume* (*)(TRendererContext* context, int32_t x, int32_t y, int32_t z,
                                                      float texelSize);
// Null (the default): levels get no shadow volume (tools, tests without a renderer).
void setSceneShadowVolumeMaker(SceneShadowVolumeMaker maker);
SceneShadowVolumeMaker sceneShadowVolumeMaker();
