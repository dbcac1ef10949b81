// Depth of field's passes: the focus measurement, the prepare pass (colour and blur amount),
// a bilinear halving, the spiral gather at full and half size, and the combine.
#include "render/dof.h"

#include <algorithm>

#include "render/renderer_passes.h"
#include "shaders/hlsl/dofbuffers.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

TFbo* makeDofTarget(TRendererContext* context, uint32_t w, uint32_t h, uint32_t format, const char* name)
{
    TFboDesc desc;
    // Halving a side of 1 gives 0, so each side is raised to at least 1.
    desc.width = std::max(w, 1u);
    desc.height = std::max(h, 1u);
    desc.colourCount = 1;
    desc.colourFormats[0] = format;
    desc.filter = TTextureDesc::kFilterMagLinear | TTextureDesc::kFilterMinLinear;
    desc.address = TTextureDesc::kAddressClampToEdge;
    return context->createFbo(&desc, name);
}

} // namespace

Dof::Dof(TRendererContext* context, uint32_t width, uint32_t height, uint32_t compositeFormat) : mContext(context)
{
    const auto table = [&](std::initializer_list<TDescriptorSetLayout> ranges) {
        return TPipelineParameter::table(context->registerDescriptorTable(ranges.begin(), ranges.end()));
    };
    // Two constant buffers from slot 3 on. The passes that use them bind mParamsBuffer first and
    // mRadiusBuffer second, ahead of their textures.
    const TDescriptorSetLayout buffers{TDescriptorSetLayout::CBV, 3, 2};
    const auto make = [&](const char* shader, const char* options, uint32_t format,
                          std::initializer_list<TPipelineParameter> parameters) -> TGfxPipeline* {
        TGfxPipelineDesc d;
        d.shaderName = shader;
        d.options = options;
        d.targetFormats[0] = format;
        // The order of the list sets the parameter indices. The copy pipeline has its texture at 0
        // and its constants at 1, while the others have a single table at 0.
        for (const TPipelineParameter& p : parameters)
            d.parameters.push(p);
        mPipelinesCreated++;
        return createRendererPipeline(context, d);
    };
    const TDescriptorSetLayout tex16{TDescriptorSetLayout::SRV_TEX2D, 16, 1};
    mCopy = make("unlit", "Texture=1;Fullscreen=1", TF_RGBA16_FLOAT, {table({tex16}), TPipelineParameter::pushCbv(3)});
    // This table takes five views: the two buffers, the colour at 16, then focus and depth at 18
    // and 19. Slot 17 is not declared, so render's view array simply runs on from colour to focus.
    const TPipelineParameter prepare = table({buffers, tex16, {TDescriptorSetLayout::SRV_TEX2D, 18, 2}});
    mPrepare[0] = make("dof", "Subpass=1", TF_RGBA16_FLOAT, {prepare});
    mPrepare[1] = make("dof", "Subpass=1;Sharp=1", TF_RGBA16_FLOAT, {prepare});
    mBlur = make("dof", "Subpass=0", TF_RGBA16_FLOAT, {table({buffers, tex16, {TDescriptorSetLayout::SRV_TEX2D, 20, 1}})});
    // The combine draws into the caller's target and so takes the caller's format, while the
    // intermediate passes have fixed formats.
    mCombine = make("dof", "Subpass=2", compositeFormat, {table({buffers, {TDescriptorSetLayout::SRV_TEX2D, 16, 2}})});
    mFocus = make("focus", "", TF_RG16_FLOAT, {table({{TDescriptorSetLayout::SRV_TEX2D, 16, 2}})});

    TBufferDesc desc;
    desc.bindFlags = TBufferDesc::kBindConstant;
    // Room for one vector of four floats, which is what render and drawBlur each write. Widening
    // either vector means raising this size.
    desc.size = 16;
    // The prepare pass binds mRadiusBuffer before drawBlur has first filled it, so the buffer
    // starts with defined contents.
    const uint8_t zeros[16] = {};
    mParamsBuffer = context->createBuffer(&desc, zeros, "Dof::DofPerObjectBuffer");
    mRadiusBuffer = context->createBuffer(&desc, zeros, "Dof::DofMaxRadiusBuffer");
    createTargets(width, height);
}

Dof::~Dof()
{
    destroyTargets();
    TGfxPipeline** pipelines[] = {&mCopy, &mPrepare[0], &mPrepare[1], &mCombine, &mBlur, &mFocus};
    for (TGfxPipeline** p : pipelines)
        deleteGfxPipelineDeferred(p);
    deleteBufferDeferred(mParamsBuffer);
    deleteBufferDeferred(mRadiusBuffer);
}

// Index 0 is full size and index 1 half size for the prepare and blur targets: 1920x1080 and
// 960x540, for example. The focus targets are 1x1 at both indices, because there the index
// separates the current measurement from the previous one.
void Dof::createTargets(uint32_t width, uint32_t height)
{
    for (int i = 0; i < 2; i++) {
        replaceFbo(mFocusFbo[i], makeDofTarget(mContext, 1, 1, TF_RG16_FLOAT, (TString("Dof::mFocusFbo[") + i + "]").c_str()));
        const uint32_t w = i ? width / 2 : width, h = i ? height / 2 : height;
        replaceFbo(mPrepareFbo[i], makeDofTarget(mContext, w, h, TF_RGBA16_FLOAT, (TString("Dof::mPrepareFbo[") + i + "]").c_str()));
        replaceFbo(mBlurFbo[i], makeDofTarget(mContext, w, h, TF_RGBA16_FLOAT, (TString("Dof::mBlurFbo[") + i + "]").c_str()));
    }
}

void Dof::destroyTargets()
{
    for (int i = 0; i < 2; i++) {
        replaceFbo(mFocusFbo[i], nullptr);
        replaceFbo(mPrepareFbo[i], nullptr);
        replaceFbo(mBlurFbo[i], nullptr);
    }
}

// This also wipes both focus measurements, so the next measureFocus starts from zeros instead of
// the earlier focus.
void Dof::clearTargets()
{
    for (int i = 0; i < 2; i++) {
        TFbo* targets[] = {mFocusFbo[i], mPrepareFbo[i], mBlurFbo[i]};
        for (TFbo* fbo : targets)
            if (fbo)
                mContext->clearTexture(fbo->colour[0], &kOpaqueBlack);
    }
}

// Flips between the two 1x1 targets, drawing the new measurement from the linear depth and the
// previous measurement. render reads the target that mFocusIndex names, so call this first when a
// frame needs a fresh focus; otherwise render uses the last one measured.
void Dof::measureFocus(TTexture* linearDepth)
{
    mFocusIndex = 1 - mFocusIndex;
    mContext->setFbo(mFocusFbo[mFocusIndex], -1, nullptr);
    if (mFocus && mContext->setGfxPipeline(mFocus)) {
        TResourceView views[2];
        // After the flip, 1 - mFocusIndex names the older measurement, which keeps the pass from
        // reading its own target.
        makeTextureSrv(views[0], fboColour(mFocusFbo[1 - mFocusIndex]), false);
        makeTextureSrv(views[1], linearDepth, false);
        const TResourceViewList list{views, views + 2};
        mContext->setGfxResources(0, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(fboColour(mFocusFbo[mFocusIndex]), 8, ~0ull);
}

// Gathers one prepared image into a blur target, at whichever size the two share. Needs
// mParamsBuffer already filled, which render does at its start.
void Dof::drawBlur(TFbo* target, TFbo* source, TTexture* blueNoise, float maxRadius, float noiseFrame)
{
    const TTexture* s = fboColour(source);
    const float w = s ? float(std::max(s->desc.width, 1u)) : 1.0f, h = s ? float(std::max(s->desc.height, 1u)) : 1.0f;
    // The last two values are the size of one source pixel, such as 1/960 and 1/540 for the
    // half-size image. A missing source counts as 1x1, which avoids a division by zero.
    const TVec4 radius(maxRadius, noiseFrame, 1.0f / w, 1.0f / h);
    // Both blur passes share this buffer, so it is rewritten before each draw with that pass's own
    // radius and pixel size.
    mContext->updateBuffer(mRadiusBuffer, &radius, sizeof radius, 0, false);
    mContext->setFbo(target, -1, nullptr);
    if (mBlur && mContext->setGfxPipeline(mBlur)) {
        TResourceView views[4];
        makeConstantBufferView(views[0], mParamsBuffer);
        makeConstantBufferView(views[1], mRadiusBuffer);
        makeTextureSrv(views[2], fboColour(source), false);
        makeTextureSrv(views[3], blueNoise, false);
        const TResourceViewList list{views, views + 4};
        mContext->setGfxResources(0, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(fboColour(target), 8, ~0ull);
}

// Takes the sharp image from `target` and writes the finished one back into it. The passes run in
// a fixed order, each reading what earlier ones wrote: prepare, halve, blur at both sizes,
// combine.
void Dof::render(TFbo* target, TTexture* linearDepth, TTexture* blueNoise, float farDistance, float noiseFrame,
                 bool screenshot)
{
    if (!target)
        return;
    // The focus settings are read on every call, so a change to them takes effect at the next
    // render.
    const TVec4 params(focusMin, focusMax, scale, farDistance);
    mContext->updateBuffer(mParamsBuffer, &params, sizeof params, 0, false);

    // Prepare: colour and signed blur amount at full size.
    mContext->setFbo(mPrepareFbo[0], -1, nullptr);
    if (TGfxPipeline* prepare = mPrepare[sharpCentre ? 1 : 0]; prepare && mContext->setGfxPipeline(prepare)) {
        TResourceView views[5];
        makeConstantBufferView(views[0], mParamsBuffer);
        makeConstantBufferView(views[1], mRadiusBuffer);
        // The image is read from the target here, before the combine draws over it. From here on
        // the passes work from the prepared copy.
        makeTextureSrv(views[2], target->colour[0], false);
        makeTextureSrv(views[3], fboColour(mFocusFbo[mFocusIndex]), false);
        makeTextureSrv(views[4], linearDepth, false);
        const TResourceViewList list{views, views + 5};
        mContext->setGfxResources(0, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(fboColour(mPrepareFbo[0]), 8, ~0ull);

    // The bilinear halving.
    mContext->setFbo(mPrepareFbo[1], -1, nullptr);
    // The prepared image has linear filtering, so drawing it over a target half as wide and high
    // mixes neighbouring pixels instead of skipping some. Blur amounts are averaged together with
    // the colour.
    if (mCopy && mContext->setGfxPipeline(mCopy)) {
        TResourceView view;
        makeTextureSrv(view, fboColour(mPrepareFbo[0]), false);
        const TResourceViewList list{&view, &view + 1};
        mContext->setGfxResources(0, &list);
        // When no constants can be had, only the draw is skipped; the transition and the later
        // passes still run.
        if (auto* constants = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(1, sizeof(UnlitBuffer)))) {
            constants->mubMvp = TMat4();
            constants->mubColor = TVec4(1.0f, 1.0f, 1.0f, 1.0f);
            mContext->draw(6, 1, 0);
        }
    }
    mContext->transitionTexture(fboColour(mPrepareFbo[1]), 8, ~0ull);

    drawBlur(mBlurFbo[0], mPrepareFbo[0], blueNoise, 2.0f, noiseFrame);
    // The half-size image gets the larger radius limit, 6 normally and 16 for a screenshot,
    // against 2 at full size. Wide blur is thus gathered over a quarter of the pixels.
    drawBlur(mBlurFbo[1], mPrepareFbo[1], blueNoise, screenshot ? 16.0f : 6.0f, noiseFrame);

    mContext->setFbo(target, -1, nullptr);
    if (mCombine && mContext->setGfxPipeline(mCombine)) {
        TResourceView views[4];
        makeConstantBufferView(views[0], mParamsBuffer);
        makeConstantBufferView(views[1], mRadiusBuffer);
        // Full-size blur comes first and half-size second, matching slots 16 and 17 of the combine
        // table. The target itself is not among the inputs, since it is being drawn to.
        makeTextureSrv(views[2], fboColour(mBlurFbo[0]), false);
        makeTextureSrv(views[3], fboColour(mBlurFbo[1]), false);
        const TResourceViewList list{views, views + 4};
        mContext->setGfxResources(0, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(target->colour[0], 8, ~0ull);
}
