/*
 * Builds the constant table of sampler presets by passing each row's filter bits and address mode
 * through one helper. The helper fills in what the rows share, so a row states only what sets it
 * apart.
 */
#include "tlib/base/tsampler.h"

namespace {
constexpr uint8_t kMag = TSamplerDesc::kFilterMagLinear;
constexpr uint8_t kMin = TSamplerDesc::kFilterMinLinear;
constexpr uint8_t kMip = TSamplerDesc::kFilterMipLinear;

// A filter of 0 means nearest for magnification, minification and mip choice alike. The name is
// not set here, so it keeps its default.
TSamplerDesc preset(uint8_t filter, uint8_t addressMode)
{
    TSamplerDesc desc;
    desc.borderColor = TColor(0.0f, 0.0f, 0.0f, 0.0f);
    desc.filter = filter;
    desc.addressMode = addressMode;
    return desc;
}
}  // namespace

// Shaders pick samplers by index, so the order of this table is part of the shader contract.
const TSamplerDesc samplerPresets[kSamplerPresetCount] = {
    preset(kMag | kMin, TSamplerDesc::kAddressMirroredRepeat),
    preset(0, TSamplerDesc::kAddressRepeat),
    preset(kMag | kMin, TSamplerDesc::kAddressRepeat),
    preset(kMip, TSamplerDesc::kAddressRepeat),
    preset(kMag | kMin | kMip, TSamplerDesc::kAddressRepeat),
    preset(kMag | kMin | kMip, TSamplerDesc::kAddressClampToEdge),
    preset(kMag | kMin, TSamplerDesc::kAddressClampToEdge),
    preset(0, TSamplerDesc::kAddressClampToEdge),
    preset(kMag | kMin, TSamplerDesc::kAddressClampToBorder),
    preset(kMag | kMin | kMip, TSamplerDesc::kAddressClampToBorder),
    preset(0, TSamplerDesc::kAddressClampToBorder),
};
