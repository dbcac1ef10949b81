// TStringView: a non-owning slice of text (pointer and byte length) for parsers that cut and
// compare a larger text without copying it. Never null, not necessarily NUL-terminated; the bytes
// belong to someone else and must outlive the view. Passed by value; no locking.
//
//   TStringView line(text, -1);
//   line.trim();
//   int value = line.afterLastChar("=").toInt();
#pragma once

#include "tlib/base/tstring.h"

#include <cstdint>

class TStringView {
public:
    const char* data;
    int64_t length;

    TStringView() : data(""), length(0) {}
    TStringView(const TString& s) : data(s.c_str()), length(s.length()) {}
    // A null text gives the empty view.
    TStringView(const char* text) : data(text ? text : ""), length(text ? (int64_t)strlen(text) : 0) {}
    // A negative length measures up to the NUL; null data gives the empty view.
    TStringView(const char* text, int64_t len)
        : data(text ? text : ""), length(text ? (len < 0 ? (int64_t)strlen(text) : len) : 0)
    {
    }

    TString toString() const { return TString(data, (int32_t)length); }
    bool isEmpty() const { return length == 0; }

    // ---- Reading ------------------------------------------------------------------------
    int operator[](int64_t index) const { return (uint8_t)data[index]; }
    bool operator==(TStringView o) const { return length == o.length && memcmp(data, o.data, (size_t)length) == 0; }
    bool operator!=(TStringView o) const { return !(*this == o); }
    bool operator==(const char* s) const { return *this == TStringView(s); }
    bool operator!=(const char* s) const { return !(*this == TStringView(s)); }
    // Byte order over the common length; on an equal common part the shorter view is smaller.
    bool operator<(TStringView o) const;
    bool operator>(TStringView o) const { return o < *this; }
    // Negative when this view sorts first; ASCII letters fold when not case-sensitive.
    int compare(TStringView other, bool caseSensitive = true) const;
    uint64_t hash() const { return hashText(data, length); }

    // ---- Searching (byte positions; -1 when not found) ---------------------------------
    int find(TStringView needle, int32_t start = 0, bool caseSensitive = true) const;
    int findChar(char c, int32_t start = 0, bool caseSensitive = true) const;
    int findLast(TStringView needle, bool caseSensitive = true) const;
    bool contains(TStringView needle, bool caseSensitive = true) const { return find(needle, 0, caseSensitive) != -1; }
    bool startsWith(TStringView prefix, bool caseSensitive = true) const { return find(prefix, 0, caseSensitive) == 0; }
    bool endsWith(TStringView suffix, bool caseSensitive = true) const;

    // ---- Cutting (new views into the same bytes) ----------------------------------------
    // Bytes [start, end); empty when start >= length or end > length; end < start: to the end.
    TStringView sub(int64_t start, int64_t end) const;
    TStringView mid(int64_t start) const;
    void skip(int64_t n);
    void dropBack(int64_t n);
    // Drops leading and trailing space, tab, CR and LF.
    void trim();
    // Before the first sep; empty when sep does not occur or starts the view.
    TStringView beforeFirst(TStringView sep) const;
    // Behind the last sep; empty when sep does not occur or ends the view.
    TStringView afterLast(TStringView sep) const;
    // Behind the last sep, skipping one byte (for one-byte separators).
    TStringView afterLastChar(TStringView sep) const;
    // Pieces between case-sensitive occurrences of sep, as TString::split does.
    TArray<TStringView> split(TStringView sep, int32_t start = 0, int32_t end = -1) const;
    TStringView word(int32_t index) const;
    int wordCount() const;

    // ---- Reading numbers (no blanks, no '+'; out of range or no digits gives 0) ---------
    int32_t toInt() const;
    int64_t toInt64() const;
    float toFloat() const;
    // An optional '-' followed only by digits; the empty view counts as an integer.
    bool isInteger() const;
    TVec2 toVec2() const;
    TVec3 toVec3() const;
    TVec4 toVec4() const;
    TColor toColor() const;

    // The wildcard rules of TString::matchesWildcard, except that literal text before a '*' is
    // compared byte for byte whatever the flag.
    bool matchesWildcard(TStringView pattern, bool caseSensitive = true) const;
};

inline bool operator==(const TString& s, TStringView v) { return TStringView(s) == v; }
inline bool operator==(TStringView v, const TString& s) { return TStringView(s) == v; }
