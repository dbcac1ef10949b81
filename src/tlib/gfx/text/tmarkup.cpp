#include "tlib/gfx/text/tmarkup.h"

#include <cstdio>
#include <cstdlib>

#include "tlib/base/tarray.h"
#include "tlib/gfx/text/tlocalization.h"

namespace {

// The part's value: the second piece when the part is split at "=" and blanks.
bool partValue(const TString& part, TString& value)
{
    TArray<TString> pieces = part.splitWords('=');
    if (pieces.count() < 2)
        return false;
    value = pieces[1];
    value.trim();
    return true;
}

} // namespace

TMarkup parseMarkupRun(const uint32_t* first, const uint32_t* last, const char delimiters[4])
{
    TMarkup m;
    const int64_t count = last - first;
    if (count < 4 || first[0] != uint32_t(delimiters[0]) || first[1] != uint32_t(delimiters[1]))
        return m;
    int64_t close = -1;
    for (int64_t i = 2; i + 1 < count; i++) {
        if (first[i] == uint32_t(delimiters[2]) && first[i + 1] == uint32_t(delimiters[3])) {
            close = i;
            break;
        }
    }
    if (close < 0)
        return m;

    TArray<char> narrow;
    narrow.reserve(int32_t(close - 2));
    for (int64_t i = 2; i < close; i++) {
        // A NUL would end the text early; it reads as a blank, which only separates parts.
        const char c = char(first[i] & 0xFF);
        narrow.push(c ? c : ' ');
    }
    m.content = TString(narrow.data(), narrow.count()).toLower();
    TArray<TString> parts = m.content.splitWords(';');
    if (parts.count() > 0)
        m.type = parts[0];

    if (m.type == "link")
        m.linkKind = TMarkup::kGameLink;
    const bool web = m.type.startsWith("http://") || m.type.startsWith("https://");
    const bool game = !web && m.type.startsWith("game://");
    if (web || game) {
        m.linkKind = web ? TMarkup::kWebLink : TMarkup::kGameLink;
        m.label = m.type;
        m.id = m.type;
        m.color = kAddressLinkColor;
        m.underline = true;
    }

    if (parts.count() >= 2) {
        for (const TString& part : parts) {
            TString value;
            if (part.contains("iconsize") && partValue(part, value)) {
                TArray<TString> size = value.splitWords(',');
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
            if (m.linkKind == TMarkup::kNotLink)
                continue;
            if (part.contains("label") && partValue(part, value)) {
                if (value.startsWith("loc@")) {
                    Localization* localization = getLocalization();
                    value = localization ? localization->translate(value.mid(4)) : TString();
                }
                m.label = value;
                continue;
            }
            if (part.contains("id") && partValue(part, value)) {
                m.id = value;
                continue;
            }
            if (part.contains("underline") && partValue(part, value))
                m.underline = value == "true";
        }
    }
    m.style = "regular";
    return m;
}

void parseMarkupColor(const TString& value, TMarkup& markup)
{
    if (value.startsWith("#")) {
        unsigned r, g, b, a = 255;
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
    const float a = pieces.count() > 3 ? float(atoi(pieces[3].c_str())) : 255.0f;
    markup.color = TColor(float(atoi(pieces[0].c_str())) / 255.0f, float(atoi(pieces[1].c_str())) / 255.0f,
                          float(atoi(pieces[2].c_str())) / 255.0f, a / 255.0f);
}

bool isCjk(uint32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FCC) || (c >= 0x3400 && c <= 0x4DB5) || (c >= 0x20000 && c <= 0x2A6D6) ||
           (c >= 0x2A700 && c <= 0x2B734) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

bool isBreakAfter(uint32_t c)
{
    return c == '\t' || c == ' ' || c == '!' || c == ',' || c == '-' || c == '.' || c == '?';
}

bool isNoLineStart(uint32_t c)
{
    return c == 0x3001 || c == 0x3002 || c == 0x30FC || c == 0xFF01 || c == 0xFF0C || c == 0xFF1F;
}
