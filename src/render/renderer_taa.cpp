// The frame's temporal anti-aliasing as others read it: the jitter of the last frame and its
// resolved image.
#include "render/renderer.h"
#include "render/temporalaa.h"

TVec2 Renderer::jitterOffset() const
{
    return mTaa ? mTaa->getJitterOffset() : TVec2();
}

TTexture* Renderer::temporalOutput() const
{
    return mTaa ? mTaa->getOutput() : nullptr;
}
