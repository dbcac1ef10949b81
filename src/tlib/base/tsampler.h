// Sampler descriptions and the fixed table of presets from which the OpenGL back end builds
// its sampler objects, one per row in table order, so that sampler i of the back end is
// preset i. The table is constant after start-up; any thread may read it.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

struct TSamplerDesc {
    // Bits of `filter`.
    static constexpr uint8_t kFilterMagLinear = 0x1;   // else nearest
    static constexpr uint8_t kFilterMinLinear = 0x2;   // else nearest
    static constexpr uint8_t kFilterMipLinear = 0x4;   // blend mip levels, else nearest level
    // Values of `addressMode`; one mode applies to every texture axis.
    static constexpr uint8_t kAddressClampToEdge = 0;
    static constexpr uint8_t kAddressRepeat = 1;
    static constexpr uint8_t kAddressMirroredRepeat = 2;
    static constexpr uint8_t kAddressClampToBorder = 3;

    TColor borderColor;   // outside the texture in clamp-to-border mode
    TString name;         // debug label of the back end's sampler object
    uint8_t filter = 0;
    uint8_t addressMode = 0;
};

inline constexpr int kSamplerPresetCount = 11;

// Every row has a transparent black border and an empty name.
extern const TSamplerDesc samplerPresets[kSamplerPresetCount];
