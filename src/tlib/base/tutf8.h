// UTF-8 text to Unicode code points and back, for the script UI's text functions and the text
// renderer, which count, cut and lay out characters. Free functions over caller-owned data;
// safe on any thread.
//
//   TArray<uint32_t> glyphs = utf8DistinctCodePoints(label.c_str()); // what the font atlas needs
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

#include <cstdint>

// Appends the code points of the NUL-terminated text to `out`. Returns false (keeping what was
// appended) at a malformed lead byte, which is logged, at a sequence cut short by the end of
// the text, or at an encoded NUL.
bool decodeUtf8(const char* text, TArray<uint32_t>& out);
TArray<uint32_t> utf8ToCodePoints(const char* text);
// Code points 0, surrogates (D800..DFFF) and values above 10FFFF add nothing.
TString encodeUtf8(const uint32_t* codePoints, int count);
// The number of code points decodeUtf8 delivers.
int utf8Length(const char* text);
// The distinct code points of the text, ascending.
TArray<uint32_t> utf8DistinctCodePoints(const char* text);
// Code points first..last (both included) encoded again; last = first - 1 gives the empty
// string. The range is clamped to the decoded code points.
TString utf8Substring(const TString& text, int first, int last);
