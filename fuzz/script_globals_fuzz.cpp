// Reads arbitrary bytes as a script's globals blob into a state whose top-level code made a few
// global tables (filled in place by the blob), then saves the globals again: neither may crash,
// recurse without bound, use a back-reference that names no table, or grow without a cap.
#include <cstddef>
#include <cstdint>

#include "tlib/base/tstream.h"
#include "tlib/script/tluascript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TLuaScript lua;
    lua.setHeapLimit(int64_t(16) << 20);
    lua.runString("api = setmetatable({f = function() end}, {}) list = {1, 2, 3} flag = true");
    TMemoryStream in;
    in.writeBytes(data, size);
    in.setReadPos(0);
    lua.loadGlobals(in);
    TMemoryStream out;
    lua.saveGlobals(out);
    return 0;
}
