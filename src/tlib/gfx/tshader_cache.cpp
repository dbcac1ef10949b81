/*
 * Turns a shader name and an option string into a permutation key, and finds that permutation's
 * defines and stages by running a Lua program generated from the shader's XML option file. Setup
 * fixes the platform first, because the cache reader compares it and the generated programs embed
 * it; the cache file follows, then the option files. A query parses its string into the key,
 * unpacks each option's value from the key and hands the values to the shader's Lua program as
 * globals. Packing and unpacking rely on the same option list for the bit layout.
 */
#include "tlib/gfx/tshader_cache.h"

#include <cmath>

#include "incbin.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"
#include "tlib/script/tluascript.h"

namespace {

const char* const kHlslFolderPrefix = "shaders/hlsl/";
const char* const kCacheFile = "data/shader_cache.cache";

int viewLength(TStringView v)
{
    return int(v.length);
}

} // namespace

uint32_t shaderOptionBitCount(uint32_t maxValue)
{
    // A maximum of 0 has no logarithm: it still takes one bit.
    if (maxValue <= 1)
        return 1;
    // The whole part of the base-2 logarithm, plus one: a maximum of 3 gives 1.58, so 2 bits, and
    // 5 gives 2.32, so 3 bits.
    return uint32_t(logf(float(maxValue)) / 0.6931472f) + 1;
}

uint64_t shaderKeyBase(TStringView shaderName)
{
    // The low half stays zero so that option bits can be ORed in: a hash ending in 55667788 gives
    // 0x5566778800000000.
    return (shaderName.hash() & 0xFFFFFFFFull) << 32;
}

// ---- Option strings -------------------------------------------------------------------------

void parsePermutationName(TStringView options, char separator, TPermutationParseContext& ctx, int32_t start,
                          int32_t end)
{
    if (end < 0 || end > options.length)
        end = int32_t(options.length);
    if (start < 0)
        start = 0;
    const TStringView whole = options;
    int32_t pieceStart = start;
    // An empty string never enters the loop and is valid, as is one trailing separator. An empty
    // piece between two separators is a format error.
    while (pieceStart < end) {
        int32_t pieceEnd = pieceStart;
        while (pieceEnd < end && options.data[pieceEnd] != separator)
            pieceEnd++;
        const TStringView piece(options.data + pieceStart, pieceEnd - pieceStart);
        // Moved on before the checks, so that each `continue` below goes to the next piece. A bad
        // piece does not stop the parse, and one call reports the errors of the whole string.
        pieceStart = pieceEnd + 1;

        // Exactly two parts around one "=".
        const int eq = piece.findChar('=');
        const bool twoParts = eq >= 0 && piece.findChar('=', eq + 1) < 0;
        TStringView name = twoParts ? piece.sub(0, eq) : piece;
        TStringView valueText = twoParts ? TStringView(piece.data + eq + 1, piece.length - eq - 1) : TStringView();
        name.trim();
        valueText.trim();
        // "Name=" leaves nothing to read: as much a format error as a missing "=".
        if (!twoParts || valueText.isEmpty()) {
            TLog::printf(LOG_ERROR, "Invalid format of permutation name '%.*s' ('%.*s') of shader '%.*s'",
                         viewLength(whole), whole.data, viewLength(piece), piece.data, viewLength(ctx.shaderName),
                         ctx.shaderName.data);
            ctx.ok = false;
            continue;
        }
        const TShaderOption* option = nullptr;
        if (ctx.options) {
            for (const TShaderOption& o : *ctx.options) {
                if (TStringView(o.name) == name) {
                    option = &o;
                    break;
                }
            }
        }
        if (!option) {
            TLog::printf(LOG_ERROR, "Unknown option name '%.*s' of shader '%.*s'", viewLength(name), name.data,
                         viewLength(ctx.shaderName), ctx.shaderName.data);
            ctx.ok = false;
            continue;
        }
        // A negative number wraps to a huge unsigned one (-1 becomes 4294967295), so the upper
        // bound catches it.
        const uint32_t value = uint32_t(valueText.toInt());
        if (value < option->minValue || value > option->maxValue) {
            TLog::printf(LOG_ERROR, "Option '%.*s' value '%u' of shader '%.*s' is out of range [%u, %u]",
                         viewLength(name), name.data, value, viewLength(ctx.shaderName), ctx.shaderName.data,
                         option->minValue, option->maxValue);
            ctx.ok = false;
            continue;
        }
        // With 2 bits at offset 1 the mask is binary 110, and the value 3 lands there as 110. The
        // 64-bit one keeps the shift defined for an option 32 bits wide.
        const uint64_t mask = ((1ull << option->bitCount) - 1) << option->bitOffset;
        // The old bits are cleared first, so when a name is repeated the later value wins:
        // "UCol=1;UCol=0" leaves 0.
        ctx.key = (ctx.key & ~mask) | ((uint64_t(value) << option->bitOffset) & mask);
    }
}

// ---- The shader system ----------------------------------------------------------------------

TShaderCache::TShaderCache() = default;

// The cache owns both the Lua scripts and the code blocks. The blocks come from the aligned
// allocator and must go back through its own free function.
TShaderCache::~TShaderCache()
{
    for (auto& slot : conditionScripts)
        delete slot.second;
    for (auto& slot : binaries)
        TFreeAlignedFunc(slot.second.code);
}

void TShaderCache::initShaderSystem(int32_t api)
{
    if (api != 0 && api != 1) {
        TLog::print(LOG_ERROR, "Unknown gfx api for shader cache");
        return;
    }
    platform = api == 0 ? "x64_gl" : "x64_dx12";
    // OpenGL builds its programs from the GLSL sources and takes nothing from the cache but a
    // fallback for the option lists, and nothing here writes one: its absence is the normal case
    // there, not an error worth a line in every player's log. A cache that exists is still read
    // and checked, and Direct3D 12, which cannot draw without one, reports it missing.
    if (api == 0 && !fileExists(kCacheFile))
        TLog::printf(LOG_INFO, "No shader cache file '%s'; OpenGL builds its shaders from source", kCacheFile);
    else
        load(kCacheFile, false);
    // Runs whatever the cache load returned, so a cache that is absent or refused does not keep
    // the option files from being read.
    loadMetadata();
}

// The pointer leads into shaderOptions; do not hold it across a load, which may replace the list.
const TArray<TShaderOption>* TShaderCache::findOptions(TStringView shaderName) const
{
    auto* entry = shaderOptions.find(shaderName);
    return entry ? &entry->second : nullptr;
}

// Having options is not enough for getPermutation: a shader known only from the cache file has a
// list but no program.
bool TShaderCache::hasConditionProgram(TStringView shaderName) const
{
    return conditionScripts.find(shaderName) != nullptr;
}

// An unknown shader leaves `key` untouched, while an invalid string still writes the partly parsed
// key. Use the key only when the result is true.
bool TShaderCache::getPermutationKey(TStringView shaderName, TStringView options, uint64_t& key) const
{
    const TArray<TShaderOption>* list = findOptions(shaderName);
    if (!list)
        return false;
    TPermutationParseContext ctx;
    ctx.shaderName = shaderName;
    // Starting from zero option bits means that an option the string leaves out reads as 0.
    ctx.key = shaderKeyBase(shaderName);
    ctx.options = list;
    parsePermutationName(options, ';', ctx, 0, -1);
    key = ctx.key;
    return ctx.ok;
}

// The three generated functions run in turn on globals set from the key. On false, `defines` and
// `stageMask` keep the caller's values; a refusal counts as success and is told apart by its zero
// mask.
bool TShaderCache::getPermutation(TStringView shaderName, TStringView options, TString& defines, int32_t& stageMask)
{
    uint64_t key = 0;
    const TArray<TShaderOption>* list = findOptions(shaderName);
    if (!list || !getPermutationKey(shaderName, options, key))
        return false;
    auto* scriptEntry = conditionScripts.find(shaderName);
    if (!scriptEntry)
        return false;
    TLuaScript& script = *scriptEntry->second;
    // Every option is set on every call, because the script's globals still hold the values of the
    // permutation asked for before.
    for (const TShaderOption& o : *list) {
        const uint64_t value = (key >> o.bitOffset) & ((1ull << o.bitCount) - 1);
        script.setGlobalInt(o.name.c_str(), int(value));
    }
    // Cleared before the refusal test, so that a refused permutation returns them empty.
    defines = TString();
    stageMask = 0;
    // The function resets is_denied itself before testing, so an earlier refusal does not carry
    // over. The flag means something only after this call.
    script.callGlobal("check_denies");
    if (script.getGlobalBool("is_denied"))
        return true;
    script.callGlobal("check_defines");
    defines = script.getGlobalString("defines");
    script.callGlobal("check_shaders");
    stageMask = script.getGlobalInt("shaders_mask");
    return true;
}

// ---- Option files ---------------------------------------------------------------------------

namespace {

// The condition as Lua: "True"/"False" lower-cased, "!=" as "~=", nothing as "true".
TString luaCondition(const TString& condition)
{
    // An empty condition holds for every permutation: a deny without one refuses them all, and a
    // define without one is always added.
    if (condition.isEmpty())
        return "true";
    // Only these spellings differ: "A != 1 and B == 2" becomes "A ~= 1 and B == 2", as `and`, `or`
    // and `==` are already Lua.
    return condition.replaceAll("True", "true").replaceAll("False", "false").replaceAll("!=", "~=");
}

// Inserting an empty list and then assigning covers a new name and a repeated one alike; the later
// list replaces the earlier.
void setOptions(THashMap<TString, TArray<TShaderOption>>& map, const TString& name, TArray<TShaderOption>&& options)
{
    bool existed = false;
    auto* entry = map.insert(name, TArray<TShaderOption>(), &existed);
    entry->second = std::move(options);
}

bool isBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads the children of the named block of the root (the first block of that name), calling
// visit for each element child. The cursor is left on the root.
template <typename Visit>
bool forEachChild(TXmlReader& xml, const char* block, Visit visit)
{
    xml.pushPosition();
    // Stays true when the root has no such block, which makes each block of an option file
    // optional. A visitor returning false ends the walk at that child.
    bool ok = true;
    if (xml.gotoChild(block)) {
        for (xml.enter(); ok && xml.isValid(); xml.next()) {
            if (xml.getName().isEmpty())
                continue;  // text between elements
            ok = visit(xml);
        }
        xml.leave();
    }
    xml.popPosition();
    return ok;
}

} // namespace

// Parses the text once, then walks its blocks to write Lua: option globals first, then
// check_denies, check_shaders and check_defines, the functions getPermutation calls. Nothing is
// run here; loadMetadataSources does that. Options are collected during the same pass and given
// their key bits before the functions are written.
bool TShaderCache::buildConditionProgram(const TString& shaderName, const char* begin, const char* end,
                                         const TString& platformName, TString& program,
                                         TArray<TShaderOption>& options)
{
    const TString file = TString("hlsl/") + shaderName + ".xml";
    TMemoryStream stream;
    stream.writeRaw(begin, uint64_t(end - begin));
    TXmlReader xml;
    if (!xml.parse(stream, int(end - begin))) {
        TLog::printf(LOG_ERROR, "Cannot parse metadata file %s: %s", file.c_str(), xml.getError().c_str());
        return false;
    }
    program = TString();
    options.clear();

    // Options, in file order for the program; sorted by name for the key.
    const bool optionsOk = forEachChild(xml, "options", [&](TXmlReader& x) {
        TShaderOption o;
        o.name = x.getValue();
        // A ";" would split the name inside an option string, and a space would break the Lua
        // assignment written below.
        if (o.name.isEmpty() || o.name.contains(" ") || o.name.contains(";")) {
            TLog::printf(LOG_ERROR, "Invalid option name '%s' in '%s'", o.name.c_str(), file.c_str());
            return false;
        }
        int minValue = 0, maxValue = 1;
        x.getAttributeInt("min_val", minValue);
        x.getAttributeInt("max_val", maxValue);
        o.minValue = uint32_t(minValue);
        o.maxValue = uint32_t(maxValue);
        // Only the maximum counts, because the key holds the value itself and not its distance
        // from the minimum: a range of 4 to 5 still takes 3 bits.
        o.bitCount = shaderOptionBitCount(o.maxValue);
        // A starting value only; getPermutation overwrites each of these globals before it calls
        // the functions.
        program += TString::format("%s = %u\n", o.name.c_str(), o.minValue);
        options.push(o);
        return true;
    });
    if (!optionsOk) {
        options.clear();
        return false;
    }
    // Sorted by name (byte order), the bits laid out in that order.
    for (int32_t i = 1; i < options.count(); i++)
        for (int32_t j = i; j > 0 && options[j - 1].name.compare(options[j].name) > 0; j--)
            std::swap(options[j - 1], options[j]);
    // If A has maximum 3 and B maximum 1, A takes bits 0 and 1 and B takes bit 2, so "A=2;B=1"
    // gives 6. Sorting makes this independent of the order in the file. Stored permutations are
    // looked up with these bits, so changing the layout loses the ones a cache file holds.
    uint32_t offset = 0;
    for (TShaderOption& o : options) {
        o.bitOffset = offset;
        offset += o.bitCount;
    }
    if (offset > 32) {
        // The values share the low half of the key with nothing else: more bits would run
        // into the name's hash and give two permutations one key.
        TLog::printf(LOG_ERROR, "Options of '%s' need %u key bits, more than 32", file.c_str(), offset);
        options.clear();
        return false;
    }

    // Lets conditions test the platform like an option, for example platform == 'x64_gl'.
    program += TString::format("platform = '%s'\n", platformName.c_str());
    program += "is_denied = false\nshaders_mask = 0\ndefines = ''\n";

    program += "function check_denies()\n\tis_denied = false\n";
    forEachChild(xml, "denies", [&](TXmlReader& x) {
        if (x.getName() == "deny") {
            TString condition;
            x.getAttribute("condition", condition);
            // One deny that holds is enough to refuse. Lua's `or` binds weakest, so the condition
            // needs no parentheses: `is_denied or A == 1 and B == 0` refuses when both comparisons
            // hold.
            program += "\tis_denied = is_denied or ";
            program += luaCondition(condition);
            program += "\n";
        }
        return true;
    });
    program += "end\n";

    program += "function check_shaders()\n\tshaders_mask = 0\n";
    forEachChild(xml, "enable_shaders", [&](TXmlReader& x) {
        const TString stage = x.getName();
        // Stays 0 for an unknown stage: its lines are still written, but they add nothing to the
        // mask.
        int bit = 0;
        if (stage == "vertex_shader")
            bit = 1;
        else if (stage == "pixel_shader")
            bit = 2;
        else if (stage == "compute_shader")
            bit = 4;
        else
            TLog::printf(LOG_ERROR, "Unknown shader type '%s' in '%s' shader xml", stage.c_str(), shaderName.c_str());
        TString condition;
        x.getAttribute("condition", condition);
        program += "\tif ";
        program += luaCondition(condition);
        // The bits are added up, so a vertex and a pixel element that both hold give 1 + 2 = 3.
        program += TString::format(" then\n\t\tshaders_mask = shaders_mask + %d\n\tend\n", bit);
        return true;
    });
    program += "end\n";

    program += "function check_defines()\n\tdefines = ''\n";
    const bool definesOk = forEachChild(xml, "defines", [&](TXmlReader& x) {
        if (x.getName() != "define")
            return true;
        const TString text = x.getValue();
        if (text.isEmpty())
            return true;
        // Two forms are accepted, "NAME" and "NAME=value", with blanks around either part trimmed.
        const int eq = text.findChar('=');
        TStringView name(text.c_str(), eq < 0 ? text.length() : eq);
        TStringView value = eq < 0 ? TStringView() : TStringView(text.c_str() + eq + 1, text.length() - eq - 1);
        name.trim();
        value.trim();
        // The finished defines are one string of words separated by spaces, so a blank inside a
        // name or value would cut the word in two.
        bool valid = !name.isEmpty() && name.findChar(' ') < 0;
        if (eq >= 0)
            valid = valid && text.findChar('=', eq + 1) < 0 && !value.isEmpty() && value.findChar(' ') < 0;
        // These loops extend the test to tabs and line breaks.
        for (int64_t i = 0; valid && i < name.length; i++)
            valid = !isBlankChar(name.data[i]);
        for (int64_t i = 0; valid && i < value.length; i++)
            valid = !isBlankChar(value.data[i]);
        if (!valid) {
            TLog::printf(LOG_ERROR, "Define '%s' has invalid format in '%s'", text.c_str(), file.c_str());
            return false;
        }
        TString condition;
        x.getAttribute("condition", condition);
        program += "\tif ";
        program += luaCondition(condition);
        program += " then\n\t\tdefines = defines .. '";
        program += name;
        if (eq >= 0) {
            program += "=";
            program += value;
        }
        // The space inside the quotes parts this word from the next: defines A=1 and B together
        // give "A=1 B ".
        program += " '\n\tend\n";
        return true;
    });
    program += "end\n";
    // A bad define rejects the program, but the options were already read: the caller keeps
    // them (without a program the shader still cannot be used).
    return definesOk;
}

void TShaderCache::loadMetadata()
{
    TArray<TShaderMetadataSource> files;
    const size_t prefixLength = strlen(kHlslFolderPrefix);
    // The embedded table decides which shaders are looked for; a file on disk without an embedded
    // counterpart is not found here.
    for (int32_t i = 0; i < INCBIN_COUNT; i++) {
        const TString path(INCBIN_PATH[i]);
        if (!path.startsWith(kHlslFolderPrefix) || !path.endsWith(".xml"))
            continue;
        TShaderMetadataSource source;
        // Cuts the folder off, "shaders/hlsl/unlit.xml" becoming "unlit.xml"; the resource manager
        // is then asked for "hlsl/unlit.xml".
        source.fileName = path.mid(int64_t(prefixLength));
        const TShaderSource text = loadShaderSourceGlobal(TString("hlsl/") + source.fileName);
        source.begin = text.begin;
        source.end = text.end;
        files.push(std::move(source));
    }
    loadMetadataSources(files);
}

void TShaderCache::loadMetadataSources(const TArray<TShaderMetadataSource>& files)
{
    // Lists gather here and reach shaderOptions only at the end, so stopping early leaves the
    // current lists as they were.
    THashMap<TString, TArray<TShaderOption>> loaded;
    for (const TShaderMetadataSource& file : files) {
        if (!file.fileName.endsWith(".xml"))
            continue;
        if (!file.begin) {
            TLog::printf(LOG_ERROR, "Cannot open metadata file %s", (TString("hlsl/") + file.fileName).c_str());
            continue;
        }
        // Drops the four characters of ".xml"; what remains is the name callers pass to
        // getPermutation.
        const TString shaderName = file.fileName.substring(0, file.fileName.length() - 4);
        TString program;
        TArray<TShaderOption> options;
        const bool ok = buildConditionProgram(shaderName, file.begin, file.end, platform, program, options);
        // A bad define leaves the options read before it; a bad option leaves none.
        if (ok || !options.isEmpty())
            setOptions(loaded, shaderName, std::move(options));
        // A rejected file leaves a program stored earlier under the same name in place.
        if (!ok)
            continue;
        TLuaScript* script = new TLuaScript();
        // Running the program once defines its globals and functions, which later calls use, so
        // the script object has to be kept.
        if (!script->runSource(shaderName.c_str(), program.c_str())) {
            // A program that does not run ends option loading: nothing read so far is kept,
            // the condition programs stored before stay.
            delete script;
            return;
        }
        // The map owns one script per name, so the old one is deleted before its pointer is
        // overwritten.
        if (auto* old = conditionScripts.find(shaderName)) {
            delete old->second;
            old->second = script;
        } else {
            conditionScripts.insert(shaderName, script);
        }
    }
    // The map is replaced as a whole: shaders known only from the cache file lose their lists once
    // any option file yields one. When none does, the cache file's lists remain as the fallback.
    if (!loaded.isEmpty())
        shaderOptions = std::move(loaded);
}
