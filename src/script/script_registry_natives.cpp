// Core natives of the game's key registry (GetBool ... SetString, GetColor, SetColor, HasKey,
// ClearKey, ListKeys), the Get*Param functions and SetPaused. The registry and the pause flag are
// the game object's, reached through the host hooks it installs; without them reads give false,
// 0 and "" and writes do nothing. Every key passes the host's key mapping first: reads as they
// are, writes restricted, so a mod script keeps its progress in its own branch and cannot touch
// the game's options or saved progress. A write that is refused logs a warning.
#include <cstring>
#include <strings.h>

#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tvec.h"
#include "tlib/script/tscript_registration.h"

namespace {

Registry* gameRegistry()
{
    return scriptHostHooks().registry ? scriptHostHooks().registry() : nullptr;
}

// The registry's own refusal: empty keys, keys at or around a dot's edge. Plain byte tests: a
// script may write a key every frame.
bool isMalformedKey(TStringView key)
{
    if (key.isEmpty() || key.data[0] == '.' || key.data[key.length - 1] == '.')
        return true;
    for (int64_t i = 1; i < key.length; i++)
        if (key.data[i] == '.' && key.data[i - 1] == '.')
            return true;
    return false;
}

Registry* refuseMalformed(const ScriptCore& host, TStringView key, const char* function)
{
    host.warnOnce(TString::format("%s refused: \"%s\" is not a registry key", function, TString(key).c_str()));
    return nullptr;
}

bool isOrUnder(const TString& key, const char* branch)
{
    const size_t n = strlen(branch);
    return strncasecmp(key.c_str(), branch, n) == 0 && (key.c_str()[n] == '\0' || key.c_str()[n] == '.');
}

// Keys the game keeps for itself beyond the options and the saved progress: the mod list and
// its switches, publishing and the choice of the player's quicksave file. A mod's scripts may
// read them, never write them.
bool isGameOwnedKey(const TString& key)
{
    return isOrUnder(key, "mods") || isOrUnder(key, "game.quicksavename");
}

// A whole branch the game keeps its state in ("game", or a branch such as "game.tool" or
// "game.player" below it): a mod's script may clear its own keys there, not the branch.
bool isGameBranch(const TString& key)
{
    if (!isOrUnder(key, "game"))
        return false;
    if (key.length() == 4)
        return true;
    if (key.mid(5).contains("."))
        return false;
    Registry* registry = gameRegistry();
    const RegistryNode* node = registry ? registry->findNode(key, false) : nullptr;
    return node && node->firstChild;
}

// The registry of a write to the script's key (mapped in place), or null with a warning when
// the write is refused.
Registry* writeTarget(void* owner, TString& key, const char* function, bool clear = false)
{
    const ScriptCore& host = hostOf(owner);
    if (!host.hasMod())
        return isMalformedKey(key) ? refuseMalformed(host, key, function) : gameRegistry();
    const TString mapped = host.mapRegistryKey(key, true);
    const bool gameOwned = !host.isPrivileged() && (isGameOwnedKey(mapped) || (clear && isGameBranch(mapped)));
    if ((mapped.isEmpty() && !key.isEmpty()) || gameOwned) {
        host.warnOnce(TString::format("%s refused: the script of mod %s may not write %s", function,
                                      host.mod().id.c_str(), key.c_str()));
        return nullptr;
    }
    if (isMalformedKey(mapped))
        return refuseMalformed(host, key, function);
    key = mapped;
    return gameRegistry();
}

// The nodes of the keys last written by scripts on this thread: a script writes the same few
// keys every frame, and its key is a string the script keeps, so most writes find their node
// here by the key's own text without lower-casing and hashing it again. A node is used only
// while its registry's node generation is unchanged (nothing removed or renamed since). Plain
// data, so that the thread's copy needs no construction guard on every write; longer keys are
// not remembered.
struct WrittenKey {
    const Registry* registry;
    uint64_t generation;
    RegistryNode* node;
    int64_t length;
    char text[40];   // the key as the script wrote it
};
constexpr int kWrittenKeys = 16;
thread_local WrittenKey tWrittenKeys[kWrittenKeys];

// findNode(key, true) through the keys written last; null when the registry refuses the key.
RegistryNode* writtenNode(Registry& registry, TStringView key)
{
    // Equal texts usually lie at one address (the script's string), so the address picks the
    // place; a text met at another address only costs a walk.
    WrittenKey& written = tWrittenKeys[((uintptr_t(key.data) >> 4) ^ uint64_t(key.length)) % kWrittenKeys];
    if (written.registry == &registry && written.generation == registry.nodeGeneration() &&
        written.length == key.length && memcmp(written.text, key.data, size_t(key.length)) == 0)
        return written.node;
    RegistryNode* node = registry.findNode(key, true);
    if (node && key.length <= int64_t(sizeof written.text)) {
        written.registry = &registry;
        written.generation = registry.nodeGeneration();
        written.node = node;
        written.length = key.length;
        memcpy(written.text, key.data, size_t(key.length));
    }
    return node;
}

// Whether a write to a key kept in a file comes back as the script set it. The key and a text
// value end at a zero byte, as every text the engine takes from a script does: in a file branch
// that would store another key or value, so it is refused with a warning. A text value the file
// cannot hold is refused by the registry (its WARNING), before the node is made, so that it
// leaves no empty key.
bool keepsWhatIsSet(const ScriptCore& host, Registry& registry, const TLuaStack& args, TStringView key,
                    const char* function, const TString* value)
{
    if (!Registry::isFileBranch(key))
        return true;
    const bool keyCut = args.isCutAtZero(0);
    if (keyCut || (value && args.isCutAtZero(1))) {
        host.warnOnce(TString::format("%s refused: %s: %s holds a zero byte, which a registry file cannot hold; "
                                      "the old value is kept",
                                      function, printableRegistryText(key).c_str(), keyCut ? "the key" : "the value"));
        return false;
    }
    return !value || registry.acceptsValue(key, TStringView(*value));
}

// One registry write of a script: `write(registry, node)` stores the value in the key's node
// (made when missing); `value` is the text SetString stores, checked first. Outside mods the key
// is the script's own text, uncopied, and the registry's refusal of it (no node) is the
// malformed-key check, unless the registry refused and logged it itself; a mod's key is mapped
// first.
template <typename Write>
void writeKey(void* owner, const TLuaStack& args, const char* function, const Write& write,
              const TString* value = nullptr)
{
    const ScriptCore& host = hostOf(owner);
    const TStringView key = args.getStringView(0);
    Registry* registry = gameRegistry();
    if (!host.hasMod()) {
        if (!registry) {
            if (isMalformedKey(key))
                refuseMalformed(host, key, function);
        } else if (!keepsWhatIsSet(host, *registry, args, key, function, value)) {
            return;
        } else if (RegistryNode* node = writtenNode(*registry, key)) {
            write(*registry, node);
        } else if (isMalformedKey(key)) {
            refuseMalformed(host, key, function);
        }
        return;
    }
    TString mapped(key);
    if (Registry* r = writeTarget(owner, mapped, function)) {
        if (!keepsWhatIsSet(host, *r, args, mapped, function, value))
            return;
        // What a mod's scripts keep is charged to the mod, and refused past its caps.
        RegistryQuotaScope quota(*r, r->quotaFor(host.mod().id));
        write(*r, writtenNode(*r, mapped));
    }
}

TString readKey(void* owner, const TLuaStack& args)
{
    return hostOf(owner).mapRegistryKey(args.getString(0), false);
}

// ---- Reads ---------------------------------------------------------------------------------

// GetBool (key) -> true only for the stored text "1".
void luaGetBool(void* owner, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushBool(r && r->getBool(readKey(owner, args)));
}

void luaGetInt(void* owner, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushInt(r ? r->getInt(readKey(owner, args)) : 0);
}

void luaGetFloat(void* owner, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushFloat(r ? r->getFloat(readKey(owner, args)) : 0.0f);
}

void luaGetString(void* owner, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushString(r ? r->getString(readKey(owner, args)) : TString());
}

// GetColor (key) -> one table {r, g, b, a}.
void luaGetColor(void* owner, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    const TColor c = r ? r->getColor(readKey(owner, args)) : TColor();
    const float v[4] = {c.r, c.g, c.b, c.a};
    results.pushFloats(v, 4);
}

void luaHasKey(void* owner, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushBool(r && r->hasKey(readKey(owner, args)));
}

// ListKeys (key) -> the names of the key's direct children, in the registry's order.
void luaListKeys(void* owner, TLuaStack& args, TLuaStack& results)
{
    TArray<TString> names;
    if (Registry* r = gameRegistry())
        r->listKeys(readKey(owner, args), names);
    results.pushNewTable();
    for (int32_t i = 0; i < names.count(); i++)
        results.setIndexString(i + 1, names[i]);
}

// ---- Writes --------------------------------------------------------------------------------

// SetBool (key, value): "1" or "0".
void luaSetBool(void* owner, TLuaStack& args, TLuaStack&)
{
    writeKey(owner, args, "SetBool", [&](Registry& r, RegistryNode* node) { r.setBool(node, args.getBool(1)); });
}

void luaSetInt(void* owner, TLuaStack& args, TLuaStack&)
{
    writeKey(owner, args, "SetInt", [&](Registry& r, RegistryNode* node) { r.setInt(node, args.getInt(1)); });
}

void luaSetFloat(void* owner, TLuaStack& args, TLuaStack&)
{
    writeKey(owner, args, "SetFloat", [&](Registry& r, RegistryNode* node) { r.setFloat(node, args.getFloat(1)); });
}

void luaSetString(void* owner, TLuaStack& args, TLuaStack&)
{
    const TString value = args.getString(1);
    writeKey(owner, args, "SetString", [&](Registry& r, RegistryNode* node) { r.setString(node, value); }, &value);
}

// SetColor (key, r, g, b, a = 1): alpha only with five arguments or more.
void luaSetColor(void* owner, TLuaStack& args, TLuaStack&)
{
    const TColor color(args.getFloat(1), args.getFloat(2), args.getFloat(3), args.count >= 5 ? args.getFloat(4) : 1.0f);
    writeKey(owner, args, "SetColor", [&](Registry& r, RegistryNode* node) { r.setColor(node, color); });
}

// ClearKey (key): the key and its whole subtree.
void luaClearKey(void* owner, TLuaStack& args, TLuaStack&)
{
    TString key = args.getString(0);
    if (Registry* r = writeTarget(owner, key, "ClearKey", true))
        r->clearKey(key);
}

// ---- Parameters ----------------------------------------------------------------------------

// The script-visible text of a number: five decimals, trailing zeros dropped down to one.
TString numberText(float value)
{
    return TString::fromFloat(value, 5);
}

// GetBoolParam (name, default = false) -> the value text is exactly "true".
void luaGetBoolParam(void* owner, TLuaStack& args, TLuaStack& results)
{
    const TString value = hostOf(owner).getParam(args.getString(0), args.getBool(1) ? "true" : "false", 4);
    results.pushBool(value == "true");
}

void luaGetIntParam(void* owner, TLuaStack& args, TLuaStack& results)
{
    const TString value = hostOf(owner).getParam(args.getString(0), TString::format("%d", args.getInt(1)), 0);
    results.pushInt(value.toInt());
}

// GetFloatParam (name, default = 0): the default passes through its five-decimal text.
void luaGetFloatParam(void* owner, TLuaStack& args, TLuaStack& results)
{
    const TString value = hostOf(owner).getParam(args.getString(0), numberText(args.getFloat(1)), 0);
    results.pushFloat(value.toFloat());
}

void luaGetStringParam(void* owner, TLuaStack& args, TLuaStack& results)
{
    results.pushString(hostOf(owner).getParam(args.getString(0), args.getString(1), 0));
}

// GetColorParam (name, c1 ... c4) -> as many separate numbers as defaults were given (at most
// four), word by word from the value text; a missing word reads as 0.
void luaGetColorParam(void* owner, TLuaStack& args, TLuaStack& results)
{
    const int32_t n = args.count - 1 < 4 ? args.count - 1 : 4;
    TString defaults;
    for (int32_t i = 0; i < n; i++) {
        if (i > 0)
            defaults += " ";
        defaults += numberText(args.getFloat(1 + i));
    }
    const TString value = hostOf(owner).getParam(args.getString(0), defaults, 8);
    const TArray<TString> words =
        value.replaceAll("\t", " ").replaceAll("\r", " ").replaceAll("\n", " ").splitWords(' ');
    int32_t pushed = 0;
    for (const TString& word : words) {
        if (pushed == n)
            break;
        if (!word.isEmpty()) {
            results.pushFloat(word.toFloat());
            pushed++;
        }
    }
    for (; pushed < n; pushed++)
        results.pushFloat(0.0f);
}

// SetPaused (paused): the flag that the pause action toggles.
void luaSetPaused(void*, TLuaStack& args, TLuaStack&)
{
    if (scriptHostHooks().setPaused)
        scriptHostHooks().setPaused(args.getBool(0));
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetBool, "GetBool", "name (text) -> boolean; false for a missing key (there is no default argument)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetInt, "GetInt", "name (text) -> integer; 0 for a missing key (there is no default argument)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetFloat, "GetFloat", "name (text) -> number; 0 for a missing key (there is no default argument)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetString, "GetString", "name (text) -> text; empty for a missing key (there is no default argument)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetColor, "GetColor", "name (text) -> table {r, g, b, a}; all 0 for a missing key (there is no default argument)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaHasKey, "HasKey", "key -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaListKeys, "ListKeys", "key -> table of strings indexed 1..n");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetBool, "SetBool", "key, value -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetInt, "SetInt", "key, value -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetFloat, "SetFloat", "key, value -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetString, "SetString", "key, value -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetColor, "SetColor", "key, r, g, b, a = 1.0 -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaClearKey, "ClearKey", "key -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetBoolParam, "GetBoolParam", "name, default = false -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetIntParam, "GetIntParam", "name, default = 0 -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetFloatParam, "GetFloatParam", "name, default = 0 -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetStringParam, "GetStringParam", "name, default (empty when missing) -> string");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetColorParam, "GetColorParam",
                "name, then up to four default components -> as many numbers as defaults were given (not a table)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetPaused, "SetPaused", "paused (boolean) -> none");

}  // namespace

void linkRegistryNatives() {}
