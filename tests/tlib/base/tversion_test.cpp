// Version stamps: parsing, normal form and ordering.
#include <gtest/gtest.h>

#include "tlib/base/tversion.h"

// Feeds version strings and number triples to TVersion and checks the three stored parts, the
// normalised text and the resulting order. The numbers and the text are checked separately because
// they can differ for large parts. Ordering is then checked through compare and the operators.
TEST(TVersionTest, ParsesToNormalForm) {
    struct Case {
        const char* in;
        int major, minor, patch;
        const char* text;
    };
    // Fewer than three parts zeroes the whole stamp, while a bad part in a full triple zeroes only
    // itself: "-2.3.4" gives 0.3.4.
    const Case cases[] = {
        {"1.5.4", 1, 5, 4, "1.5.4"},
        {"1.5", 0, 0, 0, "0.0.0"},
        {"7", 0, 0, 0, "0.0.0"},
        {"", 0, 0, 0, "0.0.0"},
        {"1.5.4.2", 1, 5, 4, "1.5.4"},
        {"-2.3.4", 0, 3, 4, "0.3.4"},
        {"01. 2.003", 1, 2, 3, "1.2.3"},
        {"1..3", 1, 0, 3, "1.0.3"},
        {"a.b.c", 0, 0, 0, "0.0.0"},
        {"0.10.0", 0, 10, 0, "0.10.0"},
        {"5000.1.99999999999", 255, 1, 255, "999.1.999"},  // clamped to 999; stored saturated
    };
    for (const Case& c : cases) {
        // Starts non-zero so that a part parse leaves untouched shows up as 9.
        TVersion v(9, 9, 9);
        v.parse(c.in);
        EXPECT_EQ(v.major, c.major) << c.in;
        EXPECT_EQ(v.minor, c.minor) << c.in;
        EXPECT_EQ(v.patch, c.patch) << c.in;
        EXPECT_STREQ(v.text.c_str(), c.text) << c.in;
    }
    TVersion nothing;
    EXPECT_STREQ(nothing.text.c_str(), "0.0.0");
    nothing.parse(static_cast<const char*>(nullptr));
    EXPECT_EQ(nothing, TVersion(0, 0, 0));
}

TEST(TVersionTest, OrdersPartByPartAsNumbers) {
    TVersion parsed;
    parsed.parse(TString("1.5.4"));
    // Ties the literal to dataVersion(), so changing that version means updating this test.
    EXPECT_EQ(TVersion::compare(parsed, TVersion::dataVersion()), 0);
    struct Case {
        TVersion a, b;
        int expected;
    };
    // As text "0.9.0" would sort after "0.10.0"; wrapping 256 to 0 would put it below 1.
    const Case cases[] = {
        {TVersion(1, 5, 4), TVersion(1, 4, 0), 1},
        {TVersion(0, 9, 0), TVersion(0, 10, 0), -1},
        {TVersion(2, 0, 0), TVersion(1, 9, 9), 1},
        {TVersion(1, 5, 3), TVersion(1, 5, 4), -1},
        {TVersion(300, 0, 0), TVersion(255, 0, 0), 0},  // parts above a byte saturate
        {TVersion(256, 0, 0), TVersion(1, 0, 0), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TVersion::compare(c.a, c.b), c.expected) << c.a.text.c_str() << " vs " << c.b.text.c_str();
        EXPECT_EQ(TVersion::compare(c.b, c.a), -c.expected);
    }
    EXPECT_TRUE(parsed >= TVersion(1, 4, 0));
    EXPECT_TRUE(TVersion(0, 4, 0) < TVersion(0, 4, 1));

    TVersion copy = parsed;  // all four fields
    EXPECT_STREQ(copy.text.c_str(), "1.5.4");
    EXPECT_EQ(copy.patch, 4);
}
