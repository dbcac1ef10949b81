// TString formatting and conversions: printf text, the engine's float text, byte sizes, UTF-16
// and the parenthesised vector text of the registry and the editor.
#include "tlib/base/tstring.h"

#include "tlib/base/tstringview.h"
#include "tlib/base/tvec.h"

#include <cstdio>
#include <cstdlib>


// ---- printf formatting ------------------------------------------------------------------

TString TString::formatV(const char* format, va_list args)
{
    // Measure first, then format into a block of exactly the right size: the text is never cut.
    va_list measureArgs;
    va_copy(measureArgs, args);
    int length = vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    TString result;
    if (length < 0)
        return result; // encoding error: the empty string, as promised
    result.reserve(length + 2);
    if (vsnprintf(result.buffer(), (size_t)length + 1, format, args) < 0)
        result.buffer()[0] = 0;
    return result;
}

TString TString::format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TString result = formatV(format, args);
    va_end(args);
    return result;
}

// ---- Float text -------------------------------------------------------------------------

TString TString::fromFloat(float value, uint32_t precision)
{
    // Fixed point of the value widened to double. Most texts fit the stack buffer; very large
    // values at high precision take the measured route.
    char text[64];
    int n = snprintf(text, sizeof text, "%.*f", (int)precision, (double)value);
    TString result;
    if (n < 0)
        return result;
    if (n < (int)sizeof text)
        result = text;
    else
        result = format("%.*f", (int)precision, (double)value);

    // Trailing zeros go, but one stays behind the point ("2.0"). Text without a point (precision
    // 0, inf, nan) keeps all its digits: "100" must not become "1".
    char* t = result.buffer();
    if (!strchr(t, '.'))
        return result;
    size_t len = strlen(t);
    while (len > 1 && t[len - 1] == '0' && t[len - 2] != '.')
        t[--len] = 0;
    return result;
}

TString TString::fromByteSize(uint64_t bytes)
{
    static const char* const units[] = {" b", " Kb", " Mb", " Gb"};
    int p = 0;
    for (uint64_t v = bytes;;) {
        v >>= 10;
        if (v == 0)
            break;
        if (++p == 3)
            break;
    }
    float value = (float)((double)(float)bytes / (double)(1ull << (10 * p)));
    TString result = fromFloat(value, 2);
    result += units[p];
    return result;
}

// ---- UTF-16 -----------------------------------------------------------------------------

namespace {

// Appends the UTF-8 bytes of code point c to out; returns the new end.
char* putUtf8(char* out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = (char)c;
    } else if (c < 0x800) {
        *out++ = (char)(0xC0 | (c >> 6));
        *out++ = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = (char)(0xE0 | (c >> 12));
        *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *out++ = (char)(0x80 | (c & 0x3F));
    } else {
        *out++ = (char)(0xF0 | (c >> 18));
        *out++ = (char)(0x80 | ((c >> 12) & 0x3F));
        *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *out++ = (char)(0x80 | (c & 0x3F));
    }
    return out;
}

// The code point of the UTF-16 unit at units[i] and how many units it takes. A surrogate
// without its partner becomes U+FFFD, as the operating system's converters do.
uint32_t readUtf16(const char16_t* units, int64_t count, int64_t i, int* used)
{
    uint32_t u = units[i];
    *used = 1;
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            *used = 2;
            return 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        }
        return 0xFFFD;
    }
    if (u >= 0xDC00 && u <= 0xDFFF)
        return 0xFFFD;
    return u;
}

int utf8Bytes(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Sets `s` to the UTF-8 form of count units; the text ends at the first 0 unit.
void setFromUtf16(TString& s, const char16_t* units, int64_t count)
{
    int64_t bytes = 0;
    int used;
    for (int64_t i = 0; i < count; i += used)
        bytes += utf8Bytes(readUtf16(units, count, i, &used));
    s = "";
    s.reserve((int32_t)bytes + 1);
    char* out = s.buffer();
    for (int64_t i = 0; i < count; i += used)
        out = putUtf8(out, readUtf16(units, count, i, &used));
    *out = 0;
}

// The next code point of UTF-8 text at p (not at its NUL), moving p on. Malformed, overlong,
// surrogate and cut-short sequences read as U+FFFD, never past the NUL.
uint32_t readUtf8(const uint8_t*& p)
{
    uint8_t b = *p;
    if (b < 0x80) {
        p++;
        return b;
    }
    int extra;
    uint32_t c, min;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, c = b & 0x07, min = 0x10000;
    } else {
        p++;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; k++) {
        if ((p[k] & 0xC0) != 0x80) {
            p += k; // the lead and the continuation bytes before the break make one U+FFFD
            return 0xFFFD;
        }
        c = (c << 6) | (p[k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        p++;
        return 0xFFFD;
    }
    p += extra + 1;
    return c;
}

} // namespace

void TString::fromUtf16(const char16_t* units)
{
    int64_t count = 0;
    if (units)
        while (units[count])
            count++;
    setFromUtf16(*this, units, count);
}

void TString::fromUtf16(const TArray<char16_t>& units)
{
    setFromUtf16(*this, units.data(), units.count());
}

void TString::toUtf16(TArray<char16_t>& out) const
{
    // Count the units with the terminator, size the array exactly, then convert.
    int64_t n = 1;
    for (const uint8_t* p = (const uint8_t*)c_str(); *p;)
        n += readUtf8(p) >= 0x10000 ? 2 : 1;
    // resize reserves exactly n units when the array is too small.
    out.resize((int32_t)n);
    char16_t* dst = out.data();
    for (const uint8_t* p = (const uint8_t*)c_str(); *p;) {
        uint32_t c = readUtf8(p);
        if (c >= 0x10000) {
            c -= 0x10000;
            *dst++ = (char16_t)(0xD800 + (c >> 10));
            *dst++ = (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            *dst++ = (char16_t)c;
        }
    }
    *dst = 0;
}

// ---- Vector text ------------------------------------------------------------------------

namespace {

// The text after the last "(" up to the next ")", split at ","; each piece read like atof
// (blanks skipped, no number gives 0); missing components are 0, extra ones ignored.
void readComponents(const TString& text, float* out, int n)
{
    for (int k = 0; k < n; k++)
        out[k] = 0;
    TStringView s(text);
    int open = s.findLast("(", true);
    if (open < 0)
        return;
    s = s.mid(open + 1);
    int close = s.find(")", 0, true);
    if (close < 0)
        return;
    s = TStringView(s.data, close);
    for (int k = 0; k < n && s.length > 0; k++) {
        int comma = s.find(",", 0, true);
        int64_t pieceLength = comma < 0 ? s.length : comma;
        char piece[64];
        if (pieceLength < (int64_t)sizeof piece) {
            memcpy(piece, s.data, (size_t)pieceLength);
            piece[pieceLength] = 0;
            out[k] = (float)atof(piece);
        } else {
            out[k] = TString(s.data, (int32_t)pieceLength).toFloat();
        }
        if (comma < 0)
            break;
        s.skip(comma + 1);
    }
}

} // namespace

TVec2 TString::toVec2() const
{
    float c[2];
    readComponents(*this, c, 2);
    return TVec2{c[0], c[1]};
}

TVec3 TString::toVec3() const
{
    float c[3];
    readComponents(*this, c, 3);
    return TVec3{c[0], c[1], c[2]};
}

TVec4 TString::toVec4() const
{
    float c[4];
    readComponents(*this, c, 4);
    return TVec4{c[0], c[1], c[2], c[3]};
}

TColor TString::toColor() const
{
    float c[4];
    readComponents(*this, c, 4);
    return TColor{c[0], c[1], c[2], c[3]};
}
