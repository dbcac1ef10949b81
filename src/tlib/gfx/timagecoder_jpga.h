// "jpga" coders: RGBA images stored as a JPEG of the colour followed by a zlib stream of the
// alpha channel, so that photographs with cut-outs stay small. File layout (unsigned 32-bit
// little-endian numbers): "jpga", width, height, n, n bytes of JPEG, m, m bytes of deflated
// alpha. Rows are stored top first; the flip flag is ignored on both sides. Each coder belongs
// to its caller on one thread and borrows its stream.
#pragma once

#include "tlib/gfx/timagecoder.h"

class TJpgaDecoder : public TImageDecoder {
public:
    TJpgaDecoder() = default;
    TJpgaDecoder(TInputStream* in, uint64_t byteCount);

    // Reads the magic, width and height; false without a message when the magic is missing.
    bool open(TInputStream* in, uint64_t byteCount) override;
    int32_t width() override { return mWidth; }
    int32_t height() override { return mHeight; }
    int32_t components() override { return 4; }
    // Reads the colour and alpha parts into width × height RGBA pixels, top row first. False
    // (with a log line) when either part is missing, has another size, or is corrupt.
    bool decode(void* pixels, bool flip) override;

private:
    TInputStream* mIn = nullptr;
    uint64_t mByteCount = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
};

class TJpgaEncoder : public TImageEncoder {
public:
    TJpgaEncoder() = default;
    TJpgaEncoder(TOutputStream* out, int32_t width, int32_t height, int32_t quality);

    // Only records the stream and the size; everything is written by encode.
    bool begin(TOutputStream* out, int32_t width, int32_t height) override;
    // Takes width × height RGBA pixels, top row first.
    bool encode(const void* pixels, bool flip) override;

    void setQuality(int32_t quality) { mQuality = quality; }

private:
    TOutputStream* mOut = nullptr;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mQuality = 85;
};
