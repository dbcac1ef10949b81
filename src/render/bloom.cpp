// Bloom's chain: threshold and halving, six levels of separable blur, the additive sum of the
// levels, and the temporal blend into one of two outputs.
#include "render/bloom.h"

#include "render/renderer_passes.h"
#include "shaders/hlsl/bloombuffer.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

TFbo* makeTarget(TRendererContext* context, uint32_t w, uint32_t h, uint8_t address, const char* name)
{
    TFboDesc desc;
    // Halved and shifted sizes can reach 0, so each side is kept at 1 or more: a width of 100
    // gives 50 after halving, and 50 >> 6 is 0 for the last level.
    desc.width = w > 0 ? w : 1;
    desc.height = h > 0 ? h : 1;
    desc.colourCount = 1;
    desc.colourFormats[0] = TF_RG11B10_FLOAT;
    desc.filter = TTextureDesc::kFilterMagLinear | TTextureDesc::kFilterMinLinear;
    desc.address = address;
    return context->createFbo(&desc, name);
}

} // namespace

Bloom::Bloom(TRendererContext* context, uint32_t width, uint32_t height) : mContext(context)
{
    // Describes a run of `count` textures starting at slot 16. The views later passed to
    // setGfxResources must match that count and order.
    const auto table = [&](uint32_t count) {
        const TDescriptorSetLayout range{TDescriptorSetLayout::SRV_TEX2D, 16, count};
        return TPipelineParameter::table(context->registerDescriptorTable(&range, &range + 1));
    };
    const auto make = [&](const char* shader, const char* options) -> TGfxPipeline* {
        TGfxPipelineDesc d;
        d.shaderName = shader;
        d.options = options;
        d.targetFormats[0] = TF_RG11B10_FLOAT;
        // The order of the pushes fixes the parameter indices used when drawing. "bloomblend" has
        // its textures at 0, "unlit" has textures at 0 and constants at 1, and the threshold and
        // blur shaders have constants at 0 and textures at 1. Changing an order here means
        // changing the indices in drawLevel or render too.
        if (TString(shader) == "bloomblend") {
            d.parameters.push(table(4));
        } else if (TString(shader) == "unlit") {
            // Additive blending lets render draw the levels one after another into mResultFbo and
            // end with their sum.
            d.blendMode = TGfxPipelineDesc::kBlendAdditive;
            d.parameters.push(table(1));
            d.parameters.push(TPipelineParameter::pushCbv(3));
        } else {
            d.parameters.push(TPipelineParameter::pushCbv(3));
            d.parameters.push(table(2));
        }
        mPipelinesCreated++;
        return createRendererPipeline(context, d);
    };
    mThreshold = make("bloom", "");
    mBlur[0] = make("bloomblur", "");
    mBlur[1] = make("bloomblur", "Vertical=1");
    mBlend = make("bloomblend", "");
    mSum = make("unlit", "Texture=1;Fullscreen=1");
    createTargets(width, height);
}

Bloom::~Bloom()
{
    destroyTargets();
    // destroyTargets leaves the sum target alone, so it is released here.
    replaceFbo(mResultFbo, nullptr);
    TGfxPipeline** pipelines[] = {&mThreshold, &mBlur[0], &mBlur[1], &mBlend, &mSum};
    for (TGfxPipeline** p : pipelines)
        deleteGfxPipelineDeferred(p);
}

// Outputs and sum are half the internal size, and level j is that half shifted right by j. For
// 1920x1080 they are 960x540, level 1 is 480x270 and level 6 is 15x8. The sizes are stored because
// render derives each level's size from them again.
void Bloom::createTargets(uint32_t width, uint32_t height)
{
    mWidth = width;
    mHeight = height;
    const uint32_t hw = width / 2, hh = height / 2;
    for (int i = 0; i < 2; i++)
        replaceFbo(mOutputFbo[i], makeTarget(mContext, hw, hh, TTextureDesc::kAddressClampToEdge,
                                          (TString("Bloom::mOutputFbo[") + i + "]").c_str()));
    replaceFbo(mResultFbo, makeTarget(mContext, hw, hh, TTextureDesc::kAddressClampToEdge, "Bloom::mResultFbo"));
    // The levels use border addressing, unlike the outputs and the sum, so samples beyond the
    // image read the border colour instead of repeating the edge pixels.
    for (int j = 0; j < kLevels; j++)
        for (int k = 0; k < 2; k++)
            replaceFbo(mMipFbo[j][k], makeTarget(mContext, hw >> j, hh >> j, TTextureDesc::kAddressClampToBorder,
                                              (TString("Bloom::mMipFbo[") + j + "][" + k + "]").c_str()));
}

void Bloom::destroyTargets()
{
    for (auto& level : mMipFbo)
        for (TFbo*& fbo : level)
            replaceFbo(fbo, nullptr);
    for (TFbo*& fbo : mOutputFbo)
        replaceFbo(fbo, nullptr);
}

// The sum target is left out because render clears it each frame before adding to it. The null
// checks skip targets that are not there.
void Bloom::clearTargets()
{
    for (auto& level : mMipFbo)
        for (TFbo* fbo : level)
            if (fbo)
                mContext->clearTexture(fbo->colour[0], &kOpaqueBlack);
    for (TFbo* fbo : mOutputFbo)
        if (fbo)
            mContext->clearTexture(fbo->colour[0], &kOpaqueBlack);
}

// Runs one pass of the chain, shared by the threshold and both blur directions, which have the
// same parameter layout. The caller chooses the pixel size: render gives the full internal size
// for the threshold and the size of the level being written for the blurs.
void Bloom::drawLevel(TFbo* target, TGfxPipeline* pipeline, TTexture* source, TTexture* exposure, float threshold,
                      float scale, uint32_t pixelWidth, uint32_t pixelHeight)
{
    mContext->setFbo(target, -1, nullptr);
    if (!pipeline || !mContext->setGfxPipeline(pipeline))
        return;
    auto* constants = static_cast<BloomPerObjectBuffer*>(mContext->allocGfxConstants(0, sizeof(BloomPerObjectBuffer)));
    if (!constants)
        return;
    // A shifted size may be 0 although its target was raised to 1, so the same minimum is applied
    // here to avoid dividing by zero.
    constants->mubBloomParams = TVec4(1.0f / float(pixelWidth > 0 ? pixelWidth : 1),
                                      1.0f / float(pixelHeight > 0 ? pixelHeight : 1), threshold, scale);
    // Exposure is bound for the blurs as well, since their table also declares two textures.
    TResourceView views[2];
    makeTextureSrv(views[0], source, false);
    makeTextureSrv(views[1], exposure, false);
    const TResourceViewList list{views, views + 2};
    mContext->setGfxResources(1, &list);
    mContext->draw(6, 1, 0);
    mContext->transitionTexture(fboColour(target), 8, ~0ull);
}

void Bloom::render(TTexture* source, TTexture* exposure, TTexture* motion, TTexture* disocclusionMask, float threshold,
                   float scale)
{
    // Advancing first makes the index used below agree with getOutput() afterwards. When mFrame
    // goes from 0 to 1, this frame writes output 1 and reads output 0 as history.
    mFrame++;
    // Level 0 goes straight into slot 1, where every later level leaves its finished blur, so the
    // next level and the sum can read slot 1 throughout.
    drawLevel(mMipFbo[0][1], mThreshold, source, exposure, threshold, scale, mWidth, mHeight);
    for (int j = 1; j < kLevels; j++) {
        const uint32_t w = (mWidth / 2) >> j, h = (mHeight / 2) >> j;
        drawLevel(mMipFbo[j][0], mBlur[0], fboColour(mMipFbo[j - 1][1]), exposure, threshold, scale, w, h);
        // The vertical pass reads what the horizontal pass has just written, so the two must stay
        // in this order.
        drawLevel(mMipFbo[j][1], mBlur[1], fboColour(mMipFbo[j][0]), exposure, threshold, scale, w, h);
    }

    mContext->setFbo(mResultFbo, -1, nullptr);
    // The draws below only add, so without this clear the previous frame's sum would remain in the
    // result.
    mContext->clear(true, false, false, &kOpaqueBlack);
    if (mSum && mContext->setGfxPipeline(mSum)) {
        for (int j = 0; j < kLevels; j++) {
            auto* constants = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(1, sizeof(UnlitBuffer)));
            // If constants run out, the sum keeps the levels drawn so far and the temporal blend
            // still runs.
            if (!constants)
                break;
            constants->mubMvp = TMat4();
            constants->mubColor = TVec4(1.0f, 1.0f, 1.0f, 1.0f);
            TResourceView view;
            makeTextureSrv(view, fboColour(mMipFbo[j][1]), false);
            const TResourceViewList list{&view, &view + 1};
            mContext->setGfxResources(0, &list);
            mContext->draw(6, 1, 0);
        }
    }
    mContext->transitionTexture(fboColour(mResultFbo), 8, ~0ull);

    TFbo* out = mOutputFbo[mFrame & 1];
    mContext->setFbo(out, -1, nullptr);
    if (mBlend && mContext->setGfxPipeline(mBlend)) {
        TResourceView views[4];
        // History is the output not being written this frame. The two swap roles every frame, so a
        // pass never samples the texture it draws to.
        makeTextureSrv(views[0], fboColour(mOutputFbo[(mFrame & 1) ^ 1]), false);
        makeTextureSrv(views[1], fboColour(mResultFbo), false);
        makeTextureSrv(views[2], motion, false);
        makeTextureSrv(views[3], disocclusionMask, false);
        const TResourceViewList list{views, views + 4};
        mContext->setGfxResources(0, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(fboColour(out), 8, ~0ull);
}
