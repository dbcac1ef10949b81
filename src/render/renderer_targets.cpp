// The scene renderer's size-dependent targets and the settings they follow: the internal size
// from the render scale, the quality levels, and when targets and pipelines are rebuilt.
#include <algorithm>

#include "render/bloom.h"
#include "render/dof.h"
#include "render/renderer.h"
#include "render/temporalaa.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

// Recipe for one render target. makeTarget copies the first colourCount entries of formats, so
// colourCount must not exceed 4. Several specs below are filled by position, so the order of the
// fields matters to them.
struct TargetSpec {
    uint32_t width, height;
    uint32_t formats[4];
    uint32_t colourCount;
    bool depth;
    uint8_t filter;   // the description's default sampling
    uint8_t address;
    uint8_t mips;
};

// Turns a spec into an FBO. The result goes straight into a slot through replaceTarget, which
// releases it when the slot is next replaced.
TFbo* makeTarget(TRendererContext* context, const TargetSpec& spec, const char* name)
{
    TFboDesc desc;
    // A side can arrive as 0, from an output without area or from halving or scaling a side of 1.
    // It is raised to 1 so that no target is requested with an empty side.
    desc.width = std::max(spec.width, 1u);
    desc.height = std::max(spec.height, 1u);
    desc.mips = spec.mips;
    desc.colourCount = spec.colourCount;
    for (uint32_t i = 0; i < spec.colourCount; i++)
        desc.colourFormats[i] = spec.formats[i];
    desc.filter = spec.filter;
    desc.address = spec.address;
    desc.hasDepth = spec.depth;
    desc.depthStencil = spec.depth;
    return context->createFbo(&desc, name);
}

// Releases what the slot held, then stores the new target; passing nullptr just empties the slot.
// The new target is an argument, so it is made before the old one goes and both exist for a
// moment, unless releaseTargets has emptied the slot first.
void replaceTarget(TFbo*& slot, TFbo* fbo)
{
    releaseFbo(slot);
    slot = fbo;
}

// Spec for the common case: one colour format, no depth and a mip count of 1.
TargetSpec colour(uint32_t w, uint32_t h, uint32_t format, uint8_t filter = 0, uint8_t address = 0)
{
    return {w, h, {format, 0, 0, 0}, 1, false, filter, address, 1};
}

} // namespace

void Renderer::computeInternalSize()
{
    // In single precision, as the option is documented: output × percent / 100, truncated.
    const auto scaled = [this](uint32_t side) {
        // The product is taken in 64 bits so that a large side times the percentage cannot
        // overflow. At 67 percent a side of 1080 gives 723.6, which becomes 723.
        const float v = float(int64_t(side) * int64_t(mSettings.renderScale)) / 100.0f;
        // Converting a negative float to an unsigned type is undefined, so zero and negative
        // results become 0 here; makeTarget later raises that to 1.
        return v > 0.0f ? uint32_t(v) : 0u;
    };
    mInternalWidth = scaled(mOutputWidth);
    mInternalHeight = scaled(mOutputHeight);
}

void Renderer::applyOptions(const GraphicsSettings& settings)
{
    const GraphicsSettings old = mSettings;
    mSettings = settings;
    // Has to run before the rebuilds below, because createReflectionTargets takes its scale from
    // mQuality.
    QualitySettings::forLevel(mSettings.quality, mQuality);
    if (old.quality != mSettings.quality) {
        createLightingPipelines();
        createReflectionTargets();
    }
    // The internal size must be recomputed first, since recreateSizeTargets builds from it. If the
    // quality changed in the same call, the reflection targets just made are replaced again at the
    // new size.
    if (old.renderScale != mSettings.renderScale) {
        computeInternalSize();
        recreateSizeTargets();
    }
}

void Renderer::setOutputSize(uint32_t width, uint32_t height)
{
    const uint32_t oldW = mOutputWidth, oldH = mOutputHeight, oldIw = mInternalWidth, oldIh = mInternalHeight;
    mOutputWidth = width;
    mOutputHeight = height;
    computeInternalSize();
    // Both sizes are compared because truncation can hide a change: at 50 percent, heights of 1080
    // and 1081 both give 540, yet the output-sized targets still have to be rebuilt.
    if (width == oldW && height == oldH && mInternalWidth == oldIw && mInternalHeight == oldIh)
        return;
    recreateSizeTargets();
}

// Builds the targets in three main sizes: internal, half internal for fog, and output for mPostFbo
// and mFullScreenTmpRgbFbo. With a 1920x1080 output at 50 percent these are 960x540, 480x270 and
// 1920x1080.
void Renderer::createTargets()
{
    const uint32_t w = mInternalWidth, h = mInternalHeight;
    const uint32_t hw = w / 2, hh = h / 2;
    const uint32_t ow = mOutputWidth, oh = mOutputHeight;

    // The only target here with depth. renderSprites pairs its depth with mCompositeFbo's colour,
    // so the two keep the same size.
    TargetSpec gbuffer = {w, h, {TF_RGBA8_UNORM_SRGB, TF_RGBA8_SNORM, TF_RGBA8_UNORM, TF_RG16_FLOAT}, 4, true, 0, 0, 1};
    replaceTarget(mGBufferFbo, makeTarget(mContext, gbuffer, "Renderer::mGBufferFbo"));
    replaceTarget(mMaterialFbo, makeTarget(mContext, colour(w, h, TF_RGBA8_UNORM), "Renderer::mMaterialFbo"));
    replaceTarget(mColorTmpFbo, makeTarget(mContext, colour(w, h, TF_RGBA8_UNORM_SRGB), "Renderer::mColorTmpFbo"));
    replaceTarget(mLinear16BitDepthFbo[0],
                  makeTarget(mContext, colour(w, h, TF_R16_FLOAT), "Renderer::mLinear16BitDepthFbo[0]"));
    replaceTarget(mLinear16BitDepthFbo[1],
                  makeTarget(mContext, colour(w, h, TF_R16_FLOAT), "Renderer::mLinear16BitDepthFbo[1]"));
    replaceTarget(mDisocclusionMaskFbo[0],
                  makeTarget(mContext, colour(w, h, TF_R8_UINT), "Renderer::mDisocclusionMaskFbo[0]"));
    replaceTarget(mDisocclusionMaskFbo[1],
                  makeTarget(mContext, colour(w, h, TF_R8_UINT), "Renderer::mDisocclusionMaskFbo[1]"));
    replaceTarget(mDiffuseFbo, makeTarget(mContext, colour(w, h, TF_RG11B10_FLOAT), "Renderer::mDiffuseFbo"));
    replaceTarget(mFogRawFbo, makeTarget(mContext, colour(hw, hh, TF_RG11B10_FLOAT, 3), "Renderer::mFogRawFbo"));
    // One target per history index, so that a pass can read an earlier frame's result while
    // writing the current one.
    for (int i = 0; i < kHistory; i++) {
        const TString light = TString("Renderer::mDiffuseLightFbo[") + i + "]";
        replaceTarget(mDiffuseLightFbo[i], makeTarget(mContext, colour(w, h, TF_RG11B10_FLOAT, 3), light.c_str()));
        const TString fog = TString("Renderer::mFogFbo[") + i + "]";
        replaceTarget(mFogFbo[i], makeTarget(mContext, colour(hw, hh, TF_RG11B10_FLOAT, 3), fog.c_str()));
    }
    replaceTarget(mCompositeRawFbo,
                  makeTarget(mContext, colour(w, h, TF_RG11B10_FLOAT, 3), "Renderer::mCompositeRawFbo"));
    replaceTarget(mCompositeFbo, makeTarget(mContext, colour(w, h, TF_RG11B10_FLOAT, 3, 3), "Renderer::mCompositeFbo"));
    replaceTarget(mPostFbo, makeTarget(mContext, colour(ow, oh, TF_RGBA8_UNORM, 3), "Renderer::mPostFbo"));
    replaceTarget(mDiffuseLightRawFbo,
                  makeTarget(mContext, colour(w, h, TF_RG11B10_FLOAT), "Renderer::mDiffuseLightRawFbo"));
    replaceTarget(mSmoothNormalFbo, makeTarget(mContext, colour(w, h, TF_RGBA8_SNORM), "Renderer::mSmoothNormalFbo"));
    // Brightness and exposure have fixed sizes that don't follow the output. The exposure is a
    // single texel, which renderPost reads through the current history index.
    TargetSpec brightness = colour(256, 256, TF_R16_FLOAT, 7);
    brightness.mips = 0;
    replaceTarget(mBrightnessFbo, makeTarget(mContext, brightness, "Renderer::mBrightnessFbo"));
    replaceTarget(mExposureFbo[0], makeTarget(mContext, colour(1, 1, TF_R16_FLOAT), "Renderer::mExposureFbo[0]"));
    replaceTarget(mExposureFbo[1], makeTarget(mContext, colour(1, 1, TF_R16_FLOAT), "Renderer::mExposureFbo[1]"));
    replaceTarget(mOutlineFbo, makeTarget(mContext, colour(w, h, TF_RGBA8_UNORM), "Renderer::mOutlineFbo"));
    replaceTarget(mFullScreenTmpRgbFbo,
                  makeTarget(mContext, colour(ow, oh, TF_RGBA8_UNORM, 3), "Renderer::mFullScreenTmpRgbFbo"));
    createReflectionTargets();
}

// Separate from createTargets because the size also depends on the quality level, so applyOptions
// can rebuild these three alone. An internal width of 1286 at a scale of 0.5 gives 643; fractions
// are cut off.
void Renderer::createReflectionTargets()
{
    const uint32_t w = uint32_t(float(mInternalWidth) * mQuality.reflectionScale);
    const uint32_t h = uint32_t(float(mInternalHeight) * mQuality.reflectionScale);
    replaceTarget(mReflectionFbo[0], makeTarget(mContext, colour(w, h, TF_RGBA16_FLOAT), "Renderer::mReflectionFbo[0]"));
    replaceTarget(mReflectionFbo[1], makeTarget(mContext, colour(w, h, TF_RGBA16_FLOAT), "Renderer::mReflectionFbo[1]"));
    replaceTarget(mReflectionRawFbo, makeTarget(mContext, colour(w, h, TF_RGBA16_FLOAT), "Renderer::mReflectionRawFbo"));
}

void Renderer::releaseTargets()
{
    // Kept by hand: a target added to createTargets or createReflectionTargets needs its slot here
    // too, with each history index listed separately, or it outlives the release.
    TFbo** targets[] = {&mGBufferFbo,     &mMaterialFbo,           &mColorTmpFbo,           &mLinear16BitDepthFbo[0],
                        &mLinear16BitDepthFbo[1], &mDisocclusionMaskFbo[0], &mDisocclusionMaskFbo[1], &mDiffuseFbo,
                        &mFogRawFbo,      &mDiffuseLightFbo[0],    &mDiffuseLightFbo[1],    &mFogFbo[0],
                        &mFogFbo[1],      &mCompositeRawFbo,       &mCompositeFbo,          &mPostFbo,
                        &mDiffuseLightRawFbo, &mSmoothNormalFbo,   &mBrightnessFbo,         &mExposureFbo[0],
                        &mExposureFbo[1], &mOutlineFbo,            &mFullScreenTmpRgbFbo,   &mReflectionFbo[0],
                        &mReflectionFbo[1], &mReflectionRawFbo};
    for (TFbo** slot : targets)
        replaceTarget(*slot, nullptr);
}

// Everything of the old size is let go before anything new is made, including the targets held by
// the bloom, anti-aliasing and depth of field objects, each of which may be absent. That way the
// old and new sets are not both held by their slots.
void Renderer::recreateSizeTargets()
{
    releaseTargets();
    if (mBloom)
        mBloom->destroyTargets();
    if (mTaa)
        mTaa->destroyTargets();
    if (mDepthOfField)
        mDepthOfField->destroyTargets();
    // Waits after the releases and before the first creation, so work already given to the GPU
    // with the old targets is finished by then.
    mContext->waitForGpu();
    createTargets();
    if (mBloom)
        mBloom->createTargets(mInternalWidth, mInternalHeight);
    if (mTaa)
        mTaa->createTargets(mInternalWidth, mInternalHeight);
    if (mDepthOfField)
        mDepthOfField->createTargets(mInternalWidth, mInternalHeight);
    // The new history targets hold no earlier frame, so the accumulated history has to be started
    // afresh.
    mClearHistory = true;
}
