// Bloom: the bright parts of the image, blurred over a chain of half-size levels.
#include "render/renderer.h"

TTexture* Renderer::bloomOutput() const
{
    return nullptr;
}
