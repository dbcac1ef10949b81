// PNG coders over libpng. The decoder turns every PNG into 8-bit RGB or RGBA rows (RGBA unless
// told to drop alpha); the encoder writes 8-bit RGBA or RGB. Each owns its libpng state, whose
// memory comes from the engine's allocator, and borrows its stream; one thread at a time.
#pragma once

#include "tlib/gfx/timagecoder.h"

struct TPngReadState;
struct TPngWriteState;

class TPngDecoder : public TImageDecoder {
public:
    TPngDecoder() = default;
    TPngDecoder(TInputStream* in, uint64_t byteCount, bool alpha);
    ~TPngDecoder() override;
    TPngDecoder(const TPngDecoder&) = delete;
    TPngDecoder& operator=(const TPngDecoder&) = delete;

    // False without a message when the signature is missing; a libpng error is logged.
    bool open(TInputStream* in, uint64_t byteCount) override;
    // Reads only what open() reads first, libpng's header read (every chunk up to the image
    // data): width() and height() then give the size the file declares, which is the size
    // open() and decode() would work with. Nothing is decoded or sized by it, and the decoder
    // is not open afterwards. False when libpng cannot read such a header.
    bool readHeader(TInputStream* in, uint64_t byteCount);
    int32_t width() override;
    int32_t height() override;
    int32_t components() override;
    bool decode(void* pixels, bool flip) override;

    bool isOpen() const;
    // True when the file's own colour type carries alpha (RGBA).
    bool hasAlpha() const;
    // The bytes libpng allocated for the last read, all its blocks added up (freed ones too):
    // what a file's chunks made the library hold on the way.
    uint64_t libraryBytes() const;
    // Takes effect at the next open.
    void setAlpha(bool alpha) { mAlpha = alpha; }

private:
    bool start(TInputStream* in, uint64_t byteCount, bool headerOnly);
    void close();

    bool mAlpha = true; // true: always 4 components (opaque alpha added); false: always 3 (alpha and tRNS dropped)
    TPngReadState* mState = nullptr;
    uint64_t mLibraryBytes = 0;  // of the last read, once its state is gone
};

class TPngEncoder : public TImageEncoder {
public:
    TPngEncoder() = default;
    TPngEncoder(TOutputStream* out, int32_t width, int32_t height, bool alpha);
    ~TPngEncoder() override;
    TPngEncoder(const TPngEncoder&) = delete;
    TPngEncoder& operator=(const TPngEncoder&) = delete;

    // Writes the header of an 8-bit RGBA (or RGB without alpha) image.
    bool begin(TOutputStream* out, int32_t width, int32_t height) override;
    // Rows of width × 4 (or 3) bytes. A libpng or stream error is logged and gives false.
    bool encode(const void* pixels, bool flip) override;

    void setAlpha(bool alpha) { mAlpha = alpha; }

private:
    void close();

    bool mAlpha = true;
    TPngWriteState* mState = nullptr;
};
