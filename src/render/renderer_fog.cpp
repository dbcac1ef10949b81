// The fog pass: light scattered in the air. Every light with a fog scale draws its volume a
// second time into the half-resolution raw fog, marching a few shadowed samples along each
// view ray; the sun adds one shadowed sample per pixel; a spiral filter and last frame's fog
// then give this frame's fog target, which the composite adds over the image.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/trenderer_context.h"

void Renderer::createFogPipelines()
{
    const TPipelineParameter S = TPipelineParameter::table(mSceneTableLayout);
    const bool bindless = mContext->getCaps().bindlessSupported;
    for (int inside = 0; inside < 2; inside++) {
        for (int type = 1; type <= 5; type++) {
            TGfxPipelineDesc d;
            d.shaderName = "fog";
            d.options = type == 5 && bindless ? TString("Type=5;Bindless=1") : TString::format("Type=%d", type);
            d.targetFormats[0] = TF_RG11B10_FLOAT;
            d.blendMode = TGfxPipelineDesc::kBlendAdditive;
            // Volumes reaching the near plane are drawn by their far faces.
            d.cullMode = inside ? TGfxPipelineDesc::kCullFront : TGfxPipelineDesc::kCullBack;
            d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
            d.parameters.push(S);
            d.parameters.push(TPipelineParameter::pushCbv(3));
            if (type == 5)
                d.parameters.push(bindless ? TPipelineParameter::table(mContext->getBindlessTableLayout())
                                           : TPipelineParameter::table(mTextureLayout1));
            replacePipeline(mFog[inside][type], makePipeline(d));
        }
    }
    {
        TGfxPipelineDesc d;
        d.shaderName = "fogdirectional";
        d.targetFormats[0] = TF_RG11B10_FLOAT;
        d.blendMode = TGfxPipelineDesc::kBlendAdditive;
        d.parameters.push(S);
        // t19: the shadow volume's skip distances.
        const TDescriptorSetLayout skip{TDescriptorSetLayout::SRV_TEX3D, 19, 1};
        d.parameters.push(TPipelineParameter::table(mContext->registerDescriptorTable(&skip, &skip + 1)));
        replacePipeline(mFogDirectional, makePipeline(d));
    }
    {
        TGfxPipelineDesc d;
        d.shaderName = "denoisefog";
        d.targetFormats[0] = TF_RG11B10_FLOAT;
        d.parameters.push(S);
        d.parameters.push(TPipelineParameter::table(mThreeTextureLayout));
        replacePipeline(mDenoiseFog, makePipeline(d));
    }
}

void Renderer::renderFog()
{
    if (!mFogRawFbo || !mFogFbo[mHistory[0]])
        return;
    const int current = mHistory[0], previous = mHistory[1];

    // 1. The raw fog starts empty every frame, whatever draws into it.
    bindSceneTextures();
    mContext->setFbo(mFogRawFbo, -1, nullptr);
    mContext->clear(true, false, false, &kOpaqueBlack);
    mContext->transitionTexture(colour0(mLinear16BitDepthFbo[current]), 8, ~0ull);

    // 2, 3. The lights' volumes, far set then near set, each light as lighting drew it.
    const uint32_t stride = lightRecordStride();
    for (int set = 0; set < 2; set++) {
        drawSceneLights(set, stride, true);
        drawPointLightRequests(set, stride, true);
    }

    markStage("fog: lights");

    // 4. The sun's scattering; a black sun has none.
    if (mEnvironment.sunColor.lengthSquared() > 0.0f && mFogDirectional && mContext->setGfxPipeline(mFogDirectional)) {
        bindTextureTable(mContext, {shadowSkipTexture()});
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(colour0(mFogRawFbo), 8, ~0ull);
    markStage("fog: sun");

    // 5. Filtered and blended with last frame's fog.
    mContext->setFbo(mFogFbo[current], -1, nullptr);
    if (mGBufferFbo)
        mContext->transitionTexture(mGBufferFbo->colour[3], 8, ~0ull);
    if (mDenoiseFog && mContext->setGfxPipeline(mDenoiseFog)) {
        bindTextureTable(mContext, {colour0(mFogRawFbo), colour0(mFogFbo[previous]),
                                    colour0(mDisocclusionMaskFbo[previous])});
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(colour0(mFogFbo[current]), 8, ~0ull);
}
