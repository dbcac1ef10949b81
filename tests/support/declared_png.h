// A PNG that only declares its size: for tests of what a reader admits by the header alone, where
// a file of a few bytes may ask for gigabytes of pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The CRC a PNG chunk ends with, over its type and data.
inline uint32_t pngChunkCrc(const std::string& typeAndData)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : typeAndData) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A whole chunk: length, type, data, CRC.
inline std::string pngChunk(const std::string& type, const std::string& data)
{
    std::string out;
    const auto putBigEndian = [&out](uint32_t v) {
        for (int i = 3; i >= 0; i--)
            out.push_back(char(v >> (8 * i)));
    };
    putBigEndian(uint32_t(data.size()));
    out += type + data;
    putBigEndian(pngChunkCrc(type + data));
    return out;
}

// A PNG that declares width x height RGB pixels: its signature, `before` (whole chunks libpng
// reads before the header, such as an ancillary one), a header chunk, and `junk` bytes of image
// data (not a valid stream: a decoder that started on them would size its rows first).
inline std::string declaredPng(uint32_t width, uint32_t height, size_t junk = 16, const std::string& before = {})
{
    const auto putBigEndian = [](std::string& out, uint32_t v) {
        for (int i = 3; i >= 0; i--)
            out.push_back(char(v >> (8 * i)));
    };
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += before;
    std::string header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    out += pngChunk("IHDR", header);
    putBigEndian(out, uint32_t(junk));
    out += "IDAT";
    out += std::string(junk, '\x55');
    return out;
}
