// Photos as cameras and editors write them: a small valid PNG with megabytes of chunks between
// its header and its pixels (compressed text, a colour profile), which a reader must walk
// through to its pixels without inflating or keeping them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "declared_png.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_png.h"

// A valid PNG of width x height with `chunk` put `times` between its header and its pixels.
inline std::string pngWithChunksBeforeItsPixels(const std::string& chunk, int times, int32_t width = 64,
                                                int32_t height = 64)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0x80);
    TMemoryStream out;
    TPngEncoder encoder;
    if (!encoder.begin(&out, width, height) || !encoder.encode(pixels.data(), false))
        return std::string();
    const std::string png(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
    const size_t afterHeader = 8 + 25;  // the signature and IHDR
    std::string file = png.substr(0, afterHeader);
    for (int i = 0; i < times; i++)
        file += chunk;
    return file + png.substr(afterHeader);
}

// A compressed text chunk whose few kilobytes inflate to nearly 8 MB.
inline std::string inflatingTextChunk()
{
    std::vector<uint8_t> plain(7'900'000, 'a');
    uLongf size = compressBound(uLong(plain.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, plain.data(), uLong(plain.size()), 9);
    packed.resize(size);
    return pngChunk("zTXt", std::string("Comment\0\0", 9) + packed);
}

// A colour profile chunk of `bytes` bytes that do not compress.
inline std::string colourProfileChunk(size_t bytes)
{
    std::string profile(bytes, '\0');
    for (size_t i = 0; i < profile.size(); i++)
        profile[i] = char((i * 2654435761u) >> 13);
    return pngChunk("iCCP", std::string("icc\0\0", 5) + profile);
}
