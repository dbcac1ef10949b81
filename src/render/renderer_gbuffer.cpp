// The full-screen passes around the G-buffer: the sky's motion vectors, the linear 16-bit depth,
// the smoothed normals and the disocclusion mask.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/trenderer_context.h"

// Each pass here draws six vertices over its target and returns early when its pipeline or target
// is missing. The normals and the mask bind the scene table themselves, while the sky and the
// depth pass leave that to their caller. The mask also needs last frame's depth and mask, so it
// depends on the history indices being current.
void Renderer::renderGBufferSky()
{
    if (!mGBufferSky || !mGBufferFbo)
        return;
    mContext->setFbo(mGBufferFbo, 3, nullptr);
    if (mContext->setGfxPipeline(mGBufferSky))
        mContext->draw(6, 1, 0);
}

// The variant flag picks between two pipelines, and the depth to convert is the caller's choice.
void Renderer::linearizeDepth(TFbo* target, TTexture* depth, bool variant)
{
    TGfxPipeline* pipeline = mLinearizeDepth[variant ? 1 : 0];
    if (!pipeline || !target)
        return;
    mContext->setFbo(target, -1, mGBufferFbo);
    mContext->transitionTexture(mGBufferFbo ? mGBufferFbo->depth : nullptr, 2, ~0ull);
    if (!mContext->setGfxPipeline(pipeline))
        return;
    bindTextureTable(mContext, {depth});
    mContext->draw(6, 1, 0);
}

void Renderer::renderSmoothNormals()
{
    if (!mSmoothNormal || !mSmoothNormalFbo)
        return;
    bindSceneTextures();
    mContext->setFbo(mSmoothNormalFbo, -1, nullptr);
    mContext->transitionTexture(mGBufferFbo ? mGBufferFbo->colour[1] : nullptr, 8, ~0ull);
    if (mContext->setGfxPipeline(mSmoothNormal))
        mContext->draw(6, 1, 0);
}

void Renderer::renderDisocclusionMask()
{
    TFbo* target = mDisocclusionMaskFbo[mHistory[0]];
    if (!mDisocclusionMask || !target)
        return;
    // Reading at mHistory[1] while writing at mHistory[0] keeps the pass from sampling its own
    // target.
    const int previous = mHistory[1];
    bindSceneTextures();
    mContext->setFbo(target, -1, nullptr);
    if (mContext->setGfxPipeline(mDisocclusionMask)) {
        bindTextureTable(mContext, {colour0(mLinear16BitDepthFbo[previous]), colour0(mDisocclusionMaskFbo[previous])});
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(colour0(target), 8, ~0ull);
}
