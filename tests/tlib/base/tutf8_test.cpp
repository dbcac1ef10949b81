/*
 * Exercises conversion between UTF-8 and code points, and the helpers that count, list and cut
 * text by code point. Two wrappers turn the results into standard types, so that whole sequences
 * compare at once. Decoding stops at the first malformed byte and keeps what came before, while
 * encoding skips values it cannot hold. A round trip can therefore lose data: the surrogate 0xD800
 * decodes but is dropped when encoded.
 */
#include "tlib/base/tutf8.h"

#include "../../support/log_capture.h"
#include "tlib/base/tlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns what was decoded even on failure, so callers can check the kept prefix; ok receives the
// verdict when it is given.
std::vector<uint32_t> decode(const char* text, bool* ok = nullptr)
{
    TArray<uint32_t> out;
    bool result = decodeUtf8(text, out);
    if (ok)
        *ok = result;
    return std::vector<uint32_t>(out.begin(), out.end());
}

std::string encode(std::initializer_list<uint32_t> codePoints)
{
    std::vector<uint32_t> v(codePoints);
    return encodeUtf8(v.data(), (int)v.size()).c_str();
}

} // namespace

TEST(Utf8Test, DecodeSequencesOfEveryLength)
{
    bool ok = false;
    EXPECT_EQ(decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", &ok),
              (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(decode("", &ok), std::vector<uint32_t>{});
    EXPECT_TRUE(ok);
    // Continuation bytes are not checked, so overlong forms and surrogates pass.
    EXPECT_EQ(decode("\xC1\x81\xED\xA0\x80"), (std::vector<uint32_t>{0x41, 0xD800}));
}

TEST(Utf8Test, MalformedInputStopsKeepsThePrefixAndLogs)
{
    LogCapture errors(LOG_ERROR);
    bool ok = true;
    // 0x80 is a continuation byte with no lead byte before it, so decoding ends there and the 'z'
    // is not reached.
    EXPECT_EQ(decode("ab\x80z", &ok), (std::vector<uint32_t>{'a', 'b'}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(decode("\xF8", &ok), std::vector<uint32_t>{});
    EXPECT_FALSE(ok);
    // An overlong NUL stops without a log line.
    EXPECT_EQ(decode("x\xC0\x80y", &ok), std::vector<uint32_t>{'x'});
    EXPECT_FALSE(ok);
    // A sequence cut short by the terminator: nothing past the NUL is read.
    EXPECT_EQ(decode("q\xE2\x82", &ok), std::vector<uint32_t>{'q'});
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors.lines(), (std::vector<std::string>{"Malformed unicode 80", "Malformed unicode f8",
                                                      "Malformed unicode e2"}));
}

TEST(Utf8Test, EncodeSkipsWhatUtf8CannotHold)
{
    EXPECT_EQ(encode({0xE9}), "\xC3\xA9");
    EXPECT_EQ(encode({0x1F600}), "\xF0\x9F\x98\x80");
    // The values on either side of the length changes: one byte up to 0x7F, two up to 0x7FF, three
    // up to 0xFFFF, then four.
    EXPECT_EQ(encode({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}),
              "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
    EXPECT_EQ(encode({0xD800}), "");
    EXPECT_EQ(encode({0xDFFF}), "");
    EXPECT_EQ(encode({0x110000}), "");
    // A zero is left out and does not end the text.
    EXPECT_EQ(encode({'a', 0, 'b'}), "ab");
}

TEST(Utf8Test, CountDistinctAndSubstring)
{
    const char* text = "h\xC3\xA9llo \xE2\x82\xAC";
    // The text has 10 bytes but 7 code points, as two of its characters take 2 and 3 bytes.
    EXPECT_EQ(utf8Length(text), 7);
    EXPECT_EQ(utf8ToCodePoints(text).count(), 7);

    TArray<uint32_t> distinct = utf8DistinctCodePoints("baba");
    ASSERT_EQ(distinct.count(), 2);
    EXPECT_EQ(distinct[0], 'a');
    EXPECT_EQ(distinct[1], 'b');
    EXPECT_EQ(distinct.capacity(), 2); // created with exactly the list's count
    // The list is in ascending order, and the repeated 'l' appears once, leaving 6 of 7.
    distinct = utf8DistinctCodePoints(text);
    EXPECT_EQ(std::vector<uint32_t>(distinct.begin(), distinct.end()),
              (std::vector<uint32_t>{' ', 'h', 'l', 'o', 0xE9, 0x20AC}));

    TString s(text);
    // Both positions count code points from 0 and are inclusive, so 1 to 3 takes three characters
    // in four bytes.
    EXPECT_EQ(utf8Substring(s, 1, 3), "\xC3\xA9ll");
    EXPECT_EQ(utf8Substring(s, 6, 6), "\xE2\x82\xAC");
    EXPECT_EQ(utf8Substring(s, 2, 1), "");
    EXPECT_EQ(utf8Substring(s, 5, 40), " \xE2\x82\xAC"); // clamped to the text
}
