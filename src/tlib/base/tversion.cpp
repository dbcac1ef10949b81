// TVersion parsing and ordering.
#include "tlib/base/tversion.h"

#include <cstring>

namespace {

uint8_t toByte(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Takes the half-open range [begin, end), since a part inside the text ends at a dot rather than
// at a zero byte.
int32_t readPart(const char* begin, const char* end) {
    // Read wide so that a huge number clamps to 999 instead of wrapping through 32 bits.
    int64_t v = TString(begin, int32_t(end - begin)).toInt64();
    return int32_t(v < 0 ? 0 : (v > 999 ? 999 : v));
}

}  // namespace

void TVersion::set(int32_t majorPart, int32_t minorPart, int32_t patchPart) {
    major = toByte(majorPart);
    minor = toByte(minorPart);
    patch = toByte(patchPart);
    // Formats the arguments before saturation, so text and bytes can differ: set(1, 300, 0) keeps
    // minor 255 but the text "1.300.0".
    text = TString::format("%d.%d.%d", majorPart, minorPart, patchPart);
}

void TVersion::parse(const TString& versionText) { parse(versionText.c_str()); }

void TVersion::parse(const char* versionText) {
    const char* s = versionText ? versionText : "";
    const char* dot1 = strchr(s, '.');
    const char* dot2 = dot1 ? strchr(dot1 + 1, '.') : nullptr;
    // A null dot2 covers either dot missing, so "1.5" becomes 0.0.0, not 1.5.0; a null pointer,
    // read as "", ends here too.
    if (!dot2) {
        set(0, 0, 0);
        return;
    }
    set(readPart(s, dot1), readPart(dot1 + 1, dot2), readPart(dot2 + 1, dot2 + 1 + strlen(dot2 + 1)));
}

int32_t TVersion::compare(const TVersion& a, const TVersion& b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    // Parts compare as numbers, so 1.10.0 ranks above 1.9.9, which a text comparison would
    // reverse.
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    return 0;
}
