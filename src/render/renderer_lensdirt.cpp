// The lens: the sun's glare (tested along the sun's direction like a light's glare towards the
// camera), the dirt on the lens that bright glares light up over the finished image, and the
// output's barrel distortion and vignette.
#include <algorithm>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

// A glare's strength moves by at most this much a frame, as the lights' glares do.
constexpr float kSunGlareRate = 0.15f;

} // namespace

void Renderer::addSunGlare()
{
    const float brightness = mEnvironment.sunBrightness, glare = mEnvironment.sunGlare;
    float target = 0.0f;
    if (brightness > 0.0f && glare > 0.0f) {
        const TVec3 dir = mEnvironment.sunDirection;
        const TVec4 c = mStableViewProjection * TVec4(mCameraPosition + dir * 10.0f, 1.0f);
        const bool onScreen = c.w > 0.0f && std::fabs(c.x / c.w) < 1.0f && std::fabs(c.y / c.w) < 1.0f;
        Filter all;
        if (onScreen && !(mScene && mScene->raycast(mCameraPosition, dir, 499.0f, all, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr)))
            target = glare;
    }
    mSunGlare += std::clamp(target - mSunGlare, -kSunGlareRate, kSunGlareRate);
    if (mSunGlare > 0.0f && brightness > 0.0f) {
        TMat4 inverseView;
        mViewMatrix.inverse(inverseView);
        const TVec4 zc = inverseView.column(2);
        GlareEntry e;
        e.position = mCameraPosition + mEnvironment.sunDirection * 10.0f;
        e.colour = TColor(1.0f, 0.95f, 0.9f, mSunGlare * brightness / 3.0f);
        e.size = 20.0f * mSunGlare;
        e.viewDepth = (e.position - mCameraPosition).dot(TVec3(-zc.x, -zc.y, -zc.z));
        mGlares.push(e);
    }
    mFrameMaxGlare = std::max(mFrameMaxGlare, target * 0.5f);
}

void Renderer::renderLensDirt()
{
    if (mTotalGlare > 0.0f && mLensDirtTexture && mPostFbo && mLensDirtPipeline) {
        mContext->setFbo(mPostFbo, -1, nullptr);
        if (mContext->setGfxPipeline(mLensDirtPipeline)) {
            TResourceView view;
            makeTextureSrv(view, mLensDirtTexture, false);
            const TResourceViewList list{&view, &view + 1};
            mContext->setGfxResources(0, &list);
            if (auto* constants = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(1, sizeof(UnlitBuffer)))) {
                constants->mubMvp = TMat4();
                constants->mubColor = TVec4(1.0f, 1.0f, 1.0f, mTotalGlare * 0.3f);
                mContext->draw(6, 1, 0);
            }
        }
        mContext->transitionTexture(colour0(mPostFbo), 8, ~0ull);
        bindSceneTextures();
    }
    // The glare step gathers the next frame's maximum from nothing.
    mFrameMaxGlare = 0.0f;
}

void Renderer::createLensPipelines(uint32_t outputFormat)
{
    // The dirt is light scattered by the lens: it adds to the finished picture (never darkens
    // it), as strong as the glare's alpha makes it.
    TGfxPipelineDesc dirt;
    dirt.shaderName = "unlit";
    dirt.options = "Texture=1;UCol=1;Fullscreen=1";
    dirt.targetFormats[0] = TF_RGBA8_UNORM;
    dirt.blendMode = TGfxPipelineDesc::kBlendAdditive;
    dirt.parameters.push(TPipelineParameter::table(mTextureLayout1));
    dirt.parameters.push(TPipelineParameter::pushCbv(3));
    replacePipeline(mLensDirtPipeline, makePipeline(dirt));

    TGfxPipelineDesc d;
    d.shaderName = "barrel";
    d.targetFormats[0] = outputFormat;
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    const TDescriptorSetLayout ranges[] = {{TDescriptorSetLayout::CBV, 3, 1}, {TDescriptorSetLayout::SRV_TEX2D, 16, 1}};
    d.parameters.push(TPipelineParameter::table(mContext->registerDescriptorTable(ranges, ranges + 2)));
    replacePipeline(mBarrel, makePipeline(d));
}

bool Renderer::drawBarrel(TTexture* source)
{
    if (mSettings.barrel == 0 || !mBarrel)
        return false;
    bindSceneTextures();
    if (!mContext->setGfxPipeline(mBarrel))
        return false;
    bindSceneTextures();
    const float amount = (1.0f - mView.screenViewAmount) * (1.0f - mView.mapBlend);
    const TVec4 buffer(amount, 0.0f, 0.0f, 0.0f);
    mContext->updateBuffer(mBarrelBuffer, &buffer, sizeof buffer, 0, false);
    TResourceView views[2];
    makeConstantBufferView(views[0], mBarrelBuffer);
    makeTextureSrv(views[1], source, false);
    const TResourceViewList list{views, views + 2};
    mContext->setGfxResources(1, &list);
    mContext->draw(6, 1, 0);
    return true;
}
