// GPU resource descriptions, handles and views: every texture, buffer and frame buffer is made
// by the renderer context from a plain description record, and its handle begins with a copy
// of that record, so callers read sizes and formats from the handle itself. Shaders see
// resources through TResourceView lists placed in descriptor tables whose layouts were
// registered with the context. Plain data; the handles belong to the context that made them
// and are freed only through the deferred deleter (tgpu_deleter.h).
//
//   TTextureDesc desc;  desc.width = 256; desc.height = 256; desc.format = TF_RGBA8_UNORM;
//   TTexture* tex = context->createTexture(&desc, pixels, "Renderer::mNoiseTexture");
//   TResourceView view;  makeTextureSrv(view, tex, false);
#pragma once

#include <cstdint>

#include "tlib/gfx/ttextureformat.h"

class TCostAccount;

// ---- Textures --------------------------------------------------------------------------------

struct TTextureDesc {
    static constexpr uint8_t kType2D = 0;
    static constexpr uint8_t kType3D = 1;
    static constexpr uint8_t kTypeCube = 2;
    // `filter` bits, as the sampler presets use them.
    static constexpr uint8_t kFilterNearest = 0;
    static constexpr uint8_t kFilterMagLinear = 0x1;
    static constexpr uint8_t kFilterMinLinear = 0x2;
    static constexpr uint8_t kFilterMipLinear = 0x4;
    static constexpr uint8_t kFilterLinear = 0x7;
    // `address` modes.
    static constexpr uint8_t kAddressClampToEdge = 0;
    static constexpr uint8_t kAddressRepeat = 1;
    static constexpr uint8_t kAddressMirroredRepeat = 2;
    static constexpr uint8_t kAddressClampToBorder = 3;
    // `flags` bits.
    static constexpr uint8_t kFlagBindless = 0x1;       // entered in the bindless table
    static constexpr uint8_t kFlagRenderTarget = 0x2;
    static constexpr uint8_t kFlagDepthStencil = 0x4;
    static constexpr uint8_t kFlagUnorderedAccess = 0x8;
    // Formats the engine names often (indices of the format table).
    static constexpr uint32_t kFormatRGBA8Unorm = TF_RGBA8_UNORM;
    static constexpr uint32_t kFormatRGBA8UnormSrgb = TF_RGBA8_UNORM_SRGB;
    static constexpr uint32_t kFormatR8Uint = TF_R8_UINT;

    uint8_t type = kType2D;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;       // texels for 3D, 1 otherwise
    uint16_t arraySize = 1;   // slices: 6 for a cube
    uint32_t format = TF_RGBA8_UNORM;
    uint8_t filter = kFilterNearest;
    uint8_t address = kAddressClampToEdge;
    uint8_t mips = 1;         // 0: the full chain, generated from level 0 at creation
    uint8_t flags = 0;
};

// The texture handle. Backends derive from it and keep their objects behind these fields.
struct TTexture {
    static constexpr uint64_t kNoBindlessHandle = 4294967295u;

    TTextureDesc desc;
    uint32_t mipCount = 1;    // resolved: the full chain when desc.mips is 0
    uint32_t planeCount = 1;  // 2 for the depth-stencil formats
    // Direct3D 12: the index in the bindless table; OpenGL: the bindless handle. "None" is
    // kNoBindlessHandle (the OpenGL value) unless the back end says otherwise.
    uint64_t bindless = kNoBindlessHandle;
    // The account a mod's or a level's texture belongs to (tlib/base/tcost_account.h) and the
    // bytes charged to it (none for the placeholder of a refused file); given back when the
    // texture is handed to the deleter. Null: the game's own.
    TCostAccount* chargedAccount = nullptr;
    int64_t chargedBytes = 0;
};

// ⌊log2(max(width, height, depth))⌋ + 1, computed in single precision as the shaders' mip
// tables expect (log(max) / 0.6931472, truncated).
uint32_t fullMipCount(uint32_t width, uint32_t height, uint32_t depth);

// Copies the description into the handle and resolves the mip count; plane count 1 and no
// bindless value (the back ends then set their own).
void deriveTextureDesc(TTexture& texture, const TTextureDesc& desc);

// A region of one mip of one slice: offset and size in texels.
struct TTextureRegion {
    uint32_t x = 0, y = 0, z = 0;
    uint32_t width = 0, height = 0, depth = 1;
};

// The image-to-texture operations' options (createTextureFromImage, loadTexture).
struct TTextureOptions {
    uint8_t filter = TTextureDesc::kFilterNearest;
    uint8_t address = TTextureDesc::kAddressClampToEdge;
    uint8_t flags = 0;
    uint8_t flipVertically = 0;
    uint8_t srgb = 0;
    uint8_t generateMips = 0;
};

// ---- Buffers ---------------------------------------------------------------------------------

struct TBufferDesc {
    // `bindFlags` bits.
    static constexpr uint8_t kBindVertex = 0x1;
    static constexpr uint8_t kBindIndex = 0x2;
    static constexpr uint8_t kBindConstant = 0x4;
    static constexpr uint8_t kBindShaderRead = 0x8;
    static constexpr uint8_t kBindUnorderedAccess = 0x10;
    // `memory` kinds.
    static constexpr uint8_t kMemoryGpu = 0;
    static constexpr uint8_t kMemoryUpload = 1;    // CPU-writable, mapped for the buffer's life
    static constexpr uint8_t kMemoryReadback = 2;  // CPU-readable, mapped for the buffer's life

    uint8_t bindFlags = kBindConstant;
    uint8_t memory = kMemoryGpu;
    uint32_t size = 0;
    uint32_t alignment = 0;  // 0: the back end's default
};

struct TBuffer {
    TBufferDesc desc;
    void* mapped = nullptr;  // the CPU pointer of upload and readback buffers
};

struct TVertexFormat;

struct TVertexBuffer {
    uint32_t vertexCount = 0;
    uint32_t byteSize = 0;
    const TVertexFormat* format = nullptr;
};

struct TIndexBuffer {
    uint32_t indexType = 0;  // 0 32-bit, the only kind these buffers hold
    uint32_t indexCount = 0;
    uint32_t byteSize = 0;
};

// ---- Frame buffers ---------------------------------------------------------------------------

struct TFboDesc {
    static constexpr int kMaxColour = 8;

    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t mips = 1;  // of every attachment; 0 = the full chain
    uint32_t colourFormats[kMaxColour] = {};
    uint8_t filter = TTextureDesc::kFilterNearest;
    uint8_t address = TTextureDesc::kAddressClampToEdge;
    uint32_t colourCount = 0;
    bool hasDepth = false;
    bool depthStencil = false;  // "D24_UNORM_S8_UINT" instead of "D32_FLOAT"
    bool bindless = false;      // colour attachments enter the bindless table
};

struct TFbo {
    TFboDesc desc;
    TTexture* colour[TFboDesc::kMaxColour] = {};
    TTexture* depth = nullptr;
    TTexture* depth2 = nullptr;  // a second depth slot; no back end here fills it
};

// The first colour texture of a target; null for no target.
inline TTexture* fboColour(const TFbo* fbo)
{
    return fbo ? fbo->colour[0] : nullptr;
}

// ---- Views and descriptor tables -------------------------------------------------------------

// One range of a descriptor-table layout; `kind` is an EType.
struct TDescriptorSetLayout {
    enum EType : uint32_t {
        INVALID = 0,
        CBV = 4,
        SRV_TEXEL_BUFFER = 9,
        UAV_TEXEL_BUFFER = 10,
        SRV_STRUCTURED_BUFFER = 17,
        UAV_STRUCTURED_BUFFER = 18,
        SRV_BYTE_ADDRESS_BUFFER = 33,
        UAV_BYTE_ADDRESS_BUFFER = 34,
        SRV_TEX2D = 257,
        UAV_TEX2D = 258,
        SRV_TEX3D = 4097,
        UAV_TEX3D = 4098,
        SRV_TEXCUBE = 8193,
        UAV_TEXCUBE = 8194,
    };
    // The program's name of a kind ("Tex2D SRV"); "Unknown" for any other value.
    static const char* kindName(uint32_t kind);

    uint32_t kind = INVALID;
    uint32_t firstRegister = 0;
    uint32_t count = 0;
};

// The bindless table: one range of 3D textures from t128.
inline constexpr uint32_t BINDLESS_BASE_REGISTER = 128;
inline constexpr uint32_t BINDLESS_ARRAY_SIZE = 131072;

// One binding. Buffers: first element and element count (bytes for constant views); textures:
// a packed subresource range in `first`. Texel-buffer views keep the element format in `first`,
// the first element in `count` and the element count in `strideOrFormat`.
struct TResourceView {
    void* resource = nullptr;  // TTexture or TBuffer
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t strideOrFormat = 0;
    uint32_t kind = TDescriptorSetLayout::INVALID;
};

// First and past-the-last view of a list.
struct TResourceViewList {
    const TResourceView* first = nullptr;
    const TResourceView* last = nullptr;
    int32_t count() const { return int32_t(last - first); }
};

// Packed texture range: bits 0-3 most detailed mip, 4-7 last mip, 8-18 first slice, 19-29
// last slice, bit 31 for a texture of two planes.
uint32_t packTextureRange(uint32_t firstMip, uint32_t lastMip, uint32_t firstSlice, uint32_t lastSlice,
                          bool twoPlanes);
// The whole texture.
uint32_t wholeTextureRange(const TTexture& texture);

// View makers: each fills the view and returns it.
TResourceView& makeTextureSrv(TResourceView& view, TTexture* texture, bool write);
TResourceView& makeTextureView(TResourceView& view, TTexture* texture, uint32_t packedRange, bool write);
// Kind CBV over the whole buffer when its bindFlags are exactly "constant"; otherwise kind 0.
TResourceView& makeConstantBufferView(TResourceView& view, TBuffer* buffer);
struct TBufferRange {
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t stride = 0;
};
TResourceView& makeStructuredBufferView(TResourceView& view, TBuffer* buffer, const TBufferRange& range, bool write);
TResourceView& makeByteAddressBufferView(TResourceView& view, TBuffer* buffer, const TBufferRange& range,
                                         bool write);

// ---- Other handles ---------------------------------------------------------------------------

struct TCommandSignature {};

class TQueryHeap {
public:
    virtual ~TQueryHeap() = default;
};

class TSampler {
public:
    virtual ~TSampler() = default;
};

// ---- Formats ---------------------------------------------------------------------------------

// True for the formats stored as unorm sRGB (20, 52, 54, 56, 66, 67, 71).
bool isSrgbFormat(uint32_t format);
// The sRGB twin of 19, 51, 53, 55, 63, 64 (the format itself otherwise), and back.
uint32_t srgbTwinOf(uint32_t format);
uint32_t linearTwinOf(uint32_t format);
// True for the depth formats (15, 29, 33, 39).
bool isDepthFormat(uint32_t format);
// 2 for "D32_FLOAT_S8X24_UINT" and "D24_UNORM_S8_UINT", else 1.
uint32_t formatPlaneCount(uint32_t format);
// Bytes of a tightly packed region of the format (whole 4 × 4 blocks for the compressed ones);
// 0 for a format without size.
uint64_t textureRegionBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth);
