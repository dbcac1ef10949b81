// The image coder interfaces: a TImageDecoder turns an image file into raw pixel rows, a
// TImageEncoder turns rows back into a file. PNG, JPEG and "jpga" (JPEG colour with a zlib
// alpha channel) implement both sides. A coder is a short-lived object owned by its caller on
// one thread; it owns its library state and borrows its stream.
//
//   TPngDecoder png;
//   if (png.open(&stream, size)) {
//       TArray<uint8_t> rows; rows.resize(png.width() * png.height() * png.components());
//       png.decode(rows.data(), false);
//   }
#pragma once

#include <cstdint>

class TInputStream;
class TOutputStream;

class TImageDecoder {
public:
    // Decoders refuse images wider or taller than this (the largest texture a GPU takes), so
    // that the buffers callers size from width() and height() stay bounded.
    static constexpr int32_t kMaxDimension = 16384;

    virtual ~TImageDecoder();
    // Reads the header from `byteCount` bytes of the stream. False when it is not this kind
    // of image or cannot be decoded.
    virtual bool open(TInputStream* in, uint64_t byteCount) = 0;
    virtual int32_t width() = 0;
    virtual int32_t height() = 0;
    // Bytes per pixel of the decoded rows.
    virtual int32_t components() = 0;
    // Writes height() rows of width() × components() bytes; with flip the image's last row
    // comes first (bottom-up).
    virtual bool decode(void* pixels, bool flip) = 0;
};

class TImageEncoder {
public:
    virtual ~TImageEncoder();
    virtual bool begin(TOutputStream* out, int32_t width, int32_t height) = 0;
    // Reads height rows from pixels; with flip the buffer's rows are taken bottom-up.
    virtual bool encode(const void* pixels, bool flip) = 0;
};
