/*
 * Holds the constant table that describes each texture format and answers lookups in both
 * directions. Going from a format index to its row is direct indexing, while going from a DXGI
 * code to an index is a search through the same rows. Both fall back to the invalid format instead
 * of failing, so callers test for that result.
 */
#include "tlib/gfx/ttextureformat.h"

namespace {

#define PLAIN(name, dxgi, bits, channels) { name, dxgi, bits, channels, TC_NONE, 1, 1 }
// The bits are an average per pixel, so a 4x4 block takes bits * 16 / 8 bytes: 8 for BC1 with 4
// bits, 16 for BC7 with 8.
#define BLOCK(name, dxgi, bits, channels, bc) { name, dxgi, bits, channels, bc, 4, 4 }

// The position of a row is its TTextureFormat value, so rows must follow the order of the enum. A
// row left out at the end would still compile and be filled with zeros, including a null name.
const TTextureFormatInfo kFormats[TF_COUNT] = {
    PLAIN("INVALID", 0, 0, 0),
    PLAIN("RGBA32_FLOAT", 2, 128, 4),
    PLAIN("RGBA32_UINT", 3, 128, 4),
    PLAIN("RGBA32_SINT", 4, 128, 4),
    PLAIN("RGB32_FLOAT", 6, 96, 3),
    PLAIN("RGB32_UINT", 7, 96, 3),
    PLAIN("RGB32_SINT", 8, 96, 3),
    PLAIN("RGBA16_FLOAT", 10, 64, 4),
    PLAIN("RGBA16_UNORM", 11, 64, 4),
    PLAIN("RGBA16_UINT", 12, 64, 4),
    PLAIN("RGBA16_SNORM", 13, 64, 4),
    PLAIN("RGBA16_SINT", 14, 64, 4),
    PLAIN("RG32_FLOAT", 16, 64, 2),
    PLAIN("RG32_UINT", 17, 64, 2),
    PLAIN("RG32_SINT", 18, 64, 2),
    PLAIN("D32_FLOAT_S8X24_UINT", 20, 64, 0),
    PLAIN("RGB10A2_UNORM", 24, 32, 4),
    PLAIN("RGB10A2_UINT", 25, 32, 4),
    PLAIN("RG11B10_FLOAT", 26, 32, 4),
    PLAIN("RGBA8_UNORM", 28, 32, 4),
    PLAIN("RGBA8_UNORM_SRGB", 29, 32, 4),
    PLAIN("RGBA8_UINT", 30, 32, 4),
    PLAIN("RGBA8_SNORM", 31, 32, 4),
    PLAIN("RGBA8_SINT", 32, 32, 4),
    PLAIN("RG16_FLOAT", 34, 32, 2),
    PLAIN("RG16_UNORM", 35, 32, 2),
    PLAIN("RG16_UINT", 36, 32, 2),
    PLAIN("RG16_SNORM", 37, 32, 2),
    PLAIN("RG16_SINT", 38, 32, 2),
    PLAIN("D32_FLOAT", 40, 32, 1),
    PLAIN("R32_FLOAT", 41, 32, 1),
    PLAIN("R32_UINT", 42, 32, 1),
    PLAIN("R32_SINT", 43, 32, 1),
    PLAIN("D24_UNORM_S8_UINT", 45, 32, 2),
    PLAIN("RG8_UNORM", 49, 16, 2),
    PLAIN("RG8_UINT", 50, 16, 2),
    PLAIN("RG8_SNORM", 51, 16, 2),
    PLAIN("RG8_SINT", 52, 16, 2),
    PLAIN("R16_FLOAT", 54, 16, 1),
    PLAIN("D16_UNORM", 55, 16, 1),
    PLAIN("R16_UNORM", 56, 16, 1),
    PLAIN("R16_UINT", 57, 16, 1),
    PLAIN("R16_SNORM", 58, 16, 1),
    PLAIN("R16_SINT", 59, 16, 1),
    PLAIN("R8_UNORM", 61, 8, 1),
    PLAIN("R8_UINT", 62, 8, 1),
    PLAIN("R8_SNORM", 63, 8, 1),
    PLAIN("R8_SINT", 64, 8, 1),
    PLAIN("A8_UNORM", 65, 8, 1),
    PLAIN("R1_UNORM", 66, 8, 1),
    PLAIN("RGB9E5_SHAREDEXP", 67, 32, 3),
    BLOCK("BC1_UNORM", 71, 4, 4, TC_BC1),
    BLOCK("BC1_UNORM_SRGB", 72, 4, 4, TC_BC1),
    BLOCK("BC2_UNORM", 74, 8, 4, TC_BC2),
    BLOCK("BC2_UNORM_SRGB", 75, 8, 4, TC_BC2),
    BLOCK("BC3_UNORM", 77, 8, 4, TC_BC3),
    BLOCK("BC3_UNORM_SRGB", 78, 8, 4, TC_BC3),
    BLOCK("BC4_UNORM", 80, 4, 1, TC_BC4),
    BLOCK("BC4_SNORM", 81, 4, 1, TC_BC4),
    BLOCK("BC5_UNORM", 83, 8, 2, TC_BC5),
    BLOCK("BC5_SNORM", 84, 8, 2, TC_BC5),
    PLAIN("B5G6R5_UNORM", 85, 16, 3),
    PLAIN("B5G5R5A1_UNORM", 86, 16, 4),
    PLAIN("BGRA8_UNORM", 87, 32, 4),
    PLAIN("BGRX8_UNORM", 88, 32, 3),
    PLAIN("RGB10_XR_BIAS_A2_UNORM", 89, 32, 4),
    PLAIN("BGRA8_UNORM_SRGB", 91, 32, 4),
    PLAIN("BGRX8_UNORM_SRGB", 93, 32, 3),
    BLOCK("BC6H_UF16", 95, 8, 3, TC_BC6),
    BLOCK("BC6H_SF16", 96, 8, 3, TC_BC6),
    BLOCK("BC7_UNORM", 98, 8, 4, TC_BC7),
    BLOCK("BC7_UNORM_SRGB", 99, 8, 4, TC_BC7),
};

#undef PLAIN
#undef BLOCK

} // namespace

const TTextureFormatInfo& textureFormatInfo(int32_t format)
{
    // Format numbers are plain integers, so both ends are checked: -1 and 72 both give the INVALID
    // row, whose bits are 0 and whose block is 1x1. The reference is to static data and stays
    // valid.
    if (format < 0 || format >= TF_COUNT)
        return kFormats[TF_INVALID];
    return kFormats[format];
}

// Code 28 is found at index 19, TF_RGBA8_UNORM. Code 0 matches the INVALID row itself, and a code
// without a row, such as 1, ends in the same result, so the two cannot be told apart.
int32_t textureFormatFromDxgi(uint32_t dxgi)
{
    for (int32_t i = 0; i < TF_COUNT; i++)
        if (kFormats[i].dxgi == dxgi)
            return i;
    return TF_INVALID;
}
