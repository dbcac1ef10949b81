/*
 * Checks searching, replacing, splitting and wildcard matching on strings. Searches return a byte
 * index or -1, and case-insensitive variants fold ASCII letters only. The tables concentrate on
 * the edges: empty needles, starts at or beyond the last match, overlapping candidates and
 * separators at either end. Splitting results go through one shared helper that compares count and
 * order.
 */
#include "tlib/base/tstring.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// The label names the input in the failure message, since a failure inside the helper reports the
// helper's own position.
void expectPieces(const TArray<TString>& pieces, std::initializer_list<const char*> expected, const char* what)
{
    // A wrong count leaves the helper at once, so the loop below cannot index past the pieces; the
    // calling test carries on.
    ASSERT_EQ(pieces.count(), (int32_t)expected.size()) << what;
    int i = 0;
    for (const char* e : expected) {
        EXPECT_EQ(pieces[i], e) << what << " piece " << i;
        i++;
    }
}

} // namespace

TEST(TStringSearchTest, Find)
{
    // An empty needle matches at the start position itself, hence 2 for a search from 2. Results
    // count from the beginning of the text, not from the start: "ab" in "xabab" from 2 is found at
    // 3.
    struct Case {
        const char* text;
        const char* needle;
        int start;
        bool caseSensitive;
        int expected;
    } cases[] = {
        {"xabab", "ab", 2, true, 3},  {"xabab", "ab", 4, true, -1}, {"xabab", "", 2, true, 2},
        {"xab", "AB", 0, true, -1},   {"xab", "AB", 0, false, 1},   {"ab", "abc", 0, true, -1},
        {"abc", "c", 3, true, -1},    {"", "", 0, true, 0},         {"a[B]", "[b]", 0, false, 1},
        // Only ASCII letters fold: '@' (0x40) and '`' (0x60) differ by 32 but never match.
        {"x@y", "`", 0, false, -1},
        // The first byte found again and again before the whole needle matches.
        {"aaaab", "ab", 0, true, 3}, {"aaaab", "AB", 0, false, 3}, {"abcab", "ab", 1, true, 3},
        {"aab", "aab", 0, true, 0},  {"aaa", "aab", 0, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.text).find(c.needle, c.start, c.caseSensitive), c.expected)
            << c.text << " / " << c.needle << " from " << c.start;

    EXPECT_EQ(TString("Hello").findChar('L', 0, false), 2);
    EXPECT_EQ(TString("Hello").findChar('l', 3, true), 3);
    EXPECT_EQ(TString("Hello").findChar('z', 0, true), -1);
    // A start equal to the length leaves nothing to look at and gives -1.
    EXPECT_EQ(TString("Hello").findChar('o', 5, true), -1);
    // A negative start counts as 0.
    EXPECT_EQ(TString("Hello").findChar('H', -3, true), 0);
    // A long path with its only match at the end, as a hostile script hands the path checks.
    const TString longPath(std::string(5000, 'a').append(":/x").c_str());
    EXPECT_EQ(longPath.find(":/"), 5000);
    EXPECT_EQ(longPath.find(":\\"), -1);
    EXPECT_EQ(longPath.findChar(':'), 5000);
    // Folding makes every one of the 5000 letters a candidate for the first byte, but only the
    // last, at 4999, is followed by the colon.
    EXPECT_EQ(longPath.find("A:", 0, false), 4999);
}

TEST(TStringSearchTest, FindLastAnyOfAndAffixes)
{
    EXPECT_EQ(TString("abab").findLast("ab"), 2);
    // An empty needle is found last at the end of the text, so the result is the length.
    EXPECT_EQ(TString("abab").findLast(""), 4);
    EXPECT_EQ(TString("abAB").findLast("ab", false), 2);
    EXPECT_EQ(TString("abab").findLast("x"), -1);

    // The first set character that occurs wins, not the earliest position.
    EXPECT_EQ(TString("hello").findAnyOf("ol"), 4);
    // The z does not occur, so the search moves on to l, whose first position is 2.
    EXPECT_EQ(TString("hello").findAnyOf("zl"), 2);
    EXPECT_EQ(TString("hello").findAnyOf(""), -1);
    EXPECT_EQ(TString("HELLO").findAnyOf("o", false), 4);
    EXPECT_TRUE(TString("a;b").containsAnyOf(",;"));
    EXPECT_FALSE(TString("ab").containsAnyOf(",;"));

    EXPECT_TRUE(TString("level.xml").endsWith(".XML", false));
    EXPECT_FALSE(TString("level.xml").endsWith(".XML", true));
    // A suffix longer than the text has to be refused before the start of the comparison is worked
    // out, as 2 - 4 would lie before the text.
    EXPECT_FALSE(TString("ml").endsWith(".xml"));
    // The comparison is anchored at the end. Testing whether the first ".xml", at 1, reaches the
    // end would wrongly fail here.
    EXPECT_TRUE(TString("a.xml.xml").endsWith(".xml"));
    EXPECT_FALSE(TString("a.xml.xm").endsWith(".xml"));
    EXPECT_TRUE(TString("a.xml").endsWith(""));
    EXPECT_TRUE(TString("").endsWith(""));
    EXPECT_TRUE(TString("Data/x").startsWith("data", false));
    EXPECT_FALSE(TString("xdata").startsWith("data"));
    EXPECT_TRUE(TString("abc").contains("bc"));
}

TEST(TStringSearchTest, ReplaceAll)
{
    // Matches are taken from left to right without overlap: in "aaa" the first "aa" becomes b, the
    // scan resumes at 2 and the single a stays. Inserted text is not scanned again, or "a" to "aa"
    // would never finish. An empty search text changes nothing.
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        bool caseSensitive;
        const char* expected;
    } cases[] = {
        {"aaa", "aa", "b", true, "ba"},          {"a.b.c", ".", "/", true, "a/b/c"},
        {"xAx", "a", "yy", false, "xyyx"},        {"xAx", "a", "yy", true, "xAx"},
        {"aa", "a", "aa", true, "aaaa"},          {"", "a", "b", true, ""},
        {"abc", "abc", "", true, ""},             {"abc", "", "z", true, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.text).replaceAll(c.from, c.to, c.caseSensitive), c.expected)
            << c.text << " " << c.from << "->" << c.to;
}

TEST(TStringSearchTest, Split)
{
    // Empty pieces at the front or in the middle are kept, but a separator at the very end adds
    // none.
    expectPieces(TString("a,,b,").split(","), {"a", "", "b"}, "a,,b,");
    expectPieces(TString(",a").split(","), {"", "a"}, ",a");
    expectPieces(TString("").split(","), {}, "empty");
    expectPieces(TString("one").split(","), {"one"}, "no separator");
    expectPieces(TString("a::b:c").split("::"), {"a", "b:c"}, "two-byte separator");
    // A long list moves its strings (some on the heap) through several growths.
    std::string longList;
    // Pieces of 40 characters exceed the 31 that fit inside a string object, so these live on the
    // heap.
    for (int i = 0; i < 50; i++)
        longList += std::string(40, (char)('a' + i % 26)) + ";";
    TArray<TString> pieces = TString(longList.c_str()).split(";");
    // The list ends in a separator, so 50 pieces are expected and not 51.
    ASSERT_EQ(pieces.count(), 50);
    EXPECT_EQ(std::string(pieces[49].c_str()), std::string(40, (char)('a' + 49 % 26)));
    // An empty separator would never advance; the whole text is one piece.
    expectPieces(TString("abc").split(""), {"abc"}, "empty separator");
}

TEST(TStringSearchTest, SplitWordsAndWords)
{
    // Unlike split, this trims blanks from each piece and drops the pieces left empty.
    expectPieces(TString(";; a ;b;").splitWords(';'), {"a", "b"}, ";; a ;b;");
    expectPieces(TString("k = v\n").splitWords('='), {"k", "v"}, "k = v");
    // The third argument is an end position, not a count; three characters from 2 would also take
    // in the c.
    expectPieces(TString("a b c").splitWords(' ', 2, 3), {"b"}, "range");
    expectPieces(TString(" \t\n").splitWords(','), {}, "blanks only");

    TString text("  x\ty");
    EXPECT_EQ(text.word(0), "x");
    EXPECT_EQ(text.word(1), "y");
    // Asking for a word past the last one gives the empty string.
    EXPECT_EQ(text.word(2), "");
    EXPECT_EQ(text.wordCount(), 2);
    EXPECT_EQ(TString("").wordCount(), 0);
}

TEST(TStringSearchTest, MatchesWildcard)
{
    // Without a trailing star the pattern must use up the whole name. In "a.xml.xml" the segment
    // ".xml" binds at 1 and the second ".xml" is left over, so the match fails.
    struct Case {
        const char* name;
        const char* pattern;
        bool caseSensitive;
        bool matches;
    } cases[] = {
        {"main.lua", "*.lua", true, true},     {"MAIN.LUA", "*.lua", true, false},
        {"MAIN.LUA", "*.lua", false, true},    {"x", "**x", true, true},
        {"", "", true, true},                  {"a", "", true, false},
        {"", "*", true, true},                 {"level.xml", "*.xml", true, true},
        {"abc", "a*", true, true},             {"bac", "a*", true, false},
        {"Level.XML", "level*", false, true},  {"map_01.bin", "map_*.bin", true, true},
        {"xbay", "*a*", true, true},           {"ab", "abc", true, false},
        // A segment binds to its first occurrence and is never tried at a later one.
        {"a.xml.xml", "*.xml", true, false},   {"aba", "*a", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.name).matchesWildcard(c.pattern, c.caseSensitive), c.matches)
            << "[" << c.name << "] [" << c.pattern << "] caseSensitive " << c.caseSensitive;
}
