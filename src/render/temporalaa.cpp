// Temporal anti-aliasing: the Halton jitter, its constants and the full-screen resolve into one
// of two history targets (colour and accumulated velocity).
#include "render/temporalaa.h"

#include "render/renderer_passes.h"
#include "shaders/hlsl/temporalaabuffer.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"

// Takes the digits of n from the lowest up and gives each the next smaller power of the base. For
// n = 6 in base 2 the digits 0, 1, 1 give 0 + 0.25 + 0.125 = 0.375; n = 0 gives 0.
float TemporalAa::radicalInverse(uint32_t n, uint32_t base)
{
    float result = 0.0f, scale = 1.0f / float(base);
    for (; n > 0; n /= base, scale /= float(base))
        result += float(n % base) * scale;
    return result;
}

TemporalAa::TemporalAa(TRendererContext* context, uint32_t width, uint32_t height) : mContext(context)
{
    {
        // One constant buffer and six textures: resolve fills its seven views in this order, so
        // the two must change together.
        const TDescriptorSetLayout ranges[] = {{TDescriptorSetLayout::CBV, 5, 1}, {TDescriptorSetLayout::SRV_TEX2D, 16, 6}};
        TGfxPipelineDesc d;
        d.shaderName = "temporalaa";
        d.targetFormats[0] = TF_RG11B10_FLOAT;
        d.targetFormats[1] = TF_R16_FLOAT;
        d.parameters.push(TPipelineParameter::table(context->registerDescriptorTable(ranges, ranges + 2)));
        mPipeline = createRendererPipeline(context, d);
    }
    createTargets(width, height);
    TBufferDesc desc;
    desc.bindFlags = TBufferDesc::kBindConstant;
    desc.size = sizeof(TemporalAADynamicBuffer);
    const uint8_t zeros[sizeof(TemporalAADynamicBuffer)] = {};
    mBuffer = context->createBuffer(&desc, zeros, "TemporalAA::TemporalAADynamicBuffer");
}

TemporalAa::~TemporalAa()
{
    destroyTargets();
    deleteGfxPipelineDeferred(&mPipeline);
    deleteBufferDeferred(mBuffer);
    mBuffer = nullptr;
}

void TemporalAa::createTargets(uint32_t width, uint32_t height)
{
    mWidth = width;
    mHeight = height;
    for (int i = 0; i < 2; i++) {
        TFboDesc desc;
        // A size of zero still gives a 1 x 1 target, while mWidth and mHeight keep the size asked
        // for.
        desc.width = width > 0 ? width : 1;
        desc.height = height > 0 ? height : 1;
        desc.colourCount = 2;
        desc.colourFormats[0] = TF_RG11B10_FLOAT;
        desc.colourFormats[1] = TF_R16_FLOAT;
        desc.filter = TTextureDesc::kFilterMagLinear | TTextureDesc::kFilterMinLinear;
        desc.address = TTextureDesc::kAddressClampToEdge;
        releaseFbo(mColorAccVelFbo[i]);
        mColorAccVelFbo[i] = mContext->createFbo(&desc, (TString("TemporalAa::mColorAccVelFbo[") + i + "]").c_str());
    }
}

void TemporalAa::destroyTargets()
{
    for (TFbo*& fbo : mColorAccVelFbo) {
        TFbo* old = fbo;
        // The slot is emptied before the release. An empty first slot is also what makes
        // clearTargets and resolve build the targets again at the stored size.
        fbo = nullptr;
        releaseFbo(old);
    }
}

void TemporalAa::clearTargets()
{
    if (!mColorAccVelFbo[0])
        createTargets(mWidth, mHeight);
    for (TFbo* fbo : mColorAccVelFbo)
        if (fbo)
            for (int a = 0; a < 2; a++)
                mContext->clearTexture(fbo->colour[a], &kOpaqueBlack);
}

void TemporalAa::updateJitter(float scale, float playerSpeedSquared, bool screenshot)
{
    // Both wraps, 240 and 8, are even, so the index alternates between odd and even at each call,
    // also from 7 to 0 and when the screenshot mode changes. resolve relies on that to swap its
    // two targets.
    const int32_t n = mFrameIndex + 1;
    if (screenshot) {
        mFrameIndex = n % 240;
        mJitterX = randomFloat(-1.0f, 1.0f);
        mJitterY = randomFloat(-1.0f, 1.0f);
    } else {
        // n is at least 1, which skips the sequence's zero point. For n = 1 the inverses 1/2 and
        // 1/3 become 0 and -1/3 in the range -1 to 1.
        mJitterX = 2.0f * radicalInverse(uint32_t(n), 2) - 1.0f;
        mJitterY = 2.0f * radicalInverse(uint32_t(n), 3) - 1.0f;
        mFrameIndex = n % 8;
    }
    // At most half a texel each way, in texture coordinates: at width 1920 and scale 1, mJitterX
    // stays within 0.5 / 1920, about 0.00026.
    mJitterX *= 0.5f / float(mWidth > 0 ? mWidth : 1) * scale;
    mJitterY *= 0.5f / float(mHeight > 0 ? mHeight : 1) * scale;
    TemporalAADynamicBuffer b{};
    // OpenGL's texture rows run bottom up like clip space: the offset keeps its sign.
    b.mubTemporalAAParams = TVec4(mJitterX, mJitterY, 1.0f / float(mWidth > 0 ? mWidth : 1),
                                  1.0f / float(mHeight > 0 ? mHeight : 1));
    b.mubPlayerSpeed = TVec4(playerSpeedSquared, 0.0f, 0.0f, 0.0f);
    mContext->updateBuffer(mBuffer, &b, sizeof b, 0, false);
}

TMat4 TemporalAa::getJitterMatrix() const
{
    TMat4 m;
    // Clip space is 2 units wide where texture coordinates span 1, hence the doubling.
    m[12] = 2.0f * mJitterX;
    m[13] = 2.0f * mJitterY;
    return m;
}

void TemporalAa::resolve(TTexture* colour, TTexture* motion, TTexture* depth, TTexture* disocclusionMask)
{
    if (!mColorAccVelFbo[0]) {
        createTargets(mWidth, mHeight);
        // Fresh targets hold no history yet, so they are cleared before the blend below reads one
        // of them.
        clearTargets();
    }
    // updateJitter must have run for this frame: its index picks the target to write, and the
    // other one, written the frame before, is read as history.
    const int p = mFrameIndex % 2, q = 1 - p;
    TFbo* target = mColorAccVelFbo[p];
    TFbo* last = mColorAccVelFbo[q];
    mContext->setFbo(target, -1, nullptr);
    if (!mPipeline || !target || !last || !mContext->setGfxPipeline(mPipeline))
        return;
    TResourceView views[7];
    makeConstantBufferView(views[0], mBuffer);
    makeTextureSrv(views[1], colour, false);
    makeTextureSrv(views[2], last->colour[0], false);
    makeTextureSrv(views[3], motion, false);
    makeTextureSrv(views[4], depth, false);
    makeTextureSrv(views[5], disocclusionMask, false);
    makeTextureSrv(views[6], last->colour[1], false);
    const TResourceViewList list{views, views + 7};
    mContext->setGfxResources(0, &list);
    mContext->draw(6, 1, 0);
    mContext->transitionTexture(target->colour[0], 8, ~0ull);
}

// Picks the target by the same index as resolve, so call it after resolve and before the next
// updateJitter, which moves on to the other target.
TTexture* TemporalAa::getOutput() const
{
    if (!mPipeline)
        return nullptr;  // nothing resolved: the frame keeps its composite
    TFbo* fbo = mColorAccVelFbo[mFrameIndex % 2];
    return fbo ? fbo->colour[0] : nullptr;
}
