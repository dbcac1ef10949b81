// Runs arbitrary bytes as a script through the script host: loading (with its "#include" lines),
// init, a tick, an update, a command and a globals save. The same bytes then choose a burst of
// native calls with hostile arguments (NaN, infinities, 2^31, 8 KB strings, poisoned tables),
// made from a second, well-formed script run in the same state afterwards, so that the natives
// meet them even when the bytes do not compile. The script lies in a scratch folder, so its
// includes resolve there (or under the data folder, which they may not leave). The game's own
// limits end what would run for ever or grow without end - in Lua code and in the string
// library's C alike - set low here, so that a run costs well under a millisecond: the heap at
// 1 MB and a call at 50,000 instructions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unistd.h>

#include "fuzz_scratch.h"
#include "tlib/base/tstring.h"

#include "game/input/gameinput.h"
#include "script/scriptcore.h"
#include "tlib/base/tstream.h"
#include "tlib/script/tluascript.h"
#include "tlib/script/tscript_registration.h"

namespace {

// The natives a plain host has: the core, maths and game lists.
const TArray<const ScriptFunctionRegistration*>& nativeNodes()
{
    static const TArray<const ScriptFunctionRegistration*> nodes = [] {
        TArray<const ScriptFunctionRegistration*> out;
        const ScriptFunctionList lists[] = {SCRIPT_LIST_CORE, SCRIPT_LIST_MATHS, SCRIPT_LIST_GAME};
        for (ScriptFunctionList list : lists)
            for (const ScriptFunctionRegistration* n = scriptFunctionList(list); n; n = n->next)
                out.push(n);
        return out;
    }();
    return nodes;
}

// Appends the natives whose names stand in the text as words and are not listed yet: one pass
// over the text's identifiers, each looked up by name.
void addNativesNamedIn(const char* text, size_t size, TArray<const ScriptFunctionRegistration*>& out)
{
    static const std::unordered_map<std::string_view, const ScriptFunctionRegistration*> byName = [] {
        std::unordered_map<std::string_view, const ScriptFunctionRegistration*> map;
        for (const ScriptFunctionRegistration* node : nativeNodes())
            map.emplace(node->name, node);
        return map;
    }();
    const auto isWordByte = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t i = 0; i < size;) {
        if (!isWordByte(text[i])) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < size && isWordByte(text[end]))
            end++;
        const auto found = byName.find(std::string_view(text + i, end - i));
        if (found != byName.end() && !out.contains(found->second))
            out.push(found->second);
        i = end;
    }
}

// A host with only the natives a run can call: those named in its texts. Registering all five
// hundred for every input would be most of what a run costs, and a script can call no other (a
// name built at run time aside, which the fuzzer is not after). Made once and loaded again for
// every input, as a level's scripts are.
class ListedNativesHost : public ScriptCore {
public:
    void registerFunctions() override
    {
        for (const ScriptFunctionRegistration* node : wanted)
            mLua.registerFunction(TString(node->name), node->function);
    }

    TArray<const ScriptFunctionRegistration*> wanted;
};

// Script text of one hostile argument chosen by the byte.
const char* hostileArgument(uint8_t choice)
{
    static const char* const kArguments[] = {
        "nil", "0/0", "1/0", "-1/0", "2^31", "-2^31 - 1", "2^53", "-2^63", "1e308", "-0.0", "0.5", "7",
        "''", "big", "'MOD/../../../../etc/passwd'", "'LEVEL/x.vox'", "'any'", "'savegame.mod.x'",
        "{}", "{0/0, 1/0, 2^31, -1}", "{pos = {1/0, 0/0, 2^31}, rot = {0, 0, 0, 0}}", "true", "false",
        "function() end", "poisoned", "coroutine.create(function() end)", "{{{{}}}}",
    };
    return kArguments[choice % (sizeof kArguments / sizeof kArguments[0])];
}

// Up to 16 calls, each a native and up to 7 arguments picked by the next bytes.
TString hostileCalls(const uint8_t* data, size_t size)
{
    const TArray<const ScriptFunctionRegistration*>& names = nativeNodes();
    TString code = "local big = string.rep('x', 2^13)\n"
                   "local poisoned = setmetatable({}, {__index = function() error('poisoned') end})\n";
    if (names.isEmpty())
        return code;
    size_t at = 0;
    for (int call = 0; call < 16 && at + 2 <= size; call++) {
        code += "pcall(";
        code += names[int32_t((data[at] | data[at + 1] << 8) % uint32_t(names.count()))]->name;
        at += 2;
        const int arguments = at < size ? data[at++] % 8 : 0;
        for (int a = 0; a < arguments && at < size; a++) {
            code += ", ";
            code += hostileArgument(data[at++]);
        }
        code += ")\n";
    }
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        TLuaScript::setDefaultHeapLimit(int64_t(1) << 20);
        ScriptCore::setDefaultInstructionLimit(50000);
        // A second file, so that includes have something to find beside the script.
        const char lib[] = "libValue = 1\n";
        return !scratchFolder().isEmpty() && writeFile(scratchFolder() + "/lib.lua", lib, sizeof lib - 1);
    }();
    const TString path = scratchFolder() + "/fuzz.lua";
    if (!ready || !writeFile(path, data, size))
        return 0;

    // One fresh state an input: the bytes as a script with its callbacks, then the hostile calls
    // in what the script left (a script that ran away leaves a state that runs nothing more).
    static ListedNativesHost* host = new ListedNativesHost();
    const TString calls = hostileCalls(data, size);
    host->wanted.clear();
    addNativesNamedIn(reinterpret_cast<const char*>(data), size, host->wanted);
    addNativesNamedIn(calls.c_str(), size_t(calls.length()), host->wanted);
    if (host->load(path)) {
        host->init();
        host->tick(1.0f / 60.0f, GameInput());
        host->update(1.0f / 60.0f);
        host->handleCommand("quicksave");
        TMemoryStream blob;
        host->mLua.saveGlobals(blob);
    } else {
        host->registerFunctions();  // the failed load left a fresh state
    }
    host->mLua.runString(calls);
    host->unload();
    return 0;
}
