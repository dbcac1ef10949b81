// Automatic exposure: the composite's brightness reduced through a mip chain, and a one-texel
// exposure that eases towards the level's target from last frame's value. It never leaves the
// GPU: the post pass and bloom read the texel.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/exposurebuffer.h"
#include "tlib/gfx/trenderer_context.h"

void Renderer::updateExposure()
{
    TFbo* current = mExposureFbo[mHistory[0]];
    TFbo* last = mExposureFbo[mHistory[1]];
    if (!mBrightness || !mExposure || !mBrightnessFbo || !current || !last)
        return;
    mContext->setFbo(mBrightnessFbo, -1, nullptr);
    if (mContext->setGfxPipeline(mBrightness)) {
        TResourceView view;
        makeTextureSrv(view, colour0(mCompositeFbo), false);
        const TResourceViewList list{&view, &view + 1};
        mContext->setGfxResources(0, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->generateMips(colour0(mBrightnessFbo));
    mContext->transitionTexture(colour0(mBrightnessFbo), 8, ~0ull);

    ExposurePerObjectBuffer b{};
    // A used screen pulls the exposure to a fixed value with the square of its blend.
    const float screen = mView.screenViewAmount;
    b.mubExposureParams = TVec4(mEnvironment.exposure.x, mEnvironment.exposure.y, 1.5f, screen * screen);
    b.mubSceneBrightness = TVec4(mEnvironment.brightness, 0.0f, 0.0f, 0.0f);
    mContext->updateBuffer(mExposureBuffer, &b, sizeof b, 0, false);

    mContext->setFbo(current, -1, nullptr);
    if (mContext->setGfxPipeline(mExposure)) {
        TResourceView views[3];
        makeConstantBufferView(views[0], mExposureBuffer);
        makeTextureSrv(views[1], colour0(mBrightnessFbo), false);
        makeTextureSrv(views[2], colour0(last), false);
        const TResourceViewList list{views, views + 3};
        mContext->setGfxResources(0, &list);
        mContext->draw(6, 1, 0);
    }
    mContext->transitionTexture(colour0(current), 8, ~0ull);
}
