#include "tlib/gfx/tdds.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tzip.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/gfx/ttextureformat.h"

#include <cstring>

namespace {

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kMagic = fourCC('D', 'D', 'S', ' ');
constexpr uint32_t kFourCCDX10 = fourCC('D', 'X', '1', '0');

constexpr uint32_t kPixelFormatFourCC = 0x4;
constexpr uint32_t kHeaderFlagDepth = 0x800000;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFC00;
constexpr uint32_t kDx10MiscCube = 0x4;
constexpr uint32_t kDimensionTexture2D = 3;
constexpr uint32_t kDimensionTexture3D = 4;

// The largest width, height or depth a file may declare. Far beyond any GPU, but it keeps
// every size an int and every mip computation far from overflow.
constexpr uint32_t kMaxDimension = 1u << 20;
// A stream that cannot tell how much it holds gets a pixel block of at most this size at first;
// the block then doubles as the bytes actually arrive, so a lying header costs at most what the
// stream holds.
constexpr int64_t kFirstBlockBytes = 4ll << 20;

struct DdsPixelFormat {
    uint32_t size;
    uint32_t flags;
    uint32_t fourCC;
    uint32_t rgbBitCount;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;

    bool operator==(const DdsPixelFormat& o) const
    {
        return size == o.size && flags == o.flags && fourCC == o.fourCC && rgbBitCount == o.rgbBitCount &&
               redMask == o.redMask && greenMask == o.greenMask && blueMask == o.blueMask && alphaMask == o.alphaMask;
    }
};

struct DdsHeader {
    uint32_t size;
    uint32_t flags;
    uint32_t height;
    uint32_t width;
    uint32_t pitchOrLinearSize;
    uint32_t depth;
    uint32_t mipMapCount;
    uint32_t reserved1[11];
    DdsPixelFormat pixelFormat;
    uint32_t caps;
    uint32_t caps2;
    uint32_t caps3;
    uint32_t caps4;
    uint32_t reserved2;
};
static_assert(sizeof(DdsHeader) == 124);

struct DdsHeaderDx10 {
    uint32_t dxgiFormat;
    uint32_t resourceDimension;
    uint32_t miscFlag;
    uint32_t arraySize;
    uint32_t miscFlags2;
};
static_assert(sizeof(DdsHeaderDx10) == 20);

struct LegacyFormat {
    int32_t format;
    DdsPixelFormat pixelFormat;
};

constexpr uint32_t kSrgb = 0x1000000;

// Searched in order: the first exact match wins, so the order matters.
const LegacyFormat kLegacyFormats[30] = {
    {TF_A8_UNORM, {32, 0x2, 0, 8, 0, 0, 0, 0xff}},
    {TF_R8_UNORM, {32, 0x20000, 0, 8, 0xff, 0, 0, 0}},
    {TF_RG8_SNORM, {32, 0x20001, 0, 16, 0xff, 0, 0, 0xff00}},
    {TF_BGRA8_UNORM, {32, 0x41, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000}},
    {TF_BGRA8_UNORM_SRGB, {32, kSrgb | 0x41, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000}},
    {TF_BGRX8_UNORM, {32, 0x40, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000}},
    {TF_BGRX8_UNORM_SRGB, {32, kSrgb | 0x40, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000}},
    {TF_RGBA8_UNORM, {32, 0x41, 0, 32, 0xff, 0xff00, 0xff0000, 0xff000000}},
    {TF_RGBA8_UNORM_SRGB, {32, kSrgb | 0x41, 0, 32, 0xff, 0xff00, 0xff0000, 0xff000000}},
    {TF_RGBA8_UNORM, {32, 0x40, 0, 32, 0xff, 0xff00, 0xff0000, 0}},
    {TF_RGBA8_UNORM_SRGB, {32, kSrgb | 0x40, 0, 32, 0xff, 0xff00, 0xff0000, 0}},
    {TF_B5G6R5_UNORM, {32, 0x40, 0, 16, 0xf800, 0x7e0, 0x1f, 0}},
    {TF_B5G5R5A1_UNORM, {32, 0x41, 0, 16, 0x7c00, 0x3e0, 0x1f, 0x8000}},
    {TF_RG8_UNORM, {32, 0x40, 0, 16, 0xff0000, 0xff00, 0, 0}},
    {TF_BC1_UNORM, {32, 0x4, fourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0}},
    {TF_BC1_UNORM_SRGB, {32, kSrgb | 0x4, fourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0}},
    {TF_BC1_UNORM, {32, 0x5, fourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0}},
    {TF_BC1_UNORM_SRGB, {32, kSrgb | 0x5, fourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0}},
    {TF_BC2_UNORM, {32, 0x4, fourCC('D', 'X', 'T', '3'), 0, 0, 0, 0, 0}},
    {TF_BC2_UNORM_SRGB, {32, kSrgb | 0x4, fourCC('D', 'X', 'T', '3'), 0, 0, 0, 0, 0}},
    {TF_BC3_UNORM, {32, 0x4, fourCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0}},
    {TF_BC3_UNORM_SRGB, {32, kSrgb | 0x4, fourCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0}},
    {TF_BC4_UNORM, {32, 0x4, fourCC('B', 'C', '4', 'U'), 0, 0, 0, 0, 0}},
    {TF_BC4_UNORM, {32, 0x4, fourCC('A', 'T', 'I', '1'), 0, 0, 0, 0, 0}},
    {TF_RGBA16_UNORM, {32, 0x4, 36, 0, 0, 0, 0, 0}},
    {TF_RGBA16_FLOAT, {32, 0x4, 113, 0, 0, 0, 0, 0}},
    {TF_RGBA32_FLOAT, {32, 0x4, 116, 0, 0, 0, 0, 0}},
    {TF_R16_FLOAT, {32, 0x4, 111, 0, 0, 0, 0, 0}},
    {TF_RG16_FLOAT, {32, 0x4, 112, 0, 0, 0, 0, 0}},
    {TF_R32_FLOAT, {32, 0x4, 114, 0, 0, 0, 0, 0}},
};

int32_t legacyFormat(const DdsPixelFormat& pf)
{
    for (const LegacyFormat& entry : kLegacyFormats)
        if (entry.pixelFormat == pf)
            return entry.format;
    // Writers disagree on the flag bits around a four-character code; the code alone decides.
    if (pf.flags & kPixelFormatFourCC)
        for (const LegacyFormat& entry : kLegacyFormats)
            if (entry.pixelFormat.fourCC == pf.fourCC && (entry.pixelFormat.flags & kPixelFormatFourCC))
                return entry.format;
    return TF_INVALID;
}

bool fail(int32_t& error, int32_t code)
{
    error = code;
    return false;
}

// The bytes left in the streams that know their size (memory, files, zip entries); -1 for others.
int64_t bytesLeft(TInputStream& in)
{
    if (TMemoryStream* m = dynamic_cast<TMemoryStream*>(&in))
        return int64_t(m->getSize()) - int64_t(m->getReadPos());
    if (TFileInputStream* f = dynamic_cast<TFileInputStream*>(&in))
        return int64_t(f->getSize()) - int64_t(f->getPosition());
    if (ZipFileInputStream* z = dynamic_cast<ZipFileInputStream*>(&in))
        return int64_t(z->getSize()) - int64_t(z->getPosition());
    return -1;
}

// The pixel bytes spend the running work allowance as they are read, a unit a kBytesPerWorkUnit
// (a copy, or inflating when the file is in a mod's archive), a step of kReadStep at a time: a
// large legal file stops where the allowance ends, with one WARNING naming it.
constexpr int64_t kBytesPerWorkUnit = 64;
constexpr int64_t kReadStep = int64_t(1) << 18;

bool readSpending(TInputStream& in, uint8_t* to, int64_t bytes)
{
    for (int64_t done = 0; done < bytes;) {
        const int64_t step = bytes - done < kReadStep ? bytes - done : kReadStep;
        if (!TCostAccount::spendWork(1 + step / kBytesPerWorkUnit) || !in.read(to + done, uint64_t(step)))
            return false;
        done += step;
    }
    return true;
}

// Reads `total` pixel bytes into image.pixels: in one block when the stream shows that they are
// there, in growing blocks when it cannot tell.
bool readPixels(TImage& image, TInputStream& in, int64_t total)
{
    int64_t left = bytesLeft(in);
    if (left >= 0 && left < total)
        return false;
    if (left >= 0 || total <= kFirstBlockBytes) {
        // The block is taken at once and its bytes cleared a step at a time as they are read:
        // cleared whole, a sky of a quarter gigabyte took one step of a tenth of a second.
        image.pixels.reserve(int32_t(total));
        for (int64_t done = 0; done < total;) {
            const int64_t step = total - done < kReadStep ? total - done : kReadStep;
            image.pixels.resize(int32_t(done + step));
            if (!readSpending(in, image.pixels.data() + done, step))
                return false;
            done += step;
        }
        return true;
    }
    int64_t done = 0;
    int64_t size = kFirstBlockBytes;
    while (done < total) {
        image.pixels.resize(int32_t(size));
        if (!readSpending(in, image.pixels.data() + done, size - done))
            return false;
        done = size;
        size = size * 2 < total ? size * 2 : total;
    }
    return true;
}

} // namespace

const char* TDdsFile::errorText() const
{
    switch (mError) {
    case ERROR_NONE: return "No error";
    case ERROR_INVALID: return "Invalid DDS file";
    case ERROR_UNSUPPORTED: return "Unsupported DDS file";
    case ERROR_READ: return "Error reading DDS file";
    case ERROR_STOPPED: return "DDS file stopped at the work allowance";
    default: return "Unknown DDS error";
    }
}

namespace {

// What a DDS header describes, read and checked before anything is sized by it.
struct DdsShape {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t arraySize = 1;
    uint32_t mipCount = 1;
    uint8_t type = TImage::TYPE_2D;
    int32_t format = TF_INVALID;
};

bool readDdsShape(TInputStream& in, int32_t& error, DdsShape& shape)
{
    uint32_t magic = 0;
    if (!in.readBytes(&magic, 4) || magic != kMagic)
        return fail(error, TDdsFile::ERROR_INVALID);

    DdsHeader header;
    if (!in.readBytes(&header, sizeof(header)))
        return fail(error, TDdsFile::ERROR_READ);
    if (header.size != 124 || header.pixelFormat.size != 32)
        return fail(error, TDdsFile::ERROR_INVALID);

    uint32_t& width = shape.width;
    uint32_t& height = shape.height;
    uint32_t& mipCount = shape.mipCount;
    uint32_t& depth = shape.depth;
    uint32_t& arraySize = shape.arraySize;
    uint8_t& type = shape.type;
    int32_t& format = shape.format;
    width = header.width > 1 ? header.width : 1;
    height = header.height > 1 ? header.height : 1;
    mipCount = header.mipMapCount > 1 ? header.mipMapCount : 1;
    if ((header.pixelFormat.flags & kPixelFormatFourCC) && header.pixelFormat.fourCC == kFourCCDX10) {
        DdsHeaderDx10 dx10;
        if (!in.readBytes(&dx10, sizeof(dx10)))
            return fail(error, TDdsFile::ERROR_READ);
        format = textureFormatFromDxgi(dx10.dxgiFormat);
        if (format == TF_INVALID || dx10.arraySize != 1)
            return fail(error, TDdsFile::ERROR_UNSUPPORTED);
        if (dx10.resourceDimension == kDimensionTexture2D) {
            if (dx10.miscFlag & kDx10MiscCube) {
                type = TImage::TYPE_CUBE;
                arraySize = 6;
            }
        } else if (dx10.resourceDimension == kDimensionTexture3D) {
            type = TImage::TYPE_VOLUME;
            depth = header.depth;
        } else {
            return fail(error, TDdsFile::ERROR_UNSUPPORTED);
        }
    } else {
        format = legacyFormat(header.pixelFormat);
        if (format == TF_INVALID)
            return fail(error, TDdsFile::ERROR_UNSUPPORTED);
        if (header.flags & kHeaderFlagDepth) {
            type = TImage::TYPE_VOLUME;
            depth = header.depth;
        } else if (header.caps2 & kCaps2CubeMap) {
            if ((header.caps2 & kCaps2AllFaces) != kCaps2AllFaces)
                return fail(error, TDdsFile::ERROR_UNSUPPORTED);
            type = TImage::TYPE_CUBE;
            arraySize = 6;
        }
    }

    // Hostile headers end here, before anything is sized by them.
    if (width > kMaxDimension || height > kMaxDimension || depth > kMaxDimension) {
        TLog::printf(LOG_ERROR, "DDS image of %ux%ux%u is larger than %u in a dimension", width, height, depth,
                     kMaxDimension);
        return fail(error, TDdsFile::ERROR_UNSUPPORTED);
    }
    if (mipCount > uint32_t(TImage::kMaxMipCount)) {
        TLog::printf(LOG_ERROR, "DDS image declares %u mip levels", mipCount);
        return fail(error, TDdsFile::ERROR_INVALID);
    }
    return true;
}

} // namespace

bool readDdsSize(TInputStream& in, uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t& layers)
{
    int32_t error = TDdsFile::ERROR_NONE;
    DdsShape shape;
    if (!readDdsShape(in, error, shape))
        return false;
    width = shape.width;
    height = shape.height;
    depth = shape.depth;
    layers = shape.arraySize;
    return true;
}

bool readDdsHeader(TDdsFile& file, TInputStream& in, int64_t& pixelBytes)
{
    int32_t& error = file.mError;
    TImage& image = file.mImage;
    error = TDdsFile::ERROR_NONE;
    pixelBytes = 0;
    DdsShape shape;
    if (!readDdsShape(in, error, shape))
        return false;
    const uint32_t width = shape.width, height = shape.height, depth = shape.depth;
    const uint32_t arraySize = shape.arraySize, mipCount = shape.mipCount;
    // The bound of every image (a cube map or a volume counts all its faces and slices), before
    // the pixels are read: a sky box reads its DDS file here directly.
    const uint64_t pixels = uint64_t(width) * height * (depth > 0 ? depth : 1) * arraySize;
    if (pixels > uint64_t(kMaxImagePixels)) {
        TLog::printf(LOG_ERROR, "DDS image of %ux%ux%u in %u layers has more than the %lld pixels an image may have",
                     width, height, depth, arraySize, (long long)kMaxImagePixels);
        return fail(error, TDdsFile::ERROR_UNSUPPORTED);
    }

    image.type = shape.type;
    image.width = int32_t(width);
    image.height = int32_t(height);
    image.depth = int32_t(depth);
    image.arraySize = int32_t(arraySize);
    image.mipCount = int32_t(mipCount);
    image.format = shape.format;

    const int64_t total = image.appendMipOffsets();
    if (total < 0)
        return fail(error, TDdsFile::ERROR_UNSUPPORTED);
    const int64_t left = bytesLeft(in);
    if (left >= 0 && left < total)
        return fail(error, TDdsFile::ERROR_READ);
    pixelBytes = total;
    return true;
}

bool readDdsFile(TDdsFile& file, TInputStream& in)
{
    int64_t total = 0;
    if (!readDdsHeader(file, in, total))
        return false;
    if (!readPixels(file.mImage, in, total))
        return fail(file.mError, TCostAccount::workRefused() ? TDdsFile::ERROR_STOPPED : TDdsFile::ERROR_READ);
    return true;
}
