// Wet surfaces: after the G-buffer is complete, the surfaces that face up under the open sky
// become shinier by the level's wetness and its puddles. The pass writes the changed material
// into a target of its own (it reads the G-buffer's material while it runs) and copies it back.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"

void Renderer::createWetnessPipelines()
{
    TGfxPipelineDesc d;
    d.shaderName = "wet";
    d.targetFormats[0] = TF_RGBA8_UNORM;
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    replacePipeline(mWet, makePipeline(d));
    TGfxPipelineDesc copy;
    copy.shaderName = "unlit";
    copy.options = "Texture=1;Fullscreen=1";
    copy.targetFormats[0] = TF_RGBA8_UNORM;
    copy.parameters.push(TPipelineParameter::table(mTextureLayout1));
    copy.parameters.push(TPipelineParameter::pushCbv(3));
    replacePipeline(mWetCopy, makePipeline(copy));
}

void Renderer::renderWetness()
{
    if (mEnvironment.wetness == 0.0f && mEnvironment.puddleAmount == 0.0f)
        return;
    if (!mWet || !mWetCopy || !mMaterialFbo || !mGBufferFbo)
        return;
    // 1. The wet material into its own target.
    mContext->setFbo(mMaterialFbo, -1, nullptr);
    mContext->transitionTexture(mGBufferFbo->colour[1], 8, ~0ull);
    mContext->transitionTexture(mGBufferFbo->colour[2], 8, ~0ull);
    if (!mContext->setGfxPipeline(mWet))
        return;
    bindSceneTextures();
    mContext->draw(6, 1, 0);
    // 2. Back into the G-buffer's material.
    mContext->transitionTexture(colour0(mMaterialFbo), 8, ~0ull);
    mContext->setFbo(mGBufferFbo, 2, nullptr);
    drawFullScreenCopy(mWetCopy, colour0(mMaterialFbo), 1.0f);
    bindSceneTextures();
}
