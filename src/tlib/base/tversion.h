// TVersion: the major.minor.patch stamp carried by every stored file (saves, registry files,
// level XML, palettes, recorded paths). Loaders read a field only when the file's version is
// at least the one that introduced it. A plain value; copy freely, one thread at a time.
//
//   TVersion v;  v.parse(attr);            // "1.5.4"; malformed text gives 0.0.0
//   if (v >= TVersion(1, 4, 0)) readNewField();
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class TVersion {
public:
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    // The three numbers as they were given to set, joined by ".".
    TString text;

    TVersion() { set(0, 0, 0); }
    TVersion(int32_t majorPart, int32_t minorPart, int32_t patchPart) { set(majorPart, minorPart, patchPart); }

    // The version the engine writes into everything it stores.
    static TVersion dataVersion() { return TVersion(1, 5, 4); }

    // Each part is kept in a byte; parts outside 0..255 saturate, so ordering stays monotone.
    void set(int32_t majorPart, int32_t minorPart, int32_t patchPart);
    // Reads "a.b.c". Missing dots give 0.0.0; a part below 0 reads as 0 and above 999 as 999;
    // text after the patch number is ignored. The stored text is rebuilt in normal form.
    void parse(const TString& versionText);
    void parse(const char* versionText);

    // -1, 0 or 1, by major, then minor, then patch; the text plays no part.
    static int32_t compare(const TVersion& a, const TVersion& b);

    bool operator==(const TVersion& o) const { return compare(*this, o) == 0; }
    bool operator!=(const TVersion& o) const { return compare(*this, o) != 0; }
    bool operator<(const TVersion& o) const { return compare(*this, o) < 0; }
    bool operator<=(const TVersion& o) const { return compare(*this, o) <= 0; }
    bool operator>(const TVersion& o) const { return compare(*this, o) > 0; }
    bool operator>=(const TVersion& o) const { return compare(*this, o) >= 0; }
};
