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

class TCostAccount;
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
// stream's start. An empty stream gives false at once (image untouched, no message). A header
// declaring more than kMaxImagePixels gives false with a WARNING, and so does a stream no
// decoder takes, with an ERROR; the image becomes the 1 x 1 placeholder either way.
bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip, int32_t guessedDecoder);
bool loadImageFromMemory(TMemoryStream& stream, TImage& image, bool flip);

// ResourceManager::get().loadImage.
bool loadImageGlobal(const TString& path, TImage& image, bool flip, ResourceOrigin origin = ResourceOrigin::Content);

// ---- Sizes before decoding ------------------------------------------------------------------
// A file of a few hundred bytes may declare an image of 16384 x 16384 pixels (a gigabyte to
// decode into, seconds of work): every load reads the size the header declares first and
// refuses, with a WARNING naming the file, an image of more than kMaxImagePixels (all layers
// and faces together) before anything is sized by it. Scripts may load at most
// kMaxScriptImagePixels an image (tlib/script/tscript_images.h); their callers ask
// readImageFileSize first.
constexpr int64_t kMaxImagePixels = int64_t(8192) * 8192;

struct TImageSize {
    int32_t width = 0;
    int32_t height = 0;
    int64_t pixels = 0;  // width x height x depth x layers
};

// The size a PNG, JPEG or DDS header declares (the first bytes tell which, whatever the name
// says), read from the stream's start without decoding anything; the read position is left at
// the start. False when the bytes begin no header of these.
bool readImageSize(TMemoryStream& stream, TImageSize& size);
// The same for the file a load of `path` reads (the plain file or its enciphered twin), read
// from the file by the decoder's own header read, as far as the header goes. False when there
// is no such file, or no size in it; `found` (when given) tells the two apart: a file that is
// there but whose header no decoder reads must be refused, a missing one is the loader's to
// report.
bool readImageFileSize(const TString& path, ResourceOrigin origin, TImageSize& size, bool* found = nullptr);

// ---- What content images hold ---------------------------------------------------------------
// The file a load of `path` reads (the path as it stands, or its resolution with a mod's data
// override); empty for a refused path.
TString imageFileOf(const TString& path, ResourceOrigin origin);

// The account a file of content is charged to: the active mod's whose folder holds it (a data
// override belongs to the mod that brings it, whoever asked for the path); none for the game's
// own installed files; else the account the running thread's work is charged to (a mod's
// script, a level's load), else the level's for a file of the level's folder; null otherwise.
TCostAccount* contentAccountOf(const TString& file);

// Where a loaded image is charged and what it holds; the holder gives the bytes back to the
// account when it frees what it made of the image. A refused or broken file of an owner keeps
// its account with no bytes: what stands in for it belongs to that owner too.
struct TImageCharge {
    TCostAccount* account = nullptr;
    int64_t bytes = 0;
};

// What an image of `pixels` RGBA pixels holds, with its chain of smaller mips when `mipChain`.
int64_t imageHeldBytes(int64_t pixels, bool mipChain);

// loadImageGlobal for an image that becomes a texture of content: the file's owner
// (contentAccountOf) is charged the bytes the texture will hold by the size the decoder's own
// header read declares, from the very bytes that will be decoded and before they are; what
// does not fit is refused (false, the placeholder image, one WARNING naming the file, its size
// and the bound). Once decoded the charge follows what the image really holds. `charge` tells
// the holder what to give back when it frees the texture (no bytes on false).
bool loadContentImage(const TString& path, TImage& image, bool flip, ResourceOrigin origin, bool mipChain,
                      TImageCharge& charge);
