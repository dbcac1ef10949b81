#include "recording_renderer.h"

#include <cstring>

#include "tlib/gfx/ttextureformat.h"

namespace {
struct RecordedTexture : TTexture {
    std::string name;
};
} // namespace

RecordingRenderer::~RecordingRenderer()
{
    mDeleter.releaseAll();
}

TTexture* RecordingRenderer::createTexture(const TTextureDesc& desc, const void* initialData, const char* debugName)
{
    if (failCreates)
        return nullptr;
    RecordedTexture* t = new RecordedTexture();
    t->desc = desc;
    t->owner = this;
    t->name = debugName ? debugName : "";
    Created c{t, desc, t->name, {}};
    if (initialData) {
        // Bytes per texel from the format table (uncompressed formats; block formats round up).
        const uint16_t bits = textureFormatInfo(int32_t(desc.format)).bits;
        size_t texel = bits >= 8 ? bits / 8 : 1;
        size_t bytes = size_t(desc.width) * desc.height * (desc.depth ? desc.depth : 1) * texel;
        c.data.resize(bytes);
        memcpy(c.data.data(), initialData, bytes);
    }
    created.push_back(std::move(c));
    liveTextures++;
    return t;
}

void RecordingRenderer::finishFrame()
{
    mDeleter.releaseFinished(mFrameIndex);
    mFrameIndex++;
}

void RecordingRenderer::destroyTexture(TTexture* texture)
{
    RecordedTexture* t = static_cast<RecordedTexture*>(texture);
    destroyed.push_back(t->name);
    liveTextures--;
    delete t;
}
