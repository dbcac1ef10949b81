/*
 * Implements the helpers of the rendering context that need no knowledge of the back end, by
 * building small records and passing them to the virtual operations. Constants and transient
 * geometry share one path: take per-frame memory, bind the place it came from, then copy the data
 * in. The draw helpers turn what a mesh holds, or what is currently bound, into a single draw
 * call. Texture creation runs from a file or stream to an image, through a check of its layout, to
 * createTexture and updateTexture, and the memory charge of a content file travels along until a
 * texture takes it over or it is released.
 */
#include "tlib/gfx/trenderer_context.h"

#include <cstring>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/tresource_image.h"

const char* gpuVendorName(int32_t vendor)
{
    // The order follows GpuVendor, so a new vendor needs its name at the same position and a new
    // upper bound in the test below. Negative values and those above 3 end at the last entry.
    static const char* const kNames[] = {"Amd", "Intel", "Microsoft", "Nvidia", "Unknown"};
    return vendor >= 0 && vendor < 4 ? kNames[vendor] : kNames[4];
}

uint32_t indexTypeSize(uint32_t indexType)
{
    // Indexed by the kIndex32, kIndex16 and kIndex8 values of TIndexBufferView. kNone (3) gives 0,
    // which drawBound tests before it divides.
    static const uint32_t kSizes[] = {4, 2, 1};
    return indexType < 3 ? kSizes[indexType] : 0;
}

TRendererContext::TRendererContext(const TRendererWindow& window) : mWindow(window)
{
    // A negative size becomes 0 here, because the plain cast would turn it into a huge unsigned
    // one. mWindow keeps the values as given.
    mOutputWidth = uint32_t(window.width > 0 ? window.width : 0);
    mOutputHeight = uint32_t(window.height > 0 ? window.height : 0);
}

TRendererContext::~TRendererContext() = default;

// ---- Constants and transient data -----------------------------------------------------------

void* TRendererContext::allocGfxConstants(uint32_t param, uint32_t size)
{
    TTransientAlloc alloc;
    allocTransient(&alloc, size, mCaps.constantBufferAlignment);
    // The binding happens even when the allocation came back empty: the parameter then gets a null
    // buffer at offset 0, and the caller sees the failure as a null pointer.
    setGfxConstants(param, alloc.buffer, alloc.offset);
    return alloc.cpu;
}

void* TRendererContext::allocComputeConstants(uint32_t param, uint32_t size)
{
    TTransientAlloc alloc;
    allocTransient(&alloc, size, mCaps.constantBufferAlignment);
    setComputeConstants(param, alloc.buffer, alloc.offset);
    return alloc.cpu;
}

void TRendererContext::uploadGfxConstants(uint32_t param, const void* data, uint32_t size)
{
    // A size of 0 or one above frameMemoryAllocMaxSize yields null, and the copy is skipped.
    if (void* cpu = allocGfxConstants(param, size))
        memcpy(cpu, data, size);
}

void TRendererContext::uploadComputeConstants(uint32_t param, const void* data, uint32_t size)
{
    if (void* cpu = allocComputeConstants(param, size))
        memcpy(cpu, data, size);
}

void TRendererContext::setTransientVertexData(const TVertexData& data)
{
    const uint32_t stride = data.stride();
    // Multiplied in 64 bits so that a large count cannot wrap to a small size: a stride of 20 with
    // 100 vertices gives 2000 bytes. Above 32 bits nothing is allocated and alloc keeps its null
    // members.
    const uint64_t bytes = uint64_t(stride) * data.count;
    TTransientAlloc alloc;
    if (bytes <= 0xFFFFFFFFu)
        allocTransient(&alloc, uint32_t(bytes), 4);
    if (alloc.cpu)
        memcpy(alloc.cpu, data.data, size_t(bytes));
    TVertexBufferView view;
    view.buffer = alloc.buffer;
    view.offset = alloc.offset;
    // Without memory an empty view is bound instead of leaving the previous one in place. The view
    // is a local, so its address is good only during the call.
    view.size = alloc.buffer ? uint32_t(bytes) : 0;
    view.stride = stride;
    setVertexBufferView(&view);
}

void TRendererContext::setTransientIndexData(const TIndexData& data)
{
    // Four bytes an index, whatever the range of the values, to match the kIndex32 set below.
    const uint64_t bytes = uint64_t(data.count) * 4;
    TTransientAlloc alloc;
    if (bytes <= 0xFFFFFFFFu)
        allocTransient(&alloc, uint32_t(bytes), 4);
    if (alloc.cpu)
        memcpy(alloc.cpu, data.items, size_t(bytes));
    TIndexBufferView view;
    view.buffer = alloc.buffer;
    view.offset = alloc.offset;
    view.size = alloc.buffer ? uint32_t(bytes) : 0;
    view.indexType = TIndexBufferView::kIndex32;
    setIndexBufferView(&view);
}

// ---- Draw helpers ---------------------------------------------------------------------------

void TRendererContext::drawMesh(const TMesh& mesh, uint32_t instanceCount, int count, uint32_t first)
{
    // A mesh that was never uploaded has nothing to draw.
    if (!mesh.vertexBuffer)
        return;
    setVertexBuffer(mesh.vertexBuffer);
    // Passed on even when null, so that the back end learns that this mesh has no index buffer.
    setIndexBuffer(mesh.indexBuffer);
    if (mesh.indexBuffer) {
        // A count given by the caller is not compared with the buffer's own, so the caller keeps
        // `first` and `count` inside it.
        const uint32_t n = count < 0 ? mesh.indexBuffer->indexCount : uint32_t(count);
        if (n)
            drawIndexed(n, instanceCount, first);
    } else {
        const uint32_t n = count < 0 ? mesh.vertexBuffer->vertexCount : uint32_t(count);
        if (n)
            draw(n, instanceCount, first);
    }
}

void TRendererContext::drawBound()
{
    // Whole buffers come before views, and an empty source falls through to the next one. With
    // nothing usable bound, no draw is issued.
    if (mBoundIndexBuffer && mBoundIndexBuffer->indexCount) {
        drawIndexed(mBoundIndexBuffer->indexCount, 1, 0);
    } else if (mBoundVertexBuffer && mBoundVertexBuffer->vertexCount) {
        draw(mBoundVertexBuffer->vertexCount, 1, 0);
    } else if (mBoundIndexView.buffer && indexTypeSize(mBoundIndexView.indexType) &&
               mBoundIndexView.size / indexTypeSize(mBoundIndexView.indexType)) {
        // The division drops an incomplete index at the end: a view of 13 bytes with 16-bit
        // indices draws 6.
        drawIndexed(mBoundIndexView.size / indexTypeSize(mBoundIndexView.indexType), 1, 0);
    } else if (mBoundVertexView.buffer && mBoundVertexView.stride && mBoundVertexView.size / mBoundVertexView.stride) {
        draw(mBoundVertexView.size / mBoundVertexView.stride, 1, 0);
    }
}

void TRendererContext::setBindlessTable(uint32_t param)
{
    // The list stays empty because the layout index alone selects the table. That index is -1
    // until a derived class sets it.
    const TResourceViewList none;
    setGfxResourcesWithLayout(param, mBindlessTableLayout, &none);
}

void TRendererContext::setComputeBindlessTable(uint32_t param)
{
    const TResourceViewList none;
    setComputeResourcesWithLayout(param, mBindlessTableLayout, &none);
}

// ---- Descriptor tables ----------------------------------------------------------------------

int TRendererContext::registerDescriptorTable(const TDescriptorSetLayout* first, const TDescriptorSetLayout* last)
{
    if (!first || last <= first)
        return -1;
    TDescriptorTableLayout layout;
    for (const TDescriptorSetLayout* r = first; r != last; r++) {
        layout.ranges.push(*r);
        // The total is the sum over the ranges: counts of 3 and 1 give 4.
        layout.total += r->count;
    }
    int32_t index = 0;
    mDescriptorTableLayouts.push(std::move(layout), &index);
    return index;
}

const TDescriptorTableLayout* TRendererContext::getDescriptorTableLayout(int layout) const
{
    // The result points into the array itself, so do not hold it across registerDescriptorTable,
    // which grows that array.
    return layout >= 0 && layout < mDescriptorTableLayouts.count() ? &mDescriptorTableLayouts[layout] : nullptr;
}

bool TRendererContext::supportsIndirectArguments(const TIndirectArgsDesc& args) const
{
    // An empty list counts as supported. Kinds of 32 and above are refused before the shift, which
    // would be undefined for them; with a mask of 3, kinds 0 and 1 pass and kind 4 fails.
    for (const TIndirectArgument* a = args.first; a && a != args.last; a++)
        if (a->kind >= 32 || !(mCaps.indirectArgumentKinds & (1u << a->kind)))
            return false;
    return true;
}

// ---- Textures from images -------------------------------------------------------------------

namespace {

uint32_t mipSize(int32_t size, uint32_t mip)
{
    // Each level halves and rounds down but never goes below 1: a size of 5 gives 5, 2, 1, 1. A
    // size of zero or less also counts as 1.
    const uint32_t s = size > 0 ? uint32_t(size) >> mip : 0;
    return s > 0 ? s : 1;
}

// Every (slice, mip) of the image lies inside its pixel block.
bool imageLayoutFits(const TImage& image, uint32_t mips)
{
    const int32_t slices = image.arraySize;
    if (slices < 1 || mips < 1 || image.mipOffsets.count() < int64_t(slices) * mips)
        return false;
    const bool volume = image.type == TImage::TYPE_VOLUME;
    for (int32_t s = 0; s < slices; s++) {
        for (uint32_t m = 0; m < mips; m++) {
            // Offsets are stored slice by slice: with 4 mips, mip 1 of slice 2 is entry 9.
            const int64_t offset = image.mipOffsets[int32_t(s * mips + m)];
            const uint64_t bytes = textureRegionBytes(uint32_t(image.format), mipSize(image.width, m),
                                                      mipSize(image.height, m), volume ? mipSize(image.depth, m) : 1);
            // The sign is tested before the cast, since a negative offset would otherwise become a
            // huge unsigned one. A region of 0 bytes is refused as well.
            if (bytes == 0 || offset < 0 || uint64_t(offset) + bytes > uint64_t(image.pixels.count()))
                return false;
        }
    }
    return true;
}

} // namespace

TTexture* TRendererContext::createTextureFromImage(const TImage& image, const TTextureOptions& options,
                                                   const char* name)
{
    TTextureDesc desc;
    desc.type = image.type == TImage::TYPE_VOLUME ? TTextureDesc::kType3D
                : image.type == TImage::TYPE_CUBE ? TTextureDesc::kTypeCube
                                                  : TTextureDesc::kType2D;
    desc.width = mipSize(image.width, 0);
    desc.height = mipSize(image.height, 0);
    desc.depth = image.type == TImage::TYPE_VOLUME ? mipSize(image.depth, 0) : 1;
    desc.arraySize = uint16_t(image.arraySize > 0 ? image.arraySize : 1);
    desc.format = uint32_t(image.format);
    desc.mips = uint8_t(image.mipCount > 0 ? image.mipCount : 1);
    desc.filter = options.filter;
    desc.address = options.address;
    desc.flags = options.flags;
    // Uploads read exactly what the layout says: a block shorter than that is refused here.
    const uint32_t mips = options.generateMips ? 1 : desc.mips;
    // Checked before anything is created, so a refusal leaves no texture behind.
    if (!imageLayoutFits(image, mips)) {
        TLog::printf(LOG_ERROR, "Image of %s does not hold the pixels its layout describes", name ? name : "");
        return nullptr;
    }
    if (options.generateMips) {
        // Only the top level is taken from the image; a mip count of 0 leaves the rest of the
        // chain to createTexture.
        desc.mips = 0;
        return createTexture(&desc, image.pixels.data() + image.mipOffsets[0], name);
    }
    // Created without data, then filled one slice and mip at a time from the offsets checked
    // above.
    TTexture* texture = createTexture(&desc, nullptr, name);
    if (!texture)
        return nullptr;
    for (uint32_t s = 0; s < desc.arraySize; s++) {
        for (uint32_t m = 0; m < mips; m++) {
            TTextureRegion region;
            region.width = mipSize(image.width, m);
            region.height = mipSize(image.height, m);
            region.depth = desc.type == TTextureDesc::kType3D ? mipSize(image.depth, m) : 1;
            updateTexture(texture, m, s, &region, image.pixels.data() + image.mipOffsets[int32_t(s * mips + m)], true);
        }
    }
    return texture;
}

TTexture* TRendererContext::createTextureFromMemory(TMemoryStream& stream, const TTextureOptions& options,
                                                    const char* name)
{
    TImage image;
    if (!loadImageFromMemory(stream, image, options.flipVertically != 0))
        return nullptr;
    // Only this one format is switched to sRGB; others stay as decoded. Unlike loadTexture, a
    // failure here gives null and no placeholder.
    if (options.srgb && image.format == TF_RGBA8_UNORM)
        image.format = TF_RGBA8_UNORM_SRGB;
    return createTextureFromImage(image, options, name);
}

TTexture* loadTexture(TRendererContext* context, const TString& path, const TTextureOptions& options,
                      const char* name, ResourceOrigin origin)
{
    if (!context)
        return nullptr;
    TImage image;
    // A mod's or a level's file is charged to its owner before it is decoded (a data override
    // to the mod that brings it); what does not fit gets the placeholder.
    TImageCharge charge;
    const bool loaded =
        loadContentImage(path, image, options.flipVertically != 0, origin, options.generateMips != 0, charge);
    // The charge is passed on even after a failed load, because contentTextureOf settles it in
    // either case.
    return contentTextureOf(context, image, loaded, charge, options, name);
}

TTexture* contentTextureOf(TRendererContext* context, TImage& image, bool loaded, TImageCharge& charge,
                           const TTextureOptions& options, const char* name)
{
    TTextureOptions opts = options;
    if (loaded && image.format != TF_INVALID) {
        // The option decides in both directions: an sRGB format becomes linear when srgb is off.
        image.format = int32_t(opts.srgb ? srgbTwinOf(uint32_t(image.format)) : linearTwinOf(uint32_t(image.format)));
    } else {
        // A 64 × 64 checker of 16-pixel squares, half transparent: visible, never null.
        TImage placeholder;
        placeholder.width = placeholder.height = 64;
        placeholder.format = TF_RGBA8_UNORM;
        placeholder.computeMipOffsets();
        uint8_t* p = placeholder.pixels.data();
        for (int y = 0; y < 64; y++) {
            for (int x = 0; x < 64; x++, p += 4) {
                // Squares alternate between 0 and 255: pixel (0, 0) is black, (16, 0) white and
                // (16, 16) black again.
                const uint8_t v = uint8_t(255 * ((y / 16 + x / 16) % 2));
                p[0] = p[1] = p[2] = v;
                p[3] = 127;
            }
        }
        image.take(placeholder);
        opts.generateMips = 1;
        opts.srgb = 0;
        // Nothing is held for a refused file; the placeholder still belongs to its owner.
        if (charge.account)
            charge.account->release(charge.bytes);
        // Zeroed so that the release further down, if creating the texture fails too, does not
        // give the same bytes back twice.
        charge.bytes = 0;
    }
    TTexture* texture = context->createTextureFromImage(image, opts, name);
    if (!texture) {
        if (charge.account)
            charge.account->release(charge.bytes);
    } else if (charge.account) {
        // From here the texture carries the charge; a placeholder carries its owner's account with
        // 0 bytes.
        texture->chargedAccount = charge.account;
        texture->chargedBytes = charge.bytes;
    }
    return texture;
}
