// The frame's bloom step: the anti-aliased image's bright parts through Bloom, read by the post
// pass and the "bloom" debug view.
#include "render/bloom.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"

void Renderer::renderBloom(TTexture* image)
{
    if (!mBloom)
        return;
    mBloom->render(image, colour0(mExposureFbo[mHistory[0]]), mGBufferFbo ? mGBufferFbo->colour[3] : nullptr,
                   colour0(mDisocclusionMaskFbo[mHistory[0]]), 1.0f, 0.02f);
}

TTexture* Renderer::bloomOutput() const
{
    return mBloom ? colour0(mBloom->getOutput()) : nullptr;
}

TFbo* Renderer::bloomTarget() const
{
    return mBloom ? mBloom->getOutput() : nullptr;
}
