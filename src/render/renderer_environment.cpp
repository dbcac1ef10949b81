// The level's environment and post-processing values as the renderer reads them: the sky's
// cube map and colour, ambient and sun light, fog, exposure and the post-processing settings.
#include "render/renderer_inputs.h"
#include "render/skybox.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"

void fillRenderEnvironment(const Scene& scene, RenderEnvironment& out)
{
    const Environment& e = scene.environment();
    out.ambientColor = TColor(e.ambientSkyColor.x, e.ambientSkyColor.y, e.ambientSkyColor.z, 1.0f);
    out.constantColor = e.ambientConstant;
    out.ambientExponent = e.ambientExponent;
    out.ambientScale = e.ambient;
    out.skyRotation = e.skyRotation;
    out.skyColor = e.skyColor;
    out.sunColor = e.sunColor;
    out.sunDirection = e.sunDirection;
    out.sunFogScale = e.sunFogScale;
    out.sunLength = e.sunLength;
    out.sunSpread = e.sunSpread;
    out.sunBrightness = e.sunBrightness;
    out.sunGlare = e.sunGlare;
    out.fogColor = e.fogColor;
    out.fogScale = e.fogScale;
    out.fogParams = e.fogParams;
    out.wetness = e.wetness;
    out.puddleAmount = e.puddleAmount;
    out.puddleFrequency = e.puddleFrequency;
    out.exposure = e.exposure;
    out.brightness = e.exposureScale;
    // Only the game's sky factory makes skies with a texture; a plain sky leaves it black.
    const auto* sky = dynamic_cast<const Skybox*>(e.skybox());
    out.skyTexture = sky ? sky->getTexture() : nullptr;

    const Scene::PostProcessing& p = scene.postProcessing;
    out.post.colourBalance = p.colourBalance;
    out.post.saturation = p.saturation;
    out.post.brightness = p.brightness;
    out.post.gamma = p.gamma;
    out.post.bloom = p.bloom;
}
