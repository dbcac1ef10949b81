/*
 * Checks the parser for "[[...]]" runs in text and the character classes that decide where lines
 * may break. Runs are decoded to code points, parsed, and compared field by field: type, link
 * kind, id, label, icon size and colour. Labels can refer to translations, which the parser finds
 * through a process-wide localization pointer that the test sets and clears. Colour values are
 * also parsed directly, without a run around them.
 */
#include "tlib/gfx/text/tmarkup.h"

#include <gtest/gtest.h>

#include <string>

#include "tlib/base/tutf8.h"
#include "tlib/gfx/text/tlocalization.h"

namespace {

// The parser takes a range of code points, not bytes, so the UTF-8 text is decoded first. The last
// argument carries the opening and closing pairs together.
TMarkup parse(const char* text)
{
    TArray<uint32_t> codePoints = utf8ToCodePoints(text);
    return parseMarkupRun(codePoints.data(), codePoints.data() + codePoints.count(), "[[]]");
}

// Marks a markup without a colour. It must differ from transparent black, which "#00000000"
// validly gives.
const TColor kNone(-1.0f, -1.0f, -1.0f, -1.0f);

} // namespace

TEST(Markup, RunsParseIntoTypeLinkAndIconFields)
{
    // The first field is always the type, so "[[color=255,0,0]]" sets no colour. An address serves
    // as its own id and as its label unless one is given, while a plain link without a label keeps
    // it empty. An icon size needs both numbers: "32,24" is taken, "32" leaves 0 by 0. Code points
    // keep only their low byte, so U+00E9 becomes the single byte E9.
    struct Case {
        const char* text;
        const char* type;
        int32_t linkKind;
        const char* id;
        const char* label;
        bool underline;
        int32_t iconWidth, iconHeight;
        TColor color;
    } cases[] = {
        // A web address written partly in capitals, with a label in capitals.
        {"[[HTTP://Example.org/A;label=HELLO]] tail", "http://example.org/a", 1, "http://example.org/a", "hello", true, 0, 0,
         kAddressLinkColor},
        {"[[game://level/2]]", "game://level/2", 3, "game://level/2", "game://level/2", true, 0, 0, kAddressLinkColor},
        {"[[link;id=quest;underline=no]]", "link", 3, "quest", "", false, 0, 0, kNone},
        {"[[color=255,0,0]]", "color=255,0,0", 0, "", "", false, 0, 0, kNone},
        {"[[lmb;iconsize=32,24]]", "lmb", 0, "", "", false, 32, 24, kNone},
        {"[[lmb;iconsize=32]]", "lmb", 0, "", "", false, 0, 0, kNone},
        {"[[icon;label=ignored;color=#ff000080]]", "icon", 0, "", "", false, 0, 0, TColor(1.0f, 0.0f, 0.0f, 128 / 255.0f)},
        {"[[icon color=0,255,0]]", "icon", 0, "", "", false, 0, 0, TColor(0.0f, 1.0f, 0.0f, 1.0f)},
        {"[[link;color;id=x]]", "link", 3, "x", "", false, 0, 0, kNone},
        {"[[]]", "", 0, "", "", false, 0, 0, kNone},
        {"[[ ; ;]]", "", 0, "", "", false, 0, 0, kNone},
        {"[[\xC3\xA9t\xC3\xA9]]", "\xE9t\xE9", 0, "", "", false, 0, 0, kNone},
        {"[[\xE4\xB8\x80]]", "\x00", 0, "", "", false, 0, 0, kNone}, // U+4E00 keeps its low byte, 0: a blank
    };
    for (const Case& c : cases) {
        const TMarkup m = parse(c.text);
        EXPECT_STREQ(m.type.c_str(), c.type) << c.text;
        EXPECT_EQ(m.linkKind, c.linkKind) << c.text;
        EXPECT_STREQ(m.id.c_str(), c.id) << c.text;
        EXPECT_STREQ(m.label.c_str(), c.label) << c.text;
        EXPECT_EQ(m.underline, c.underline) << c.text;
        EXPECT_EQ(m.iconWidth, c.iconWidth) << c.text;
        EXPECT_EQ(m.iconHeight, c.iconHeight) << c.text;
        EXPECT_EQ(m.color, c.color) << c.text;
        EXPECT_STREQ(m.style.c_str(), "regular");
    }
}

TEST(Markup, OnlyWholeRunsAtTheStartAreRecognised)
{
    // Either the run is not closed by a full pair or the text does not begin with a full opening
    // pair; both leave the markup empty with no link kind.
    for (const char* text : {"[[icon", "[icon]]", "x[[icon]]", "[[", "[[]", "[[a]"}) {
        const TMarkup m = parse(text);
        EXPECT_TRUE(m.isEmpty()) << text;
        EXPECT_EQ(m.linkKind, 0) << text;
    }
    // The first closing pair ends the run; the content keeps its length in code points.
    const TMarkup m = parse("[[a]]b]]");
    EXPECT_STREQ(m.content.c_str(), "a");
    // Only what lies between the brackets counts: "Ab;C" is four code points.
    EXPECT_EQ(parse("[[Ab;C]]").content.length(), 4);
}

TEST(Markup, LinkLabelsTranslateThroughTheGamesLocalization)
{
    Localization loc(100);
    loc.getBase().add("menu_back", "Back to {menu}");
    loc.getBase().add("menu", "the menu");
    // The parser reaches the table through this pointer, so it must be cleared before the local
    // object goes out of scope.
    setLocalization(&loc);
    // The key is lower-cased with the rest of the run, and lookups ignore case anyway.
    EXPECT_STREQ(parse("[[link;id=back;label=loc@MENU_BACK]]").label.c_str(), "Back to the menu");
    setLocalization(nullptr);
    // Without a localization a key reference yields an empty label, not the raw key.
    EXPECT_STREQ(parse("[[link;id=back;label=loc@menu_back]]").label.c_str(), "");
}

TEST(Markup, ColourValues)
{
    // Decimal parts are divided by 255, so 51 gives 0.2, and blanks after commas are accepted.
    // Alpha is 1 when left out. Bad hex digits or fewer than three parts leave the colour unset.
    struct Case {
        const char* value;
        TColor color;
    } cases[] = {
        {"#ff8000", TColor(1.0f, 128 / 255.0f, 0.0f, 1.0f)},
        {"#00000000", TColor(0.0f, 0.0f, 0.0f, 0.0f)},
        {"255,255,255,51", TColor(1.0f, 1.0f, 1.0f, 0.2f)},
        {"0, 51, 255", TColor(0.0f, 0.2f, 1.0f, 1.0f)},
        {"#zz", kNone},
        {"10,20", kNone},
    };
    for (const Case& c : cases) {
        // A new markup for each value, so that a rejected one shows the initial -1 and not the
        // colour of the case before.
        TMarkup m;
        parseMarkupColor(c.value, m);
        EXPECT_NEAR(m.color.r, c.color.r, 1e-6) << c.value;
        EXPECT_NEAR(m.color.g, c.color.g, 1e-6) << c.value;
        EXPECT_NEAR(m.color.b, c.color.b, 1e-6) << c.value;
        EXPECT_NEAR(m.color.a, c.color.a, 1e-6) << c.value;
    }
}

TEST(Markup, CharacterClasses)
{
    // Several values sit on the edges of their ranges: 9FCC is the last accepted of its block and
    // 9FCD, in the list below, the first refused.
    for (uint32_t c : {0x4E00u, 0x9FCCu, 0x3400u, 0x20000u, 0x2B734u, 0x3001u, 0x30A2u, 0xFF01u})
        EXPECT_TRUE(isCjk(c)) << std::hex << c;
    for (uint32_t c : {uint32_t('A'), 0x9FCDu, 0x4DB6u, 0xFFF0u, 0x2A6D7u})
        EXPECT_FALSE(isCjk(c)) << std::hex << c;
    for (uint32_t c : {uint32_t('\t'), uint32_t(' '), uint32_t('!'), uint32_t(','), uint32_t('-'), uint32_t('.'), uint32_t('?')})
        EXPECT_TRUE(isBreakAfter(c));
    // A semicolon is punctuation too, but offers no break.
    EXPECT_FALSE(isBreakAfter(';'));
    // Ideographic comma and full stop, the long vowel mark and the full-width "!", "," and "?"
    // belong to the character before them, so a line must not begin with one.
    for (uint32_t c : {0x3001u, 0x3002u, 0x30FCu, 0xFF01u, 0xFF0Cu, 0xFF1Fu})
        EXPECT_TRUE(isNoLineStart(c));
    EXPECT_FALSE(isNoLineStart(0x4E00));
}
