// Lighting: the raw light of every G-buffer pixel (sky light and sun marched through the shadow
// volume, then every light volume), its temporal denoise, and the lit colour albedo × light +
// emission in the diffuse target.
#include <algorithm>

#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/diffuselightbuffer.h"
#include "tlib/gfx/trenderer_context.h"

static_assert(sizeof(DiffuseLightObject) == 112, "DiffuseLightObject layout");

void Renderer::renderLighting()
{
    if (!mGBufferFbo || !mDiffuseLightRawFbo)
        return;
    const int current = mHistory[0], previous = mHistory[1];

    // 1, 2. Sky light and sun; the pixels they light get stencil 1.
    mContext->transitionTexture(colour0(mSmoothNormalFbo), 8, ~0ull);
    bindSceneTextures();
    mContext->setFbo(mDiffuseLightRawFbo, -1, mGBufferFbo);
    mContext->clear(true, false, false, &kOpaqueBlack);
    mContext->transitionTexture(mGBufferFbo->depth, 2 | 8, ~0ull);
    const TVec3& sun = mEnvironment.sunColor;
    TGfxPipeline* ambient = mAmbient[sun.lengthSquared() > 0.0f ? 1 : 0];
    if (ambient && mContext->setGfxPipeline(ambient)) {
        bindTextureTable(mContext, {nullptr, nullptr, nullptr, shadowSkipTexture()});
        mContext->setStencilRef(1);
        mContext->draw(6, 1, 0);
    }
    markStage("sky light and sun");

    // 3, 4. Light volumes: the scene's visible lights, then the point-light requests.
    const uint32_t stride = lightRecordStride();
    for (int set = 0; set < 2; set++) {
        drawSceneLights(set, stride);
        drawPointLightRequests(set, stride);
    }
    markStage("light volumes");

    // 6. Denoise into this frame's light target.
    TFbo* light = mDiffuseLightFbo[current];
    mContext->setFbo(light, -1, mGBufferFbo);
    mContext->clear(true, false, false, &kTransparent);
    if (mDenoise && mContext->setGfxPipeline(mDenoise)) {
        bindTextureTable(mContext, {colour0(mDiffuseLightRawFbo), colour0(mDiffuseLightFbo[previous]),
                                colour0(mDisocclusionMaskFbo[previous])});
        mContext->draw(6, 1, 0);
    }
    markStage("light denoise");

    // 7. The lit colour. Pixels without geometry are never written, so the target starts black.
    mContext->setFbo(mDiffuseFbo, -1, mGBufferFbo);
    mContext->clear(true, false, false, &kOpaqueBlack);
    if (mDiffuse && mContext->setGfxPipeline(mDiffuse)) {
        bindTextureTable(mContext, {colour0(light)});
        mContext->draw(6, 1, 0);
    }
    markStage("lit colour");
}
