// Feeds arbitrary bytes to the DDS reader: hostile headers (huge sizes, wrong mip counts, odd
// formats) and truncated data must end in an error code, never a crash or an allocation sized
// by a field the file cannot back. The size the header reader finds must be the reader's.
#include "tlib/base/tstream.h"
#include "tlib/gfx/tdds.h"
#include "tlib/gfx/tresource_image.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    TMemoryStream in;
    in.write(data, size);
    TImageSize declared;
    const bool sized = readImageSize(in, declared);
    TDdsFile dds;
    if (readDdsFile(dds, in)) {
        // A successful read must describe exactly the bytes it holds, and the size the header
        // reader found.
        const TImage& img = dds.image();
        if (!sized || declared.width != img.width || declared.height != img.height)
            __builtin_trap();
        int32_t last = img.mipOffsets.count() - 1;
        if (last < 0 || img.mipOffsets[last] > img.pixels.count())
            __builtin_trap();
    }
    dds.errorText();
    return 0;
}
