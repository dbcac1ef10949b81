// Motion blur along the motion vectors, and the post pass: bloom added, exposure applied, the
// level's saturation and colour balance, the exponential tone curve and the display gamma.
#include <algorithm>

#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/postbuffer.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/trenderer_context.h"

TTexture* Renderer::renderMotionBlur(TTexture* image)
{
    if (!mMotionBlur || !mCompositeRawFbo)
        return image;
    bindSceneTextures();
    mContext->setFbo(mCompositeRawFbo, -1, nullptr);
    if (!mContext->setGfxPipeline(mMotionBlur))
        return image;
    bindSceneTextures();
    bindTextureTable(mContext, {image});
    mContext->draw(6, 1, 0);
    mContext->transitionTexture(colour0(mCompositeRawFbo), 8, ~0ull);
    return colour0(mCompositeRawFbo);
}

void Renderer::renderPost(TTexture* image)
{
    if (!mPost || !mPostFbo)
        return;
    const RenderPostProcessing& p = mEnvironment.post;
    float exposure = p.brightness, bloom = p.bloom;
    if (mView.screenshot && mRegistry) {
        exposure *= mRegistry->getFloat("game.screenshot.exposure");
        bloom *= mRegistry->getFloat("game.screenshot.bloom");
    }
    PostUpdatableBuffer b{};
    b.mubColorBalance = TVec4(p.colourBalance.r * exposure, p.colourBalance.g * exposure, p.colourBalance.b * exposure,
                              p.colourBalance.a);
    // A gamma of 0 or below would divide by zero in the curve; the option's floor is far above.
    const float gamma = std::max(0.01f, float(mSettings.gamma) / 100.0f * p.gamma);
    b.mubPostParams = TVec4(gamma, p.saturation, bloom, 0.0f);
    mContext->updateBuffer(mPostBuffer, &b, sizeof b, 0, false);

    mContext->setFbo(mPostFbo, -1, nullptr);
    if (!mContext->setGfxPipeline(mPost))
        return;
    TResourceView views[4];
    makeConstantBufferView(views[0], mPostBuffer);
    makeTextureSrv(views[1], image, false);
    makeTextureSrv(views[2], bloomOutput(), false);
    makeTextureSrv(views[3], colour0(mExposureFbo[mHistory[0]]), false);
    const TResourceViewList list{views, views + 4};
    mContext->setGfxResources(0, &list);
    mContext->draw(6, 1, 0);
    mContext->transitionTexture(colour0(mPostFbo), 8, ~0ull);
}
