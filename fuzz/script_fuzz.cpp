// Runs arbitrary bytes as a script through the script host: loading (with its "#include" lines),
// init, a tick, an update, a command and a globals save. The script lies in a scratch folder, so
// its includes resolve there (or under the data folder, which they may not leave), the heap is
// capped low, and an instruction-count hook (set by this harness only; the game has no
// instruction limit) ends scripts that would run for ever.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "tlib/base/tstring.h"

#include "game/input/gameinput.h"
#include "script/scriptcore.h"
#include "tlib/base/tstream.h"
#include "tlib/script/tluascript.h"

namespace {

constexpr int kInstructionBudget = 200000;
int gInstructions = 0;

void countInstructions(lua_State* L, lua_Debug*)
{
    gInstructions += 1000;
    if (gInstructions > kInstructionBudget)
        luaL_error(L, "instruction budget spent");
}

void armHook(ScriptCore& host)
{
    gInstructions = 0;
    if (lua_State* L = host.mLua.getState())
        lua_sethook(L, countInstructions, LUA_MASKCOUNT, 1000);
}

// The scratch folder of this process, made once.
const TString& scratchFolder()
{
    static const TString folder = [] {
        char pattern[] = "/tmp/skv-fuzz-script-XXXXXX";
        const char* made = mkdtemp(pattern);
        return made ? TString(made) : TString();
    }();
    return folder;
}

bool writeFile(const TString& path, const void* bytes, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fwrite(bytes, 1, size, f);
    fclose(f);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        TLuaScript::setDefaultHeapLimit(int64_t(16) << 20);
        // A second file, so that includes have something to find beside the script.
        const char lib[] = "libValue = 1\n";
        return !scratchFolder().isEmpty() && writeFile(scratchFolder() + "/lib.lua", lib, sizeof lib - 1);
    }();
    const TString path = scratchFolder() + "/fuzz.lua";
    if (!ready || !writeFile(path, data, size))
        return 0;

    ScriptCore host;
    armHook(host);
    if (host.load(path)) {
        armHook(host);
        host.init();
        armHook(host);
        host.tick(1.0f / 60.0f, GameInput());
        armHook(host);
        host.update(1.0f / 60.0f);
        armHook(host);
        host.handleCommand("quicksave");
        TMemoryStream blob;
        host.mLua.saveGlobals(blob);
    }
    return 0;
}
