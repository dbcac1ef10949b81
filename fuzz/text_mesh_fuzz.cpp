// Hands arbitrary bytes to the OBJ text mesh reader: any index the file does not back must be
// refused, never read, and every result index must name a result vertex.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tlib/base/tstream.h"
#include "world/vox/textmesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream in;
    in.write(data, size);
    in.setReadPos(0);
    TextMeshReader reader;
    if (reader.read(in, 0.5f, "fuzz.obj")) {
        for (int32_t index : reader.outIndices)
            if (index < 0 || index >= reader.outPositions.count())
                abort();
        if (!reader.outNormals.isEmpty() && reader.outNormals.count() != reader.outPositions.count())
            abort();
    }
    return 0;
}
