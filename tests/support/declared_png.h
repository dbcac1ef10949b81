// A PNG that only declares its size: for tests of what a reader admits by the header alone, where
// a file of a few bytes may ask for gigabytes of pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A PNG that declares width x height RGB pixels: its signature, a header chunk, and `junk` bytes
// of image data (not a valid stream: a decoder that started on them would size its rows first).
inline std::string declaredPng(uint32_t width, uint32_t height, size_t junk = 16)
{
    const auto putBigEndian = [](std::string& out, uint32_t v) {
        for (int i = 3; i >= 0; i--)
            out.push_back(char(v >> (8 * i)));
    };
    std::string out("\x89PNG\r\n\x1a\n", 8);
    putBigEndian(out, 13);
    out += "IHDR";
    putBigEndian(out, width);
    putBigEndian(out, height);
    out += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    putBigEndian(out, 0);                            // the CRC, unchecked until the chunk is read
    putBigEndian(out, uint32_t(junk));
    out += "IDAT";
    out += std::string(junk, '\x55');
    return out;
}
