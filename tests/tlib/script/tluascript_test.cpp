#include "tlib/script/tluascript.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <stdexcept>
#include <string>

#include "../../support/log_capture.h"
#include "still_processor_clock.h"
#include "tlib/base/tjson.h"

namespace {

class TLuaScriptTest : public ::testing::Test {
protected:
    bool run(const char* source) { return lua.runSource("test.lua", source); }
    std::string lastError() const { return lua.getLastError().c_str(); }

    StillProcessorClock still;  // what stops a call is its count alone
    TLuaScript lua;
};

TEST_F(TLuaScriptTest, ScriptsHaveNoFileProcessOrModuleAccess)
{
    for (const char* name : {"io", "os", "debug", "package", "require", "dofile", "loadfile", "module", "newproxy"}) {
        ASSERT_TRUE(run((std::string("present = ") + name + " ~= nil").c_str())) << lastError();
        EXPECT_FALSE(lua.getGlobalBool("present")) << name;
    }
    for (const char* name : {"string", "math", "table", "coroutine", "pcall", "setmetatable", "load", "loadstring"}) {
        ASSERT_TRUE(run((std::string("present = ") + name + " ~= nil").c_str()));
        EXPECT_TRUE(lua.getGlobalBool("present")) << name;
    }
}

TEST_F(TLuaScriptTest, BytecodeIsRefusedOnEveryRoad)
{
    // A dumped function is the bytecode Lua would run unverified.
    ASSERT_TRUE(run("code = string.dump(function() return 42 end)\n"
                    "f1, e1 = loadstring(code)\n"
                    "local done = false\n"
                    "f2, e2 = load(function() if done then return nil end done = true return code end)\n"
                    "ok = (f1 == nil) and (f2 == nil)"));
    EXPECT_TRUE(lua.getGlobalBool("ok"));
    EXPECT_NE(lua.getGlobalString("e1").find("binary chunks are not accepted"), -1);
    EXPECT_NE(lua.getGlobalString("e2").find("binary chunks are not accepted"), -1);

    const TString code = lua.getGlobalString("code");
    EXPECT_FALSE(lua.runBuffer("dumped", code.c_str(), uint64_t(code.length())));
    EXPECT_NE(lastError().find("binary chunks are not accepted"), std::string::npos);
    EXPECT_FALSE(lua.runString(code));

    // Text chunks still load, and the host goes on.
    ASSERT_TRUE(run("f = loadstring('return 7') x = f()"));
    EXPECT_EQ(lua.getGlobalInt("x"), 7);
}

TEST_F(TLuaScriptTest, CallingSomethingThatIsNoFunctionIsReportedAndEmptiesTheStack)
{
    LogCapture log(LOG_ERROR, LOG_TAG_SCRIPT);
    ASSERT_TRUE(run("notAFunction = 5"));
    lua_pushnumber(lua.getState(), 1);
    const float callTotal = lua.callTimeTotal;
    EXPECT_FALSE(lua.callGlobal("notAFunction"));
    EXPECT_EQ(lastError(), "Attemt to call non-existent function: notAFunction");
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
    EXPECT_EQ(lua.callTimeTotal, callTotal);
    EXPECT_TRUE(log.contains("Attemt to call non-existent function: notAFunction"));
    EXPECT_FALSE(lua.pushGlobalFunction("missing"));
    EXPECT_EQ(lastError(), "Attemt to call non-existent function: missing");
}

TEST_F(TLuaScriptTest, ErrorInTopLevelCodeKeepsTheCompileTimeAndPointsAtTheLine)
{
    LogCapture log(LOG_ERROR);
    ASSERT_TRUE(run("x = 1"));
    const float compile = lua.compileTimeTotal;
    EXPECT_FALSE(lua.runSource("bad.lua", "y = 1\nerror('broken')"));
    EXPECT_EQ(lastError(), "[string \"bad.lua\"]:2: broken");
    EXPECT_EQ(lua.compileTimeTotal, compile);
    EXPECT_TRUE(log.contains("bad.lua\"]:2: broken"));
    // The state stays usable.
    EXPECT_TRUE(run("z = 3"));
    EXPECT_EQ(lua.getGlobalInt("z"), 3);
}

TEST_F(TLuaScriptTest, CallsAreTimedAndCountErrorsApart)
{
    ASSERT_TRUE(run("function ok() end function fails() error('no') end"));
    EXPECT_TRUE(lua.callGlobal("ok"));
    const float total = lua.callTimeTotal;
    EXPECT_GE(total, 0.0f);
    EXPECT_FALSE(lua.callGlobal("fails"));
    EXPECT_EQ(lastError(), "[string \"test.lua\"]:1: no");
    EXPECT_EQ(lua.callTimeTotal, total);

    ASSERT_TRUE(lua.pushGlobalFunction("fails"));
    lua.pushInt(3);
    EXPECT_FALSE(lua.pcall(1));
    EXPECT_TRUE(lua.hasError());
}

int plainSeven(lua_State* L)
{
    lua_pushnumber(L, 7);
    return 1;
}

TEST_F(TLuaScriptTest, ResetGivesAFreshStateWithThePlainFunctionsAgain)
{
    lua.registerPlainFunction("Seven", plainSeven);
    ASSERT_TRUE(run("old = 1 function f() end"));
    lua.callGlobal("f");
    lua.collectGarbage(0);
    lua.reset();
    EXPECT_EQ(lua.compileTimeTotal, 0.0f);
    EXPECT_EQ(lua.lastCallTime, 0.0f);
    EXPECT_EQ(lua.callTimeTotal, 0.0f);
    EXPECT_EQ(lua.lastCollectionTime, 0.0f);
    EXPECT_EQ(lua.collectionTimeTotal, 0.0f);
    EXPECT_LT(lua.heapBytes, 256);  // counted again from 0: only the plain function's closure
    EXPECT_FALSE(lua.hasGlobalFunction("f"));
    ASSERT_TRUE(run("gone = old == nil seven = Seven()"));
    EXPECT_TRUE(lua.getGlobalBool("gone"));
    EXPECT_EQ(lua.getGlobalInt("seven"), 7);

    TLuaScript bare;
    ASSERT_TRUE(bare.runSource("x.lua", "x = {}"));
    bare.reset();
    EXPECT_EQ(bare.heapBytes, 0);
}

TEST_F(TLuaScriptTest, GlobalsReadAndWriteWithTheirConversions)
{
    ASSERT_TRUE(run("n = -2.75 s = '12.5' word = 'hello' b = true f = false t = {}"));
    EXPECT_EQ(lua.getGlobalInt("n"), -2);
    EXPECT_EQ(lua.getGlobalFloat("s"), 12.5f);
    EXPECT_EQ(lua.getGlobalInt("s"), 12);
    EXPECT_EQ(lua.getGlobalFloat("word"), 0.0f);
    EXPECT_EQ(std::string(lua.getGlobalString("n").c_str()), "-2.75");
    EXPECT_TRUE(lua.getGlobalString("t").isEmpty());
    EXPECT_TRUE(lua.getGlobalBool("b"));
    EXPECT_FALSE(lua.getGlobalBool("f"));
    EXPECT_FALSE(lua.getGlobalBool("n"));

    lua.setGlobalInt("i", 4);
    lua.setGlobalFloat("x", 0.5f);
    lua.setGlobalBool("yes", true);
    lua.setGlobalString("name", "Ada");
    ASSERT_TRUE(run("ok = i == 4 and x == 0.5 and yes == true and name == 'Ada'"));
    EXPECT_TRUE(lua.getGlobalBool("ok"));
}

// A script's own metamethods on the globals run inside protected calls: an error there is the
// script's error, never the end of the process.
TEST_F(TLuaScriptTest, FailingMetamethodsOnTheGlobalsFailOnlyThatOperation)
{
    LogCapture log(LOG_ERROR);
    ASSERT_TRUE(run("function init() end\n"
                    "setmetatable(_G, {__index = function(t, k) error('no read ' .. k) end,\n"
                    "                  __newindex = function(t, k) error('no write ' .. k) end})"));
    EXPECT_EQ(lua.getGlobalInt("missing"), 0);
    EXPECT_NE(lastError().find("no read missing"), std::string::npos);
    lua.setGlobalInt("fresh", 1);
    EXPECT_NE(lastError().find("no write fresh"), std::string::npos);
    EXPECT_FALSE(lua.callGlobal("absent"));
    EXPECT_FALSE(lua.hasGlobalFunction("absent"));
    EXPECT_TRUE(lua.callGlobal("init"));
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
}

TEST_F(TLuaScriptTest, RefFieldsAndReferencesOutsideAnyCallAreProtected)
{
    LogCapture log(LOG_ERROR);
    ASSERT_TRUE(run("t = setmetatable({}, {__newindex = function() error('locked') end})\n"
                    "u = {v = 2, m = function(self) self.v = self.v + 1 end}\n"
                    "function boom() error('boom') end"));
    lua_State* L = lua.getState();
    lua_getglobal(L, "t");
    const int locked = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "u");
    const int plain = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "boom");
    const int boom = luaL_ref(L, LUA_REGISTRYINDEX);

    lua.setRefFieldFloat(locked, "x", 1.0f);
    EXPECT_NE(lastError().find("locked"), std::string::npos);
    lua.setRefFieldFloat(plain, "v", 5.0f);
    EXPECT_EQ(lua.getRefFieldFloat(plain, "v"), 5.0f);
    lua.callRefMethod(plain, "m");
    EXPECT_EQ(lua.getRefFieldFloat(plain, "v"), 6.0f);
    lua.callRef(boom);
    EXPECT_NE(lastError().find("boom"), std::string::npos);
    EXPECT_TRUE(lua.refsEqual(plain, plain));
    EXPECT_FALSE(lua.refsEqual(plain, locked));
    for (int ref : {locked, plain, boom})
        lua.releaseRef(ref);
    EXPECT_EQ(lua.getRefFieldFloat(plain, "v"), 0.0f);
}

TEST_F(TLuaScriptTest, RunawayAllocationBecomesAScriptErrorUnderTheCap)
{
    EXPECT_EQ(lua.heapLimit(), TLuaScript::kDefaultHeapLimit);
    EXPECT_EQ(TLuaScript::kDefaultHeapLimit, int64_t(256) << 20);
    lua.setHeapLimit(int64_t(24) << 20);
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(run("s = string.rep('x', 2^30)"));
    EXPECT_EQ(lastError(), "[string \"test.lua\"]:1: not enough memory");
    EXPECT_LT(lua.heapBytes, int64_t(24) << 20);
    ASSERT_TRUE(run("t = {} for i = 1, 1000 do t[i] = tostring(i) end n = #t"));
    EXPECT_EQ(lua.getGlobalInt("n"), 1000);
}

TEST_F(TLuaScriptTest, ResultsThatCannotFitTheCapFailBeforeTheyAreBuilt)
{
    lua.setHeapLimit(int64_t(4) << 20);
    LogCapture log(LOG_ERROR);
    const char* failing[] = {
        "s = ('xy'):rep(2^22)",
        "s = string.rep('x', 1e300)",
        "t = {} for i = 1, 40 do t[i] = string.rep('x', 2^16) end s = table.concat(t, ('-'):rep(2^16))",
    };
    for (const char* source : failing) {
        EXPECT_FALSE(run(source)) << source;
        EXPECT_EQ(lastError(), "[string \"test.lua\"]:1: not enough memory") << source;
        EXPECT_TRUE(lua.getGlobalString("s").isEmpty()) << source;
    }
    // What fits is built as the library builds it, argument errors included.
    ASSERT_TRUE(run("a = ('ab'):rep(3) b = string.rep('x', -1) c = table.concat({1, 'x', 2.5}, ',', 2)"));
    EXPECT_EQ(lua.getGlobalString("a"), "ababab");
    EXPECT_EQ(lua.getGlobalString("b"), "");
    EXPECT_EQ(lua.getGlobalString("c"), "x,2.5");
    EXPECT_FALSE(run("table.concat({1, {}, 3})"));
    EXPECT_NE(lastError().find("at index 2 in table for 'concat'"), std::string::npos) << lastError();
}

// The table functions that count or move in C take ranges from the script: a range that wraps an
// int, or a position far outside the list, is refused with a script error, not run.
TEST_F(TLuaScriptTest, TableRangesOutsideTheListAreRefusedNotRun)
{
    lua.setInstructionLimit(10000000);
    LogCapture log(LOG_ERROR);
    const struct {
        const char* source;
        const char* error;
    } refused[] = {
        {"unpack({}, 0, 2147483647)", "too many results to unpack"},
        {"unpack({}, -2147483647, 2147483647)", "too many results to unpack"},
        {"unpack({}, 1, 9000)", "too many results to unpack"},
        {"unpack({}, 1, 1e300)", "number out of range"},
        {"table.insert({}, -2147483647, 'v')", "position out of bounds"},
        {"table.insert({1, 2}, 4, 'v')", "position out of bounds"},
        {"table.insert({}, 0, 'v')", "position out of bounds"},
        {"table.insert({}, 2^40, 'v')", "number out of range"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(run(r.source)) << r.source;
        EXPECT_NE(lastError().find(r.error), std::string::npos) << r.source << ": " << lastError();
    }
    // The end of an int's range ends a walk instead of wrapping it.
    ASSERT_TRUE(run("s = table.concat({[2147483647] = 'a'}, '', 2147483647, 2147483647)")) << lastError();
    EXPECT_EQ(lua.getGlobalString("s"), "a");
    // What lies in range works as the library's functions do.
    ASSERT_TRUE(run("t = {1, 2, 3} table.insert(t, 1, 0) table.insert(t, 5, 4) table.insert(t, 'e')\n"
                    "r = table.remove(t, 1) e = select('#', table.remove({}))\n"
                    "a, b, c = unpack(t, 2, 4) n = select('#', unpack({}, 3, 2)) s = table.concat(t, ',')"))
        << lastError();
    EXPECT_EQ(lua.getGlobalString("s"), "1,2,3,4,e");
    EXPECT_EQ(lua.getGlobalInt("r"), 0);
    EXPECT_EQ(lua.getGlobalInt("e"), 0);
    EXPECT_EQ(lua.getGlobalInt("a") * 100 + lua.getGlobalInt("b") * 10 + lua.getGlobalInt("c"), 234);
    EXPECT_EQ(lua.getGlobalInt("n"), 0);
    // Moves are work: inserting at the front of a long list again and again meets the limit.
    EXPECT_FALSE(run("x = 1\nt = {} for i = 1, 100000 do t[i] = i end for i = 1, 1000 do table.insert(t, 1, i) end"));
    EXPECT_NE(lastError().find("stopped after 10000000 instructions"), std::string::npos) << lastError();
}

// A mod may start many scripts; their heaps together stay within their group's limit, each
// script's own limit aside. What one gives back another may take.
TEST_F(TLuaScriptTest, AGroupsScriptsShareOneHeapLimit)
{
    TLuaGroupBudget* group = TLuaGroupBudget::forGroup("local-heap-test");
    TLuaGroupBudget::setDefaultHeapLimit(int64_t(24) << 20);
    const int64_t before = group->heapBytes();
    {
        TLuaScript first, second;
        first.setGroupBudget(group);
        second.setGroupBudget(group);
        EXPECT_GT(group->heapBytes(), before);  // their fresh states count from the start
        LogCapture log(LOG_ERROR);
        // A million numbers take 16 MB: one script's worth, not two.
        const char* hoard = "hoard = {} for i = 1, 2^20 do hoard[i] = i end";
        ASSERT_TRUE(first.runSource("first.lua", hoard)) << first.getLastError().c_str();
        EXPECT_FALSE(second.runSource("second.lua", hoard));
        EXPECT_NE(std::string(second.getLastError().c_str()).find("not enough memory"), std::string::npos);
        // A new frame: the bytes the hoards made are charged as instructions, and three of them
        // pass a frame's budget of the group.
        TLuaScript::beginFrame();
        ASSERT_TRUE(first.runSource("first.lua", "hoard = nil collectgarbage()"));
        EXPECT_TRUE(second.runSource("second.lua", hoard)) << second.getLastError().c_str();
        second.reset();
    }
    EXPECT_EQ(group->heapBytes(), before);  // everything given back, to the byte
    TLuaGroupBudget::setDefaultHeapLimit(TLuaGroupBudget::kDefaultHeapLimit);
}

// Many mods, each within its group's limit, together within the limit of all groups: the mod
// that would pass the sum meets "not enough memory" as at its own limit, and gets its room
// back when another gives its heap up.
TEST_F(TLuaScriptTest, AllGroupsTogetherShareOneHeapLimit)
{
    // Their heaps are the matter here: filling them takes each more than a third of a frame's
    // instructions of all groups.
    TLuaGroupBudget::setAllGroupsLimit(0);
    TLuaGroupBudget::setDefaultHeapLimit(int64_t(24) << 20);
    TLuaGroupBudget::setAllGroupsHeapLimit(TLuaGroupBudget::allGroupsHeapBytes() + (int64_t(40) << 20));
    {
        TLuaScript mods[3];
        for (int i = 0; i < 3; i++)
            mods[i].setGroupBudget(TLuaGroupBudget::forGroup(TString::format("local-heap-sum-%d", i)));
        LogCapture log(LOG_ERROR);
        // 16 MB each: within each mod's 24 MB, the third past the 40 MB of all of them.
        const char* hoard = "hoard = {} for i = 1, 2^20 do hoard[i] = i end";
        ASSERT_TRUE(mods[0].runSource("a.lua", hoard)) << mods[0].getLastError().c_str();
        ASSERT_TRUE(mods[1].runSource("b.lua", hoard)) << mods[1].getLastError().c_str();
        EXPECT_FALSE(mods[2].runSource("c.lua", hoard));
        EXPECT_NE(std::string(mods[2].getLastError().c_str()).find("not enough memory"), std::string::npos);
        ASSERT_TRUE(mods[0].runSource("a.lua", "hoard = nil collectgarbage()"));
        EXPECT_TRUE(mods[2].runSource("c.lua", hoard)) << mods[2].getLastError().c_str();
    }
    TLuaGroupBudget::setAllGroupsHeapLimit(TLuaGroupBudget::kDefaultAllGroupsHeapLimit);
    TLuaGroupBudget::setDefaultHeapLimit(TLuaGroupBudget::kDefaultHeapLimit);
    TLuaGroupBudget::setAllGroupsLimit(TLuaGroupBudget::kDefaultAllGroupsLimit);
}

TEST_F(TLuaScriptTest, ACallThatNeverReturnsFailsAtItsInstructionLimit)
{
    lua.setInstructionLimit(1000000);
    const char* runaways[] = {
        "x = 1\nwhile true do end",
        "x = 1\nwhile true do pcall(function() while true do end end) end",  // caught, and caught again
        "x = 1\nco = coroutine.wrap(function() while true do end end) co()",
        "x = 1\nfunction f() return f() end f()",  // a tail call keeps the stack flat
    };
    for (const char* source : runaways) {
        LogCapture log(LOG_ERROR);
        EXPECT_FALSE(run(source)) << source;
        EXPECT_NE(lastError().find("[string \"test.lua\"]:2: stopped after 1000000 instructions without returning"),
                  std::string::npos)
            << lastError();
        EXPECT_TRUE(log.contains("stopped after")) << source;
        EXPECT_TRUE(lua.hasRunAway());
        lua.reset();
        EXPECT_FALSE(lua.hasRunAway());
    }
    // The count starts again with every call: many calls below the limit each pass.
    ASSERT_TRUE(run("function work() local s = 0 for i = 1, 100000 do s = s + i end return s end"));
    for (int i = 0; i < 20; i++)
        ASSERT_TRUE(lua.callGlobal("work")) << i;
    EXPECT_FALSE(lua.hasRunAway());
}

TEST_F(TLuaScriptTest, CrashReportWithoutARunningScriptHasAnEmptyList)
{
    TJson::Element root;
    addLuaCallstacks(root);
    ASSERT_NE(root["callstack_lua"].asArray(), nullptr);
    EXPECT_EQ(root["callstack_lua"].asArray()->count(), 0);
    TString name("crash.txt"), text;
    writeLuaCallstacks(name, text);
    EXPECT_EQ(name, "crash.txt");
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(TLuaScript::current(), nullptr);
}

// A native that calls back into the script that called it: the thread runs the script twice,
// and a crash report made during the inner call lists both activations, inner first.
struct ReentryProbe {
    TLuaScript* lua = nullptr;
    TJson::Element report;
    TString fileName;
    TString fileText;
    int activeAtCapture = 0;
};
ReentryProbe gProbe;

void nativeReenter(void*, TLuaStack&, TLuaStack&)
{
    gProbe.lua->callGlobal("inner");
}

void nativeCapture(void*, TLuaStack&, TLuaStack&)
{
    addLuaCallstacks(gProbe.report);
    writeLuaCallstacks(gProbe.fileName, gProbe.fileText);
    TLuaScript::forEachActive([](TLuaScript*, void*) { gProbe.activeAtCapture++; }, nullptr);
}

TEST_F(TLuaScriptTest, ReentrantCallsShowEveryActivationInTheCrashReport)
{
    gProbe = ReentryProbe();
    gProbe.lua = &lua;
    lua.registerFunction("Reenter", nativeReenter);
    lua.registerFunction("Capture", nativeCapture);
    ASSERT_TRUE(lua.runSource("probe.lua", "function inner()\n  Capture()\nend\nfunction outer()\n  Reenter()\nend"));
    ASSERT_TRUE(lua.callGlobal("outer")) << lastError();

    EXPECT_EQ(gProbe.activeAtCapture, 2);
    TJson::Array* lines = gProbe.report["callstack_lua"].asArray();
    ASSERT_NE(lines, nullptr);
    int tracebacks = 0;
    int innerLines = 0;
    for (const TJson::Element& line : *lines) {
        const TString* text = line.asString();
        ASSERT_NE(text, nullptr);
        tracebacks += *text == "stack traceback:";
        innerLines += text->contains("probe.lua\"]:2:");
    }
    EXPECT_EQ(tracebacks, 2);
    EXPECT_EQ(innerLines, 2);  // the inner call's line, once per activation
    EXPECT_EQ(gProbe.fileName, "lua_callstack.txt");
    EXPECT_TRUE(gProbe.fileText.endsWith("\n\n"));
    EXPECT_NE(gProbe.fileText.find("probe.lua\"]:2:"), -1);
    EXPECT_EQ(TLuaScript::current(), nullptr);
    gProbe = ReentryProbe();
}

}  // namespace
