#include "tlib/gfx/tresource_image.h"

#include <cstring>
#include <utility>

#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tdds.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_jpeg.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/ttextureformat.h"

namespace {

// PNG and JPEG share everything but the decoder.
bool decodeRows(TImageDecoder& decoder, TMemoryStream& stream, TImage& image, bool flip)
{
    if (!decoder.open(&stream, stream.getSize()))
        return false;
    int32_t width = decoder.width();
    int32_t height = decoder.height();
    int32_t components = decoder.components();
    int64_t bytes = int64_t(width) * height * components;
    if (width < 1 || height < 1 || components < 1 || components > 4 || bytes > TImage::kMaxPixelBytes)
        return false;

    image.width = width;
    image.height = height;
    image.format = TF_RGBA8_UNORM;
    // Exactly one offset, even when an earlier decoder of the search got this far and failed.
    image.mipOffsets.clear();
    image.mipOffsets.push(0);
    image.pixels.resize(int32_t(bytes));
    if (!decoder.decode(image.pixels.data(), flip))
        return false;
    return components == 4 || image.expandToRgba(components, width, height);
}

bool setSize(TImageSize& size, uint64_t width, uint64_t height, uint64_t layers)
{
    if (width == 0 || height == 0 || width > uint64_t(INT32_MAX) || height > uint64_t(INT32_MAX))
        return false;
    size.width = int32_t(width);
    size.height = int32_t(height);
    size.pixels = int64_t(width * height * (layers > 0 ? layers : 1));  // each below 2^32: no wrap past 2^64
    return true;
}

// An image is decoded only when its header, read by the decoder that will decode it, declares
// at most kMaxImagePixels: a header no decoder can read would give no image anyway, and a size
// read some other way is not the size the decoder works with.
bool refusedForSize(TMemoryStream& stream, const char* name, bool& unreadable)
{
    TImageSize size;
    unreadable = !readImageSize(stream, size);
    if (unreadable) {
        TLog::printf(LOG_WARNING, "Image %s refused: no decoder can read its header", name);
        return true;
    }
    if (size.pixels <= kMaxImagePixels)
        return false;
    TLog::printf(LOG_WARNING, "Image %s refused: its header declares %d x %d pixels (%lld in all), more than the %lld an image may have",
                 name, size.width, size.height, (long long)size.pixels, (long long)kMaxImagePixels);
    return true;
}

// The file a load of the path reads: the path itself when it names a file as it stands (from
// content only inside the program's folder), else what the resource paths resolve it to.
TString chooseImageFile(const TString& path, ResourceOrigin origin)
{
    const bool direct = origin == ResourceOrigin::User || isContainedRelativePath(path);
    if (direct && (fileExists(path) || fileExists(path + ".skv")))
        return path;
    return ResourceManager::get().resolvePath(path, TString(), origin);
}

void makePlaceholder(TImage& image)
{
    image.pixels.clear();
    image.type = TImage::TYPE_2D;
    image.width = 1;
    image.height = 1;
    image.depth = 1;
    image.arraySize = 1;
    image.mipCount = 1;
    image.format = TF_INVALID;
    image.mipOffsets.clear();
}

} // namespace

const TImageDecodeFunc imageDecoders[IMAGE_DECODER_COUNT] = {
    decodeNoImage,
    decodePngImage,
    decodeJpegImage,
    decodeDdsImage,
};

bool decodeNoImage(TMemoryStream&, TImage&, bool)
{
    return false;
}

bool decodePngImage(TMemoryStream& stream, TImage& image, bool flip)
{
    TPngDecoder decoder;
    return decodeRows(decoder, stream, image, flip);
}

bool decodeJpegImage(TMemoryStream& stream, TImage& image, bool flip)
{
    TJpegDecoder decoder;
    return decodeRows(decoder, stream, image, flip);
}

bool decodeDdsImage(TMemoryStream& stream, TImage& image, bool flip)
{
    TDdsFile dds;
    if (!readDdsFile(dds, stream)) {
        if (dds.error() != TDdsFile::ERROR_STOPPED)  // else the meter's WARNING said it
            TLog::printf(LOG_ERROR, "%s", dds.errorText());
        return false;
    }
    image.take(dds.image());

    const TTextureFormatInfo& info = textureFormatInfo(image.format);
    if (!flip || info.compression != TC_NONE)
        return true;
    int64_t rowBytes = int64_t(image.width) * info.bits / 8;
    int64_t first = image.mipOffsets.isEmpty() ? 0 : image.mipOffsets[0];
    if (rowBytes <= 0 || first + rowBytes * image.height > image.pixels.count())
        return true; // nothing sensible to flip; the reader has checked the layout
    uint8_t* rows = image.pixels.data() + first;
    for (int64_t i = 0; i < image.height / 2; ++i) {
        uint8_t* a = rows + i * rowBytes;
        uint8_t* b = rows + (image.height - 1 - i) * rowBytes;
        for (int64_t k = 0; k < rowBytes; ++k)
            std::swap(a[k], b[k]);
    }
    return true;
}

int32_t guessImageDecoder(const TString& path)
{
    if (path.endsWith(".dds", false))
        return IMAGE_DECODER_DDS;
    if (path.endsWith(".png", false))
        return IMAGE_DECODER_PNG;
    if (path.endsWith(".jpg", false) || path.endsWith(".jpeg", false))
        return IMAGE_DECODER_JPEG;
    return IMAGE_DECODER_NONE;
}

namespace {

bool decodeImage(TMemoryStream& stream, TImage& image, bool flip, int32_t guessedDecoder, const char* name)
{
    if (stream.getSize() == 0)
        return false;
    if (guessedDecoder < 0 || guessedDecoder >= IMAGE_DECODER_COUNT)
        guessedDecoder = IMAGE_DECODER_NONE;
    bool unreadable = false;
    if (TCostAccount::refusedBefore(name)) {
        makePlaceholder(image);  // stopped for its cost before: not read or decoded again
        return false;
    }
    if (refusedForSize(stream, name, unreadable)) {
        makePlaceholder(image);
        if (unreadable)
            TLog::print(LOG_ERROR, "Failed to load texture!");
        return false;
    }

    TWorkOn workingOn(name);
    if (workingOn.refused()) {
        makePlaceholder(image);  // stopped for its cost before: not decoded again
        return false;
    }
    stream.setReadPos(0);
    if (imageDecoders[guessedDecoder](stream, image, flip))
        return true;
    // The name may lie about the contents: every decoder gets its turn, unless the work spent
    // the allowance (the meter has said so).
    for (int32_t i = 0; i < IMAGE_DECODER_COUNT && !TCostAccount::workRefused(); ++i) {
        stream.setReadPos(0);
        if (imageDecoders[i](stream, image, flip))
            return true;
    }
    makePlaceholder(image);
    if (!TCostAccount::workRefused())
        TLog::print(LOG_ERROR, "Failed to load texture!");
    return false;
}

// The stream an image file is read through: the file as it is, or its enciphered copy beside
// it; null when neither opens.
TFileInputStream* openImageFile(const TString& chosen, TFileInputStream& plain, EncryptedFileInputStream& enciphered)
{
    if (fileExists(chosen) && plain.open(chosen))
        return &plain;
    if (fileExists(chosen + ".skv") && enciphered.open(chosen + ".skv"))
        return &enciphered;
    return nullptr;
}

} // namespace

bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip, int32_t guessedDecoder)
{
    return decodeImage(stream, image, flip, guessedDecoder, "in memory");
}

bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip)
{
    return loadImageFromMemory(stream, image, flip, IMAGE_DECODER_NONE);
}

namespace {

// The bytes a load of the path decodes, and the file they come from (empty when the path is
// refused). False when the file is there but cannot be read (with an ERROR).
bool readImageBytes(const TString& path, ResourceOrigin origin, TString& chosen, TMemoryStream& bytes)
{
    // A path that names a file as it stands is taken as it is - from content only when it
    // stays inside the program's folder.
    chosen = chooseImageFile(path, origin);
    if (chosen.isEmpty())
        return true;
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TFileInputStream* in = openImageFile(chosen, plain, enciphered);
    if (in && !bytes.copyFrom(*in, in->getSize())) {
        TLog::printf(LOG_ERROR, "Cannot read image file %s", chosen.c_str());
        return false;
    }
    return true;
}

} // namespace

bool ResourceManager::loadImage(const TString& path, TImage& image, bool flip, ResourceOrigin origin)
{
    TString chosen;
    TMemoryStream bytes;
    if (!readImageBytes(path, origin, chosen, bytes))
        return false;
    // The decoding is charged to the file's owner (a data override's mod), else to whoever runs.
    TCostAccount* account = contentAccountOf(chosen);
    TChargeTo charge(account ? account : TCostAccount::current());
    return decodeImage(bytes, image, flip, guessImageDecoder(chosen), chosen.isEmpty() ? path.c_str() : chosen.c_str());
}

TString imageFileOf(const TString& path, ResourceOrigin origin)
{
    return chooseImageFile(path, origin);
}

TCostAccount* contentAccountOf(const TString& file)
{
    if (file.isEmpty())
        return nullptr;
    const ResourceManager& resources = ResourceManager::get();
    const TString owner = resources.ownerOfFile(file);
    if (!owner.isEmpty())
        return &TCostAccount::of(owner);
    if (isInstalledDataPath(file))
        return nullptr;
    if (TCostAccount* running = TCostAccount::current())
        return running;
    const TString level = cleanPath(resources.getLevelFolder());
    const TString cleaned = cleanPath(file);
    if (!level.isEmpty() && cleaned.startsWith(level + "/"))
        return &TCostAccount::level();
    return nullptr;
}

int64_t imageHeldBytes(int64_t pixels, bool mipChain)
{
    const int64_t bytes = pixels * 4;
    return mipChain ? bytes + bytes / 3 : bytes;
}

bool loadContentImage(const TString& path, TImage& image, bool flip, ResourceOrigin origin, bool mipChain,
                      TImageCharge& charge)
{
    charge = TImageCharge();
    TString chosen;
    TMemoryStream bytes;
    if (!readImageBytes(path, origin, chosen, bytes))
        return false;
    TCostAccount* account = contentAccountOf(chosen);
    TImageSize size;
    if (account && bytes.getSize() > 0) {
        {
            // A file stopped for its cost before is not read again, its header neither.
            TChargeTo owner(account);
            if (TCostAccount::refusedBefore(chosen)) {
                makePlaceholder(image);
                return false;
            }
        }
        charge.account = account;
        // A header no decoder reads is refused by the decode below, with its own WARNING.
        if (readImageSize(bytes, size)) {
            const int64_t held = imageHeldBytes(size.pixels, mipChain);
            if (!account->admit(held, chosen, TString::format("%d x %d pixels", size.width, size.height))) {
                makePlaceholder(image);
                return false;
            }
            charge.bytes = held;
        }
    }
    bool decoded;
    {
        TChargeTo work(account ? account : TCostAccount::current());
        decoded = decodeImage(bytes, image, flip, guessImageDecoder(chosen), chosen.isEmpty() ? path.c_str() : chosen.c_str());
    }
    if (!decoded) {
        if (charge.account)
            charge.account->release(charge.bytes);
        charge.bytes = 0;
        return false;
    }
    if (charge.account) {
        // What the decoded image really holds (a DDS states its format and mips only there).
        const int64_t real = mipChain ? imageHeldBytes(image.pixels.count() / 4, true) : int64_t(image.pixels.count());
        if (real < charge.bytes) {
            charge.account->release(charge.bytes - real);
            charge.bytes = real;
        } else if (real > charge.bytes) {
            if (!charge.account->admit(real - charge.bytes, chosen,
                                       TString::format("%d x %d pixels of %lld bytes", image.width, image.height,
                                                       (long long)image.pixels.count()))) {
                charge.account->release(charge.bytes);
                charge.bytes = 0;
                makePlaceholder(image);
                return false;
            }
            charge.bytes = real;
        }
    }
    return true;
}

bool loadImageGlobal(const TString& path, TImage& image, bool flip, ResourceOrigin origin)
{
    return ResourceManager::get().loadImage(path, image, flip, origin);
}

namespace {

// The size the header declares, read by the decoder the first bytes call for (each takes only
// bytes that begin with its signature) from `in`, which stands at the start of `count` bytes.
bool readDeclaredSize(const uint8_t* first, uint64_t firstCount, TInputStream& in, uint64_t count, TImageSize& size)
{
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool read = false;
    if (firstCount >= 8 && memcmp(first, kPngSignature, 8) == 0) {
        TPngDecoder png;
        read = png.readHeader(&in, count) && setSize(size, uint64_t(png.width()), uint64_t(png.height()), 1);
    } else if (firstCount >= 4 && memcmp(first, "DDS ", 4) == 0) {
        uint32_t width = 0, height = 0, depth = 0, layers = 0;
        read = readDdsSize(in, width, height, depth, layers) &&
               setSize(size, width, height, uint64_t(depth > 0 ? depth : 1) * layers);
    } else if (firstCount >= 2 && first[0] == 0xFF && first[1] == 0xD8) {
        TJpegDecoder jpeg;
        read = jpeg.readHeader(&in, count) && setSize(size, uint64_t(jpeg.width()), uint64_t(jpeg.height()), 1);
    }
    if (!read)
        size = TImageSize();
    return read;
}

} // namespace

bool readImageSize(TMemoryStream& stream, TImageSize& size)
{
    const uint64_t count = stream.getSize();
    size = TImageSize();
    stream.setReadPos(0);
    const bool read = readDeclaredSize(static_cast<const uint8_t*>(stream.getData()), count, stream, count, size);
    stream.setReadPos(0);
    return read;
}

bool readImageFileSize(const TString& path, ResourceOrigin origin, TImageSize& size, bool* found)
{
    size = TImageSize();
    if (found)
        *found = false;
    const TString chosen = chooseImageFile(path, origin);
    if (chosen.isEmpty())
        return false;
    // The first bytes name the decoder; it then reads the header from the file's start, as far
    // as the header goes: chunks of text, profiles and metadata may come before it for megabytes.
    uint8_t first[8] = {};
    uint64_t firstCount = 0;
    {
        TFileInputStream plain;
        EncryptedFileInputStream enciphered;
        TFileInputStream* in = openImageFile(chosen, plain, enciphered);
        if (!in)
            return false;
        firstCount = in->getSize() < sizeof first ? in->getSize() : sizeof first;
        if (!in->read(first, firstCount))
            firstCount = 0;
    }
    if (found)
        *found = true;
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TFileInputStream* in = openImageFile(chosen, plain, enciphered);
    return in && readDeclaredSize(first, firstCount, *in, in->getSize(), size);
}
