// Runs arbitrary bytes as a script through the script host: loading (with its "#include" lines),
// init, a tick, an update, a command and a globals save. The same bytes then choose a burst of
// native calls with hostile arguments (NaN, infinities, 2^31, 1 MB strings, poisoned tables),
// made from a second, well-formed script, so that the natives meet them even when the bytes do
// not compile. The script lies in a scratch folder, so its includes resolve there (or under the
// data folder, which they may not leave). The game's own limits end what would run for ever or
// grow without end - in Lua code and in the string library's C alike - set low here, so that a
// run costs milliseconds: the heap at 16 MB and a call at 200,000 instructions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
const TArray<TString>& nativeNames()
{
    static const TArray<TString> names = [] {
        TArray<TString> out;
        const ScriptFunctionList lists[] = {SCRIPT_LIST_CORE, SCRIPT_LIST_MATHS, SCRIPT_LIST_GAME};
        for (ScriptFunctionList list : lists)
            for (const ScriptFunctionRegistration* n = scriptFunctionList(list); n; n = n->next)
                out.push(TString(n->name));
        return out;
    }();
    return names;
}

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
    const TArray<TString>& names = nativeNames();
    TString code = "local big = string.rep('x', 2^20)\n"
                   "local poisoned = setmetatable({}, {__index = function() error('poisoned') end})\n";
    if (names.isEmpty())
        return code;
    size_t at = 0;
    for (int call = 0; call < 16 && at + 2 <= size; call++) {
        code += "pcall(";
        code += names[int32_t((data[at] | data[at + 1] << 8) % uint32_t(names.count()))];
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
        TLuaScript::setDefaultHeapLimit(int64_t(16) << 20);
        ScriptCore::setDefaultInstructionLimit(200000);
        // A second file, so that includes have something to find beside the script.
        const char lib[] = "libValue = 1\n";
        return !scratchFolder().isEmpty() && writeFile(scratchFolder() + "/lib.lua", lib, sizeof lib - 1);
    }();
    const TString path = scratchFolder() + "/fuzz.lua";
    if (!ready || !writeFile(path, data, size))
        return 0;

    ScriptCore host;
    if (host.load(path)) {
        host.init();
        host.tick(1.0f / 60.0f, GameInput());
        host.update(1.0f / 60.0f);
        host.handleCommand("quicksave");
        TMemoryStream blob;
        host.mLua.saveGlobals(blob);
    }

    ScriptCore natives;
    if (natives.load(scratchFolder() + "/lib.lua"))
        natives.mLua.runString(hostileCalls(data, size));
    return 0;
}
