/*
 * Resolves texture descriptions, packs subresource ranges, fills the view records that bind
 * resources to shaders, and answers questions about formats. For a texture, deriveTextureDesc
 * comes first: wholeTextureRange reads the mipCount and planeCount left in the handle, and
 * makeTextureSrv hands the packed range to makeTextureView. A view stores a raw pointer and takes
 * no ownership, so the resource has to outlive it. The functions keep no state between calls.
 */
#include "tlib/gfx/tgpu_resource.h"

#include <cmath>

// 300 x 200 x 1 gives log2(300) = 8.23, truncated to 8, so 9 levels.
uint32_t fullMipCount(uint32_t width, uint32_t height, uint32_t depth)
{
    uint32_t m = width > height ? width : height;
    m = m > depth ? m : depth;
    // Catches zero extents too: the logarithm of 0 is minus infinity, which has no defined
    // conversion to uint32_t.
    if (m <= 1)
        return 1;
    // Single precision as the shaders' tables: exact for every power of two.
    return uint32_t(logf(float(m)) / 0.6931472f) + 1;
}

void deriveTextureDesc(TTexture& texture, const TTextureDesc& desc)
{
    texture.desc = desc;
    // The copied desc keeps its 0, so code that needs the real number of levels has to read
    // mipCount.
    texture.mipCount = desc.mips == 0 ? fullMipCount(desc.width, desc.height, desc.depth) : desc.mips;
    // Set to 1 even for depth-stencil formats; a plane count of 2 has to be stored after this
    // call, or wholeTextureRange leaves bit 31 clear.
    texture.planeCount = 1;
    texture.bindless = TTexture::kNoBindlessHandle;
}

const char* TDescriptorSetLayout::kindName(uint32_t kind)
{
    switch (kind) {
    case CBV: return "CBV";
    case SRV_TEXEL_BUFFER: return "Texel Buffer SRV";
    case UAV_TEXEL_BUFFER: return "Texel Buffer UAV";
    case SRV_STRUCTURED_BUFFER: return "Structured Buffer SRV";
    case UAV_STRUCTURED_BUFFER: return "Structured Buffer UAV";
    case SRV_BYTE_ADDRESS_BUFFER: return "Byte Address Buffer SRV";
    case UAV_BYTE_ADDRESS_BUFFER: return "Byte Address Buffer UAV";
    case SRV_TEX2D: return "Tex2D SRV";
    case UAV_TEX2D: return "Tex2D UAV";
    case SRV_TEX3D: return "Tex3D SRV";
    case UAV_TEX3D: return "Tex3D UAV";
    case SRV_TEXCUBE: return "CubeMap SRV";
    case UAV_TEXCUBE: return "CubeMap UAV";
    default: return "Unknown";
    }
}

uint32_t packTextureRange(uint32_t firstMip, uint32_t lastMip, uint32_t firstSlice, uint32_t lastSlice,
                          bool twoPlanes)
{
    // Values beyond a field are cut, not rejected: mip 16 becomes 0 and slice 2048 becomes 0. Mips
    // 0 to 8 of a one-plane cube (slices 0 to 5) give 0x80 | 0x280000 = 0x280080.
    return (firstMip & 0xF) | (lastMip & 0xF) << 4 | (firstSlice & 0x7FF) << 8 | (lastSlice & 0x7FF) << 19 |
           (twoPlanes ? 0x80000000u : 0u);
}

uint32_t wholeTextureRange(const TTexture& texture)
{
    // A count of 0 would wrap when 1 is subtracted and, once masked, name mip 15.
    const uint32_t lastMip = texture.mipCount > 0 ? texture.mipCount - 1 : 0;
    const uint32_t lastSlice = texture.desc.arraySize > 0 ? texture.desc.arraySize - 1u : 0u;
    return packTextureRange(0, lastMip, 0, lastSlice, texture.planeCount == 2);
}

namespace {

uint32_t textureKind(const TTexture* texture, bool write)
{
    // A null texture counts as 2D, so an empty binding still carries a kind. A cube gives 8193 for
    // reading and 8194 for writing.
    uint32_t kind = TDescriptorSetLayout::SRV_TEX2D;
    if (texture && texture->desc.type == TTextureDesc::kType3D)
        kind = TDescriptorSetLayout::SRV_TEX3D;
    else if (texture && texture->desc.type == TTextureDesc::kTypeCube)
        kind = TDescriptorSetLayout::SRV_TEXCUBE;
    // The write kinds are the read kinds plus one.
    return write ? kind + 1 : kind;
}

} // namespace

TResourceView& makeTextureSrv(TResourceView& view, TTexture* texture, bool write)
{
    return makeTextureView(view, texture, texture ? wholeTextureRange(*texture) : 0, write);
}

TResourceView& makeTextureView(TResourceView& view, TTexture* texture, uint32_t packedRange, bool write)
{
    // The reset clears count and strideOrFormat, which textures do not use, so a reused record
    // keeps nothing from its last binding.
    view = TResourceView();
    view.resource = texture;
    view.first = packedRange;
    view.kind = textureKind(texture, write);
    return view;
}

TResourceView& makeConstantBufferView(TResourceView& view, TBuffer* buffer)
{
    view = TResourceView();
    view.resource = buffer;
    // Equality, not a bit test: constant plus shader read (0x4 | 0x8 = 0xC) leaves the kind
    // INVALID and the count 0, though the resource is set.
    if (buffer && buffer->desc.bindFlags == TBufferDesc::kBindConstant) {
        view.kind = TDescriptorSetLayout::CBV;
        view.count = buffer->desc.size;
    }
    return view;
}

// The range is copied as given, without comparing it to the buffer's size; keeping it inside the
// buffer is up to the caller.
TResourceView& makeStructuredBufferView(TResourceView& view, TBuffer* buffer, const TBufferRange& range, bool write)
{
    view = TResourceView();
    view.resource = buffer;
    view.first = range.first;
    view.count = range.count;
    view.strideOrFormat = range.stride;
    view.kind = write ? TDescriptorSetLayout::UAV_STRUCTURED_BUFFER : TDescriptorSetLayout::SRV_STRUCTURED_BUFFER;
    return view;
}

// range.stride is not used, so strideOrFormat stays 0.
TResourceView& makeByteAddressBufferView(TResourceView& view, TBuffer* buffer, const TBufferRange& range,
                                         bool write)
{
    view = TResourceView();
    view.resource = buffer;
    view.first = range.first;
    view.count = range.count;
    view.kind = write ? TDescriptorSetLayout::UAV_BYTE_ADDRESS_BUFFER : TDescriptorSetLayout::SRV_BYTE_ADDRESS_BUFFER;
    return view;
}

// Covers BC7, which kSrgbPairs omits: a format can be sRGB here and still come back unchanged from
// linearTwinOf.
bool isSrgbFormat(uint32_t format)
{
    switch (format) {
    case TF_RGBA8_UNORM_SRGB:
    case TF_BC1_UNORM_SRGB:
    case TF_BC2_UNORM_SRGB:
    case TF_BC3_UNORM_SRGB:
    case TF_BGRA8_UNORM_SRGB:
    case TF_BGRX8_UNORM_SRGB:
    case TF_BC7_UNORM_SRGB:
        return true;
    default:
        return false;
    }
}

namespace {

struct SrgbPair {
    uint32_t linear;
    uint32_t srgb;
};
// The twins the loaders switch between (BC7 has a twin in the table but is not switched).
const SrgbPair kSrgbPairs[] = {
    {TF_RGBA8_UNORM, TF_RGBA8_UNORM_SRGB}, {TF_BC1_UNORM, TF_BC1_UNORM_SRGB}, {TF_BC2_UNORM, TF_BC2_UNORM_SRGB},
    {TF_BC3_UNORM, TF_BC3_UNORM_SRGB},     {TF_BGRA8_UNORM, TF_BGRA8_UNORM_SRGB}, {TF_BGRX8_UNORM, TF_BGRX8_UNORM_SRGB},
};

} // namespace

uint32_t srgbTwinOf(uint32_t format)
{
    for (const SrgbPair& p : kSrgbPairs)
        if (p.linear == format)
            return p.srgb;
    // An sRGB format also ends here, so applying the function twice is the same as once.
    return format;
}

uint32_t linearTwinOf(uint32_t format)
{
    for (const SrgbPair& p : kSrgbPairs)
        if (p.srgb == format)
            return p.linear;
    return format;
}

bool isDepthFormat(uint32_t format)
{
    return format == TF_D32_FLOAT_S8X24_UINT || format == TF_D32_FLOAT || format == TF_D24_UNORM_S8_UINT ||
           format == TF_D16_UNORM;
}

uint32_t formatPlaneCount(uint32_t format)
{
    // D32_FLOAT and D16_UNORM are depth formats too, but have no stencil and so one plane.
    return format == TF_D32_FLOAT_S8X24_UINT || format == TF_D24_UNORM_S8_UINT ? 2 : 1;
}

uint64_t textureRegionBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth)
{
    const TTextureFormatInfo& info = textureFormatInfo(int32_t(format));
    if (info.bits == 0)
        return 0;
    if (info.compression != TC_NONE) {
        // Partial blocks count whole: 10 x 6 texels in 4 x 4 blocks at 4 bits per texel make 3 x 2
        // blocks of 8 bytes, 48 in all. Widening first keeps the rounding from wrapping.
        const uint64_t across = (uint64_t(width) + info.blockWidth - 1) / info.blockWidth;
        const uint64_t down = (uint64_t(height) + info.blockHeight - 1) / info.blockHeight;
        const uint64_t blockBytes = uint64_t(info.blockWidth) * info.blockHeight * info.bits / 8;
        return (across ? across : 1) * (down ? down : 1) * blockBytes * (depth ? depth : 1);
    }
    // Rows are rounded up to whole bytes before multiplying by the height. Zero width or height
    // gives 0 here, whereas the compressed branch counts at least one block.
    return (uint64_t(info.bits) * width + 7) / 8 * height * (depth ? depth : 1);
}
