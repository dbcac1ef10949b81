// Moving test bytes into and out of memory streams.
#pragma once

#include <cstdint>
#include <vector>

#include "tlib/base/tstream.h"

// Everything the stream holds, whatever its position.
inline std::vector<uint8_t> bytesOf(const TMemoryStream& s)
{
    return std::vector<uint8_t>(s.getData(), s.getData() + s.getSize());
}

// A stream holding the bytes, written as a caller would write them.
inline TMemoryStream streamOf(const std::vector<uint8_t>& bytes)
{
    TMemoryStream s;
    s.write(bytes.data(), bytes.size());
    return s;
}
