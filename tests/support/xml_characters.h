// What XML text can hold, for the tests of files that outside XML readers must read back: an
// oracle written apart from the engine's own check, and a table of the character classes at its
// edges, each with whether XML holds it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

// Whether the bytes are well-formed UTF-8 of XML's Char production: no control character but
// tab, line feed and carriage return, no surrogate, no U+FFFE or U+FFFF, no overlong form.
inline bool isXmlChars(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; k++) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[length])
            return false;
        if (!(code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
              (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

struct XmlCharacterCase {
    std::string what;
    std::string bytes;
    bool xml; // XML text can hold it
};

// Every C0 control, DEL, the C1 controls' ends, the edges of the surrogates and of U+FFFE and
// U+FFFF, the last code point, and broken UTF-8 of each kind: a byte that begins nothing, a
// character cut short, overlong forms, a code past U+10FFFF, Latin-1.
inline std::vector<XmlCharacterCase> xmlCharacterCases()
{
    std::vector<XmlCharacterCase> cases;
    for (int c = 1; c < 0x20; c++)
        cases.push_back({"control " + std::to_string(c), std::string(1, char(c)), c == 9 || c == 10 || c == 13});
    const XmlCharacterCase more[] = {
        {"DEL", "\x7f", true},
        {"U+0080", "\xc2\x80", true},
        {"U+009F", "\xc2\x9f", true},
        {"U+D7FF", "\xed\x9f\xbf", true},
        {"U+E000", "\xee\x80\x80", true},
        {"U+FFFD", "\xef\xbf\xbd", true},
        {"U+10000", "\xf0\x90\x80\x80", true},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"U+FFFF", "\xef\xbf\xbf", false},
        {"surrogate U+D800", "\xed\xa0\x80", false},
        {"surrogate U+DFFF", "\xed\xbf\xbf", false},
        {"surrogate pair", "\xed\xa0\xbd\xed\xb8\x80", false},
        {"lone continuation byte", "\x80", false},
        {"continuation byte 0xBF", "\xbf", false},
        {"five-byte form", "\xf8\x88\x80\x80\x80", false},
        {"byte 0xFE", "\xfe", false},
        {"byte 0xFF", "\xff", false},
        {"Latin-1", "caf\xe9", false},
        {"two bytes cut short", "\xc3", false},
        {"three bytes cut short", "\xe2\x82", false},
        {"four bytes cut short", "\xf0\x9f\x99", false},
        {"overlong '/'", "\xc0\xaf", false},
        {"overlong zero", "\xc0\x80", false},
        {"overlong U+007F", "\xc1\xbf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    return cases;
}
