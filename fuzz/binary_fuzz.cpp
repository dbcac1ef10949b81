// Reads arbitrary bytes as a stream of binary save fields, the field type of each chosen by a
// byte of the input: a short or hostile file must end in the error flag, never in a crash or
// an allocation sized by the data.
#include "tlib/base/tbinary.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

#include <cstddef>
#include <cstdint>

namespace {

int gEntities[64];

Entity* lookup(void*, uint32_t handle, int32_t, bool&)
{
    return handle < 64 ? reinterpret_cast<Entity*>(&gEntities[handle]) : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream in;
    in.write(data, size);
    BinReader r(in);
    Entity* refs[256];
    int refCount = 0;
    for (int step = 0; step < 100000 && !r.hasError(); step++) {
        uint8_t op = 0;
        r.readUInt8(op);
        switch (op % 12) {
        case 0: { bool v; r.readBool(v); break; }
        case 1: { int16_t v; r.readInt16(v); break; }
        case 2: { uint32_t v; r.readUInt32(v); break; }
        case 3: { float v; r.readFloat(v); break; }
        case 4: { TVec3 v; r.readVec3(v); break; }
        case 5: { TQuat v; r.readQuat(v); break; }
        case 6: { TTransform v; r.readTransform(v); break; }
        case 7: { TColor v; r.readColor(v); break; }
        case 8: { TString s; r.readString(s); break; }
        case 9: {
            // A length-prefixed block, the way a loader reads voxel data: the length is checked
            // against what is left before anything is sized by it.
            uint16_t n = 0;
            r.readUInt16(n);
            if (n > in.getSize() - in.getReadPos())
                break;
            uint8_t buffer[65536];
            r.readBytes(buffer, n);
            break;
        }
        case 10:
            if (refCount < 256)
                r.readEntityRef(refs[refCount++]);
            break;
        default: { int8_t v; r.readInt8(v); break; }
        }
    }
    r.resolveEntityRefs(lookup, nullptr);
    for (int i = 0; i < refCount; i++)
        if (refs[i] && (refs[i] < reinterpret_cast<Entity*>(gEntities) || refs[i] >= reinterpret_cast<Entity*>(gEntities + 64)))
            __builtin_trap();
    return 0;
}
