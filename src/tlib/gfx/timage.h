// TImage: the CPU image that every image reader fills and every texture upload reads - a 2D
// image, a volume or a cube map with all its faces and mip levels in one tightly packed byte
// block. A plain value owned by whoever holds it (a loader, then the texture it feeds); no
// locking, one thread at a time.
//
//   TImage img; img.width = 256; img.height = 128; img.mipCount = 9; img.format = TF_RGBA8_UNORM;
//   img.computeMipOffsets();   // pixels sized, mipOffsets[face * mipCount + mip] filled
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"

class TImage {
public:
    enum Type : uint8_t { TYPE_2D = 0, TYPE_VOLUME = 1, TYPE_CUBE = 2 };

    // The largest pixel block an image may hold: offsets are ints.
    static constexpr int64_t kMaxPixelBytes = INT32_MAX;
    // Faces or slices per image and mips per face: no GPU goes further, and a mip chain of
    // sizes below 2^31 never has more than 32 levels.
    static constexpr int32_t kMaxArraySize = 2048;
    static constexpr int32_t kMaxMipCount = 32;

    TArray<uint8_t> pixels;             // every face and mip, faces outer, mips inner
    uint8_t type = TYPE_2D;
    int32_t width = 1;                  // size of mip 0
    int32_t height = 1;
    int32_t depth = 1;                  // volumes only
    int32_t arraySize = 1;              // faces or slices: 6 for a cube map
    int32_t mipCount = 1;
    int32_t format = 0;                 // TTextureFormat
    TInlineArray<int32_t, 1> mipOffsets; // byte offset of each (face, mip) in pixels

    TImage() = default;
    ~TImage() = default;
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;

    // Appends the offset of every (face, mip) to mipOffsets and sizes pixels to the total.
    // False (with a log line, pixels untouched) when the header describes no valid layout:
    // a size or count below 1, more faces or mips than the limits above, a format outside the
    // table, or more than kMaxPixelBytes in all.
    bool computeMipOffsets();
    // The layout part of computeMipOffsets: appends the offsets and returns the total byte
    // count without touching pixels; -1 (offsets untouched) when computeMipOffsets would fail.
    int64_t appendMipOffsets();

    // Takes the other image's pixel block in exchange for its own, and its offsets (exchanged
    // when neither list uses its inline room, else copied); copies its header fields.
    void take(TImage& other);
    void copyPixelsFrom(const TImage& other);
    void setPixels(const TArray<uint8_t>& bytes);

    // Turns tightly packed 8-bit pixels of 1, 2 or 3 components into RGBA: c -> (c, c, c, 255),
    // (c0, c1) -> (c0, c1, 0, 255), (r, g, b) -> (r, g, b, 255). 4 components: nothing to do.
    // False (with a log line, pixels untouched) when pixels holds fewer than width × height ×
    // components bytes or the result would be too large.
    bool expandToRgba(int32_t components, int32_t width, int32_t height);
};
