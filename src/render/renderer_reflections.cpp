// Reflections: one ray per pixel traced through the shadow volume along the mirror direction,
// looked up in the lit colour where the hit is on screen and in the sky's cube map otherwise,
// then filtered over time into this frame's reflection target, which the composite mixes in
// by the surface's reflectivity (alpha).
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/trenderer_context.h"

void Renderer::createReflectionPipelines()
{
    const TPipelineParameter S = TPipelineParameter::table(mSceneTableLayout);
    // Smaller targets than the G-buffer cannot use its depth to skip the sky; the shaders always
    // skip pixels without a normal, which serves at every scale.
    const char* skyTest = mQuality.reflectionScale < 1.0f ? "ManualSkyTest=1" : "ManualSkyTest=0";
    {
        TGfxPipelineDesc d;
        d.shaderName = "reflection";
        d.options = TString(mQuality.fastReflections ? "Fast=1;" : "") + skyTest;
        d.targetFormats[0] = TF_RGBA16_FLOAT;
        d.parameters.push(S);
        // t16 the sky, t19 the shadow volume's skip distances.
        const TDescriptorSetLayout table[] = {{TDescriptorSetLayout::SRV_TEXCUBE, 16, 1},
                                              {TDescriptorSetLayout::SRV_TEX3D, 19, 1}};
        d.parameters.push(TPipelineParameter::table(mContext->registerDescriptorTable(table, table + 2)));
        replacePipeline(mReflection, makePipeline(d));
    }
    {
        TGfxPipelineDesc d;
        d.shaderName = "denoiseref";
        d.options = mQuality.reflectionScale != 1.0f ? "ManualSkyTest=1" : "ManualSkyTest=0";
        d.targetFormats[0] = TF_RGBA16_FLOAT;
        d.parameters.push(S);
        d.parameters.push(TPipelineParameter::table(mThreeTextureLayout));
        replacePipeline(mDenoiseRef, makePipeline(d));
    }
}

void Renderer::renderReflections()
{
    const int current = mHistory[0], previous = mHistory[1];
    if (!mReflectionRawFbo || !mReflectionFbo[current])
        return;

    // 1. The raw reflection; sky pixels stay at alpha 0 (no reflection). Without a sky texture
    // misses reflect black.
    bindSceneTextures();
    TTexture* read[] = {colour0(mDiffuseFbo), colour0(mSmoothNormalFbo), colour0(mLinear16BitDepthFbo[current])};
    for (TTexture* t : read)
        mContext->transitionTexture(t, 8, ~0ull);
    if (mGBufferFbo)
        for (uint32_t i = 0; i < 4; i++)
            mContext->transitionTexture(mGBufferFbo->colour[i], 8, ~0ull);
    mContext->setFbo(mReflectionRawFbo, -1, nullptr);
    mContext->clear(true, false, false, &kTransparent);
    if (mReflection && mContext->setGfxPipeline(mReflection)) {
        TResourceView views[2];
        makeTextureSrv(views[0], mEnvironment.skyTexture, false);
        makeTextureSrv(views[1], shadowSkipTexture(), false);
        const TResourceViewList list{views, views + 2};
        mContext->setGfxResources(1, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(colour0(mReflectionRawFbo), 8, ~0ull);

    // 2. Filtered with last frame's reflection.
    mContext->setFbo(mReflectionFbo[current], -1, nullptr);
    mContext->clear(true, false, false, &kTransparent);
    if (mDenoiseRef && mContext->setGfxPipeline(mDenoiseRef)) {
        bindTextureTable(mContext, {colour0(mReflectionRawFbo), colour0(mReflectionFbo[previous]),
                                    colour0(mDisocclusionMaskFbo[previous])});
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(colour0(mReflectionFbo[current]), 8, ~0ull);
}
