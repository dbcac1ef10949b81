// TString searching, replacing, splitting and wildcard matching. The scans run on views of the
// string's own bytes; only results are new strings.
#include "tlib/base/tstring.h"

#include "tlib/base/tstringview.h"

// Searches, splits and matches by wrapping the string's bytes in a TStringView and letting the
// view do the scan, so positions are byte offsets and -1 means not found. The views borrow the
// string's buffer, so pieces that are returned are first copied into strings of their own.
int TString::find(const char* needle, int32_t start, bool caseSensitive) const
{
    return TStringView(c_str()).find(TStringView(needle), start, caseSensitive);
}

int TString::findChar(char c, int32_t start, bool caseSensitive) const
{
    return TStringView(c_str()).findChar(c, start, caseSensitive);
}

int TString::findLast(const char* needle, bool caseSensitive) const
{
    return TStringView(c_str()).findLast(TStringView(needle), caseSensitive);
}

// The order of `set` decides, not the order in the text: "a,b;c" with the set ";," gives 3,
// although the comma stands at 1.
int TString::findAnyOf(const char* set, bool caseSensitive) const
{
    TStringView text(c_str());
    for (const char* c = set; *c; c++) {
        int p = text.findChar(*c, 0, caseSensitive);
        if (p >= 0)
            return p;
    }
    return -1;
}

bool TString::endsWith(const char* suffix, bool caseSensitive) const
{
    return TStringView(c_str()).endsWith(TStringView(suffix), caseSensitive);
}

TString TString::replaceAll(const char* from, const char* to, bool caseSensitive) const
{
    // An empty `from` occurs everywhere and would never advance: nothing to replace.
    if (from[0] == 0)
        return *this;
    TStringView text(c_str());
    int32_t fromLength = (int32_t)strlen(from);
    TString result;
    int32_t s = 0;
    for (int q = text.find(TStringView(from), s, caseSensitive); q >= 0; q = text.find(TStringView(from), s, caseSensitive)) {
        if (q > s)
            result.append(text.data + s, q - s);
        result.append(to);
        // Continues behind the match in the source text, so inserted text is not searched again
        // and matches do not overlap: "aaa" with "aa" to "b" gives "ba".
        s = q + fromLength;
    }
    result.append(text.data + s);
    return result;
}

// Neighbouring separators give an empty piece, but one at the end adds none: "a,,b," at "," gives
// "a", "" and "b".
TArray<TString> TString::split(const TString& sep, int32_t start, int32_t end) const
{
    TArray<TString> result;
    TArray<TStringView> pieces = TStringView(c_str()).split(TStringView(sep), start, end);
    result.reserve(pieces.count());
    for (const TStringView& piece : pieces)
        result.push(TString(piece));
    return result;
}

TArray<TString> TString::splitWords(char sep, int32_t start, int32_t end) const
{
    TArray<TString> result;
    TStringView text(c_str());
    if (end < 0 || end > text.length)
        end = (int32_t)text.length;
    int32_t p = start < 0 ? 0 : start;
    for (;;) {
        // Runs of separators and blanks are skipped together, so no word is empty: "a, ,b" at ','
        // gives "a" and "b".
        while (p < end && (text.data[p] == sep || isAsciiBlank(text.data[p])))
            p++;
        if (p >= end)
            return result;
        int32_t s = p;
        while (p < end && text.data[p] != sep && !isAsciiBlank(text.data[p]))
            p++;
        result.push(TString(text.data + s, p - s));
    }
}

TString TString::word(int32_t index) const
{
    return TString(TStringView(c_str()).word(index));
}

int TString::wordCount() const
{
    return TStringView(c_str()).wordCount();
}

bool TString::matchesWildcard(const TString& pattern, bool caseSensitive) const
{
    if (caseSensitive)
        return TStringView(c_str()).matchesWildcard(TStringView(pattern), true);
    // Folding both sides once makes every later comparison a plain byte comparison.
    TString name = toLower();
    TString lowered = pattern.toLower();
    // The lowered copies are needed because the view compares literal text before a '*' byte for
    // byte whatever the flag: "ABC" matches "ab*" only once both are folded.
    return TStringView(name).matchesWildcard(TStringView(lowered), true);
}
