// Feeds arbitrary bytes to the shader cache reader: truncated, hostile or oversized records
// must end in the reader's error with what was read before kept, never a crash or an
// allocation sized by a count or size the file cannot back. Lookups afterwards must hold.
#include <cstddef>
#include <cstdint>

#include "tlib/base/tstream.h"
#include "tlib/gfx/tshader_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    TMemoryStream in;
    in.writeRaw(data, size);
    TShaderCache cache;
    cache.platform = "x64_gl";
    // The last byte decides between a plain load and a merge into what the same bytes gave.
    const bool merge = size > 0 && (data[size - 1] & 1);
    cache.load(in, false, size);
    if (merge) {
        TMemoryStream again;
        again.writeRaw(data, size);
        cache.load(again, true, size);
    }
    for (const auto& entry : cache.shaderOptions) {
        uint32_t mask = 0;
        TShaderCodeRef code[3];
        cache.getPermutationBinaries(entry.first, "", mask, code);
        for (const TShaderCodeRef& ref : code)
            if (ref.code && ref.size)
                (void)static_cast<const volatile uint8_t*>(ref.code)[ref.size - 1];
    }
    return 0;
}
