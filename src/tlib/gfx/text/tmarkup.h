// Text markup: the inline runs between "[[" and "]]" that displayed text may carry (icons, links
// with labels, colours), parsed into TMarkup records, and the character classes that line
// breaking uses. Free functions over caller data; main thread (link labels translate through the
// game's Localization).
//
//   "Press [[lmb;iconsize=32,32]] or visit [[https://example.org;label=our site]]"
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

// One parsed run. Texts are lower case: the run's code points are narrowed to 8 bits and folded.
struct TMarkup {
    enum LinkKind : int32_t { kNotLink = 0, kWebLink = 1, kGameLink = 3 };

    TString type;     // the first part: an icon name, a link address or "link"
    TString content;  // everything between the delimiters
    TString label;    // the text shown for a link
    TString id;       // the link target
    TString style = "regular";
    bool underline = false;
    int32_t linkKind = kNotLink;
    int32_t iconWidth = 0;  // requested icon size in pixels; 0 × 0: from the font
    int32_t iconHeight = 0;
    TColor color = TColor(-1.0f, -1.0f, -1.0f, -1.0f); // all -1: none given

    bool isEmpty() const { return content.isEmpty() && type.isEmpty(); }
};

// The colour of the links that name a web or game address as their type.
constexpr TColor kAddressLinkColor = TColor(0.98f, 0.98f, 0.48f, 1.0f);

// The run that starts at `first` (code points up to `last`, exclusive), or the empty markup when
// none starts there. `delimiters` are the opening and closing pairs ("[[]]").
TMarkup parseMarkupRun(const uint32_t* first, const uint32_t* last, const char delimiters[4]);
// Sets the markup's colour from "#rrggbb", "#rrggbbaa" or "r,g,b[,a]" (0..255); anything else
// leaves it.
void parseMarkupColor(const TString& value, TMarkup& markup);

// Chinese, Japanese and Korean ideographs, kana and their punctuation and full-width forms.
constexpr bool isCjk(uint32_t c)
{
    if (c < 0x3000)
        return false; // most text: one test
    return c <= 0x30FF || (c >= 0x3400 && c <= 0x4DB5) || (c >= 0x4E00 && c <= 0x9FCC) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x2A6D6) || (c >= 0x2A700 && c <= 0x2B734);
}
// A line may break after a tab, space, "!", ",", "-", "." or "?".
constexpr bool isBreakAfter(uint32_t c)
{
    // All seven lie below 64: one bit test.
    constexpr uint64_t kMask = 1ull << '\t' | 1ull << ' ' | 1ull << '!' | 1ull << ',' | 1ull << '-' | 1ull << '.' | 1ull << '?';
    return c < 64 && ((kMask >> c) & 1);
}
// Ideographic comma and full stop, prolonged-sound mark, full-width "!", "," and "?".
constexpr bool isNoLineStart(uint32_t c)
{
    return c >= 0x3001 && (c == 0x3001 || c == 0x3002 || c == 0x30FC || c == 0xFF01 || c == 0xFF0C || c == 0xFF1F);
}
