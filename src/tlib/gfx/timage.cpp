/*
 * Lays out the faces and mips of an image in one pixel block, and moves, copies or widens that
 * block. The type, dimensions, counts and format have to be set before computeMipOffsets, which
 * gets the total size from appendMipOffsets and sizes the pixels to it. copyPixelsFrom and
 * setPixels replace the bytes alone, so the caller keeps them in step with the offsets and
 * dimensions.
 */
#include "tlib/gfx/timage.h"

#include "tlib/base/tlog.h"
#include "tlib/gfx/ttextureformat.h"

#include <utility>

namespace {

// Halves rounding down, never below 1: a size of 5 gives 5, 2, 1, 1.
int64_t mipExtent(int32_t size, int32_t mip)
{
    int64_t s = int64_t(size) >> mip;
    return s > 1 ? s : 1;
}

int64_t ceilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

// Entries go after those already in mipOffsets but count bytes from 0, face by face. A 4 x 4 image
// at 32 bits with 3 mips and 2 faces adds 0, 64, 80, 84, 148, 164 and returns 168.
int64_t TImage::appendMipOffsets()
{
    const TTextureFormatInfo& info = textureFormatInfo(format);
    if (width < 1 || height < 1 || depth < 0 || arraySize < 1 || arraySize > kMaxArraySize || mipCount < 1 ||
        mipCount > kMaxMipCount || info.bits == 0) {
        TLog::printf(LOG_ERROR, "Image layout %dx%dx%d, %d faces, %d mips, format %d is not valid",
                     width, height, depth, arraySize, mipCount, format);
        return -1;
    }
    // All sizes are below 2^31 and bits at most 128, so one mip's row and row count fit in 64
    // bits; each product is checked against the limit before it is formed.
    int64_t total = 0;
    int32_t start = mipOffsets.count();
    for (int32_t face = 0; face < arraySize; face++) {
        for (int32_t m = 0; m < mipCount; m++) {
            int64_t w = mipExtent(width, m);
            int64_t h = mipExtent(height, m);
            // A volume may arrive with depth 0; mipExtent raises it to 1, which also keeps the
            // division by d below valid.
            int64_t d = type == TYPE_VOLUME ? mipExtent(depth, m) : 1;
            int64_t rows, rowBytes;
            if (info.compression != TC_NONE) {
                rows = ceilDiv(h, info.blockHeight);
                if (rows < 1)
                    rows = 1;
                int64_t across = ceilDiv(w, info.blockWidth);
                rowBytes = int64_t(info.blockWidth) * info.blockHeight * info.bits / 8 * (across > 1 ? across : 1);
            } else {
                rows = h;
                rowBytes = (int64_t(info.bits) * w + 7) / 8;
            }
            int64_t left = kMaxPixelBytes - total;
            // Dividing the remaining room avoids forming a product that could overflow.
            // kMaxPixelBytes has to fit in int32_t, since offsets and the total are cast to it.
            if (rowBytes > left / rows || rows * rowBytes > left / d) {
                TLog::printf(LOG_ERROR, "Image of %dx%dx%d, %d faces, %d mips of %s exceeds %lld bytes", width,
                             height, depth, arraySize, mipCount, info.name, (long long)kMaxPixelBytes);
                // Drops the offsets this call added, leaving earlier entries in place.
                mipOffsets.resize(start);
                return -1;
            }
            mipOffsets.push(int32_t(total));
            total += rows * rowBytes * d;
        }
    }
    return total;
}

bool TImage::computeMipOffsets()
{
    int64_t total = appendMipOffsets();
    if (total < 0)
        return false;
    pixels.resize(int32_t(total));
    return true;
}

void TImage::take(TImage& other)
{
    if (this == &other)
        return;
    // Pixel blocks never use inline room, so this is an exchange of the two blocks.
    pixels = std::move(other.pixels);
    // Exchanges heap lists; otherwise copies the other's offsets and leaves it its own.
    static_cast<TArray<int32_t>&>(mipOffsets) = std::move(static_cast<TArray<int32_t>&>(other.mipOffsets));
    // Copied, not exchanged: the other image keeps its dimensions while its pixel block is no
    // longer the matching one, so lay it out anew before reading it.
    type = other.type;
    width = other.width;
    height = other.height;
    depth = other.depth;
    arraySize = other.arraySize;
    mipCount = other.mipCount;
    format = other.format;
}

void TImage::copyPixelsFrom(const TImage& other)
{
    if (this != &other)
        pixels = other.pixels;
}

void TImage::setPixels(const TArray<uint8_t>& bytes)
{
    if (&bytes != &pixels)
        pixels = bytes;
}

// Converts the first w x h texels and leaves format, dimensions and mipOffsets alone; updating
// those is up to the caller.
bool TImage::expandToRgba(int32_t components, int32_t w, int32_t h)
{
    // Returns before the size checks, so true here says nothing about w, h or the pixel count.
    if (components == 4)
        return true;
    if (components < 1 || components > 3 || w < 0 || h < 0) {
        TLog::printf(LOG_ERROR, "Cannot expand %dx%d pixels of %d components to RGBA", w, h, components);
        return false;
    }
    int64_t count = int64_t(w) * h;
    if (count * 4 > kMaxPixelBytes || pixels.count() < count * components) {
        TLog::printf(LOG_ERROR, "Cannot expand %dx%d pixels of %d components to RGBA from %d bytes", w, h,
                     components, pixels.count());
        return false;
    }
    // A separate block is needed because the output texels are larger: writing in place from the
    // front would overwrite source bytes not yet read.
    TArray<uint8_t> out;
    out.resize(int32_t(count * 4));
    const uint8_t* src = pixels.data();
    uint8_t* dst = out.data();
    for (int64_t i = 0; i < count; i++, src += components, dst += 4) {
        // One component of 80 becomes 80, 80, 80, 255; two of 80 and 90 become 80, 90, 0, 255.
        switch (components) {
        case 1: dst[0] = dst[1] = dst[2] = src[0]; break;
        case 2: dst[0] = src[0]; dst[1] = src[1]; dst[2] = 0; break;
        default: dst[0] = src[0]; dst[1] = src[1]; dst[2] = src[2]; break;
        }
        dst[3] = 255;
    }
    pixels = std::move(out);
    return true;
}
