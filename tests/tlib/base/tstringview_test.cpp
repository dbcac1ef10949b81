/*
 * Exercises a text view made of a pointer and a byte length, with many views cut out of longer
 * texts so that a read past the length would change the result. The cases go from construction and
 * comparison through searching, cutting and splitting to parsing, hashing and wildcard matching.
 * Results that are views themselves go through a helper that copies them into std::string for
 * comparison. The tests build their own views over literals or local strings and share no state,
 * so their order does not matter.
 */
#include "tlib/base/tstringview.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tvec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Copies exactly length bytes, because a view need not end in a NUL: std::string(v.data) would run
// on into the rest of the underlying text.
std::string str(TStringView v) { return std::string(v.data, (size_t)v.length); }

} // namespace

TEST(TStringViewTest, ConstructionNeverHoldsNull)
{
    TStringView nullView(nullptr);
    EXPECT_NE(nullView.data, nullptr);
    EXPECT_EQ(nullView.length, 0);
    // A null pointer overrides the length given with it, so 5 drops to 0.
    EXPECT_EQ(TStringView(nullptr, 5).length, 0);
    // A negative length means the text is measured up to its NUL, which gives 8; the 4 below is
    // taken as it is.
    EXPECT_EQ(TStringView("measured", -1).length, 8);
    EXPECT_EQ(TStringView("measured", 4).length, 4);
    TString owner("owned text");
    TStringView fromString(owner);
    // The view points into the owner's buffer, so owner has to outlive fromString.
    EXPECT_EQ(fromString.data, owner.c_str());
    EXPECT_EQ(fromString.toString(), "owned text");
    EXPECT_EQ(TString(TStringView("abcdef", 3)), "abc");
}

TEST(TStringViewTest, CompareAndOrder)
{
    TStringView abc("abc"), abd("abd"), ab("ab"), ABC("ABC");
    EXPECT_TRUE(abc == TStringView("abcdef", 3));
    EXPECT_TRUE(abc != ab);
    EXPECT_TRUE(ab < abc);
    EXPECT_TRUE(abd > abc);
    EXPECT_FALSE(abc < abc);
    EXPECT_TRUE(TStringView("\xFF") > abc); // bytes compare unsigned
    EXPECT_LT(ab.compare(abc, true), 0);
    EXPECT_GT(abc.compare(ab, true), 0);
    EXPECT_EQ(abc.compare(ABC, false), 0);
    // With case counted, 'a' (0x61) sorts after 'A' (0x41); with case ignored the two texts
    // compare as 0.
    EXPECT_GT(abc.compare(ABC, true), 0);
    EXPECT_LT(abc.compare(abd, false), 0);
    EXPECT_TRUE(TString("key") == TStringView("keys", 3));
}

TEST(TStringViewTest, SearchStaysInsideTheView)
{
    // "abXab" viewed as its first 4 bytes: the second "ab" is only half inside.
    TStringView v("abXab", 4);
    EXPECT_EQ(v.find("ab", 1, true), -1);
    EXPECT_EQ(v.findLast("ab", true), 0);
    EXPECT_EQ(v.find("XA", 0, false), 2);
    // The search starts at 1 and so passes over the 'a' at 0; the match is the last byte inside
    // the view.
    EXPECT_EQ(v.findChar('A', 1, false), 3);
    EXPECT_EQ(v.find("abXab", 0, true), -1);
    EXPECT_TRUE(v.startsWith("AB", false));
    EXPECT_TRUE(v.endsWith("Xa", true));
    EXPECT_FALSE(v.endsWith("ab", true));
    EXPECT_TRUE(v.contains("bX", true));
}

TEST(TStringViewTest, Cutting)
{
    TStringView v("abcdef");
    // The second argument is an exclusive end: 2 to 4 yields two bytes. An end beyond the length
    // of 6 is not clamped, so sub(1, 7) below is empty.
    EXPECT_EQ(str(v.sub(2, 4)), "cd");
    EXPECT_EQ(str(v.sub(6, 6)), "");
    EXPECT_EQ(str(v.sub(1, 7)), "");
    // An end before the start reads to the end of the view, never beyond it.
    EXPECT_EQ(str(TStringView("abcdefXYZ", 6).sub(3, 0)), "def");
    EXPECT_EQ(str(v.mid(4)), "ef");
    EXPECT_EQ(str(v.mid(9)), "");

    // A second view over the same bytes. skip(2) leaves "cdef" and dropBack(1) leaves "cde", while
    // v keeps its own bounds and can refill s later.
    TStringView s = v;
    s.skip(2);
    s.dropBack(1);
    EXPECT_EQ(str(s), "cde");
    // Cutting more than is left, 10 of 3 bytes, stops at an empty view and not at a negative
    // length.
    s.skip(10);
    EXPECT_EQ(s.length, 0);
    s = v;
    s.dropBack(99);
    EXPECT_EQ(s.length, 0);

    // Three blanks inside a longer text: trim must stop at the view's end.
    const char* text = "x   y";
    TStringView blanks(text + 1, 3);
    blanks.trim();
    EXPECT_EQ(blanks.length, 0);
    TStringView padded(" \t key = v \r\n");
    padded.trim();
    EXPECT_EQ(str(padded), "key = v");

    TStringView path("data/level.xml");
    EXPECT_EQ(str(path.beforeFirst("/")), "data");
    EXPECT_EQ(str(TStringView("/abs").beforeFirst("/")), "");
    EXPECT_EQ(str(path.afterLast("/")), "level.xml");
    EXPECT_EQ(str(TStringView("dir/").afterLast("/")), "");
    EXPECT_EQ(str(path.afterLastChar(".")), "xml");
    // A missing separator gives an empty view, not the whole text, so callers cannot tell it from
    // "dir/" above.
    EXPECT_EQ(str(path.afterLast("#")), "");
}

TEST(TStringViewTest, SplitAndWords)
{
    TArray<TStringView> pieces = TStringView("a,,b,").split(",");
    // The empty piece between the commas is kept, but the final comma adds none after it: 3
    // pieces, not 4.
    ASSERT_EQ(pieces.count(), 3);
    EXPECT_EQ(str(pieces[0]), "a");
    EXPECT_EQ(str(pieces[1]), "");
    EXPECT_EQ(str(pieces[2]), "b");
    // A view that ends mid-text splits only its own bytes.
    pieces = TStringView("x;y;z", 3).split(";");
    ASSERT_EQ(pieces.count(), 2);
    EXPECT_EQ(str(pieces[1]), "y");

    TStringView words("  one\ttwo\nthree  ");
    // A run of blanks, tabs or newlines separates once, and those at the ends make no empty words.
    EXPECT_EQ(words.wordCount(), 3);
    EXPECT_EQ(str(words.word(2)), "three");
    EXPECT_EQ(str(words.word(3)), "");
}

TEST(TStringViewTest, ReadingIntegers)
{
    // Reading stops at the first character that is not a digit, so "12x" is 12. Out-of-range
    // values become 0 and are not clamped, hence a 0 alone does not tell a real zero from
    // unreadable text.
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", 0}, {"-2147483649", 0},
        {"21474836470", 0},         {"12x", 12},                {" 5", 0},         {"", 0},
        {"-", 0},                   {"+3", 0},                  {"-7", -7},        {"0009", 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TStringView(c.text).toInt(), c.expected) << "[" << c.text << "]";

    EXPECT_EQ(TStringView("9223372036854775807").toInt64(), INT64_MAX);
    EXPECT_EQ(TStringView("-9223372036854775808").toInt64(), INT64_MIN);
    EXPECT_EQ(TStringView("9223372036854775808").toInt64(), 0);
    // The digits behind the view's end are not read.
    EXPECT_EQ(TStringView("12345", 2).toInt(), 12);

    // Empty text counts as an integer, so a caller that needs digits must test the length as well.
    EXPECT_TRUE(TStringView("").isInteger());
    EXPECT_TRUE(TStringView("-12").isInteger());
    EXPECT_FALSE(TStringView("1.0").isInteger());
}

TEST(TStringViewTest, ReadingFloatsAndVectors)
{
    EXPECT_FLOAT_EQ(TStringView("2.5").toFloat(), 2.5f);
    EXPECT_FLOAT_EQ(TStringView("-1e3x").toFloat(), -1000.0f);
    EXPECT_EQ(TStringView(" 1").toFloat(), 0.0f);
    EXPECT_EQ(TStringView("+1").toFloat(), 0.0f);
    EXPECT_EQ(TStringView("abc").toFloat(), 0.0f);
    EXPECT_TRUE(std::isinf(TStringView("inf").toFloat()));
    EXPECT_FLOAT_EQ(TStringView("1.25", 3).toFloat(), 1.2f);

    // Unlike the string parsers, a component with a leading blank reads as 0.
    TVec3 v = TStringView("(1,2.5, 3)").toVec3();
    EXPECT_EQ(v, TVec3(1, 2.5f, 0));
    // Components that are not there stay 0; without the opening parenthesis, as in "1,2" below,
    // none is read at all.
    EXPECT_EQ(TStringView("(7)").toVec2(), TVec2(7, 0));
    EXPECT_EQ(TStringView("(1,0.5,0.25,1)").toColor(), TColor(1, 0.5f, 0.25f, 1));
    EXPECT_EQ(TStringView("1,2").toVec4(), TVec4(0, 0, 0, 0));
}

TEST(TStringViewTest, HashEqualsTheStringHash)
{
    // Bytes from 0x80 up are negative as signed char, so hash loops that widen them differently
    // would disagree on the last text.
    const char* texts[] = {"", "a", "ab", "options.graphics.fullscreen", "\x80\xFF"};
    for (const char* t : texts)
        EXPECT_EQ(TStringView(t).hash(), TString(t).hash()) << t;

    // The point of the shared hash: a string-keyed map answers a view without a copy.
    THashMap<TString, int> map;
    map.insert(TString("player"), 1);
    map.insert(TString("options.volume"), 2);
    const char* line = "options.volume=0.5";
    // The first 14 bytes are exactly "options.volume"; the 7 used below cut it to "options", which
    // is no key.
    auto* entry = map.find(TStringView(line, 14));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->second, 2);
    EXPECT_EQ(map.find(TStringView(line, 7)), nullptr);
}

TEST(TStringViewTest, MatchesWildcard)
{
    // This is not a general glob: "a.xml.xml" is expected to fail "*.xml" although it ends that
    // way. Stars in a row act as one, so "**x" matches "x".
    struct Case {
        const char* name;
        const char* pattern;
        bool caseSensitive;
        bool matches;
    } cases[] = {
        {"main.lua", "*.lua", true, true},   {"MAIN.LUA", "*.lua", false, true},
        {"a.xml.xml", "*.xml", true, false}, {"", "*", true, true},
        {"", "", true, true},                {"x", "**x", true, true},
        {"mods/a/b.txt", "mods/*/*.TXT", false, true},
        // The literal text before the first '*' compares bytes whatever the flag.
        {"Level.xml", "level*", false, false}, {"level.xml", "level*", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TStringView(c.name).matchesWildcard(c.pattern, c.caseSensitive), c.matches)
            << "[" << c.name << "] [" << c.pattern << "]";
}
