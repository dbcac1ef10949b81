/*
 * Keeps a process-wide table of constants that can be edited in the source while the program runs.
 * The typed getters all go through one template, which stores a place's value on its first call
 * and returns the stored bytes afterwards. The poll compares file times, fetches the argument text
 * from the source line and parses it according to the type recorded at that first call. New values
 * therefore reach callers only through the table, at their next getter call. The store must be
 * created first, since getters and poll do nothing with the table while its pointer is null.
 */
#include "tlib/base/ttweak.h"

#include <cstdlib>
#include <cstring>

#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"

namespace {

struct TweakKey {
    const char* file = nullptr;
    int32_t line = 0;

    // Address plus line, matching the pointer comparison below: equal path text at two addresses
    // makes two separate keys.
    uint64_t hash() const { return uint64_t(reinterpret_cast<uintptr_t>(file)) + uint64_t(int64_t(line)); }
    bool operator==(const TweakKey& o) const { return file == o.file && line == o.line; }
};

struct TweakEntry {
    const char* file = nullptr;
    int32_t line = 0;
    int64_t modifiedTime = 0;
    int32_t type = TWEAK_INT;
    // Raw bytes of the value, read according to type; 16 bytes fit the largest case, four floats.
    alignas(4) unsigned char value[16] = {};
};

using TTweakStore = THashMap<TweakKey, TweakEntry>;
TTweakStore* gTweakStore = nullptr;

// The stored value of the place, or `value` stored as new.
template <typename T>
T tweakGet(const T& value, int32_t type, const char* file, int32_t line)
{
    static_assert(sizeof(T) <= 16);
    if (!gTweakStore)
        return value;
    bool existed = false;
    auto* entry = gTweakStore->insert(TweakKey{file, line}, TweakEntry(), &existed);
    TweakEntry& e = entry->second;
    // The stored type is not compared with the requested one, so a place must be read with the
    // same type each time.
    if (existed) {
        T stored;
        memcpy(&stored, e.value, sizeof(T));
        return stored;
    }
    e.file = file;
    e.line = line;
    // The baseline for the poll: only a save later than this first call counts as a change.
    e.modifiedTime = getFileModifiedTime(file);
    e.type = type;
    memcpy(e.value, &value, sizeof(T));
    return value;
}

float floatWord(TString word)
{
    if (word.endsWith("f"))
        word = word.substring(0, word.length() - 1);
    return float(atof(word.c_str()));
}

// The components of "Name(a, b, c)" into out; the count found, or -1 when the form is wrong.
int readComponents(const TString& text, const char* name, float* out, int maxCount)
{
    if (!text.contains(name))
        return -1;
    // "TVec3(1, 2, 3)" becomes "(1, 2, 3)", then "1, 2, 3", then three words.
    TString inside = text.replaceAll(name, "");
    inside.trim();
    if (!inside.startsWith("(") || !inside.endsWith(")"))
        return -1;
    // Commas and blanks, tabs and line breaks all separate the components.
    const TArray<TString> words = inside.substring(1, inside.length() - 1).splitWords(',');
    // Checked before anything is written, because out has room for only maxCount floats.
    if (words.count() > maxCount)
        return -1;
    for (int32_t i = 0; i < words.count(); i++)
        out[i] = floatWord(words[i]);
    return words.count();
}

void rereadEntry(TweakEntry& e, const TString& text)
{
    switch (e.type) {
    case TWEAK_INT: {
        const int v = atoi(text.c_str());
        memcpy(e.value, &v, sizeof v);
        break;
    }
    case TWEAK_FLOAT: {
        const float v = floatWord(text);
        memcpy(e.value, &v, sizeof v);
        break;
    }
    case TWEAK_BOOL:
        e.value[0] = text == "true" ? 1 : 0;
        break;
    case TWEAK_VEC2:
    case TWEAK_VEC3:
    case TWEAK_VEC4: {
        static const char* const kNames[] = {"TVec2", "TVec3", "TVec4"};
        // TWEAK_VEC3 is 4, so want is 4 - 3 + 2 = 3 and the name index is 1.
        const int want = e.type - TWEAK_VEC2 + 2;
        float v[4] = {};
        // A wrong form (-1) or a wrong number of components leaves the old value in place.
        if (readComponents(text, kNames[e.type - TWEAK_VEC2], v, 4) == want)
            memcpy(e.value, v, sizeof(float) * size_t(want));
        break;
    }
    case TWEAK_COLOR: {
        float v[4] = {};
        const int n = readComponents(text, "TColor", v, 4);
        TColor c;
        // One component is a grey with alpha 1, three are opaque, four bring their own alpha; any
        // other count keeps the old colour.
        if (n == 1)
            c = TColor(v[0], v[0], v[0], 1.0f);
        else if (n == 3)
            c = TColor(v[0], v[1], v[2], 1.0f);
        else if (n == 4)
            c = TColor(v[0], v[1], v[2], v[3]);
        else
            break;
        memcpy(e.value, &c, sizeof c);
        break;
    }
    default:
        break;
    }
}

}  // namespace

void tweakCreateStore()
{
    // A second call keeps the existing store and its values.
    if (!gTweakStore)
        gTweakStore = new TTweakStore();
}

void tweakDestroyStore()
{
    delete gTweakStore;
    gTweakStore = nullptr;
}

bool tweakHasStore()
{
    return gTweakStore != nullptr;
}

int32_t tweakCount()
{
    return gTweakStore ? gTweakStore->count() : 0;
}

int tweakInt(int value, const char* file, int32_t line) { return tweakGet(value, TWEAK_INT, file, line); }
float tweakFloat(float value, const char* file, int32_t line) { return tweakGet(value, TWEAK_FLOAT, file, line); }
TVec2 tweakVec2(const TVec2& value, const char* file, int32_t line) { return tweakGet(value, TWEAK_VEC2, file, line); }
TVec3 tweakVec3(const TVec3& value, const char* file, int32_t line) { return tweakGet(value, TWEAK_VEC3, file, line); }
TVec4 tweakVec4(const TVec4& value, const char* file, int32_t line) { return tweakGet(value, TWEAK_VEC4, file, line); }
TColor tweakColor(const TColor& value, const char* file, int32_t line) { return tweakGet(value, TWEAK_COLOR, file, line); }

bool tweakBool(bool value, const char* file, int32_t line)
{
    // Stored as one byte, so that an edited bool never reads back as anything but 0 or 1.
    const unsigned char byte = value ? 1 : 0;
    return tweakGet(byte, TWEAK_BOOL, file, line) != 0;
}

TString tweakReadLine(const char* file, int32_t line)
{
    if (!file || line < 1)
        return TString();
    // The source itself, or its enciphered twin where only that ships.
    TFileInputStream plain;
    EncryptedFileInputStream twin;
    TInputStream* in = nullptr;
    if (plain.open(file))
        in = &plain;
    else if (twin.open(TString(file) + ".skv"))
        in = &twin;
    if (!in)
        return TString();
    TString text;
    for (int32_t i = 1; i <= line; i++) {
        // Tested before each read, so a line number past the end of a shortened file gives an
        // empty result.
        if (in->atEnd())
            return TString();
        text = in->readLine();
    }
    const int start = text.find("TWEAK(");
    if (start < 0)
        return TString();
    if (text.find("TWEAK(", start + 6) >= 0) {
        TLog::print(LOG_ERROR, "Multiple TWEAK macros on same line.");
        return TString();
    }
    // The argument ends at the parenthesis that closes "TWEAK(": nested parentheses (a vector's
    // own) stay inside it.
    int depth = 1;
    const int64_t length = text.length();
    // Six is the length of "TWEAK(". For "TWEAK(TVec2(1, 2))" depth goes 1, 2, 1, 0, and the last
    // parenthesis ends the argument "TVec2(1, 2)".
    for (int64_t i = start + 6; i < length; i++) {
        const char c = text.c_str()[i];
        if (c == '(')
            depth++;
        else if (c == ')' && --depth == 0) {
            TString argument = text.substring(start + 6, i);
            argument.trim();
            return argument;
        }
    }
    // The argument is not closed on this line; one that spans several lines cannot be read.
    return TString();
}

void tweakPoll()
{
    if (!gTweakStore)
        return;
    // Each place carries its own time, so several places in one saved file are all read again.
    for (auto& pair : *gTweakStore) {
        TweakEntry& e = pair.second;
        const int64_t now = getFileModifiedTime(e.file);
        if (e.modifiedTime >= now)
            continue;
        TLog::printf(LOG_INFO, "%s changed", e.file);
        const TString text = tweakReadLine(e.file, e.line);
        if (text.isEmpty())
            TLog::printf(LOG_WARNING, "Could not read TWEAK value at %s:%d", e.file, e.line);
        else
            rereadEntry(e, text);
        // Advanced even when reading failed, so the warning comes once per save and not at every
        // poll. The time was taken before the text was read, so a save with a later time is still
        // noticed next time.
        e.modifiedTime = now;
    }
}
