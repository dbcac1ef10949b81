// Feeds arbitrary bytes to the compressed input stream and to a raw inflater: corrupt or
// hostile data must end in a failed read, never a crash, a hang or an unbounded allocation.
#include "tlib/base/tcompressed.h"
#include "tlib/base/tstream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    {
        TMemoryStream source;
        source.write(data, size);
        // The first byte picks how much of the input the reader is told about.
        int32_t count = size > 0 ? int32_t(size) - int32_t(data[0] % 8) : 0;
        TCompressedInputStream in(source, count);
        uint8_t buffer[3000];
        uint64_t total = 0;
        for (uint32_t step = 1; total < (64u << 20); step = step * 7 % 2999 + 1) {
            if (!in.readBytes(buffer, step))
                break;
            total += step;
        }
        in.atEnd();
    }
    {
        TMemoryStream source;
        source.write(data, size);
        TMemoryStream out;
        TInflater raw(true);
        raw.decompress(source, out, int32_t(size));
    }
    return 0;
}
