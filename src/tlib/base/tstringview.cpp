// TStringView comparison, searching, cutting, number reading and wildcard matching, all on the
// viewed bytes in place.
#include "tlib/base/tstringview.h"

#include "tlib/base/tvec.h"

#include <charconv>

namespace {

uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + 32) : c; }

// Whether `n` bytes at a and b are equal under the case rule.
bool sameBytes(const char* a, const char* b, int64_t n, bool caseSensitive)
{
    if (caseSensitive)
        return memcmp(a, b, (size_t)n) == 0;
    for (int64_t i = 0; i < n; i++)
        if (fold((uint8_t)a[i]) != fold((uint8_t)b[i]))
            return false;
    return true;
}

} // namespace

// ---- Reading ----------------------------------------------------------------------------

bool TStringView::operator<(TStringView o) const
{
    int64_t n = length < o.length ? length : o.length;
    int r = memcmp(data, o.data, (size_t)n);
    if (r != 0)
        return r < 0;
    return length < o.length;
}

int TStringView::compare(TStringView other, bool caseSensitive) const
{
    int64_t n = length < other.length ? length : other.length;
    for (int64_t i = 0; i < n; i++) {
        uint8_t a = (uint8_t)data[i], b = (uint8_t)other.data[i];
        if (!caseSensitive) {
            a = fold(a);
            b = fold(b);
        }
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (length == other.length)
        return 0;
    return length < other.length ? -1 : 1;
}

// ---- Searching --------------------------------------------------------------------------

int TStringView::find(TStringView needle, int32_t start, bool caseSensitive) const
{
    if (start < 0)
        start = 0;
    if (needle.length > length || start > length - needle.length)
        return -1;
    if (needle.length == 0)
        return start;
    // The first byte is found first, so that the comparison of the rest is only called where
    // that byte matches: a call per position made long paths slow to search. With case, the
    // C library finds it (a hostile script's long strings pass every path check several times).
    if (caseSensitive) {
        const char* at = data + start;
        const char* const last = data + (length - needle.length);
        while (at <= last) {
            at = static_cast<const char*>(memchr(at, needle.data[0], size_t(last - at) + 1));
            if (!at)
                return -1;
            if (sameBytes(at + 1, needle.data + 1, needle.length - 1, true))
                return (int)(at - data);
            ++at;
        }
        return -1;
    }
    const uint8_t first = fold((uint8_t)needle.data[0]);
    for (int64_t p = start; p <= length - needle.length; p++) {
        const uint8_t b = caseSensitive ? (uint8_t)data[p] : fold((uint8_t)data[p]);
        if (b == first && sameBytes(data + p + 1, needle.data + 1, needle.length - 1, caseSensitive))
            return (int)p;
    }
    return -1;
}

int TStringView::findChar(char c, int32_t start, bool caseSensitive) const
{
    if (caseSensitive) {
        const int64_t from = start < 0 ? 0 : start;
        if (from >= length)
            return -1;
        const void* at = memchr(data + from, c, size_t(length - from));
        return at ? (int)(static_cast<const char*>(at) - data) : -1;
    }
    uint8_t want = caseSensitive ? (uint8_t)c : fold((uint8_t)c);
    for (int64_t p = start < 0 ? 0 : start; p < length; p++) {
        uint8_t b = caseSensitive ? (uint8_t)data[p] : fold((uint8_t)data[p]);
        if (b == want)
            return (int)p;
    }
    return -1;
}

int TStringView::findLast(TStringView needle, bool caseSensitive) const
{
    if (needle.length == 0)
        return (int)length;
    const uint8_t first = caseSensitive ? (uint8_t)needle.data[0] : fold((uint8_t)needle.data[0]);
    for (int64_t p = length - needle.length; p >= 0; p--) {
        const uint8_t b = caseSensitive ? (uint8_t)data[p] : fold((uint8_t)data[p]);
        if (b == first && sameBytes(data + p + 1, needle.data + 1, needle.length - 1, caseSensitive))
            return (int)p;
    }
    return -1;
}

bool TStringView::endsWith(TStringView suffix, bool caseSensitive) const
{
    // Only the tail is compared: a search from the end went on through the whole text when the
    // tail did not match.
    if (suffix.length > length)
        return false;
    return sameBytes(data + length - suffix.length, suffix.data, suffix.length, caseSensitive);
}

// ---- Cutting ----------------------------------------------------------------------------

TStringView TStringView::sub(int64_t start, int64_t end) const
{
    if (start < 0)
        start = 0;
    if (start >= length || end > length)
        return TStringView();
    // An end before the start reads to the end of the view; never past it, as the bytes
    // behind a view need not be terminated.
    if (end < start)
        end = length;
    return TStringView(data + start, end - start);
}

TStringView TStringView::mid(int64_t start) const
{
    if (start < 0)
        start = 0;
    if (start >= length)
        return TStringView();
    return TStringView(data + start, length - start);
}

void TStringView::skip(int64_t n)
{
    if (n <= 0)
        return;
    if (n > length)
        n = length;
    data += n;
    length -= n;
}

void TStringView::dropBack(int64_t n)
{
    if (n <= 0)
        return;
    length -= n > length ? length : n;
}

void TStringView::trim()
{
    while (length > 0 && isAsciiBlank(data[0])) {
        data++;
        length--;
    }
    while (length > 0 && isAsciiBlank(data[length - 1]))
        length--;
}

TStringView TStringView::beforeFirst(TStringView sep) const
{
    int q = find(sep, 0, true);
    return q <= 0 ? TStringView() : TStringView(data, q);
}

TStringView TStringView::afterLast(TStringView sep) const
{
    int q = findLast(sep, true);
    if (q < 0)
        return TStringView();
    return mid(q + sep.length);
}

TStringView TStringView::afterLastChar(TStringView sep) const
{
    int q = findLast(sep, true);
    if (q < 0)
        return TStringView();
    return mid(q + 1);
}

TArray<TStringView> TStringView::split(TStringView sep, int32_t start, int32_t end) const
{
    TArray<TStringView> pieces;
    if (end < 0 || end > length)
        end = (int32_t)length;
    // An empty separator would never advance; the whole range is then one piece.
    if (sep.length == 0) {
        if (start < end)
            pieces.push(TStringView(data + start, end - start));
        return pieces;
    }
    while (start < end) {
        int q = find(sep, start, true);
        int32_t pieceEnd = (q < 0 || q > end) ? end : q;
        pieces.push(TStringView(data + start, pieceEnd - start));
        start = pieceEnd + (int32_t)sep.length;
    }
    return pieces;
}

TStringView TStringView::word(int32_t index) const
{
    int64_t p = 0;
    for (int32_t w = 0;; w++) {
        while (p < length && isAsciiBlank(data[p]))
            p++;
        if (p >= length)
            return TStringView();
        int64_t s = p;
        while (p < length && !isAsciiBlank(data[p]))
            p++;
        if (w == index)
            return TStringView(data + s, p - s);
    }
}

int TStringView::wordCount() const
{
    int count = 0;
    int64_t p = 0;
    for (;;) {
        while (p < length && isAsciiBlank(data[p]))
            p++;
        if (p >= length)
            return count;
        count++;
        while (p < length && !isAsciiBlank(data[p]))
            p++;
    }
}

// ---- Reading numbers --------------------------------------------------------------------

namespace {

// Digits after an optional '-' into `limit`'s range; 0 for no digits or an out-of-range value.
// The last digit that still fits is 7 below the limit's tenth and 8 after a '-'.
int64_t readInteger(const char* p, int64_t len, uint64_t tenth)
{
    int64_t i = 0;
    bool negative = false;
    if (i < len && p[i] == '-') {
        negative = true;
        i++;
    }
    uint64_t value = 0;
    uint64_t lastDigit = negative ? 8 : 7;
    for (; i < len && p[i] >= '0' && p[i] <= '9'; i++) {
        uint64_t d = (uint64_t)(p[i] - '0');
        if (value < tenth || (value == tenth && d <= lastDigit))
            value = value * 10 + d;
        else
            return 0;
    }
    // Two's complement: the negated magnitude of the minimum value wraps to itself.
    return negative ? (int64_t)(0 - value) : (int64_t)value;
}

} // namespace

int32_t TStringView::toInt() const
{
    return (int32_t)readInteger(data, length, 214748364u);
}

int64_t TStringView::toInt64() const
{
    return readInteger(data, length, 922337203685477580ull);
}

float TStringView::toFloat() const
{
    float value = 0;
    std::from_chars_result r = std::from_chars(data, data + length, value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
        return 0;
    return value;
}

bool TStringView::isInteger() const
{
    int64_t i = (length > 0 && data[0] == '-') ? 1 : 0;
    for (; i < length; i++)
        if (data[i] < '0' || data[i] > '9')
            return false;
    return true;
}

namespace {

// The vector layout: after the last "(", before the next ")", components at ",".
void readComponents(TStringView text, float* out, int n)
{
    for (int k = 0; k < n; k++)
        out[k] = 0;
    int open = text.findLast("(", true);
    if (open < 0)
        return;
    TStringView s = text.mid(open + 1);
    int close = s.find(")", 0, true);
    if (close < 0)
        return;
    s = TStringView(s.data, close);
    for (int k = 0; k < n; k++) {
        int comma = s.find(",", 0, true);
        TStringView piece = comma < 0 ? s : TStringView(s.data, comma);
        out[k] = piece.toFloat();
        if (comma < 0) {
            s = TStringView(); // the last component was read; the rest stay 0
        } else {
            s.skip(comma + 1);
        }
    }
}

} // namespace

TVec2 TStringView::toVec2() const
{
    float c[2];
    readComponents(*this, c, 2);
    return TVec2{c[0], c[1]};
}

TVec3 TStringView::toVec3() const
{
    float c[3];
    readComponents(*this, c, 3);
    return TVec3{c[0], c[1], c[2]};
}

TVec4 TStringView::toVec4() const
{
    float c[4];
    readComponents(*this, c, 4);
    return TVec4{c[0], c[1], c[2], c[3]};
}

TColor TStringView::toColor() const
{
    float c[4];
    readComponents(*this, c, 4);
    return TColor{c[0], c[1], c[2], c[3]};
}

// ---- Wildcards --------------------------------------------------------------------------

bool TStringView::matchesWildcard(TStringView pattern, bool caseSensitive) const
{
    TStringView a = *this;
    TStringView b = pattern;
    for (;;) {
        if (a.length == 0 && b.length == 0)
            return true;
        if (b.length == 1 && b.data[0] == '*')
            return true;
        int star = b.findChar('*', 0, true);
        if (star < 0)
            return a.length == b.length && sameBytes(a.data, b.data, a.length, caseSensitive);
        if (star > 0) {
            if (a.length < star || memcmp(a.data, b.data, (size_t)star) != 0)
                return false;
            a.skip(star);
            b.skip(star);
            continue;
        }
        // b starts with '*': bind the segment up to the next '*' to its first occurrence in a.
        TStringView rest = b.mid(1);
        int next = rest.findChar('*', 0, true);
        TStringView segment = next < 0 ? rest : TStringView(rest.data, next);
        int at = a.find(segment, 0, caseSensitive);
        if (at < 0)
            return false;
        a.skip(at);
        b.skip(1);
        // The segment is now at the front of both; step over it under the same case rule, since
        // the literal-prefix rule above would compare it byte for byte.
        a.skip(segment.length);
        b.skip(segment.length);
    }
}
