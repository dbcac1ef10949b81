// Feeds arbitrary bytes to the "jpga" decoder: a lying header, a broken JPEG part or an alpha
// stream that inflates to the wrong size (or without end) must fail, never crash or hang.
#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_jpga.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    TMemoryStream in;
    in.write(data, size);
    TJpgaDecoder decoder;
    if (!decoder.open(&in, size))
        return 0;
    uint64_t bytes = uint64_t(decoder.width()) * decoder.height() * decoder.components();
    if (bytes > (16u << 20))
        return 0;
    std::vector<uint8_t> pixels(bytes > 0 ? bytes : 1);
    decoder.decode(pixels.data(), false);
    return 0;
}
