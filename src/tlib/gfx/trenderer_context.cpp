#include "tlib/gfx/trenderer_context.h"

#include "tlib/base/tjson.h"
#include "tlib/base/tmath.h"

const char* TRendererCaps::vendorName(int32_t vendor)
{
    static const char* const kNames[] = {"Amd", "Intel", "Microsoft", "Nvidia"};
    return vendor >= 0 && vendor < 4 ? kNames[vendor] : nullptr;
}

int32_t TRendererCaps::vendorFromText(const TString& text)
{
    const TString lower = text.toLower();
    if (lower.contains("nvidia"))
        return kVendorNvidia;
    if (lower.contains("intel"))
        return kVendorIntel;
    if (lower.contains("microsoft"))
        return kVendorMicrosoft;
    if (lower.contains("amd") || lower.contains("ati technologies") || lower.contains("advanced micro devices"))
        return kVendorAmd;
    return kVendorUnknown;
}

void TRendererCaps::toJson(TJson::Element& root) const
{
    TJson::Element& gpu = root["GPU"];
    const char* name = vendorName(vendor);
    gpu["Vendor"] = TJson::Element(name ? TString(name) : vendorText);
    if (!rendererText.isEmpty())
        gpu["Renderer"] = TJson::Element(rendererText);
    gpu["Max3DTextureSize"] = TJson::Element(int(max3DTextureSize));
}

TGPUResourceDeleter::~TGPUResourceDeleter()
{
    // The context's destructor runs releaseAll while its backend still exists; whatever is left
    // here belonged to a context that never released, and freeing through it is no longer safe.
}

void TGPUResourceDeleter::queueTexture(TTexture* texture, uint64_t frame)
{
    if (texture)
        mTextures.push({texture, frame});
}

void TGPUResourceDeleter::releaseFinished(uint64_t completedFrame)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < mTextures.count(); i++) {
        if (mTextures[i].frame <= completedFrame)
            mContext.destroyTexture(mTextures[i].texture);
        else
            mTextures[kept++] = mTextures[i];
    }
    mTextures.resize(kept);
}

void TGPUResourceDeleter::releaseAll()
{
    for (const Pending& p : mTextures)
        mContext.destroyTexture(p.texture);
    mTextures.clear();
}

TRendererContext::TRendererContext() : mDeleter(*this) {}

TRendererContext::~TRendererContext() = default;

void deleteTextureDeferred(TTexture* texture)
{
    if (!texture || !texture->owner)
        return;
    TRendererContext* context = texture->owner;
    context->getDeleter().queueTexture(texture, context->getFrameIndex());
}

void TRendererContext::endRender()
{
    if (mFrameIndex >= mFramesInFlight)
        mDeleter.releaseFinished(mFrameIndex - mFramesInFlight);
    mFrameIndex++;
}

void TRendererContext::resizeOutput(int width, int height, bool fullscreen, int displayIndex)
{
    (void)fullscreen;
    (void)displayIndex;
    mOutputWidth = width;
    mOutputHeight = height;
}

TFbo* TRendererContext::createFbo(const TFboDesc& desc, const char* debugName)
{
    TTextureDesc td;
    td.width = desc.width;
    td.height = desc.height;
    td.format = desc.colorFormat;
    td.usage = TTextureDesc::kUsageRenderTarget;
    TTexture* color = createTexture(td, nullptr, debugName);
    if (!color)
        return nullptr;
    TFbo* fbo = new TFbo;
    fbo->desc = desc;
    fbo->color = color;
    fbo->owner = this;
    return fbo;
}

void deleteFboDeferred(TFbo* fbo)
{
    if (!fbo)
        return;
    // The record itself holds no GPU object; only the attachment waits for the GPU.
    deleteTextureDeferred(fbo->color);
    delete fbo;
}

static uint32_t channelToByte(float v)
{
    // NaN fails both tests and ends as 0.
    float scaled = v * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return uint32_t(scaled);
}

uint32_t colorToRgba8(const TColor& color)
{
    return channelToByte(color.r) | (channelToByte(color.g) << 8) | (channelToByte(color.b) << 16) |
           (channelToByte(color.a) << 24);
}
