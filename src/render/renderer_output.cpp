// The output pass: the finished image, or an intermediate target chosen by the debug-view name,
// copied into the target the frame was asked to draw into; and the game's compose step onto
// the back buffer ("outcompose").
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/trenderer_context.h"

void Renderer::drawFullScreenCopy(TGfxPipeline* pipeline, TTexture* source, float scale, float alpha)
{
    if (!pipeline || !mContext->setGfxPipeline(pipeline))
        return;
    TResourceView view;
    makeTextureSrv(view, source, false);
    const TResourceViewList list{&view, &view + 1};
    mContext->setGfxResources(0, &list);
    auto* constants = static_cast<UnlitBuffer*>(mContext->allocGfxConstants(1, sizeof(UnlitBuffer)));
    if (!constants)
        return;
    constants->mubMvp = TMat4();
    constants->mubColor = TVec4(scale, scale, scale, alpha);
    mContext->draw(6, 1, 0);
}

void Renderer::renderDebugView(TFbo* target)
{
    mContext->setFbo(target, -1, nullptr);
    mContext->clear(true, false, false, &kOpaqueBlack);

    const int current = mHistory[0];
    struct View {
        const char* name;
        TTexture* source;
        float scale;  // 0: a plain copy
    };
    const View views[] = {
        {"depth", colour0(mLinear16BitDepthFbo[current]), 0.0f},
        {"color", mGBufferFbo ? mGBufferFbo->colour[0] : nullptr, 0.0f},
        {"normal", mGBufferFbo ? mGBufferFbo->colour[1] : nullptr, 0.0f},
        {"smoothnormal", colour0(mSmoothNormalFbo), 0.0f},
        {"rawlight", colour0(mDiffuseLightRawFbo), 12.0f},
        {"diffuselight", colour0(mDiffuseLightFbo[current]), 12.0f},
        {"diffuse", colour0(mDiffuseFbo), 32.0f},
        {"reflection", colour0(mReflectionFbo[current]), 12.0f},
        {"fog", colour0(mFogFbo[current]), 32.0f},
        {"composite", colour0(mCompositeFbo), 32.0f},
        {"bloom", bloomOutput(), 12.0f},
        // The lit colour as it is, for looking at the light without the image chain.
        {"lit", colour0(mDiffuseFbo), 0.0f},
        // The mask the last frame's outlines were drawn from.
        {"outline", colour0(mOutlineFbo), 0.0f},
    };
    // Any other name shows the finished image.
    TTexture* source = colour0(mPostFbo);
    float scale = 0.0f;
    for (const View& v : views) {
        if (debugView == v.name) {
            source = v.source;
            scale = v.scale;
            break;
        }
    }
    // The scaled views show a target's values as they are; the others go through the lens.
    if (scale > 0.0f)
        drawFullScreenCopy(mScaledCopy, source, scale);
    else if (!drawBarrel(source))
        drawFullScreenCopy(mFinalCopy, source, 1.0f);
    bindSceneTextures();
}

bool Renderer::compose(TBuffer* constants, TFbo* main, TFbo* overlay)
{
    TGfxPipeline* pipeline = mOutcompose[overlay ? 1 : 0];
    if (!constants || !main || !pipeline || !mContext->setGfxPipeline(pipeline)) {
        // A black screen rather than whatever the back buffer held; said once, not every frame.
        mContext->clear(true, false, false, &kOpaqueBlack);
        if (!mComposeFailureLogged)
            TLog::printf(LOG_ERROR, "Renderer: cannot compose the frame (%s)",
                         !pipeline ? "no \"outcompose\" pipeline" : !constants ? "no constants" : "no main target");
        mComposeFailureLogged = true;
        return false;
    }
    TResourceView views[3];
    makeConstantBufferView(views[0], constants);
    makeTextureSrv(views[1], main->colour[0], false);
    int32_t count = 2;
    if (overlay)
        makeTextureSrv(views[count++], overlay->colour[0], false);
    const TResourceViewList list{views, views + count};
    mContext->setGfxResources(0, &list);
    mContext->draw(6, 1, 0);
    return true;
}

void Renderer::blendFullScreen(TTexture* source, float alpha)
{
    if (source)
        drawFullScreenCopy(mScaledCopyBlend, source, 1.0f, alpha);
}

void Renderer::copyFullScreen(TTexture* source)
{
    if (source)
        drawFullScreenCopy(mFinalCopy, source, 1.0f);
}
