/*
 * Loads key and value lines into sorted in-memory tables and turns key references into displayable
 * text. Loading runs from Localization::loadLanguage through parseFile, which picks a plain or
 * enciphered stream, to LanguageTable::parse, which cuts each line into two tokens and adds the
 * pair. For display, translate splits a reference into head and arguments, finds the head's
 * pattern and fills its places, asking the overrides before the base table. Loading a language
 * empties both tables, so mod texts have to be merged again afterwards. The CJK state and the
 * current Localization pointer are shared by the whole process.
 */
#include "tlib/gfx/text/tlocalization.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tutf8.h"

namespace {

struct LanguageRow {
    const char* code;
    const char* name;
};
// Rows follow the order of the language enum, because the index is the language: findLanguage
// returns the row number. The code also forms the file name, so language 4 reads "strings_de.str".
const LanguageRow kLanguages[kLanguageCount] = {
    {"en", "english"}, {"fr", "french"},  {"es", "spanish"}, {"it", "italian"}, {"de", "german"},
    {"sc", "simplified_chinese"}, {"jp", "japanese"}, {"ru", "russian"}, {"pl", "polish"},
};

bool gCjkActive = false;
TString gCjkCode;
// Not owned. The destructor of the object it points to sets it back to null.
Localization* gLocalization = nullptr;

// _stricmp: both sides folded to lower case, compared as unsigned bytes.
int compareNoCase(const char* a, const char* b)
{
    for (;; a++, b++) {
        // The cast keeps bytes from 0x80 up from reaching tolower as negative values, for which it
        // is undefined.
        const int ca = tolower((unsigned char)*a);
        const int cb = tolower((unsigned char)*b);
        // When both bytes are equal and zero, both texts have ended together and the result is 0.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

bool startsWithLoc(const char* text)
{
    return strncmp(text, "loc@", 4) == 0;
}

// Appends a text with its terminator to a byte block; the offset where it starts.
int32_t appendText(TArray<char>& block, const char* text)
{
    // An offset stays right when the block grows, where a pointer would not. The text must not lie
    // inside the block itself, since reserve may move the bytes before they are copied.
    const int32_t at = block.count();
    // Counts the terminator too. With capacity 100 and 95 bytes used, a nine-letter text needs 10,
    // so 200 bytes are reserved instead of 105.
    const int32_t n = int32_t(strlen(text)) + 1;
    // appendRange reserves exactly; a table of thousands of lines grows by doubling instead.
    if (at + n > block.capacity())
        block.reserve(at + n > 2 * block.capacity() ? at + n : 2 * block.capacity());
    block.appendRange(text, n);
    return at;
}

void trimBlock(TArray<char>& block)
{
    // The copy keeps every offset in the index right, but pointers that keyAt or valueAt returned
    // earlier no longer hold.
    TArray<char> exact(block.data(), block.count());
    block = std::move(exact);
}

} // namespace

const char* getLanguageCode(int32_t language)
{
    return language >= 0 && language < kLanguageCount ? kLanguages[language].code : "";
}

const char* getLanguageName(int32_t language)
{
    return language >= 0 && language < kLanguageCount ? kLanguages[language].name : "";
}

int32_t languageFromPrimaryId(uint32_t primaryId)
{
    // The mask drops the sublanguage bits: 0x0407 becomes 0x07, German. The 0 of an unknown locale
    // ends in the default, as does 0x09.
    switch (primaryId & 0x3FF) {
    case 0x04: return kLanguageSimplifiedChinese;
    case 0x07: return kLanguageGerman;
    case 0x0A: return kLanguageSpanish;
    case 0x0C: return kLanguageFrench;
    case 0x10: return kLanguageItalian;
    case 0x11: return kLanguageJapanese;
    case 0x15: return kLanguagePolish;
    case 0x19: return kLanguageRussian;
    default: return kLanguageEnglish;
    }
}

uint32_t primaryIdFromLocaleName(const char* locale)
{
    if (!locale)
        return 0;
    // The language part: up to "_", "." or "@" ("pt_BR.UTF-8", "sr@latin").
    char language[4] = {};
    int n = 0;
    while (locale[n] && locale[n] != '_' && locale[n] != '.' && locale[n] != '@' && locale[n] != '-') {
        // Three letters and the terminator fill the buffer. A longer language part matches no row
        // anyway, so it returns before a fourth letter could overwrite the terminator.
        if (n == 3)
            return 0;
        language[n] = char(tolower((unsigned char)locale[n]));
        n++;
    }
    static const struct {
        const char* iso;
        uint32_t id;
    } kIds[] = {{"zh", 0x04}, {"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C},
                {"it", 0x10}, {"ja", 0x11}, {"pl", 0x15}, {"ru", 0x19}};
    // "zh-Hans" was cut to "zh" and gives 0x04; "C.UTF-8" was cut to "c", matches nothing and
    // gives 0.
    for (const auto& row : kIds) {
        if (strcmp(language, row.iso) == 0)
            return row.id;
    }
    return 0;
}

int32_t getSystemLanguage()
{
    // The first variable that is not empty decides, even if its language is unknown: LC_ALL "C"
    // gives English although LANG says "de_DE.UTF-8".
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value && *value)
            return languageFromPrimaryId(primaryIdFromLocaleName(value));
    }
    return kLanguageEnglish;
}

bool isCjkLanguageActive()
{
    return gCjkActive;
}

const TString& getCjkLanguageCode()
{
    return gCjkCode;
}

void setCjkLanguage(int32_t language)
{
    gCjkActive = language == kLanguageSimplifiedChinese || language == kLanguageJapanese;
    gCjkCode = language == kLanguageJapanese ? "jp" : language == kLanguageSimplifiedChinese ? "sc" : "";
}

Localization* getLocalization()
{
    return gLocalization;
}

void setLocalization(Localization* localization)
{
    gLocalization = localization;
}

// ---- LanguageTable --------------------------------------------------------------------------

void LanguageTable::reset()
{
    keys.clear();
    values.clear();
    index.clear();
    language = kLanguageNone;
    // The empty key sorts before all others, so it stays entry 0, and looking it up gives an empty
    // text instead of null.
    add("", "");
}

int32_t LanguageTable::lowerBound(const char* key) const
{
    // Entries before low compare below the key, and entries from high on do not. The result equals
    // count() when all compare below, so callers check it before indexing.
    int32_t low = 0, high = index.count();
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (compareNoCase(keys.data() + index[middle].key, key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

int32_t LanguageTable::find(const char* key) const
{
    const int32_t at = lowerBound(key);
    if (at < index.count() && compareNoCase(keys.data() + index[at].key, key) == 0)
        return at;
    return -1;
}

void LanguageTable::add(const char* key, const char* value)
{
    // The first value wins, so parsing a second file into a filled table adds only new keys.
    // Testing before the append also keeps duplicates from leaving unused bytes in the blocks.
    if (find(key) >= 0)
        return;
    const int32_t at = lowerBound(key);
    Entry entry;
    entry.key = appendText(keys, key);
    entry.value = appendText(values, value);
    index.insertAt(at, entry);
}

const char* LanguageTable::lookup(const char* key) const
{
    // The suffixed entry wins within this one table, and case does not matter. The pointer
    // returned leads into the values block and holds only until the table is changed.
    TString steam(key);
    steam += "_STEAM";
    int32_t at = find(steam.c_str());
    if (at < 0)
        at = find(key);
    return at >= 0 ? valueAt(at) : nullptr;
}

// Makes one pass with a quote flag. Quotes may open and close inside a token, so ab"c d"e reads as
// "abc de", and a quote left open runs to the end of the line. On failure `out` keeps its old
// value.
bool readLanguageToken(const char* line, int64_t lineLength, int64_t start, int32_t maxBytes, TString& out)
{
    TArray<char> token;
    int64_t i = start;
    while (i < lineLength && (line[i] == ' ' || line[i] == '\t'))
        i++;
    bool quoted = false;
    auto put = [&](char c) {
        // Storing one byte beyond the limit is enough for the final test to see an over-long
        // token, while memory stays bounded however long the line is.
        if (token.count() < maxBytes + 1)
            token.push(c);
    };
    while (i < lineLength) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            i++;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t'))
            break;
        if (c != '\\') {
            put(c);
            i++;
            continue;
        }
        // An escape; a backslash that ends the line gives nothing.
        i++;
        if (i >= lineLength)
            break;
        const char e = line[i++];
        if (e == 'n') {
            put('\n');
        } else if (e == 'u' || e == 'U') {
            char digits[5] = {};
            int n = 0;
            // Takes the next four characters whatever they are. If the line ends sooner, the token
            // gets U+00DB.
            while (n < 4 && i < lineLength)
                digits[n++] = line[i++];
            uint32_t codePoint = 0xDB;
            if (n == 4) {
                errno = 0;
                // The upper bound matters even with four characters, because strtoul accepts a
                // sign: "-001" wraps to a huge value and gives U+00DB. "0041" gives 0x41, "A".
                const unsigned long value = strtoul(digits, nullptr, 16);
                // Zero, and values with no UTF-8 form (beyond Unicode or surrogates), give U+00DB.
                if (errno == 0 && value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF))
                    codePoint = uint32_t(value);
            }
            const TString encoded = encodeUtf8(&codePoint, 1);
            for (const char* p = encoded.c_str(); *p; p++)
                put(*p);
        } else if (e == 'x') {
            auto hexValue = [](char h) {
                if (h >= '0' && h <= '9')
                    return h - '0';
                if (h >= 'a' && h <= 'f')
                    return h - 'a' + 10;
                if (h >= 'A' && h <= 'F')
                    return h - 'A' + 10;
                return -1;
            };
            // Yields one raw byte, not a code point: "\x41" is 4 * 16 + 1 = 65, "A", and a UTF-8
            // character takes several such escapes. A bad or cut-off pair is still consumed and
            // gives 0xFF.
            const int high = i < lineLength ? hexValue(line[i]) : -1;
            const int low = i + 1 < lineLength ? hexValue(line[i + 1]) : -1;
            i = i + 2 < lineLength ? i + 2 : lineLength;
            put(high < 0 || low < 0 ? char(0xFF) : char(high * 16 + low));
        } else {
            put(e);
        }
    }
    if (token.count() > maxBytes)
        return false;
    out = TString(token.data(), token.count());
    return true;
}

void LanguageTable::parse(TInputStream& in, const char* source, int32_t tableLanguage)
{
    int32_t lineNumber = 0;
    // Every line, also the last one without a line feed: as the stream's line reader splits them.
    while (!in.atEnd() && !in.hasError()) {
        const TString line = in.readLine();
        lineNumber++;
        const char* text = line.c_str();
        const int64_t length = line.length();
        // Only a semicolon in the very first column makes a comment; after a blank it begins a
        // key.
        if (text[0] == ';')
            continue;
        TString key, value;
        if (!readLanguageToken(text, length, 0, kMaxKeyBytes, key)) {
            TLog::printf(LOG_WARNING, "Language file %s line %d: key too long", source, lineNumber);
            continue;
        }
        // The value starts at the index equal to the key's length (keys are plain words).
        const int64_t valueStart = key.length() < length ? key.length() : length;
        if (!readLanguageToken(text, length, valueStart, kMaxValueBytes, value)) {
            TLog::printf(LOG_WARNING, "Language file %s line %d: value too long", source, lineNumber);
            continue;
        }
        // Blank lines end here. A key without a value does not, and is stored with the empty text.
        if (key.isEmpty())
            continue;
        bool ascii = true;
        for (const char* p = key.c_str(); *p; p++)
            ascii = ascii && (unsigned char)*p < 0x80;
        if (!ascii)
            continue;
        // Tested before the append, with 1 for each terminator, so that offsets never outgrow 32
        // bits. The pairs read so far stay, and the table is still trimmed and given its language.
        if (keys.count() + key.length() + 1 > kMaxBlockBytes || values.count() + value.length() + 1 > kMaxBlockBytes) {
            TLog::printf(LOG_ERROR, "Language file %s is too large; reading stopped at line %d", source, lineNumber);
            break;
        }
        add(key.c_str(), value.c_str());
    }
    trimBlock(keys);
    trimBlock(values);
    TArray<Entry> exact(index.data(), index.count());
    index = std::move(exact);
    language = tableLanguage;
}

// ---- Localization ---------------------------------------------------------------------------

Localization::Localization(uint32_t language)
{
    base.reset();
    overrides.reset();
    // Also catches negative options, which wrap to large unsigned values. If the chosen language
    // has no file, the base table keeps kLanguageNone, and reload and the mod loaders then do
    // nothing.
    if (language > 8)
        language = uint32_t(getSystemLanguage());
    loadLanguage(int32_t(language));
}

Localization::~Localization()
{
    // The test keeps an old object that dies late from clearing the pointer to its successor.
    if (gLocalization == this)
        gLocalization = nullptr;
}

uint32_t Localization::languageFromOption(const TString& option)
{
    if (option.isEmpty())
        return kLanguageNone;
    return uint32_t(option.toInt());
}

bool Localization::parseFile(const TString& path, LanguageTable& table, int32_t language)
{
    // Both streams live until the function returns, because `in` points at whichever opened while
    // parse reads from it. The ".skv" twin is tried when the plain file is missing or does not
    // open.
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TInputStream* in = nullptr;
    if (fileExists(path) && plain.open(path))
        in = &plain;
    else if (fileExists(path + ".skv") && enciphered.open(path + ".skv"))
        in = &enciphered;
    if (!in)
        return false;
    table.parse(*in, path.c_str(), language);
    return true;
}

void Localization::loadLanguage(int32_t language)
{
    if (language < 0 || language >= kLanguageCount)
        return;
    const TString path = TString("data/texts/strings_") + getLanguageCode(language) + ".str";
    // Checked before the resets, so a language without any file leaves the current texts and the
    // CJK state as they are.
    if (!fileExists(path) && !fileExists(path + ".skv"))
        return;
    base.reset();
    overrides.reset();
    if (!parseFile(path, base, language))
        return;
    setCjkLanguage(language);
}

void Localization::reload()
{
    // The language is passed by value, so the reset inside loadLanguage, which sets the table's
    // own to none, does not lose it.
    loadLanguage(base.getLanguage());
}

void Localization::loadModStrings(const TString& folder)
{
    const int32_t language = base.getLanguage();
    if (language < 0 || language >= kLanguageCount)
        return;
    // The folder is joined as it is and needs its trailing separator: "mods/a/" gives
    // "mods/a/strings_fr.str".
    parseFile(folder + "strings_" + getLanguageCode(language) + ".str", base, language);
}

void Localization::loadModOverrides(const TString& folder)
{
    const int32_t language = base.getLanguage();
    if (language < 0 || language >= kLanguageCount)
        return;
    parseFile(folder + "strings_" + getLanguageCode(language) + ".str", overrides, language);
}

const char* Localization::templateOf(const TString& head) const
{
    const char* key = head.c_str();
    if (startsWithLoc(key))
        key += 4;
    // An override with an empty value is not null, so it hides the base text and the translation
    // comes out empty.
    if (const char* value = overrides.lookup(key))
        return value;
    return base.lookup(key);
}

const char* Localization::findKey(const char* key) const
{
    // Unlike templateOf, this takes the key as written: no "loc@" is removed and no "_STEAM" entry
    // is preferred.
    int32_t at = overrides.find(key);
    if (at >= 0)
        return overrides.valueAt(at);
    at = base.find(key);
    return at >= 0 ? base.valueAt(at) : nullptr;
}

TString Localization::translate(const TString& text) const
{
    // The head up to the first comma; the arguments after it, split at commas that no
    // backslash escapes.
    const char* t = text.c_str();
    const char* comma = strchr(t, ',');
    TString head = text;
    TArray<TString> arguments;
    // A comma in first place does not split; the whole text is then the head.
    if (comma && comma != t) {
        head = TString(t, int32_t(comma - t));
        TString argument;
        for (const char* p = comma + 1;; p++) {
            // "k,a\,b,c" gives the arguments "a,b" and "c", and "k," gives one empty argument. A
            // backslash before any other character is kept.
            if (*p == '\\' && p[1] == ',') {
                argument += ',';
                p++;
            } else if (*p == ',' || *p == 0) {
                arguments.push(argument);
                argument = TString();
                if (*p == 0)
                    break;
            } else {
                argument += *p;
            }
        }
    }

    const char* pattern = templateOf(head);
    if (!pattern || !*pattern)
        return TString();
    if (!strchr(pattern, '{'))
        return TString(pattern);

    TString result;
    int32_t nextArgument = 0;
    const char* p = pattern;
    while (*p) {
        const char* open = strchr(p, '{');
        const char* close = open ? strchr(open, '}') : nullptr;
        if (!open || !close) {
            result += p;
            break;
        }
        result.append(p, int32_t(open - p));
        const TString name(open + 1, int32_t(close - open - 1));
        // Arguments are used up in order. Once they run out, "{string}" is looked up like any
        // other name and, if no such key exists, stays in the text with its braces.
        if (name.compare("string", false) == 0 && nextArgument < arguments.count()) {
            const TString& argument = arguments[nextArgument++];
            // The recursion ends because an argument is always shorter than the text it came from.
            // An escaped comma reaches the inner call as a real one: "a,loc@b\,x" translates
            // "b,x", so b gets the argument x.
            if (startsWithLoc(argument.c_str()))
                result += translate(argument.mid(4));
            else
                result += argument;
        } else if (const char* value = findKey(name.c_str())) {
            result += value;
        } else {
            result.append(open, int32_t(close - open + 1));
        }
        // Continues in the pattern, not in the inserted text, so braces that arrive with an
        // argument or a value are not expanded.
        p = close + 1;
    }
    return result;
}

bool Localization::hasKeyReference(const TString& text) const
{
    const char* t = text.c_str();
    const char* comma = strchr(t, ',');
    // The head has to be cut exactly as in translate, or the two would disagree about which key a
    // text names.
    const TString head = comma && comma != t ? TString(t, int32_t(comma - t)) : text;
    const char* pattern = templateOf(head);
    return pattern && *pattern;
}

int32_t Localization::findLanguage(const TString& text, bool byCode)
{
    for (int32_t i = 0; i < kLanguageCount; i++) {
        if (text == (byCode ? kLanguages[i].code : kLanguages[i].name))
            return i;
    }
    return kLanguageNone;
}
