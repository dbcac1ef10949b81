#include "tlib/gfx/tresource_image.h"

#include <utility>

#include "tlib/base/tcompressed.h"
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

bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip, int32_t guessedDecoder)
{
    if (stream.getSize() == 0)
        return false;
    if (guessedDecoder < 0 || guessedDecoder >= IMAGE_DECODER_COUNT)
        guessedDecoder = IMAGE_DECODER_NONE;

    stream.setReadPos(0);
    if (imageDecoders[guessedDecoder](stream, image, flip))
        return true;
    // The name may lie about the contents: every decoder gets its turn.
    for (int32_t i = 0; i < IMAGE_DECODER_COUNT; ++i) {
        stream.setReadPos(0);
        if (imageDecoders[i](stream, image, flip))
            return true;
    }
    makePlaceholder(image);
    TLog::print(LOG_ERROR, "Failed to load texture!");
    return false;
}

bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip)
{
    return loadImageFromMemory(stream, image, flip, IMAGE_DECODER_NONE);
}

bool ResourceManager::loadImage(const TString& path, TImage& image, bool flip, ResourceOrigin origin)
{
    // A path that names a file as it stands is taken as it is - from content only when it
    // stays inside the program's folder.
    TString chosen;
    bool direct = origin == ResourceOrigin::User || isContainedRelativePath(path);
    if (direct && (fileExists(path) || fileExists(path + ".skv")))
        chosen = path;
    else
        chosen = resolvePath(path, TString(), origin);

    TMemoryStream bytes;
    if (!chosen.isEmpty()) {
        TFileInputStream plain;
        EncryptedFileInputStream enciphered;
        TFileInputStream* in = nullptr;
        if (fileExists(chosen) && plain.open(chosen))
            in = &plain;
        else if (fileExists(chosen + ".skv") && enciphered.open(chosen + ".skv"))
            in = &enciphered;
        if (in && !bytes.copyFrom(*in, in->getSize())) {
            TLog::printf(LOG_ERROR, "Cannot read image file %s", chosen.c_str());
            return false;
        }
    }
    return loadImageFromMemory(bytes, image, flip, guessImageDecoder(chosen));
}

bool loadImageGlobal(const TString& path, TImage& image, bool flip, ResourceOrigin origin)
{
    return ResourceManager::get().loadImage(path, image, flip, origin);
}
