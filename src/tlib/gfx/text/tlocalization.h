// Localisation: the string tables of the active language that turn "loc@" key references in
// displayed text into the player's language, and the process-wide language state that fonts and
// line layout follow. The game object owns the one Localization and hands it down with
// setLocalization, so that text markup (which lives below the game) translates link labels
// through it. Main thread only.
//
//   Localization loc(Localization::languageFromOption(registry.getString("options.language")));
//   TString title = loc.translate("loc@ui_menu_title");          // "Skorvale"
//   TString line = loc.translate("loc@ui_greeting,Ada,loc@ui_x"); // fills the {string} places
//
// Language files ("data/texts/strings_<code>.str") hold one key and its value per line as
// tokens: blanks separate, double quotes group, a backslash escapes ("\\", "\n", "\uXXXX",
// "\xXX", any other character as itself), and a line starting with ";" is a comment.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class TInputStream;

// The languages by index: what "options.language" stores and what the tables record.
enum : int32_t {
    kLanguageEnglish = 0,
    kLanguageFrench,
    kLanguageSpanish,
    kLanguageItalian,
    kLanguageGerman,
    kLanguageSimplifiedChinese,
    kLanguageJapanese,
    kLanguageRussian,
    kLanguagePolish,
    kLanguageCount,           // 9
    kLanguageNone = kLanguageCount,
};

// "en", "fr", ... for 0..8; "" otherwise.
const char* getLanguageCode(int32_t language);
// "english", "french", ... for 0..8; "" otherwise.
const char* getLanguageName(int32_t language);

// The language of the user's environment: the first set one of LC_ALL, LC_MESSAGES and LANG
// ("de_DE.UTF-8") gives a primary language, mapped as languageFromPrimaryId maps it.
int32_t getSystemLanguage();
// The mapping of a Windows primary language id (the low 10 bits of a locale id) to a language:
// 0x04 Chinese, 0x07 German, 0x0A Spanish, 0x0C French, 0x10 Italian, 0x11 Japanese, 0x15 Polish,
// 0x19 Russian; anything else English.
int32_t languageFromPrimaryId(uint32_t primaryId);
// The primary language id of a POSIX locale name ("ja_JP.UTF-8" gives 0x11); 0 when unknown.
uint32_t primaryIdFromLocaleName(const char* locale);

// The process-wide CJK state, set when a language loads: true while Japanese or simplified
// Chinese is active, with the fallback-font code "jp" or "sc" (empty otherwise).
bool isCjkLanguageActive();
const TString& getCjkLanguageCode();
void setCjkLanguage(int32_t language);

// One string table: keys and values as NUL-terminated texts in two byte blocks, with an index
// of offset pairs sorted by key without regard to ASCII case. A key keeps the first value it
// was given; nothing is ever removed.
class LanguageTable {
public:
    struct Entry {
        int32_t key;   // offset in keys
        int32_t value; // offset in values
    };

    LanguageTable() { reset(); }

    // Exactly one entry (the empty key with the empty value) and no language.
    void reset();
    // Adds the pair unless the key is present.
    void add(const char* key, const char* value);
    // The entry index of the key, -1 when absent.
    int32_t find(const char* key) const;
    // The value of key + "_STEAM" when present, else the value of the key, else null.
    const char* lookup(const char* key) const;

    // Reads a language file into the table (lines that do not read as a pair are skipped, an
    // over-long key or value with a WARNING naming `source` and the line), trims the blocks to
    // their used size and records the language.
    void parse(TInputStream& in, const char* source, int32_t language);

    int32_t getLanguage() const { return language; }
    int32_t count() const { return index.count(); }
    const char* keyAt(int32_t entry) const { return keys.data() + index[entry].key; }
    const char* valueAt(int32_t entry) const { return values.data() + index[entry].value; }

    // Limits of one line's key and value in bytes; longer ones fail their line.
    static constexpr int32_t kMaxKeyBytes = 1024;
    static constexpr int32_t kMaxValueBytes = 64 * 1024;
    // Limit of each byte block: the offsets are 32-bit.
    static constexpr int64_t kMaxBlockBytes = 1 << 30;

private:
    // The first entry whose key does not compare below `key`.
    int32_t lowerBound(const char* key) const;

    TArray<char> keys;
    TArray<char> values;
    TArray<Entry> index;
    int32_t language = kLanguageNone;
};

// Reads one token of a language-file line from `start` (see the file comment); `out` receives
// the token's bytes. False when the token exceeds `maxBytes`.
bool readLanguageToken(const char* line, int64_t lineLength, int64_t start, int32_t maxBytes, TString& out);

class Localization {
public:
    // Loads the given language; an index above 8 takes the system language.
    explicit Localization(uint32_t language);
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    // The language index of an "options.language" value: its decimal number, 9 (none, and so
    // the system language) when empty; negative numbers come out above 8.
    static uint32_t languageFromOption(const TString& option);

    // Reads "data/texts/strings_<code>.str" (or its enciphered twin) into emptied tables and
    // sets the CJK state; a file that does not open changes nothing. Indices outside 0..8 do
    // nothing.
    void loadLanguage(int32_t language);
    // loadLanguage with the language of the base table.
    void reload();
    // Merges folder + "strings_<code>.str" of the active language into the base table (keys
    // present keep their value), or into the override table. A missing file is skipped.
    void loadModStrings(const TString& folder);
    void loadModOverrides(const TString& folder);

    // The text of a key reference "loc@key,arg,arg" with its {string} places filled (see the
    // file comment); the empty text when the key is unknown.
    TString translate(const TString& text) const;
    // True when the text's key has a translation.
    bool hasKeyReference(const TString& text) const;
    // The language whose code (byCode) or name equals the text exactly; 9 when none does.
    static int32_t findLanguage(const TString& text, bool byCode);

    int32_t getLanguage() const { return base.getLanguage(); }
    LanguageTable& getBase() { return base; }
    LanguageTable& getOverrides() { return overrides; }

private:
    bool parseFile(const TString& path, LanguageTable& table, int32_t language);
    // The template of a head: the override's, else the base's, else null.
    const char* templateOf(const TString& head) const;
    const char* findKey(const char* key) const;

    LanguageTable base;
    LanguageTable overrides;
};

// The game's Localization, handed down by its owner; null while there is none, and then every
// translation is the empty text.
Localization* getLocalization();
void setLocalization(Localization* localization);
