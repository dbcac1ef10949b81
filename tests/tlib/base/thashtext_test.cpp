#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The definition of the string hash, one byte per step: what the map keys were always hashed with.
uint64_t hashByteByByte(const char* text, int64_t length)
{
    uint64_t h = 0;
    for (int64_t i = 0; i < length; i++)
        h = h * 65599u + (uint8_t)text[i];
    return h;
}

}  // namespace

TEST(TStringHashTest, FourBytesPerStepGiveTheByteByByteValue)
{
    // Every length of the tail loop (0-9 bytes), bytes above 0x7F (which a signed char would
    // turn negative), and long texts where the product wraps many times.
    std::string longText;
    for (int i = 0; i < 301; i++)
        longText += char(32 + (i * 37) % 224);
    const std::string texts[] = {
        "",
        "a",
        "ab",
        "abc",
        "abcd",
        "abcde",
        "abcdef",
        "abcdefg",
        "abcdefgh",
        "abcdefghi",
        "\xff",
        "\x80\x81\x82\x83",
        "\xc3\xa9t\xc3\xa9",                   // "ete" with accents, UTF-8
        "\xe2\x82\xac 100 \xff\xfe\xfd\xfc\xfb",
        "textures/props/barrel_01.dds",
        longText,
    };
    for (const std::string& t : texts) {
        uint64_t expected = hashByteByByte(t.data(), int64_t(t.size()));
        EXPECT_EQ(hashText(t.data(), int64_t(t.size())), expected) << t;
        EXPECT_EQ(TString(t.c_str()).hash(), expected) << t;
        EXPECT_EQ(TStringView(t.c_str()).hash(), expected) << t;
    }
}

TEST(TStringHashTest, ViewHashStopsAtItsLength)
{
    // A view into a longer text: the bytes after it (no NUL there) must not leak into the hash,
    // whichever step size reaches the end.
    const char text[] = "\xf0\x9f\x99\x82keyword-and-more-bytes";
    for (int64_t n = 0; n <= 12; n++)
        EXPECT_EQ(TStringView(text, n).hash(), hashByteByByte(text, n)) << n;
}
