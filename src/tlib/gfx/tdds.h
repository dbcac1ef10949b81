// TDdsFile: a DirectDraw Surface file read into a TImage - 2D images, volumes and cube maps
// with their mip chains, from a legacy pixel format or the DX10 header. The resource loader and
// the cube-map loader each make one per file on their own thread and keep the image.
//
//   TDdsFile dds;
//   if (!readDdsFile(dds, stream)) TLog::printf(LOG_ERROR, "%s", dds.errorText());
#pragma once

#include <cstdint>

#include "tlib/gfx/timage.h"

class TInputStream;

class TDdsFile {
public:
    enum Error : int32_t {
        ERROR_NONE = 0,        // "No error"
        ERROR_INVALID = 1,     // "Invalid DDS file": not a DDS file, or a header that cannot be
        ERROR_UNSUPPORTED = 2, // "Unsupported DDS file": a format or layout this reader does not take
        ERROR_READ = 3,        // "Error reading DDS file": the stream ended early
        ERROR_STOPPED = 4,     // "DDS file stopped at the work allowance" (the meter has told why)
    };

    TDdsFile() = default;

    TImage& image() { return mImage; }
    const TImage& image() const { return mImage; }
    int32_t error() const { return mError; }
    const char* errorText() const;

private:
    friend bool readDdsFile(TDdsFile& file, TInputStream& in);
    friend bool readDdsHeader(TDdsFile& file, TInputStream& in, int64_t& pixelBytes);

    TImage mImage;
    int32_t mError = ERROR_NONE;
};

// Reads a whole DDS file from the stream into file.image(). On failure the error code says
// why and the image is left partly filled, to be discarded.
bool readDdsFile(TDdsFile& file, TInputStream& in);

// Reads what readDdsFile reads before the pixels: the header, checked, and the image's shape and
// mip offsets, leaving the stream at the first pixel byte and image().pixels empty, for a reader
// that takes the pixels a step at a time itself. `pixelBytes` gets what they take; a stream that
// shows it holds fewer fails as readDdsFile does (ERROR_READ).
bool readDdsHeader(TDdsFile& file, TInputStream& in, int64_t& pixelBytes);

// Reads only the header (and its DX10 extension) from the stream: the size of the first mip
// level and the layers (6 for a cube map). False as readDdsFile fails on the header.
bool readDdsSize(TInputStream& in, uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t& layers);
