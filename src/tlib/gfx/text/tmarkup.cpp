/*
 * Reads one delimited run of code points into a TMarkup record. parseMarkupRun finds the closing
 * pair, narrows and folds the content, and cuts it into parts; the first part sets the type and
 * link defaults, then "name=value" parts refine them. Parts are views into a local buffer, so
 * whatever the record keeps is made into a TString first. Colours go through parseMarkupColor, and
 * link labels may be translated by the current Localization.
 */
#include "tlib/gfx/text/tmarkup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tlib/base/tarray.h"
#include "tlib/gfx/text/tlocalization.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A piece of the run's text: [start, start + length).
struct Piece {
    // Not terminated and not owned: valid only while the buffer it was cut from stays in place.
    const char* start;
    int32_t length;

    template <size_t N>
    bool contains(const char (&keyword)[N]) const
    {
        // N counts the literal's terminator, hence N - 1. A piece shorter than the keyword never
        // enters the loop.
        constexpr int32_t n = int32_t(N - 1);
        for (int32_t i = 0; i + n <= length; i++) {
            if (start[i] == keyword[0] && memcmp(start + i, keyword, size_t(n)) == 0)
                return true;
        }
        return false;
    }
    TString text() const { return TString(start, length); }
};

// The runs of characters that are neither `separator` nor blanks, as TString::splitWords gives
// them, without making strings.
template <int N>
void splitPieces(const char* text, int32_t length, char separator, TInlineArray<Piece, N>& out)
{
    int32_t i = 0;
    while (i < length) {
        while (i < length && (text[i] == separator || isBlank(text[i])))
            i++;
        const int32_t start = i;
        while (i < length && text[i] != separator && !isBlank(text[i]))
            i++;
        // Empty runs are dropped, so "a;;b" gives two pieces.
        if (i > start)
            out.push(Piece{text + start, i - start});
    }
}

// The part's value: the second piece when the part is split at "=" and blanks.
bool partValue(const Piece& part, TString& value)
{
    TInlineArray<Piece, 4> pieces;
    splitPieces(part.start, part.length, '=', pieces);
    // "label=" has a single piece and so no value; the caller then goes on to its next test.
    if (pieces.count() < 2)
        return false;
    value = pieces[1].text();
    return true;
}

} // namespace

TMarkup parseMarkupRun(const uint32_t* first, const uint32_t* last, const char delimiters[4])
{
    TMarkup m;
    const int64_t count = last - first;
    // Four code points are the least a run can have: both pairs with nothing between.
    if (count < 4 || first[0] != uint32_t(delimiters[0]) || first[1] != uint32_t(delimiters[1]))
        return m;
    int64_t close = -1;
    // The first closing pair ends the run, so runs do not nest. In "[[a]]" close is 3 and the
    // content length 3 - 2 = 1.
    for (int64_t i = 2; i + 1 < count; i++) {
        if (first[i] == uint32_t(delimiters[2]) && first[i + 1] == uint32_t(delimiters[3])) {
            close = i;
            break;
        }
    }
    if (close < 0)
        return m;

    // The content narrowed to 8 bits and folded to lower case. A NUL would end the text early;
    // it reads as a blank, which only separates parts.
    const int32_t length = int32_t(close - 2);
    TInlineArray<char, 256> text;
    text.resize(length);
    for (int32_t i = 0; i < length; i++) {
        const char c = char(first[i + 2] & 0xFF);
        text[i] = c == 0 ? ' ' : (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
    }
    m.content = TString(text.data(), length);
    TInlineArray<Piece, 16> parts;
    splitPieces(text.data(), length, ';', parts);
    if (parts.count() > 0)
        m.type = parts[0].text();

    const char* type = m.type.c_str();
    // A plain "link" gets only its kind; label, target and colour have to come from the parts. An
    // address serves as its own label and target until a part replaces them.
    if (strcmp(type, "link") == 0)
        m.linkKind = TMarkup::kGameLink;
    const bool web = strncmp(type, "http://", 7) == 0 || strncmp(type, "https://", 8) == 0;
    const bool game = !web && strncmp(type, "game://", 7) == 0;
    if (web || game) {
        m.linkKind = web ? TMarkup::kWebLink : TMarkup::kGameLink;
        m.label = m.type;
        m.id = m.type;
        m.color = kAddressLinkColor;
        m.underline = true;
    }

    if (parts.count() >= 2) {
        // Keywords are searched anywhere in a part, so the order of the tests counts:
        // "label=guide" also contains "id" and has to be taken by the label test first.
        for (const Piece& part : parts) {
            TString value;
            if (part.contains("iconsize") && partValue(part, value)) {
                TArray<TString> size = value.splitWords(',');
                // "iconsize=32,48" gives width 32 and height 48. Any other count of numbers leaves
                // the size at 0 × 0.
                if (size.count() == 2) {
                    m.iconWidth = atoi(size[0].c_str());
                    m.iconHeight = atoi(size[1].c_str());
                }
                continue;
            }
            if (part.contains("color") && partValue(part, value)) {
                parseMarkupColor(value, m);
                continue;
            }
            // Icons and other runs that are not links take only a size and a colour.
            if (m.linkKind == TMarkup::kNotLink)
                continue;
            if (part.contains("label") && partValue(part, value)) {
                if (value.startsWith("loc@")) {
                    Localization* localization = getLocalization();
                    // Folding has made the key lower case, which still matches because the tables
                    // ignore case. Without a Localization the label is empty.
                    value = localization ? localization->translate(value.mid(4)) : TString();
                }
                m.label = value;
                continue;
            }
            if (part.contains("id") && partValue(part, value)) {
                m.id = value;
                continue;
            }
            // Any value but "true" turns the underline off, including the one an address link
            // starts with.
            if (part.contains("underline") && partValue(part, value))
                m.underline = value == "true";
        }
    }
    return m;
}

void parseMarkupColor(const TString& value, TMarkup& markup)
{
    if (value.startsWith("#")) {
        unsigned r, g, b, a = 255;
        // Eight digits fill all four values: "#ff800080" has alpha 128 / 255, about 0.5. Six
        // digits fill only three, so the shorter form is read with alpha 255.
        int n = sscanf(value.c_str(), "#%02x%02x%02x%02x", &r, &g, &b, &a);
        if (n != 4) {
            a = 255;
            n = sscanf(value.c_str(), "#%02x%02x%02x", &r, &g, &b);
        }
        if (n == 3 || n == 4)
            markup.color = TColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
        return;
    }
    TArray<TString> pieces = value.splitWords(',');
    if (pieces.count() < 3)
        return;
    // A missing fourth number means opaque: "255,128,0" gives about (1, 0.5, 0, 1). Pieces after
    // the fourth are ignored.
    const float a = pieces.count() > 3 ? float(atoi(pieces[3].c_str())) : 255.0f;
    markup.color = TColor(float(atoi(pieces[0].c_str())) / 255.0f, float(atoi(pieces[1].c_str())) / 255.0f,
                          float(atoi(pieces[2].c_str())) / 255.0f, a / 255.0f);
}
