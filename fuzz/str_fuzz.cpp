// Feeds arbitrary bytes to the language-file reader, then translates key references made from
// the same bytes: a hostile ".str" file from a mod must load what reads as pairs and skip the
// rest, never crash, hang or allocate beyond its own size.
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/text/tlocalization.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static Localization* localization = new Localization(0); // tables only; no file is read again
    LanguageTable& base = localization->getBase();
    base.reset();
    localization->getOverrides().reset();
    TMemoryStream in;
    in.write(data, size);
    in.setReadPos(0);
    base.parse(in, "fuzz.str", 0);

    // Every key translated, with arguments taken from the bytes as well.
    const TString args(reinterpret_cast<const char*>(data), int32_t(size < 64 ? size : 64));
    for (int32_t i = 0; i < base.count() && i < 64; i++) {
        TString reference = TString("loc@") + base.keyAt(i) + "," + args;
        localization->translate(reference);
        localization->hasKeyReference(reference);
    }
    return 0;
}
