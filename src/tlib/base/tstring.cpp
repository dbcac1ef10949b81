// TString storage, construction, appending, comparison, pieces and numbers.
#include "tlib/base/tstring.h"

#include "tlib/base/tfatal.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstringview.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Only the 26 ASCII letters are changed, by the distance 32 between the cases: 'A' (65) becomes
// 'a' (97). The bytes of multi-byte UTF-8 characters fall outside both ranges, so folding never
// damages them or changes a text's length.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

} // namespace

// ---- Storage ----------------------------------------------------------------------------

int32_t TString::capacity() const
{
    // Inline storage has no stored size; bytes 8 to 11 hold one only while the flag in byte 31 is
    // set, and are ordinary text otherwise.
    if (!isHeap())
        return 32;
    int32_t c;
    memcpy(&c, m_bytes + 8, sizeof c);
    return c;
}

void TString::reserve(int32_t n)
{
    // The test is strict because the NUL needs a byte too: 31 characters still fit inline, while n
    // = 32 moves the text to a block of 65 bytes, which then lasts until n reaches 65.
    if (n < room())
        return;
    // 2n + 1 must fit the signed 32-bit block size; a text of a gigabyte is a fault, not a string.
    if (n > (INT32_MAX - 1) / 2)
        T_FATAL("TString::reserve: %d characters do not fit a string", n);
    int32_t newCapacity = 2 * n + 1;
    char* block = (char*)TAllocFunc((uint64_t)newCapacity);
    if (isHeap()) {
        char* old = heapText();
        // The whole old block is copied, not just the text up to its NUL, so any offset into the
        // old storage means the same in the new one. append relies on this.
        memcpy(block, old, (size_t)capacity());
        TFreeFunc(old);
    } else {
        // This copy must come before the pointer is stored, which overwrites the first eight text
        // bytes. The block has at least 65 bytes here, so 32 always fit.
        memcpy(block, m_bytes, 32);
    }
    memcpy(m_bytes, &block, sizeof block);
    memcpy(m_bytes + 8, &newCapacity, sizeof newCapacity);
    m_bytes[31] = 1;
}

// ---- Construction -----------------------------------------------------------------------

TString::TString(const char* text)
{
    // append measures the present text and tests the heap flag, so raw storage must become a valid
    // empty string first. The other constructors clear for the same reason.
    clearInline();
    if (text)
        append(text);
}

TString::TString(const char* data, int32_t count)
{
    clearInline();
    if (data && count > 0)
        append(data, count);
}

TString::TString(TStringView view)
{
    clearInline();
    if (view.length > 0)
        append(view.data, (int32_t)view.length);
}

TString::TString(char c)
{
    clearInline();
    m_bytes[0] = c;
    m_bytes[1] = 0;
}

// Because the text is measured again, a short text sitting in a large block becomes an inline
// string in the copy; the source's spare capacity is not carried over.
void TString::copyHeapText(const TString& other)
{
    clearInline();
    append(other.heapText());
}

TString::TString(TString&& other) noexcept
{
    // Starting out empty is what makes the swap leave the source as a valid empty string whose
    // destructor frees nothing.
    clearInline();
    swap(other);
}

TString::~TString()
{
    if (isHeap())
        TFreeFunc(heapText());
}

TString& TString::operator=(const TString& other)
{
    // Self-assignment has to stop here, since memcpy does not allow source and destination to
    // overlap.
    if (this == &other)
        return *this;
    const char* src = other.c_str();
    size_t n = strlen(src);
    reserve((int32_t)n);
    memcpy(buffer(), src, n + 1);
    return *this;
}

TString& TString::operator=(const char* text)
{
    if (!text)
        text = "";
    // The text may lie inside this string (s = s.c_str() + 2): measure and move, never reallocate
    // before the copy unless the text is elsewhere.
    size_t n = strlen(text);
    const char* own = c_str();
    // Text inside this string is never longer than what is already stored, so it fits without
    // reserve. memmove also moves the NUL: "abcd" assigned from its own offset 2 becomes "cd".
    if (text >= own && text < own + room()) {
        memmove(buffer(), text, n + 1);
        return *this;
    }
    reserve((int32_t)n);
    memcpy(buffer(), text, n + 1);
    return *this;
}

void TString::swap(TString& other)
{
    if (this == &other)
        return;
    char tmp[32];
    // A plain byte exchange is enough because the storage never holds a pointer into itself;
    // inline text is found through the flag, so it can move freely.
    memcpy(tmp, m_bytes, 32);
    memcpy(m_bytes, other.m_bytes, 32);
    memcpy(other.m_bytes, tmp, 32);
}

void swap(TString& a, TString& b)
{
    char tmp[32];
    memcpy(tmp, &a, 32);
    memcpy((void*)&a, &b, 32);
    memcpy((void*)&b, tmp, 32);
}

// ---- Appending --------------------------------------------------------------------------

TString& TString::append(const char* s, int32_t count)
{
    if (count <= 0)
        return *this;
    size_t len = (size_t)length();
    // The source may lie in this string's own storage, which reserve may free: keep its offset.
    const char* own = c_str();
    bool inside = s >= own && s < own + room();
    ptrdiff_t offset = s - own;
    reserve((int32_t)(len + (size_t)count));
    if (inside)
        s = c_str() + offset;
    char* dst = buffer() + len;
    // When a string is appended to itself, the first byte written replaces the NUL that ended the
    // source. That is why the length is fixed beforehand and a new NUL is set explicitly below.
    memmove(dst, s, (size_t)count);
    dst[count] = 0;
    return *this;
}

TString& TString::append(const char* s)
{
    return append(s, (int32_t)strlen(s));
}

TString& TString::operator+=(TStringView v)
{
    return append(v.data, (int32_t)v.length);
}

TString& TString::operator+=(char c)
{
    return append(&c, 1);
}

namespace {

// Decimal text of an integer, the same as printf's "%i"/"%u" family but without parsing a
// format: names and keys with counters are built all the time.
template <typename T>
TString& appendInteger(TString& s, T v)
{
    // The longest results are 20 characters: 20 digits unsigned, or 19 digits and a sign. Digits
    // are filled in from the back, so -120 writes '0', '2', '1' and then '-'. No NUL is needed
    // because append gets a count.
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    bool negative = v < 0;
    // Work on the magnitude as unsigned so that the minimum value does not overflow.
    unsigned long long magnitude = negative ? 0ull - (unsigned long long)v : (unsigned long long)v;
    // The body runs before the test so that zero still yields the one digit "0".
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        *--p = '-';
    return s.append(p, (int32_t)(end - p));
}

} // namespace

TString& TString::operator+=(int v) { return appendInteger(*this, v); }
TString& TString::operator+=(unsigned int v) { return appendInteger(*this, v); }
TString& TString::operator+=(long v) { return appendInteger(*this, v); }
TString& TString::operator+=(unsigned long v) { return appendInteger(*this, v); }
TString& TString::operator+=(long long v) { return appendInteger(*this, v); }
TString& TString::operator+=(unsigned long long v) { return appendInteger(*this, v); }
TString& TString::operator+=(const void* p)
{
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return append(text);
}

TString& TString::operator+=(float v)
{
    return append(fromFloat(v, 5).c_str());
}

TString operator+(const char* left, const TString& right)
{
    TString r(left);
    r += right;
    return r;
}

// ---- Comparison and hashing -------------------------------------------------------------

int TString::compare(const char* other, bool caseSensitive) const
{
    const char* a = c_str();
    if (caseSensitive) {
        int r = strcmp(a, other);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    size_t i = 0;
    // Both texts ending together gives 0, and a shorter text differs at its NUL: "abc" against
    // "AB" returns 'C' - 0 = 67. Bytes from 0x80 up count as negative here, so they sort before
    // ASCII, the reverse of the case-sensitive order.
    for (;; i++) {
        char x = upperAscii(a[i]);
        char y = upperAscii(other[i]);
        if (x != y || x == 0)
            return (int)(signed char)x - (int)(signed char)y;
    }
}

// ---- Case, trimming and pieces ----------------------------------------------------------

TString TString::toLower() const
{
    TString r(*this);
    for (char* p = r.buffer(); *p; p++)
        *p = lowerAscii(*p);
    return r;
}

TString TString::toUpper() const
{
    TString r(*this);
    for (char* p = r.buffer(); *p; p++)
        *p = upperAscii(*p);
    return r;
}

void TString::trim()
{
    char* t = buffer();
    int64_t len = (int64_t)strlen(t);
    if (len == 0)
        return;
    int64_t first = 0;
    while (first < len && isAsciiBlank(t[first]))
        first++;
    int64_t last = len - 1;
    // For a text of blanks only, first has already reached len, so this loop does not run, the NUL
    // lands where it was, and the assignment below moves the empty tail to the front.
    while (last >= first && isAsciiBlank(t[last]))
        last--;
    t[last + 1] = 0;
    if (first > 0)
        *this = t + first; // assignment of text inside this string moves it down in place
}

TString TString::mid(int64_t start) const
{
    // No range check is made: start must lie between 0 and the length, where the length itself
    // gives the empty string.
    return TString(c_str() + start);
}

TString TString::substring(int64_t start, int64_t end) const
{
    // An end at or before start gives the empty string through the constructor's count test; both
    // positions must lie within the text.
    return TString(c_str() + start, (int32_t)(end - start));
}

TString TString::beforeFirst(const char* sep) const
{
    int q = find(sep, 0, true);
    // A separator at position 0 also gives the empty string, so callers cannot tell that case from
    // a missing separator by the result.
    return q < 0 ? TString() : substring(0, q);
}

TString TString::afterLast(const char* sep) const
{
    int q = findLast(sep, true);
    // With "a::b::c" and "::" the last match is at 4 and the result starts at 6, "c";
    // afterLastChar would start at 5 and give ":c".
    return q < 0 ? TString() : mid(q + (int64_t)strlen(sep));
}

TString TString::afterLastChar(const char* sep) const
{
    int q = findLast(sep, true);
    return q < 0 ? TString() : mid(q + 1);
}

TString TString::replaceRange(int64_t start, int64_t end, const TString& replacement) const
{
    // Replacing [2, 4) of "abcdef" by "X" joins "ab", "X" and "ef". Equal start and end make it an
    // insertion.
    TString r = substring(0, start);
    r += replacement;
    r += c_str() + end;
    return r;
}

// ---- Reading numbers --------------------------------------------------------------------

int TString::toInt() const { return (int)strtol(c_str(), nullptr, 10); }
int64_t TString::toInt64() const { return (int64_t)strtoll(c_str(), nullptr, 10); }
uint64_t TString::toUInt64() const { return (uint64_t)strtoull(c_str(), nullptr, 10); }
float TString::toFloat() const { return (float)atof(c_str()); }

bool TString::isInteger() const
{
    // Stricter than the converters above: a leading blank or '+' is refused here although toInt
    // accepts it. The size of the number is not checked.
    const char* p = c_str();
    if (*p == 0)
        return false;
    if (*p == '-')
        p++;
    for (; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// ---- Sorting ----------------------------------------------------------------------------

bool stringGreater(TString a, TString b)
{
    return a.compare(b, true) > 0;
}

void sortStrings(TString* items, uint64_t first, uint64_t last, TStringGreaterFunc greater)
{
    while (first < last) {
        uint64_t n = last - first + 1;
        // Short ranges use insertion sort. The item is held in a copy because shifting larger
        // neighbours up overwrites its slot.
        if (n <= 64) {
            for (uint64_t k = first + 1; k <= last; k++) {
                TString item(items[k]);
                uint64_t gap = k;
                while (gap > first && greater(items[gap - 1], item)) {
                    items[gap] = items[gap - 1];
                    gap--;
                }
                items[gap] = item;
            }
            return;
        }
        {
            // The middle item becomes the pivot, which suits input that is already sorted. It must
            // sit at first: the upward scan then stops there at once, so the split ends below last
            // and both parts are non-empty.
            TString tmp(items[first + n / 2]);
            items[first + n / 2] = items[first];
            items[first] = tmp;
        }
        // The pivot is a copy because the first exchange moves items[first] away.
        TString pivot(items[first]);
        uint64_t i = last + 1;
        uint64_t j = first - 1; // wraps for first == 0; the first step brings it back
        for (;;) {
            // Neither scan checks bounds; both stop at an item equal to the pivot or at one
            // exchanged earlier. The comparator must therefore return false for equal items, or a
            // scan could leave the range.
            do
                i--;
            while (greater(items[i], pivot));
            do
                j++;
            while (greater(pivot, items[j]));
            // Once the scans meet, nothing in first..i goes after the pivot and nothing in i +
            // 1..last goes before it, so the two parts can be sorted independently.
            if (j >= i)
                break;
            TString tmp(items[i]);
            items[i] = items[j];
            items[j] = tmp;
        }
        // Recurse into the smaller half and loop over the larger, so the stack stays shallow.
        if (i - first < last - i) {
            sortStrings(items, first, i, greater);
            first = i + 1;
        } else {
            sortStrings(items, i + 1, last, greater);
            last = i;
        }
    }
}
