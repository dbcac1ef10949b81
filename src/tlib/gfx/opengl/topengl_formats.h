// How the OpenGL back end stores the engine's formats, filters and address modes: the row of
// each texture format (internal format, upload format and type, unpack alignment, an alpha
// swizzle), the filter-bit table and the address modes. Constant tables; any thread.
#pragma once

#include <cstdint>

struct TOpenGLFormat {
    uint32_t internalFormat = 0;  // 0: the format has no OpenGL form
    uint32_t pixelFormat = 0;
    uint32_t componentType = 0;   // 0 for block-compressed formats
    uint32_t unpackAlignment = 1;
    bool alphaFromRed = false;    // a one-channel format read as alpha
};

const TOpenGLFormat& openGLFormat(uint32_t format);

struct TOpenGLFilter {
    uint32_t minifyMipped;
    uint32_t minifySingle;
    uint32_t magnify;
};
const TOpenGLFilter& openGLFilter(uint8_t filterBits);
uint32_t openGLAddressMode(uint8_t address);
