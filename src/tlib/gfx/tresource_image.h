// Image loading for the resource manager: reads an image file, or its enciphered ".skv" twin,
// and decodes it with the decoder its name suggests, then with every decoder in table order.
// ResourceManager::loadImage (declared in tlib/base/tresource.h) is defined with these because
// it needs the image coders. Each call touches only its own stream and image: any thread.
//
//   TImage image;
//   if (!loadImageGlobal("gfx/crate.png", image, false)) ... // placeholder or untouched image
#pragma once

#include <cstdint>

#include "tlib/base/tresource.h"

class TImage;
class TMemoryStream;
class TString;

// The decoder table, in this fixed order.
enum TImageDecoderIndex : int32_t {
    IMAGE_DECODER_NONE = 0, // always fails
    IMAGE_DECODER_PNG = 1,
    IMAGE_DECODER_JPEG = 2,
    IMAGE_DECODER_DDS = 3,
    IMAGE_DECODER_COUNT = 4,
};

using TImageDecodeFunc = bool (*)(TMemoryStream& stream, TImage& image, bool flip);
extern const TImageDecodeFunc imageDecoders[IMAGE_DECODER_COUNT];

bool decodeNoImage(TMemoryStream& stream, TImage& image, bool flip);
// PNG and JPEG give 8-bit RGBA (format 19) with one mip offset; the image's type, depth, array
// size and mip count are left as the caller set them.
bool decodePngImage(TMemoryStream& stream, TImage& image, bool flip);
bool decodeJpegImage(TMemoryStream& stream, TImage& image, bool flip);
// The whole DDS layout. With flip, the rows of the first image are swapped when its format is
// not block-compressed (other faces, slices and mips are not).
bool decodeDdsImage(TMemoryStream& stream, TImage& image, bool flip);

// From the path's ending, letter case ignored: ".dds", ".png", ".jpg"/".jpeg", else none.
int32_t guessImageDecoder(const TString& path);

// Decodes image bytes: the guessed decoder first, then every decoder in table order from the
// stream's start. An empty stream gives false at once (image untouched, no message). When no
// decoder takes the bytes the image becomes the 1 x 1 placeholder and an ERROR is logged.
bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip, int32_t guessedDecoder);
bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip);

// ResourceManager::get().loadImage.
bool loadImageGlobal(const TString& path, TImage& image, bool flip, ResourceOrigin origin = ResourceOrigin::Content);
