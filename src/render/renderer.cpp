#include "render/renderer.h"

#include "app/game_options.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/trenderer_context.h"

Renderer::Renderer(TRendererContext* context) : mContext(context) {}

Renderer::~Renderer() = default;

void Renderer::applyOptions(const GameOptions& options)
{
    mQuality = options.quality;
    if (options.renderScale != mRenderScale) {
        mRenderScale = options.renderScale;
        updateInternalSize();
    }
}

void Renderer::setOutputSize(int width, int height)
{
    mOutputWidth = width;
    mOutputHeight = height;
    updateInternalSize();
}

void Renderer::updateInternalSize()
{
    const int scale = mRenderScale > 0 ? mRenderScale : 100;
    mInternalWidth = mOutputWidth * scale / 100;
    mInternalHeight = mOutputHeight * scale / 100;
}

void Renderer::render(TFbo* composeTarget, Scene* scene, const TCamera& camera)
{
    (void)scene;
    (void)camera;
    static const TColor kSky(0.0f, 0.0f, 0.0f, 1.0f);
    mContext->setFbo(composeTarget, -1, nullptr);
    mContext->clear(true, true, true, &kSky);
    mRenders++;
}

void Renderer::compose(TFbo* main, TFbo* overlay)
{
    (void)main;
    (void)overlay;
    static const TColor kBlack(0.0f, 0.0f, 0.0f, 1.0f);
    mContext->setFbo(nullptr, -1, nullptr);
    mContext->clear(true, false, false, &kBlack);
}

void Renderer::setDof(float minDistance, float maxDistance, float amount)
{
    mDof[0] = minDistance;
    mDof[1] = maxDistance;
    mDof[2] = amount;
}

void Renderer::destroy() {}
