// JPEG coders over libjpeg (the 6b interface). The decoder always hands out RGB rows, whatever
// the file's colour space; the encoder writes baseline RGB JPEGs. Each owns its library state
// and borrows its stream; one thread at a time.
#pragma once

#include "tlib/gfx/timagecoder.h"

struct TJpegReadState;
struct TJpegWriteState;

class TJpegDecoder : public TImageDecoder {
public:
    TJpegDecoder() = default;
    TJpegDecoder(TInputStream* in, uint64_t byteCount, bool exif);
    ~TJpegDecoder() override;
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;

    // Reads at most byteCount bytes of the stream, the header now and the rest while decoding.
    // False when there is no complete image header; library errors are logged.
    bool open(TInputStream* in, uint64_t byteCount) override;
    // Reads only what open() reads first, libjpeg's header read (jpeg_read_header, which skips
    // what libjpeg skips): width() and height() then give the size the file declares, the size
    // open() and decode() would work with. Nothing is decoded or sized by it, and the decoder is
    // not open afterwards. False when libjpeg cannot read such a header.
    bool readHeader(TInputStream* in, uint64_t byteCount);
    int32_t width() override;
    int32_t height() override;
    int32_t components() override;
    // False (with a log line) when the data ends before the last row.
    bool decode(void* pixels, bool flip) override;

    bool isOpen() const;
    // Bytes taken from the stream so far (the library reads ahead in blocks of up to 8 KB).
    uint64_t bytesRead() const;
    // Copies the EXIF block (the first saved APP1 segment longer than 6 bytes that begins with
    // "Exif") into out. Needs the EXIF flag at open; false when there is no such block.
    bool readExif(TOutputStream& out) const;

    void setExif(bool exif) { mExif = exif; }

private:
    bool start(TInputStream* in, uint64_t byteCount, bool headerOnly);
    void close();

    bool mExif = false; // keep APP1 segments for readExif
    TJpegReadState* mState = nullptr;
};

class TJpegEncoder : public TImageEncoder {
public:
    TJpegEncoder() = default;
    TJpegEncoder(TOutputStream* out, int32_t width, int32_t height, int32_t quality);
    ~TJpegEncoder() override;
    TJpegEncoder(const TJpegEncoder&) = delete;
    TJpegEncoder& operator=(const TJpegEncoder&) = delete;

    bool begin(TOutputStream* out, int32_t width, int32_t height) override;
    // Rows of width × 3 bytes (RGB). A library or stream error is logged and gives false.
    bool encode(const void* pixels, bool flip) override;

    void setQuality(int32_t quality) { mQuality = quality; }

private:
    void close();

    int32_t mQuality = 85;
    TJpegWriteState* mState = nullptr;
};
