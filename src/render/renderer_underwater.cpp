// The view from under water, after the composite while the camera lies in a water: the image
// fogged with distance, then wobbled, blurred outwards from the centre and specked with drifting
// dirt; the water's surface above is drawn into the fogged image, seen from below.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/trenderer_context.h"

void Renderer::createUnderwaterPipelines()
{
    const TPipelineParameter S = TPipelineParameter::table(mSceneTableLayout);
    for (int post = 0; post < 2; post++) {
        TGfxPipelineDesc d;
        d.shaderName = post ? "underwaterpost" : "underwater";
        d.targetFormats[0] = TF_RG11B10_FLOAT;
        d.parameters.push(S);
        replacePipeline(mUnderwater[post], makePipeline(d));
    }
}

void Renderer::renderUnderwater()
{
    if (!mCameraInWater || !mCompositeFbo || !mCompositeRawFbo || !mUnderwater[0] || !mUnderwater[1])
        return;
    // 1. The composite fogged into the raw composite.
    mContext->transitionTexture(colour0(mCompositeFbo), 8, ~0ull);
    mContext->setFbo(mCompositeRawFbo, -1, nullptr);
    bindSceneTextures();
    if (mContext->setGfxPipeline(mUnderwater[0])) {
        bindSceneTextures();
        mContext->draw(6, 1, 0);
    }
    // 2. The surfaces above, seen from below.
    mContext->setFbo(mCompositeRawFbo, -1, nullptr);
    drawUnderwaterSurfaces();
    mContext->transitionTexture(colour0(mCompositeRawFbo), 8, ~0ull);
    // 3. Back into the composite, wobbled and blurred.
    mContext->setFbo(mCompositeFbo, -1, nullptr);
    bindSceneTextures();
    if (mContext->setGfxPipeline(mUnderwater[1])) {
        bindSceneTextures();
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(colour0(mCompositeFbo), 8, ~0ull);
}
