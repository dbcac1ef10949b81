// The composite pass: the lit colour with its reflection, the sky from the level's cube map,
// distance fog and the lit fog, into the composite target the rest of the image chain reads.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/gfx/trenderer_context.h"

void Renderer::renderComposite()
{
    if (!mComposite || !mCompositeFbo)
        return;
    const int current = mHistory[0];
    bindSceneTextures();
    mContext->setFbo(mCompositeFbo, -1, nullptr);
    TTexture* sampled[] = {colour0(mDiffuseFbo), mGBufferFbo ? mGBufferFbo->colour[0] : nullptr,
                           mGBufferFbo ? mGBufferFbo->colour[2] : nullptr};
    for (TTexture* t : sampled)
        mContext->transitionTexture(t, 8, ~0ull);
    if (!mContext->setGfxPipeline(mComposite))
        return;
    bindSceneTextures();
    TResourceView views[3];
    makeTextureSrv(views[0], colour0(mReflectionFbo[current]), false);
    makeTextureSrv(views[1], colour0(mFogFbo[current]), false);
    makeTextureSrv(views[2], mEnvironment.skyTexture, false);
    const TResourceViewList list{views, views + 3};
    mContext->setGfxResources(1, &list);
    mContext->draw(6, 1, 0);
    mContext->transitionTexture(colour0(mCompositeFbo), 8, ~0ull);
}
