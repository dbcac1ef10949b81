// Feeds arbitrary bytes to the JSON reader and prints whatever it accepts: bad text must come
// back as an exception, never as a crash, a hang or runaway recursion.
#include "tlib/base/tjson.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TJson::Element e = TJson::parseText(reinterpret_cast<const char*>(data), size);
        (void)e.toJson(true, 2, 1);
        (void)e.toYaml(2, 0, false);
        TJson::Element copy(e);
        copy.assign(e);
        TString compact = copy.toJson(false);
        // The compact form of accepted text reads again (keys with escapes aside, which the
        // printer writes raw).
        try {
            TJson::parseText(compact.c_str(), (size_t)compact.length());
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }
    return 0;
}
