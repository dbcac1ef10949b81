/*
 * Checks how language files become lookup tables, how those tables turn texts such as
 * "loc@key,argument" into displayed strings, and how a language is chosen. The parser cases feed
 * text through a memory stream into a fresh table and read single keys back. The translation cases
 * fill a table by hand, while the loading cases go through data files found relative to the
 * working folder. Loading a language also changes process-wide state, so tests that do it hold an
 * object that sets English again on the way out.
 */
#include "tlib/gfx/text/tlocalization.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <strings.h>
#include <string>

#include "../../../support/log_capture.h"
#include "../../../support/scratch_folder.h"
#include "../../../support/working_folder.h"
#include "tlib/base/tstream.h"

namespace {

// A table read from the text of a language file.
LanguageTable tableOf(const std::string& text, int32_t language = kLanguageEnglish)
{
    // The table parses from a stream, so the text is written into memory first and the read
    // position is put on its first byte.
    TMemoryStream in;
    in.write(text.data(), text.size());
    in.setReadPos(0);
    LanguageTable table;
    table.parse(in, "test.str", language);
    return table;
}

std::string valueOf(const LanguageTable& table, const char* key)
{
    // A null result means no entry, which has to stay distinct from an entry with an empty value:
    // the line "empty" alone yields "" and not the marker.
    const char* value = table.lookup(key);
    return value ? value : "<absent>";
}

// Restores the process-wide language state after a test that loads languages.
struct CjkReset {
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later
    // tests do not inherit an active Japanese or Chinese state.
    ~CjkReset() { setCjkLanguage(kLanguageEnglish); }
};

} // namespace

TEST(LanguageFile, LinesReadAsKeyAndValueTokens)
{
    struct Case {
        const char* line;
        const char* key;
        const char* value; // "<absent>" when the line adds nothing under the key
    } cases[] = {
        {"title \"Two words\"", "title", "Two words"},
        {"title Two words", "title", "Two"},
        {"empty", "empty", ""},
        {"q \"a\"b\" c\"", "q", "ab c"},
        {"esc a\\\\b", "esc", "a\\b"},
        {"lf one\\ntwo", "lf", "one\ntwo"},
        {"u caf\\u00e9", "u", "caf\xC3\xA9"},
        {"ucap \\U00E9", "ucap", "\xC3\xA9"},
        {"uzero \\u0000", "uzero", "\xC3\x9B"},
        {"ushort \\u12", "ushort", "\xC3\x9B"},
        {"usurrogate \\uD800", "usurrogate", "\xC3\x9B"},
        {"x \\x41", "x", "A"},
        {"xbad \\xg1", "xbad", "\xFF"},
        {"xend \\x4", "xend", "\xFF"},
        {"other \\q\\\"", "other", "q\""},
        {"trail ab\\", "trail", "ab"},
        {"; comment line", "; comment", "<absent>"},
        {" ;key value", ";key", "y"},
        // The value is read from the index equal to the key's length: an indented line reads it
        // from inside its own key.
        {"  abc value", "abc", "bc"},
        {"\xEF\xBB\xBFkey value", "\xEF\xBB\xBFkey", "<absent>"},
        {"k\xC3\xA9y value", "k\xC3\xA9y", "<absent>"},
    };
    for (const Case& c : cases) {
        // Each line gets a table of its own, because the first value under a key wins and an
        // earlier case could otherwise hide a later one.
        LanguageTable table = tableOf(std::string(c.line) + "\n");
        EXPECT_EQ(valueOf(table, c.key), c.value) << c.line;
    }
}

TEST(LanguageFile, FirstValueWinsLookupIgnoresCaseAndPrefersSteamVariant)
{
    // "quit" has a plain value, yet the entry with the _STEAM suffix answers for it, whichever of
    // the two names is asked for.
    LanguageTable table = tableOf("Greeting hello\ngreeting second\nquit Quit\nquit_STEAM \"Quit to Steam\"\r\nlast final");
    EXPECT_EQ(valueOf(table, "greeting"), "hello");
    EXPECT_EQ(valueOf(table, "GREETING"), "hello");
    EXPECT_EQ(valueOf(table, "quit"), "Quit to Steam");
    EXPECT_EQ(valueOf(table, "quit_steam"), "Quit to Steam");
    EXPECT_EQ(valueOf(table, "last"), "final"); // a last line without line feed, CR dropped
    EXPECT_EQ(table.find("missing"), -1);
    EXPECT_EQ(table.getLanguage(), kLanguageEnglish);
    // The reset table's empty key stays, and the index remains sorted without regard to case.
    EXPECT_GE(table.find(""), 0);
    // Strictly less, not less or equal: this also proves that "Greeting" and "greeting" share a
    // single entry.
    for (int32_t i = 1; i < table.count(); i++)
        EXPECT_LT(strcasecmp(table.keyAt(i - 1), table.keyAt(i)), 0);
}

TEST(LanguageFile, OverLongTokensFailOnlyTheirLine)
{
    // The capture has to exist before the table is parsed, since the warnings are logged during
    // the parse.
    LogCapture log(LOG_WARNING);
    const std::string longKey(LanguageTable::kMaxKeyBytes + 1, 'k');
    const std::string longValue(LanguageTable::kMaxValueBytes + 10, 'v');
    LanguageTable table = tableOf("before 1\n" + longKey + " x\nbig \"" + longValue + "\"\nafter 2\n");
    EXPECT_EQ(valueOf(table, "before"), "1");
    EXPECT_EQ(valueOf(table, "after"), "2");
    EXPECT_EQ(valueOf(table, "big"), "<absent>");
    EXPECT_EQ(table.find(longKey.c_str()), -1);
    EXPECT_TRUE(log.contains("test.str line 2: key too long"));
    EXPECT_TRUE(log.contains("test.str line 3: value too long"));
}

TEST(Localization, TranslateFillsStringPlacesFromArguments)
{
    CjkReset reset;
    Localization loc(kLanguageNone + 100); // no file: tables stay reset
    LanguageTable& base = loc.getBase();
    base.add("two", "{string} and {STRING}");
    base.add("one", "only {string}");
    base.add("string", "the word");
    base.add("nested", "<{two}>");
    base.add("name", "Ada");
    base.add("plain", "no places");
    base.add("open", "a {string");
    // With "loc@two,a" the first place takes "a"; the second has no argument left and falls back
    // to the entry named "string". A trailing comma supplies an empty argument, so "loc@one," does
    // not fall back. A backslash keeps a comma inside its argument, and text put into a place is
    // not searched for further places, as "loc@nested" shows.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"loc@plain", "no places"},
        {"plain", "no places"},
        {"loc@missing", ""},
        {"LOC@plain", ""},
        {"loc@two,a,b,c", "a and b"},
        {"loc@two,a", "a and the word"},
        {"loc@one,loc@name", "only Ada"},
        {"loc@one,x\\,y", "only x,y"},
        {"loc@one,", "only "},
        {"loc@nested", "<{string} and {STRING}>"},
        {"loc@one,a,b,", "only a"},
        {",loc@plain", ""},
        {"loc@open,x", "a {string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(loc.translate(c.text).c_str()), c.result) << c.text;

    // A place that has neither an argument nor an entry of its name stays in the result with its
    // braces.
    base.add("unknown", "{nobody} {string}");
    EXPECT_STREQ(loc.translate("loc@unknown").c_str(), "{nobody} the word");
    EXPECT_TRUE(loc.hasKeyReference("loc@one,x"));
    EXPECT_FALSE(loc.hasKeyReference("loc@missing"));
}

TEST(Localization, LanguagesLoadFromDataFilesAndModsMergeOrOverride)
{
    CjkReset reset;
    ScratchFolder folder;
    const std::string texts = folder / "data/texts";
    ASSERT_EQ(system(("mkdir -p " + texts + " " + (folder / "mod")).c_str()), 0);
    ScratchFolder::writeFile(texts + "/strings_en.str", "title Game\nshared base\n");
    ScratchFolder::writeFile(texts + "/strings_jp.str", "title Gemu\n");
    ScratchFolder::writeFile(folder / "mod/strings_en.str", "shared mod\nextra fromMod\n");
    // Language files are looked up under the relative path data/texts, so the folder must be
    // current before the Localization below is constructed.
    WorkingFolder cwd(folder.path());

    Localization loc(kLanguageEnglish);
    EXPECT_EQ(loc.getLanguage(), kLanguageEnglish);
    EXPECT_STREQ(loc.translate("loc@title").c_str(), "Game");
    EXPECT_FALSE(isCjkLanguageActive());

    // Merging only adds keys the base table lacks: "shared" keeps its base value while "extra" is
    // new. Overrides, loaded next, are consulted ahead of the base.
    loc.loadModStrings(TString((folder / "mod/").c_str()));
    EXPECT_STREQ(loc.translate("loc@shared").c_str(), "base");
    EXPECT_STREQ(loc.translate("loc@extra").c_str(), "fromMod");
    loc.loadModOverrides(TString((folder / "mod/").c_str()));
    EXPECT_STREQ(loc.translate("loc@shared").c_str(), "mod");

    // A language without a file changes nothing; one with a file empties the overrides.
    loc.loadLanguage(kLanguageGerman);
    EXPECT_EQ(loc.getLanguage(), kLanguageEnglish);
    EXPECT_STREQ(loc.translate("loc@shared").c_str(), "mod");
    // The Japanese file has no "shared", and the overrides that held it are gone, so the key
    // translates to an empty string.
    loc.loadLanguage(kLanguageJapanese);
    EXPECT_EQ(loc.getLanguage(), kLanguageJapanese);
    EXPECT_STREQ(loc.translate("loc@title").c_str(), "Gemu");
    EXPECT_STREQ(loc.translate("loc@shared").c_str(), "");
    EXPECT_TRUE(isCjkLanguageActive());
    // The code matches the suffix of strings_jp.str, not the "ja" used in locale names.
    EXPECT_STREQ(getCjkLanguageCode().c_str(), "jp");
    loc.reload();
    EXPECT_EQ(loc.getLanguage(), kLanguageJapanese);
    loc.loadLanguage(42);
    EXPECT_EQ(loc.getLanguage(), kLanguageJapanese);
}

TEST(Localization, LanguageChoiceFromOptionAndEnvironment)
{
    EXPECT_EQ(Localization::languageFromOption(""), uint32_t(kLanguageNone));
    EXPECT_EQ(Localization::languageFromOption("3"), uint32_t(kLanguageItalian));
    EXPECT_GT(Localization::languageFromOption("12"), 8u);
    // The result is compared as unsigned, so a negative option has to land above the same bound as
    // one that is too large.
    EXPECT_GT(Localization::languageFromOption("-1"), 8u);

    // Territory, encoding and modifier after the language part do not disturb the match, and "pl"
    // needs none of them. "C", an empty name and a language without a translation, here
    // Portuguese, give English.
    struct Case {
        const char* locale;
        int32_t language;
    } cases[] = {{"de_DE.UTF-8", kLanguageGerman}, {"ja_JP", kLanguageJapanese}, {"zh_CN.GB2312", kLanguageSimplifiedChinese},
                 {"pl", kLanguagePolish},          {"ru_RU@cyrillic", kLanguageRussian}, {"C", kLanguageEnglish},
                 {"pt_BR", kLanguageEnglish},      {"", kLanguageEnglish}};
    for (const Case& c : cases)
        EXPECT_EQ(languageFromPrimaryId(primaryIdFromLocaleName(c.locale)), c.language) << c.locale;

    // LC_ALL wins over LANG; an empty variable is passed over.
    std::string saved[3];
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; i++) {
        const char* v = getenv(names[i]);
        // Copied into a string because the pointer from getenv may not survive the setenv calls
        // below. An unset variable is saved as an empty text and comes back as an empty variable.
        saved[i] = v ? v : "";
    }
    setenv("LC_ALL", "", 1);
    // With LC_ALL empty, LC_MESSAGES decides before LANG, hence French and not Spanish.
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    setenv("LANG", "es_ES.UTF-8", 1);
    EXPECT_EQ(getSystemLanguage(), kLanguageFrench);
    setenv("LC_ALL", "it_IT", 1);
    EXPECT_EQ(getSystemLanguage(), kLanguageItalian);
    for (int i = 0; i < 3; i++)
        setenv(names[i], saved[i].c_str(), 1);

    // The flag selects what the name is matched against: true for the short code, false for the
    // full name. "german" is therefore unknown as a code.
    EXPECT_EQ(Localization::findLanguage("de", true), kLanguageGerman);
    EXPECT_EQ(Localization::findLanguage("simplified_chinese", false), kLanguageSimplifiedChinese);
    EXPECT_EQ(Localization::findLanguage("german", true), kLanguageNone);
}

// The game's own language files: every key the English file has reads, and German switches the
// menu title and leaves the loading text to the missing-key path.
TEST(Localization, GameLanguageFilesSwitch)
{
    CjkReset reset;
    Localization loc(kLanguageEnglish);
    ASSERT_EQ(loc.getLanguage(), kLanguageEnglish) << "data/texts/strings_en.str did not load";
    // Kept as a copy to compare with the title after the switch to German.
    const TString englishTitle = loc.translate("loc@ui_menu_title");
    EXPECT_FALSE(englishTitle.isEmpty());
    for (const char* key : {"ui_menu_play", "ui_menu_language", "ui_menu_quit", "ui_loading"})
        EXPECT_TRUE(loc.hasKeyReference(TString("loc@") + key)) << key;
    // The argument is itself a key reference: it is translated first and then fills the place in
    // the loading text.
    EXPECT_STREQ(loc.translate("loc@ui_loading,loc@ui_loading_level").c_str(), "Loading the level...");

    loc.loadLanguage(kLanguageGerman);
    ASSERT_EQ(loc.getLanguage(), kLanguageGerman);
    EXPECT_NE(loc.translate("loc@ui_menu_title"), englishTitle);
    EXPECT_FALSE(loc.translate("loc@ui_menu_quit").isEmpty());
    EXPECT_STREQ(loc.translate("loc@ui_loading,loc@ui_loading_level").c_str(), "Lade das Level...");
    EXPECT_TRUE(loc.translate("loc@ui_no_such_text").isEmpty());
}
