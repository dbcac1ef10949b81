// The texture format table: 72 pixel formats by index, shared by every image reader and the
// render backends, which use the same indices (TImage::format, TTextureDesc::format). Constant
// data; any thread may read it.
#pragma once

#include <cstdint>

enum TTextureFormat : int32_t {
    TF_INVALID = 0,
    TF_RGBA32_FLOAT,
    TF_RGBA32_UINT,
    TF_RGBA32_SINT,
    TF_RGB32_FLOAT,
    TF_RGB32_UINT,
    TF_RGB32_SINT,
    TF_RGBA16_FLOAT,
    TF_RGBA16_UNORM,
    TF_RGBA16_UINT,
    TF_RGBA16_SNORM,
    TF_RGBA16_SINT,
    TF_RG32_FLOAT,
    TF_RG32_UINT,
    TF_RG32_SINT,
    TF_D32_FLOAT_S8X24_UINT,
    TF_RGB10A2_UNORM,
    TF_RGB10A2_UINT,
    TF_RG11B10_FLOAT,
    TF_RGBA8_UNORM,
    TF_RGBA8_UNORM_SRGB,
    TF_RGBA8_UINT,
    TF_RGBA8_SNORM,
    TF_RGBA8_SINT,
    TF_RG16_FLOAT,
    TF_RG16_UNORM,
    TF_RG16_UINT,
    TF_RG16_SNORM,
    TF_RG16_SINT,
    TF_D32_FLOAT,
    TF_R32_FLOAT,
    TF_R32_UINT,
    TF_R32_SINT,
    TF_D24_UNORM_S8_UINT,
    TF_RG8_UNORM,
    TF_RG8_UINT,
    TF_RG8_SNORM,
    TF_RG8_SINT,
    TF_R16_FLOAT,
    TF_D16_UNORM,
    TF_R16_UNORM,
    TF_R16_UINT,
    TF_R16_SNORM,
    TF_R16_SINT,
    TF_R8_UNORM,
    TF_R8_UINT,
    TF_R8_SNORM,
    TF_R8_SINT,
    TF_A8_UNORM,
    TF_R1_UNORM,
    TF_RGB9E5_SHAREDEXP,
    TF_BC1_UNORM,
    TF_BC1_UNORM_SRGB,
    TF_BC2_UNORM,
    TF_BC2_UNORM_SRGB,
    TF_BC3_UNORM,
    TF_BC3_UNORM_SRGB,
    TF_BC4_UNORM,
    TF_BC4_SNORM,
    TF_BC5_UNORM,
    TF_BC5_SNORM,
    TF_B5G6R5_UNORM,
    TF_B5G5R5A1_UNORM,
    TF_BGRA8_UNORM,
    TF_BGRX8_UNORM,
    TF_RGB10_XR_BIAS_A2_UNORM,
    TF_BGRA8_UNORM_SRGB,
    TF_BGRX8_UNORM_SRGB,
    TF_BC6H_UF16,
    TF_BC6H_SF16,
    TF_BC7_UNORM,
    TF_BC7_UNORM_SRGB,
    TF_COUNT
};
static_assert(TF_COUNT == 72);

// Block compression of a format; TC_NONE for formats stored pixel by pixel.
enum TTextureCompression : uint8_t { TC_NONE = 0, TC_BC1, TC_BC2, TC_BC3, TC_BC4, TC_BC5, TC_BC6, TC_BC7 };

struct TTextureFormatInfo {
    const char* name;     // "RGBA8_UNORM"
    uint32_t dxgi;        // the DXGI format code that maps to this format
    uint16_t bits;        // bits per pixel (block formats: the block's bits / 16)
    uint8_t channels;
    uint8_t compression;  // TTextureCompression
    uint8_t blockWidth;   // 4 for the block-compressed formats, else 1
    uint8_t blockHeight;
};

// The table row of a format; indices outside the table give the INVALID row.
const TTextureFormatInfo& textureFormatInfo(int32_t format);
// The first format whose DXGI code is `dxgi`, or TF_INVALID.
int32_t textureFormatFromDxgi(uint32_t dxgi);
