#include "tlib/gfx/opengl/topengl_formats.h"

#include <GL/glew.h>

#include "tlib/gfx/ttextureformat.h"

namespace {

// Integer formats upload through the *_INTEGER pixel formats with a component type of their
// own channel size; packed formats (10-10-10-2, 11-11-10, 9-9-9-e5) upload packed, 4 bytes a
// texel, so an upload never reads more bytes than the texels hold.
const TOpenGLFormat kFormats[TF_COUNT] = {
    {},                                                                                   // INVALID
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, 4},                                                   // RGBA32_FLOAT
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4},                                   // RGBA32_UINT
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 4},                                             // RGBA32_SINT
    {GL_RGB32F, GL_RGB, GL_FLOAT, 4},                                                     // RGB32_FLOAT
    {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 4},                                     // RGB32_UINT
    {GL_RGB32I, GL_RGB_INTEGER, GL_INT, 4},                                               // RGB32_SINT
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 2},                                              // RGBA16_FLOAT
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 2},                                           // RGBA16_UNORM
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 2},                                 // RGBA16_UINT
    {GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, 2},                                              // RGBA16_SNORM
    {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, 2},                                           // RGBA16_SINT
    {GL_RG32F, GL_RG, GL_FLOAT, 4},                                                       // RG32_FLOAT
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 4},                                       // RG32_UINT
    {GL_RG32I, GL_RG_INTEGER, GL_INT, 4},                                                 // RG32_SINT
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 4},       // D32_FLOAT_S8X24_UINT
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4},                            // RGB10A2_UNORM
    {GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4},                  // RGB10A2_UINT
    {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, 4},                      // RG11B10_FLOAT
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1},                                             // RGBA8_UNORM
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 1},                                      // RGBA8_UNORM_SRGB
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 1},                                   // RGBA8_UINT
    {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 1},                                                // RGBA8_SNORM
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 1},                                             // RGBA8_SINT
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, 2},                                                  // RG16_FLOAT
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 2},                                               // RG16_UNORM
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 2},                                     // RG16_UINT
    {GL_RG16_SNORM, GL_RG, GL_SHORT, 2},                                                  // RG16_SNORM
    {GL_RG16I, GL_RG_INTEGER, GL_SHORT, 2},                                               // RG16_SINT
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4},                             // D32_FLOAT
    {GL_R32F, GL_RED, GL_FLOAT, 4},                                                       // R32_FLOAT
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4},                                       // R32_UINT
    {GL_R32I, GL_RED_INTEGER, GL_INT, 4},                                                 // R32_SINT
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4},                     // D24_UNORM_S8_UINT
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 1},                                                 // RG8_UNORM
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, 1},                                       // RG8_UINT
    {GL_RG8_SNORM, GL_RG, GL_BYTE, 1},                                                    // RG8_SNORM
    {GL_RG8I, GL_RG_INTEGER, GL_BYTE, 1},                                                 // RG8_SINT
    {GL_R16F, GL_RED, GL_HALF_FLOAT, 2},                                                  // R16_FLOAT
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2},                     // D16_UNORM
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2},                                               // R16_UNORM
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2},                                     // R16_UINT
    {GL_R16_SNORM, GL_RED, GL_SHORT, 2},                                                  // R16_SNORM
    {GL_R16I, GL_RED_INTEGER, GL_SHORT, 2},                                               // R16_SINT
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},                                                 // R8_UNORM
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1},                                       // R8_UINT
    {GL_R8_SNORM, GL_RED, GL_BYTE, 1},                                                    // R8_SNORM
    {GL_R8I, GL_RED_INTEGER, GL_BYTE, 1},                                                 // R8_SINT
    // Core profiles have no alpha-only format: red storage that shaders read as alpha.
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, true},                                           // A8_UNORM
    {},                                                                                   // R1_UNORM
    {GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, 4},                                 // RGB9E5_SHAREDEXP
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_RGB, 0, 1},                                     // BC1_UNORM
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, GL_RGB, 0, 1},                               // BC1_UNORM_SRGB
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_RGBA, 0, 1},                                    // BC2_UNORM
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, GL_RGBA, 0, 1},                              // BC2_UNORM_SRGB
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, 0, 1},                                    // BC3_UNORM
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, GL_RGBA, 0, 1},                              // BC3_UNORM_SRGB
    {GL_COMPRESSED_RED_RGTC1, GL_RED, 0, 1},                                              // BC4_UNORM
    {GL_COMPRESSED_SIGNED_RED_RGTC1, GL_RED, 0, 1},                                       // BC4_SNORM
    {GL_COMPRESSED_RG_RGTC2, GL_RG, 0, 1},                                                // BC5_UNORM
    {GL_COMPRESSED_SIGNED_RG_RGTC2, GL_RG, 0, 1},                                         // BC5_SNORM
    {}, {}, {}, {}, {}, {}, {},                                                           // 61 .. 67
    {GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, GL_RGB, 0, 2},                                // BC6H_UF16
    {GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_RGB, 0, 2},                                  // BC6H_SF16
    {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_RGBA, 0, 1},                                       // BC7_UNORM
    {GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, GL_RGBA, 0, 1},                                 // BC7_UNORM_SRGB
};

const TOpenGLFilter kFilters[8] = {
    {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_NEAREST}, {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_LINEAR},
    {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_NEAREST},   {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_LINEAR},
    {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_NEAREST},  {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_LINEAR},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_NEAREST},    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_LINEAR},
};

} // namespace

const TOpenGLFormat& openGLFormat(uint32_t format)
{
    return format < uint32_t(TF_COUNT) ? kFormats[format] : kFormats[0];
}

const TOpenGLFilter& openGLFilter(uint8_t filterBits)
{
    return kFilters[filterBits & 7];
}

uint32_t openGLAddressMode(uint8_t address)
{
    switch (address) {
    case 1: return GL_REPEAT;
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_BORDER;
    default: return GL_CLAMP_TO_EDGE;
    }
}
