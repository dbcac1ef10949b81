/*
 * Checks the conversions between strings and other forms: printf-style formatting, floats, byte
 * sizes, UTF-16 and bracketed vectors. Most tests loop over a table of input and expected text and
 * stream the input into the failure message. The UTF-16 tests go through an array that ends in a
 * zero unit, which counts as an element but not as text.
 */
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

TEST(TStringFormatTest, FormatIsNeverCut)
{
    std::string longText(5000, 'w');
    // The 5000-character argument forces a long result. 2.25 lies exactly between two one-decimal
    // values and rounds to the even digit, 2.2, then is zero-padded to width 5 as 002.2.
    TString s = TString::format("<%s|%d|%05.1f|%x|%lld>", longText.c_str(), -3, 2.25, 255u, 1LL << 40);
    EXPECT_EQ(std::string(s.c_str()), "<" + longText + "|-3|002.2|ff|1099511627776>");
    EXPECT_EQ(TString::format("%s", "").length(), 0);
}

TEST(TStringFormatTest, FromFloat)
{
    // Precision is an upper limit: trailing zeros go, but one digit stays after the point, so 2.0f
    // at 5 gives 2.00000 and then 2.0.
    struct Case {
        float value;
        uint32_t precision;
        const char* expected;
    } cases[] = {
        {2.0f, 5, "2.0"},       {0.5f, 5, "0.5"},          {100.0f, 2, "100.0"},    {1234.5678f, 2, "1234.57"},
        {0.1f, 10, "0.1000000015"}, {-0.25f, 5, "-0.25"},  {0.0f, 10, "0.0"},       {1.0f / 3.0f, 1, "0.3"},
        {16777216.0f, 1, "16777216.0"}, {-0.0f, 2, "-0.0"},
        // Precision 0 has no point: a whole number keeps its zeros.
        {100.0f, 0, "100"},     {0.0f, 0, "0"},
        {INFINITY, 5, "inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString::fromFloat(c.value, c.precision), c.expected) << c.value << " precision " << c.precision;

    // The largest float at ten decimals exceeds any small stack buffer and still comes out whole.
    TString big = TString::fromFloat(FLT_MAX, 10);
    // 39 integer digits plus ".0" make 41, the ten decimals having shrunk to one zero.
    EXPECT_EQ(big.length(), 41);
    EXPECT_TRUE(big.startsWith("340282346638528859811704183484516925440"));
}

TEST(TStringFormatTest, FromByteSize)
{
    // Units step at 1024, and Gb is the last one, so 2^40 bytes read 1024.0 Gb.
    struct Case {
        uint64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0.0 b"},          {100, "100.0 b"},           {1023, "1023.0 b"},        {1024, "1.0 Kb"},
        {1536, "1.5 Kb"},      {1048576, "1.0 Mb"},        {3ull << 30, "3.0 Gb"},   {1ull << 40, "1024.0 Gb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString::fromByteSize(c.bytes), c.expected) << c.bytes;
}

TEST(TStringFormatTest, Utf16RoundTrip)
{
    // ASCII, two-byte, three-byte and a four-byte character that needs a surrogate pair.
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    TArray<char16_t> units;
    TString(text).toUtf16(units);
    // One unit each for the first three characters, two for the surrogate pair, one for the
    // terminator.
    ASSERT_EQ(units.count(), 6);
    const char16_t expected[] = {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(units[i], expected[i]) << i;

    TString back;
    back.fromUtf16(units);
    EXPECT_EQ(back, text);
    // A bare pointer carries no count, so the zero unit alone ends the text here.
    TString fromPointer;
    fromPointer.fromUtf16(expected);
    EXPECT_EQ(fromPointer, text);
}

TEST(TStringFormatTest, Utf16CountsIncludeTheTerminator)
{
    TArray<char16_t> units;
    TString(std::string(40, 'p').c_str()).toUtf16(units);
    EXPECT_EQ(units.count(), 41);
    EXPECT_EQ(units[40], 0);

    // The array is resized, not appended to: refilling with the empty text leaves one unit.
    TString("").toUtf16(units);
    EXPECT_EQ(units.count(), 1);
    EXPECT_EQ(units[0], 0);
}

TEST(TStringFormatTest, InvalidUtf16AndUtf8BecomeReplacementCharacters)
{
    // A lone high surrogate and a lone low one.
    const char16_t broken[] = {u'x', 0xD800, u'y', 0xDC00, 0};
    // The y must survive: an unpaired high surrogate may not swallow the unit after it.
    TString s;
    s.fromUtf16(broken);
    EXPECT_EQ(s, "x\xEF\xBF\xBDy\xEF\xBF\xBD");

    // A stray continuation byte and a sequence cut short by the end of the text.
    TArray<char16_t> units;
    // The literal is split because \x would otherwise take the b as a further hex digit. The two
    // bytes of the cut sequence give one replacement, not two.
    TString("a\x80" "b\xE2\x82").toUtf16(units);
    ASSERT_EQ(units.count(), 5);
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(units[1], 0xFFFD);
    EXPECT_EQ(units[2], u'b');
    EXPECT_EQ(units[3], 0xFFFD);
    EXPECT_EQ(units[4], 0);
}

TEST(TStringFormatTest, VectorText)
{
    // The last complete bracket pair supplies the numbers. Missing or unreadable components are 0,
    // and a fifth one is ignored.
    struct Case {
        const char* text;
        TVec4 expected;
    } cases[] = {
        {"(1, 2.5, -3)", {1, 2.5f, -3, 0}},
        {"(1,2)", {1, 2, 0, 0}},
        {"1,2,3", {0, 0, 0, 0}},
        {"((1,2,3))", {1, 2, 3, 0}},
        {"(a, 2, 3)", {0, 2, 3, 0}},
        {"(7)", {7, 0, 0, 0}},
        {"(1, 2, 3, 4, 5)", {1, 2, 3, 4}},
        {"(1, 2", {0, 0, 0, 0}},
        {"pos (9, 8) (1, 0.5, 0.25, 1)", {1, 0.5f, 0.25f, 1}},
    };
    for (const Case& c : cases) {
        TString text(c.text);
        TVec4 v4 = text.toVec4();
        EXPECT_EQ(v4, c.expected) << c.text;
        TVec3 v3 = text.toVec3();
        EXPECT_EQ(v3.x, c.expected.x) << c.text;
        EXPECT_EQ(v3.z, c.expected.z) << c.text;
        TVec2 v2 = text.toVec2();
        EXPECT_EQ(v2.y, c.expected.y) << c.text;
    }
    TColor color = TString("(1, 0.5, 0.25, 1)").toColor();
    EXPECT_EQ(color, TColor(1, 0.5f, 0.25f, 1));
}
