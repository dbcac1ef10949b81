/*
 * Checks the string class itself: where its text is stored, how it grows, moves and appends, and
 * how it compares, hashes, trims, cuts, reads numbers and sorts. Up to 31 characters sit inside
 * the object and longer text goes to a heap block, so many cases are chosen around that edge.
 * Several tests compare the address from c_str() before and after an operation to tell a reused
 * block from a new one. Expected long texts are built with std::string, which keeps them
 * independent of the class under test.
 */
#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The parentheses matter: a braced list would select the constructor that takes a list of
// characters.
std::string repeat(char c, int n) { return std::string((size_t)n, c); }

} // namespace

// ---- Storage --------------------------------------------------------------------------------

TEST(TStringTest, ThirtyOneCharactersStayInlineThirtyTwoGoToA65ByteBlock)
{
    TString inlineText(repeat('a', 31).c_str());
    EXPECT_FALSE(inlineText.isHeap());
    EXPECT_EQ(inlineText.length(), 31);
    // Inline text starts at the first byte of the object, so moving the object in memory also
    // moves its text, and a pointer from c_str() does not outlive it.
    EXPECT_EQ(inlineText.c_str(), reinterpret_cast<const char*>(&inlineText));
    EXPECT_EQ(reinterpret_cast<const char*>(&inlineText)[31], 0); // byte 31 is the terminator

    TString heapText(repeat('a', 32).c_str());
    EXPECT_TRUE(heapText.isHeap());
    // A new block gets 2n + 1 bytes for n characters, here 2 * 32 + 1.
    EXPECT_EQ(heapText.capacity(), 65);
    EXPECT_EQ(std::string(heapText.c_str()), repeat('a', 32));
}

TEST(TStringTest, AppendingOneCharacterAtATimeGrowsTo2nPlus1)
{
    // Capacity counts the terminator, so a block of 65 holds 64 characters. Growth therefore
    // happens at lengths 32, 65 and 131, giving 65, 131 and 263, and 140 appends stop short of a
    // fourth.
    TString s;
    std::string expected;
    int growths[3] = {};
    int seen = 0;
    int32_t lastCapacity = s.capacity();
    for (int i = 0; i < 140; i++) {
        s += 'x';
        expected += 'x';
        if (s.capacity() != lastCapacity) {
            // Stops the test before an unexpected fourth growth would write past the array.
            ASSERT_LT(seen, 3);
            growths[seen++] = s.capacity();
            lastCapacity = s.capacity();
            // Integer division undoes 2n + 1: 65 / 2 is 32, the length that caused the growth.
            EXPECT_EQ(s.length(), s.capacity() / 2) << "grew when the text reached the room";
        }
    }
    EXPECT_EQ(std::string(s.c_str()), expected);
    EXPECT_EQ(growths[0], 65);
    EXPECT_EQ(growths[1], 131);
    EXPECT_EQ(growths[2], 263);
}

TEST(TStringTest, NullTextGivesTheEmptyString)
{
    TString a(nullptr);
    EXPECT_TRUE(a.isEmpty());
    // The length of 5 is ignored when the pointer is null.
    TString b(static_cast<const char*>(nullptr), 5);
    EXPECT_TRUE(b.isEmpty());
    TString c("abc");
    // The cast picks the overload for text, and assigning null has to drop the old content.
    c = static_cast<const char*>(nullptr);
    EXPECT_TRUE(c.isEmpty());
    // A zero character is the terminator itself, so it adds no length.
    EXPECT_TRUE(TString('\0').isEmpty());
}

TEST(TStringTest, AssigningShortTextToAHeapStringKeepsTheBlock)
{
    TString s(repeat('q', 40).c_str());
    ASSERT_TRUE(s.isHeap());
    int32_t capacity = s.capacity();
    const char* block = s.c_str();
    // Going back to inline storage would free the block only to allocate again for the next long
    // text, so a heap string stays one even for a single character.
    s = "z";
    EXPECT_TRUE(s.isHeap());
    EXPECT_EQ(s.capacity(), capacity);
    EXPECT_EQ(s.c_str(), block);
    EXPECT_EQ(s, "z");

    TString shortCopy("y");
    // Copying from an inline string follows the same rule: the characters go into the existing
    // block, and the source's storage form is not taken over.
    s = shortCopy;
    EXPECT_EQ(s.c_str(), block);
    EXPECT_EQ(s, "y");
}

TEST(TStringTest, MoveTakesTheBlockAndLeavesTheSourceEmptyInline)
{
    TString source(repeat('m', 50).c_str());
    const char* block = source.c_str();
    TString moved(std::move(source));
    EXPECT_EQ(moved.c_str(), block);
    // The source is read after the move on purpose. It has to give up its pointer, since two
    // strings holding one block would both free it.
    EXPECT_FALSE(source.isHeap());
    EXPECT_TRUE(source.isEmpty());

    // A copy of a big block allocates 2n + 1 for its own text, whatever the source's room.
    TString big(repeat('b', 32).c_str());
    big.reserve(500);
    TString copy(big);
    // Only 32 characters are in use, so the 500 reserved bytes are not carried over to the copy.
    EXPECT_EQ(copy.capacity(), 65);
}

TEST(TStringTest, AppendingItsOwnTextDoublesIt)
{
    // Source and target are the same object, so the length to copy must be fixed before the text
    // starts to grow.
    TString small("ab");
    small += small;
    EXPECT_EQ(small, "abab");

    // Crosses from inline to heap while the source is the string's own old storage.
    TString grows(repeat('c', 20).c_str());
    grows += grows;
    EXPECT_EQ(std::string(grows.c_str()), repeat('c', 40));
    // The source is the last 10 characters of the string's own text, so 40 becomes 50. When
    // appending in place, the first byte written lands on the terminator that ends the source, so
    // looking for that end while copying would run on.
    grows += grows.c_str() + 30;
    EXPECT_EQ(std::string(grows.c_str()), repeat('c', 50));
}

TEST(TStringTest, AppendingNumbersAndFloats)
{
    EXPECT_EQ(TString("x") + 7, "x7");
    // Floats are appended with few enough decimals to hide the binary error; at ten decimals this
    // value would read 0.1000000015. A whole number still keeps its ".0".
    EXPECT_EQ(TString("x") + 0.1f, "x0.1");
    EXPECT_EQ(TString("x") + 2.0f, "x2.0");
    EXPECT_EQ(TString("x") + -5L, "x-5");
    EXPECT_EQ(TString("x") + 123456789012345LL, "x123456789012345");
    EXPECT_EQ("pre" + TString("fix"), "prefix");
    // A null left operand acts as empty text.
    EXPECT_EQ(static_cast<const char*>(nullptr) + TString("r"), "r");
    // The view covers one character of "efg", so f and g must not appear although they follow in
    // memory.
    EXPECT_EQ(TString("a") + 'b' + "c" + TString("d") + TStringView("efg", 1), "abcde");
}

// ---- Comparison and hashing -----------------------------------------------------------------

TEST(TStringTest, CompareFoldsOnlyWhenAskedAndSignsLikeTheBytes)
{
    // Case decides the order of a and B: as bytes 97 is above 66, but folded a comes before b. The
    // byte 0xC3 is 195 unsigned and -61 signed, which puts it on either side of a.
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        int sign;
    } cases[] = {
        {"a", "B", true, 1},     {"a", "B", false, -1}, {"abc", "ABC", false, 0}, {"ab", "abc", false, -1},
        {"abc", "ab", true, 1},  {"", "", true, 0},     {"x", "x", true, 0},
        // High bytes: above ASCII case-sensitively, below it (signed chars) without case.
        {"\xC3", "a", true, 1},  {"\xC3", "a", false, -1},
    };
    for (const Case& c : cases) {
        int r = TString(c.a).compare(c.b, c.caseSensitive);
        // Without case only the sign of the result is relied on, so it is reduced to -1, 0 or 1
        // first.
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b << " caseSensitive " << c.caseSensitive;
        if (c.caseSensitive) {
            EXPECT_EQ(r, c.sign); // case-sensitive results are exactly -1, 0, 1
        }
    }
}

TEST(TStringTest, EqualityIgnoresWhatLiesBehindTheEnd)
{
    // Left strings are written over longer text first, so bytes of it stay behind their NUL;
    // the lengths sit on and around the word edges of the inline storage and its last byte.
    std::string t31 = repeat('w', 31), t30 = repeat('w', 30), t32 = repeat('w', 32);
    // Lengths 7, 8, 15 and 16 lie around the 8-byte word edges, and 30, 31 and 32 around the end
    // of the inline storage.
    struct Case {
        std::string left;
        std::string right;
    } cases[] = {
        {"", ""}, {"", "a"}, {"abc", "abc"}, {"abc", "abd"}, {"abc", "abcd"}, {"abcd", "abc"},
        {"1234567", "1234567"}, {"12345678", "12345678"}, {"12345678", "1234567"}, {"12345678", "12345679"},
        {"123456789012345", "123456789012345"}, {"1234567890123456", "1234567890123457"},
        {t30, t30}, {t30, t31}, {t31, t31}, {t31, t30}, {t31, t30 + "x"},
        {t32, t32}, {t32, t31}, {"abc", t32},   // heap text on one side or both
    };
    for (const Case& c : cases) {
        TString left(t31.c_str());
        // After "abc" is written, w's from the earlier text still follow the terminator, while the
        // right string is built fresh. Comparing whole words without masking what follows the
        // terminator would call equal texts different.
        left = c.left.c_str();
        TString right(c.right.c_str());
        bool same = c.left == c.right;
        EXPECT_EQ(left == right, same) << "'" << c.left << "' vs '" << c.right << "'";
        // Swapping the operands puts the leftover bytes on the right side as well.
        EXPECT_EQ(right == left, same) << "'" << c.right << "' vs '" << c.left << "'";
    }
}

TEST(TStringTest, HashMatchesTheMapHashAndTheView)
{
    EXPECT_EQ(TString("").hash(), 0u);
    EXPECT_EQ(TString("a").hash(), 97u);
    // Each step multiplies by 65599 and adds the next byte: 97 * 65599 + 98 = 6363201.
    EXPECT_EQ(TString("ab").hash(), 6363201u);
    // The byte 0xFF shows whether string and view widen high bytes alike; signed in one and
    // unsigned in the other would give different hashes.
    std::string longText = repeat('k', 100) + "\xFF";
    EXPECT_EQ(TString(longText.c_str()).hash(), TStringView(longText.c_str()).hash());
    // A view inside a longer text hashes only its own bytes.
    EXPECT_EQ(TStringView("keyword", 3).hash(), TString("key").hash());
}

// ---- Case, trimming and pieces --------------------------------------------------------------

TEST(TStringTest, CaseConversionTouchesOnlyAsciiLetters)
{
    // The two bytes after the 1 encode one accented capital, which has a lower-case form but must
    // pass through unchanged.
    EXPECT_EQ(TString("Ab1\xC3\x89z").toLower(), "ab1\xC3\x89z");
    EXPECT_EQ(TString("Ab1\xC3\xA9z").toUpper(), "AB1\xC3\xA9Z");
}

TEST(TStringTest, Trim)
{
    // Blanks inside the text stay; only both ends are trimmed, down to nothing if there is no
    // other character.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {{" \t a b\r\n", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\nx y\t", "x y"}};
    for (const Case& c : cases) {
        TString s(c.text);
        s.trim();
        EXPECT_EQ(s, c.expected) << "[" << c.text << "]";
    }
    // A heap string trimmed short keeps its block and moves the text down.
    TString heap((repeat(' ', 40) + "core").c_str());
    heap.trim();
    EXPECT_EQ(heap, "core");
    EXPECT_TRUE(heap.isHeap());
}

TEST(TStringTest, Pieces)
{
    TString path("data/level.xml");
    EXPECT_EQ(path.afterLastChar("."), "xml");
    EXPECT_EQ(TString("readme").afterLastChar("."), "");
    EXPECT_EQ(TString("a/b/c").beforeFirst("/"), "a");
    EXPECT_EQ(TString("a/b/c").afterLast("/"), "c");
    // With no separator the result is empty, not the whole text.
    EXPECT_EQ(TString("abc").beforeFirst("/"), "");
    EXPECT_EQ(TString("a::b::c").afterLast("::"), "c");
    EXPECT_EQ(path.mid(5), "level.xml");
    // 14 is the length of the path, a valid start that leaves nothing.
    EXPECT_EQ(path.mid(14), "");
    // The second number is the end and is not included: 5 to 10 gives the five characters of
    // "level".
    EXPECT_EQ(path.substring(5, 10), "level");
    EXPECT_EQ(path.replaceRange(5, 10, "world"), "data/world.xml");
    // An empty range removes nothing, so the call inserts. The path still has its old text,
    // because replaceRange returns a new string.
    EXPECT_EQ(path.replaceRange(0, 0, "/"), "/data/level.xml");
}

TEST(TStringTest, ReadingNumbers)
{
    // Reading stops at the first character that does not fit, and text without a leading number
    // gives 0.
    EXPECT_EQ(TString("12abc").toInt(), 12);
    EXPECT_EQ(TString("abc").toInt(), 0);
    EXPECT_EQ(TString("  -42").toInt(), -42);
    EXPECT_EQ(TString("-9000000000").toInt64(), -9000000000LL);
    EXPECT_EQ(TString("18446744073709551615").toUInt64(), UINT64_MAX);
    EXPECT_FLOAT_EQ(TString(" 2.5e1x").toFloat(), 25.0f);

    // The check is stricter than the readers above: a plus sign, a point or a trailing blank fails
    // it, and so does empty text.
    struct Case {
        const char* text;
        bool integer;
    } cases[] = {{"", false}, {"-", true}, {"-12", true}, {"+1", false}, {"1.0", false}, {"12 ", false}, {"007", true}};
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.text).isInteger(), c.integer) << "[" << c.text << "]";
}

// ---- Sorting --------------------------------------------------------------------------------

TEST(TStringTest, SortStringsOrdersBytesAscending)
{
    // Both bounds are inclusive, so three items are 0 to 2. The comparator answers true when its
    // first argument belongs behind the second. Capitals come first because the order is by byte.
    TString three[] = {"B", "a", "C"};
    sortStrings(three, 0, 2, stringGreater);
    EXPECT_EQ(three[0], "B");
    EXPECT_EQ(three[1], "C");
    EXPECT_EQ(three[2], "a");

    // Beyond 64 items the partitioning path runs; duplicates and a sub-range both matter.
    const int n = 300;
    TString items[n];
    // 97 is prime and does not divide 7919, so the keys run through all 97 values in scattered
    // order and repeat about three times over 300 items. Three-digit padding makes byte order
    // agree with numeric order.
    for (int i = 0; i < n; i++)
        items[i] = TString::format("k%03d", (i * 7919) % 97);
    // The u sorts behind every k, so this item would leave its place if the sort reached below its
    // lower bound.
    items[0] = "untouched-first";
    items[n - 1] = "untouched-last";
    sortStrings(items, 1, n - 2, stringGreater);
    EXPECT_EQ(items[0], "untouched-first");
    EXPECT_EQ(items[n - 1], "untouched-last");
    // Starting at 2 keeps the first pair, items 1 and 2, inside the sorted range.
    for (int i = 2; i < n - 1; i++)
        EXPECT_LE(items[i - 1].compare(items[i]), 0) << i;

    // Sorting already sorted input (the classic quick sort worst case) still finishes and is
    // ordered; a reversing comparator sorts descending.
    sortStrings(items, 1, n - 2, [](TString a, TString b) { return a.compare(b) < 0; });
    for (int i = 2; i < n - 1; i++)
        EXPECT_GE(items[i - 1].compare(items[i]), 0) << i;
}
