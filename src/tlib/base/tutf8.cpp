// UTF-8 decoding and encoding. Decoding is lenient about continuation bytes (they are not
// checked for the 10xxxxxx pattern) but never reads past the terminating NUL.
#include "tlib/base/tutf8.h"

#include "tlib/base/tlog.h"

namespace {

void logMalformed(uint8_t byte)
{
    TLog::printf(LOG_ERROR, "Malformed unicode %x", byte);
}

} // namespace

bool decodeUtf8(const char* text, TArray<uint32_t>& out)
{
    const uint8_t* p = (const uint8_t*)text;
    while (*p) {
        uint8_t b = p[0];
        int n;
        uint32_t c;
        if (b < 0x80) {
            n = 1;
            c = b;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            c = b & 0x07;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            c = b & 0x0F;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            c = b & 0x1F;
        } else {
            logMalformed(b);
            return false;
        }
        for (int k = 1; k < n; k++) {
            // A sequence cut short by the end of the text is malformed; the NUL is never passed.
            if (p[k] == 0) {
                logMalformed(b);
                return false;
            }
            c = (c << 6) | (p[k] & 0x3F);
        }
        if (c == 0)
            return false; // an overlong NUL would end the text early for every later reader
        out.push(c);
        p += n;
    }
    return true;
}

TArray<uint32_t> utf8ToCodePoints(const char* text)
{
    TArray<uint32_t> codePoints;
    decodeUtf8(text, codePoints);
    return codePoints;
}

TString encodeUtf8(const uint32_t* codePoints, int count)
{
    TString result;
    if (count <= 0)
        return result;
    // Filled in place: appending a code point at a time measures the whole text each time,
    // which makes a long text take seconds.
    result.reserveLength(count * 4);
    char* out = result.buffer();
    int64_t length = 0;
    for (int i = 0; i < count; i++) {
        uint32_t c = codePoints[i];
        char bytes[5];
        int n = 0;
        if (c < 0x80) {
            bytes[n++] = (char)c;
        } else if (c < 0x800) {
            bytes[n++] = (char)(0xC0 | (c >> 6));
            bytes[n++] = (char)(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        } else if (c <= 0xFFFF) {
            bytes[n++] = (char)(0xE0 | (c >> 12));
            bytes[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = (char)(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            bytes[n++] = (char)(0xF0 | (c >> 18));
            bytes[n++] = (char)(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = (char)(0x80 | (c & 0x3F));
        } else {
            continue;
        }
        // A code point of 0 would end the text: it adds nothing.
        for (int k = 0; k < n && bytes[k] != 0; k++)
            out[length++] = bytes[k];
    }
    out[length] = 0;
    return result;
}

int utf8Length(const char* text)
{
    TArray<uint32_t> codePoints;
    decodeUtf8(text, codePoints);
    return codePoints.count();
}

TArray<uint32_t> utf8DistinctCodePoints(const char* text)
{
    TArray<uint32_t> decoded;
    decodeUtf8(text, decoded);
    TArray<uint32_t> sorted;
    for (uint32_t c : decoded) {
        int32_t low = 0, high = sorted.count() - 1;
        bool found = false;
        while (low <= high) {
            int32_t middle = (low + high) / 2;
            if (sorted[middle] == c) {
                found = true;
                break;
            }
            if (sorted[middle] < c)
                low = middle + 1;
            else
                high = middle - 1;
        }
        if (!found)
            sorted.insertAt(low, c);
    }
    TArray<uint32_t> result;
    result.reserve(sorted.count());
    result.appendRange(sorted.data(), sorted.count());
    return result;
}

TString utf8Substring(const TString& text, int first, int last)
{
    TArray<uint32_t> codePoints;
    decodeUtf8(text.c_str(), codePoints);
    if (first < 0)
        first = 0;
    if (last >= codePoints.count())
        last = codePoints.count() - 1;
    if (last < first)
        return TString();
    return encodeUtf8(codePoints.data() + first, last - first + 1);
}
