// TString: the engine's one string type for names, paths, keys, values and messages.
// A 32-byte value that keeps up to 31 characters inside itself and moves to a heap block from
// TAllocFunc beyond that; always NUL-terminated UTF-8 bytes, measured on every use (no length field).
// Plain value without locking: one thread uses one string at a time.
//
//   TString path = TString("data/") + levelName + ".xml";
//   if (path.endsWith(".XML", false)) extension = path.afterLastChar(".");
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tlib/base/tarray.h"

class TStringView;
struct TVec2;
struct TVec3;
struct TVec4;
struct TColor;

// The blanks that trimming and word splitting skip: space, tab, carriage return, line feed.
inline bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The hash of every string-keyed map: h = h * 65599 + byte (unsigned bytes, modulo 2^64), from
// h = 0. TString and TStringView both hash through it, so a map keyed by TString can be probed
// with a view. Four bytes go in per step, h * P^4 + b0 * P^3 + b1 * P^2 + b2 * P + b3, which is
// the same value with one multiply on the chain from step to step instead of four.
inline uint64_t hashText(const char* text, int64_t length)
{
    const uint64_t p1 = 65599u, p2 = p1 * p1, p3 = p2 * p1, p4 = p3 * p1;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(text);
    uint64_t h = 0;
    int64_t i = 0;
    for (; i + 4 <= length; i += 4)
        h = h * p4 + (b[i] * p3 + b[i + 1] * p2) + (b[i + 2] * p1 + b[i + 3]);
    for (; i < length; i++)
        h = h * p1 + b[i];
    return h;
}

class TString {
public:
    // ---- Construction -------------------------------------------------------------------
    TString() { clearInline(); }
    // A null text gives the empty string.
    TString(const char* text);
    // `count` bytes of `data`, then a NUL; null data gives the empty string.
    TString(const char* data, int32_t count);
    // The view's bytes, then a NUL.
    TString(TStringView view);
    // The one-character string; 0 gives the empty string.
    explicit TString(char c);
    // Inline text is copied as the 32 bytes it is; heap text is measured and copied.
    TString(const TString& other)
    {
        if (!other.isHeap())
            memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        else
            copyHeapText(other);
    }
    // Takes over the source's 32 bytes (a heap block is not copied); the source is left empty inline.
    TString(TString&& other) noexcept;
    ~TString();

    // Copy assignment keeps this string's heap block when it has one: a string never returns
    // from the heap to the inline form. Temporaries are copied too, for the same reason.
    TString& operator=(const TString& other);
    // A null text assigns the empty string.
    TString& operator=(const char* text);
    TString& assign(const char* text) { return *this = text; }

    // Exchanges all 32 bytes.
    void swap(TString& other);

    // ---- Storage ------------------------------------------------------------------------
    // Makes room for n characters. When n reaches the room a block of 2n + 1 bytes replaces
    // the storage; negative n and n below the room do nothing.
    void reserve(int32_t n);
    void reserveLength(int32_t n) { reserve(n + 1); }

    const char* c_str() const { return isHeap() ? heapText() : m_bytes; }
    const char* text() const { return c_str(); }
    // Writable text, for code that fills the buffer after reserve (formatting, conversions).
    char* buffer() { return isHeap() ? heapText() : m_bytes; }

    // Measured on every call. Inline text is scanned a word at a time: byte 31 is always 0 there,
    // so the scan ends within the 32 bytes.
    int64_t length() const
    {
        if (isHeap())
            return (int64_t)strlen(heapText());
        for (int i = 0; i < 32; i += 8) {
            uint64_t w;
            memcpy(&w, m_bytes + i, sizeof w);
            uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
            if (zero)
                return i + (__builtin_ctzll(zero) >> 3);
        }
        return 31;
    }
    bool isEmpty() const { return c_str()[0] == 0; }
    // Bytes available for text and NUL: 32 inline, the block size on the heap.
    int32_t capacity() const;
    // Byte 31 is the storage flag: 1 means the text lives in a heap block.
    bool isHeap() const { return m_bytes[31] == 1; }

    // ---- Appending ----------------------------------------------------------------------
    TString& operator+=(const TString& s) { return append(s.c_str()); }
    TString& operator+=(const char* s) { return append(s); }
    TString& operator+=(TStringView v);
    TString& operator+=(char c);
    TString& operator+=(int v);
    TString& operator+=(unsigned int v);
    TString& operator+=(long v);
    TString& operator+=(unsigned long v);
    TString& operator+=(long long v);
    TString& operator+=(unsigned long long v);
    TString& operator+=(const void* p);
    // Floats are written with fromFloat(value, 5): 0.5 appends "0.5", 2 appends "2.0".
    TString& operator+=(float v);
    TString& operator+=(double v) { return *this += (float)v; }
    // Appends `s` (not null); `s` may point into this string.
    TString& append(const char* s);
    TString& append(const char* s, int32_t count);

    template <typename T>
    TString operator+(const T& v) const
    {
        TString r(*this);
        r += v;
        return r;
    }

    // ---- Comparison and hashing ---------------------------------------------------------
    // Case-sensitive: unsigned byte order, -1, 0 or 1. Otherwise ASCII letters fold to capitals
    // and the result is the difference of the first differing folded bytes as signed chars.
    int compare(const char* other, bool caseSensitive = true) const;
    int compare(const TString& other, bool caseSensitive = true) const { return compare(other.c_str(), caseSensitive); }

    bool operator==(const char* s) const { return strcmp(c_str(), s) == 0; }
    bool operator==(const TString& s) const
    {
        if (!isHeap() && !s.isHeap())
            return inlineEquals(s);
        return strcmp(c_str(), s.c_str()) == 0;
    }
    bool operator!=(const char* s) const { return !(*this == s); }
    bool operator!=(const TString& s) const { return !(*this == s); }
    bool operator<(const TString& s) const { return compare(s) < 0; }

    uint64_t hash() const { return hashText(c_str(), length()); }

    // ---- Case, trimming and pieces ------------------------------------------------------
    TString toLower() const;
    TString toUpper() const;
    // Removes leading and trailing space, tab, CR and LF in place.
    void trim();
    TString mid(int64_t start) const;
    // Bytes [start, end).
    TString substring(int64_t start, int64_t end) const;
    // Empty when sep does not occur.
    TString beforeFirst(const char* sep) const;
    TString afterLast(const char* sep) const;
    // After the last sep, skipping one byte (for one-character separators such as ".").
    TString afterLastChar(const char* sep) const;
    TString replaceRange(int64_t start, int64_t end, const TString& replacement) const;

    // ---- Reading numbers (runtime converters: leading blanks skipped, no number gives 0) ----
    int toInt() const;
    int64_t toInt64() const;
    uint64_t toUInt64() const;
    float toFloat() const;
    // An optional '-' followed only by digits; the empty text is not an integer, "-" is.
    bool isInteger() const;

    // ---- Formatting and conversion ------------------------------------------------------
    static TString format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static TString formatV(const char* format, va_list args);
    // Fixed point with `precision` decimals, trailing zeros removed but one kept after the point.
    static TString fromFloat(float value, uint32_t precision);
    // "100.0 b", "1.5 Kb", "3.0 Gb".
    static TString fromByteSize(uint64_t bytes);
    // Sets the text to the UTF-8 form of `units` (count units, normally ending with a 0 unit).
    void fromUtf16(const TArray<char16_t>& units);
    // Sets the text to the UTF-8 form of a 0-terminated UTF-16 text.
    void fromUtf16(const char16_t* units);
    // Fills `out` with the UTF-16 form of the text; its count includes the 0 terminator.
    void toUtf16(TArray<char16_t>& out) const;
    // Vector text "(x, y, z)": the text after the last "(" up to the next ")", split at ",".
    TVec2 toVec2() const;
    TVec3 toVec3() const;
    TVec4 toVec4() const;
    TColor toColor() const;

    // ---- Searching (byte positions; -1 when not found) ---------------------------------
    int find(const char* needle, int32_t start = 0, bool caseSensitive = true) const;
    int find(const TString& needle, int32_t start = 0, bool caseSensitive = true) const { return find(needle.c_str(), start, caseSensitive); }
    int findChar(char c, int32_t start = 0, bool caseSensitive = true) const;
    int findLast(const char* needle, bool caseSensitive = true) const;
    int findLast(const TString& needle, bool caseSensitive = true) const { return findLast(needle.c_str(), caseSensitive); }
    // The position of the first character of `set` (in the set's order) that occurs at all.
    int findAnyOf(const char* set, bool caseSensitive = true) const;
    int findAnyOf(const TString& set, bool caseSensitive = true) const { return findAnyOf(set.c_str(), caseSensitive); }
    bool contains(const char* needle, bool caseSensitive = true) const { return find(needle, 0, caseSensitive) != -1; }
    bool contains(const TString& needle, bool caseSensitive = true) const { return contains(needle.c_str(), caseSensitive); }
    bool containsAnyOf(const char* set, bool caseSensitive = true) const { return findAnyOf(set, caseSensitive) != -1; }
    bool containsAnyOf(const TString& set, bool caseSensitive = true) const { return containsAnyOf(set.c_str(), caseSensitive); }
    bool startsWith(const char* prefix, bool caseSensitive = true) const { return find(prefix, 0, caseSensitive) == 0; }
    bool startsWith(const TString& prefix, bool caseSensitive = true) const { return startsWith(prefix.c_str(), caseSensitive); }
    bool endsWith(const char* suffix, bool caseSensitive = true) const;
    bool endsWith(const TString& suffix, bool caseSensitive = true) const { return endsWith(suffix.c_str(), caseSensitive); }

    // ---- Replacing, splitting and matching ---------------------------------------------
    // Every non-overlapping occurrence of `from`, left to right; replaced text is not searched again.
    TString replaceAll(const char* from, const char* to, bool caseSensitive = true) const;
    // Pieces of [start, end) between occurrences of sep (end < 0: the length). Empty pieces are
    // kept, except after a trailing separator.
    TArray<TString> split(const TString& sep, int32_t start = 0, int32_t end = -1) const;
    // Runs of characters that are neither sep nor space, tab, CR or LF; never an empty piece.
    TArray<TString> splitWords(char sep, int32_t start = 0, int32_t end = -1) const;
    // The index-th run of non-blank characters; empty when there are fewer.
    TString word(int32_t index) const;
    int wordCount() const;
    // '*' stands for any run, including none. Each segment after a '*' binds to its first
    // occurrence, so "*.xml" does not match "a.xml.xml".
    bool matchesWildcard(const TString& pattern, bool caseSensitive = true) const;

private:
    char* heapText() const
    {
        char* p;
        memcpy(&p, m_bytes, sizeof p);
        return p;
    }
    void clearInline()
    {
        m_bytes[0] = 0;
        m_bytes[31] = 0;
    }
    int32_t room() const { return isHeap() ? capacity() : 32; }
    // Two inline strings, a word at a time and without a call: equal when they agree up to and
    // including this string's NUL (bytes behind the NUL are left over from earlier text). Every
    // map lookup by string key ends here.
    bool inlineEquals(const TString& s) const
    {
        for (int i = 0; i < 32; i += 8) {
            uint64_t a, b;
            memcpy(&a, m_bytes + i, sizeof a);
            memcpy(&b, s.m_bytes + i, sizeof b);
            uint64_t zero = (a - 0x0101010101010101ull) & ~a & 0x8080808080808080ull;
            if (zero)   // its lowest bit marks the first NUL exactly; keep the bytes up to it
                return ((a ^ b) & (zero ^ (zero - 1))) == 0;
            if (a != b)
                return false;
        }
        return true;   // not reached: byte 31 of inline text is 0
    }
    void copyHeapText(const TString& other);

    // Bytes 0..30 inline text, or heap pointer (0..7) and block size (8..11); byte 31 the flag.
    alignas(8) char m_bytes[32];
};

static_assert(sizeof(TString) == 32, "TString is a 32-byte value");

TString operator+(const char* left, const TString& right);

inline bool operator==(const char* left, const TString& right) { return right == left; }
inline bool operator!=(const char* left, const TString& right) { return !(right == left); }

// Exchanges the 32 bytes of two strings.
void swap(TString& a, TString& b);

// a.compare(b) > 0: the comparator of sortStrings for case-sensitive byte order.
bool stringGreater(TString a, TString b);

using TStringGreaterFunc = bool (*)(TString, TString);
// Sorts items[first..last] (inclusive) ascending: greater(x, y) means x goes after y.
// Not stable.
void sortStrings(TString* items, uint64_t first, uint64_t last, TStringGreaterFunc greater);
