// The charged library functions: the same results as Lua 5.1's own library on ordinary calls
// (the sort even in the order of its comparisons), and a script error at the call's limit where
// the library's work in C would have gone on uncounted.
#include "tlib/script/tlua_chargedlib.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <random>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "still_processor_clock.h"
#include "tlib/script/tluascript.h"

namespace {

// Runs the chunk in a state and gives the global `result` as text, or the error.
std::string resultOf(lua_State* L, const std::string& chunk)
{
    if (luaL_loadbuffer(L, chunk.c_str(), chunk.size(), "case") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "error: " + error;
    }
    lua_getglobal(L, "result");
    const char* text = lua_tostring(L, -1);
    const std::string result = text ? text : "nil";
    lua_pop(L, 1);
    return result;
}

std::string gPrinted;
void catchPrint(const char* text, size_t length)
{
    gPrinted.append(text, length);
}

class TLuaChargedLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reference = luaL_newstate();
        luaL_openlibs(reference);
        gPrinted.clear();
        setLuaPrintOutput(catchPrint);
    }
    void TearDown() override
    {
        setLuaPrintOutput(nullptr);
        lua_close(reference);
    }

    bool run(const char* source) { return lua.runSource("test.lua", source); }
    std::string lastError() const { return lua.getLastError().c_str(); }
    lua_State* reference = nullptr;  // Lua's own library
    StillProcessorClock still;       // what stops a call is its count alone
    TLuaScript lua;
};

// The sort takes the same comparisons in the same order as the library's, for orders of many
// kinds and lengths (a seeded sweep), and fails an inconsistent order function as it does; the
// walks give what the library's give.
TEST_F(TLuaChargedLibTest, OrdinaryCallsGiveWhatLuasOwnLibraryGives)
{
    std::mt19937 rng(85);
    for (int round = 0; round < 60; round++) {
        const int n = round < 10 ? round : int(rng() % 300);
        std::string list = "{";
        for (int i = 0; i < n; i++)
            list += std::to_string(int(rng() % (round % 3 == 0 ? 5 : 1000))) + ",";
        list += "}";
        // Every comparison is written down with its operands; the result is the sorted list and
        // that record.
        const char* comparators[] = {
            "nil",
            "function(a, b) log[#log + 1] = a .. '<' .. b return a < b end",
            "function(a, b) log[#log + 1] = a .. '>' .. b return a > b end",
        };
        for (const char* comparator : comparators) {
            const std::string chunk = "log = {} local t = " + list + " table.sort(t, " + comparator +
                                      ") result = table.concat(t, ',') .. '|' .. table.concat(log, ' ')";
            ASSERT_EQ(resultOf(lua.getState(), chunk), resultOf(reference, chunk)) << chunk;
        }
    }
    const char* const cases[] = {
        "local t = {3, 1, 2} result = pcall(table.sort, t, function(a, b) return true end)",
        "result = select(2, pcall(table.sort, {3, 1, 'x'}))",
        "result = select(2, pcall(table.sort, {1, 2}, 5))",
        "local t = {'b', 'a', 'c'} table.sort(t) result = table.concat(t)",
        "result = table.maxn({1, 2, nil, 4, [10.5] = 1, [-3] = 1, x = 2})",
        "result = table.maxn({})",
        "local t = {} for i = 1, 100 do t[i * 0.25] = i end result = table.maxn(t)",
        "local s = '' table.foreach({10, 20, x = 30}, function(k, v) s = s .. k .. '=' .. v .. ';' end) result = s",
        "result = table.foreach({1, 2, 3}, function(k, v) if v == 2 then return 'two' end end)",
        "local s = '' table.foreachi({'a', 'b', nil, 'd'}, function(i, v) s = s .. i .. v end) result = s",
        "result = table.foreachi({5, 6}, function(i, v) return v * 10 end)",
        "local t = {1, 2, 3, a = 1, b = 2, [2.5] = 3} t[2] = nil t.a = nil local n = 0\n"
        "for k, v in pairs(t) do n = n + 1 end local k = next(t) result = n .. ',' .. tostring(k)",
        "local t = {} for i = 1, 50 do t['k' .. i] = i end local seen = 0\n"
        "for k, v in pairs(t) do t[k] = nil seen = seen + 1 end result = seen .. tostring(next(t))",
        "result = select(2, pcall(next, {}, 'absent'))",
        "result = tostring(next({}, nil))",
        "result = type(collectgarbage('count')) .. tostring(collectgarbage('step')) .. collectgarbage()",
        "result = collectgarbage('setpause', 150) .. ',' .. collectgarbage('setpause', 200)",
        "result = select(2, pcall(collectgarbage, 'nonsense'))",
        "result = tostring(tonumber(' 12 ')) .. tostring(tonumber('ff', 16)) .. tostring(tonumber('x')) .. tostring(tonumber(nil))",
        "result = select(2, pcall(tonumber))",
        "result = select(2, pcall(tonumber, '1', 99))",
    };
    for (const char* chunk : cases)
        EXPECT_EQ(resultOf(lua.getState(), chunk), resultOf(reference, chunk)) << chunk;
}

// Each of these spends its time in C, where the count hook never runs: the library's forms
// finished them under a limit a loop of Lua code meets at once. Each is now charged by its work
// and stopped at the call's limit, the state staying usable.
TEST_F(TLuaChargedLibTest, WorkInCFailsAtTheCallsLimit)
{
    const struct {
        const char* what;
        const char* setup;  // a call of its own, within the limit
        const char* attack;
    } attacks[] = {
        {"a long sort", "t = {} for i = 1, 200000 do t[i] = (i * 7919) % 200003 end", "table.sort(t)"},
        {"a sort by a C function",
         "t = {} for i = 1, 200000 do t[i] = i end", "table.sort(t, rawequal)"},
        {"maxn again and again", "t = {} for i = 1, 100000 do t[i] = i end", "for i = 1, 1000 do table.maxn(t) end"},
        {"foreachi calling C", "t = {} for i = 1, 100000 do t[i] = i end",
         "for i = 1, 60 do table.foreachi(t, math.randomseed) end"},
        {"foreach calling C", "t = {} for i = 1, 50000 do t[i + 0.5] = i end",
         "for i = 1, 120 do table.foreach(t, math.randomseed) end"},
        {"next past emptied slots",
         "t = {} for i = 1, 100000 do t[i + 0.5] = i end local last for k in pairs(t) do last = k end\n"
         "for k in pairs(t) do if k ~= last then t[k] = nil end end",
         "for i = 1, 1000 do next(t) end"},
        {"next over an emptied list", "t = {} for i = 1, 100000 do t[i] = i end for i = 1, 99999 do t[i] = nil end",
         "for i = 1, 1000 do next(t) end"},
        {"full collections", "t = {} for i = 1, 100000 do t[i] = {} end", "for i = 1, 100 do collectgarbage() end"},
        {"collection steps", "t = {} for i = 1, 100000 do t[i] = {} end",
         "for i = 1, 100 do collectgarbage('step', 100000) end"},
        {"numbers read from long texts", "s = string.rep(' ', 10000000)", "for i = 1, 100 do tonumber(s) end"},
        {"chunks compiled", "s = 'x = 1 ' .. string.rep('-- ', 100000)", "for i = 1, 20 do loadstring(s) end"},
        {"unpack again and again", "t = {} for i = 1, 7000 do t[i] = i end", "for i = 1, 1000 do unpack(t) end"},
        {"concat walks", "t = {} for i = 1, 100000 do t[i] = '' end", "for i = 1, 100 do table.concat(t) end"},
        {"prints of long lines", "s = string.rep('x', 10000000)", "for i = 1, 100 do print(s) end"},
    };
    for (const auto& a : attacks) {
        TLuaScript script;
        script.setInstructionLimit(5000000);
        LogCapture log(LOG_ERROR);
        ASSERT_TRUE(script.runSource("setup.lua", a.setup)) << a.what << ": " << script.getLastError().c_str();
        EXPECT_FALSE(script.runSource("attack.lua", a.attack)) << a.what;
        EXPECT_NE(std::string(script.getLastError().c_str()).find("stopped after 5000000 instructions"), std::string::npos)
            << a.what << ": " << script.getLastError().c_str();
    }
    // What stays within the limit runs as before: a walk of a table by pairs is charged by its
    // slots, not once per step by the whole table.
    TLuaScript script;
    script.setInstructionLimit(5000000);
    ASSERT_TRUE(script.runSource("walk.lua",
                                 "t = {} for i = 1, 50000 do t['k' .. i] = i end n = 0\n"
                                 "for k, v in pairs(t) do for k2 in pairs({a = 1, b = 2}) do end n = n + v end"))
        << script.getLastError().c_str();
    EXPECT_EQ(script.getGlobalInt("n"), int32_t(50000LL * 50001 / 2));
    // Emptying a table while walking it, garbage made on the way (the collector marks emptied
    // keys dead): a walk's steps are still charged by the slots they pass.
    ASSERT_TRUE(script.runSource("clear.lua",
                                 "t = {} for i = 1, 50000 do t['k' .. i] = i end n = 0\n"
                                 "for k in pairs(t) do t[k] = nil n = n + 1 local garbage = {k, k} end"))
        << script.getLastError().c_str();
    EXPECT_EQ(script.getGlobalInt("n"), 50000);
}

// A step multiplier of 0 makes every collector step a whole cycle: it is kept within its bounds.
TEST_F(TLuaChargedLibTest, TheCollectorsStepMultiplierIsBounded)
{
    ASSERT_TRUE(run("a = collectgarbage('setstepmul', 0) b = collectgarbage('setstepmul', 1e9)\n"
                    "c = collectgarbage('setstepmul', 200)"));
    EXPECT_EQ(lua.getGlobalInt("b"), 1);
    EXPECT_EQ(lua.getGlobalInt("c"), kLuaMaxGcStepMultiplier);
}

// A print is one line of at most kLuaPrintMaxLine bytes with the count of what it left out, and
// the scripts print at most kLuaPrintMaxLinesPerFrame lines a frame; the next frame's first line
// says how many were left out.
TEST_F(TLuaChargedLibTest, PrintsAreBoundedInLengthAndInLinesAFrame)
{
    TLuaScript::beginFrame();
    ASSERT_TRUE(run("print('a', 1, nil, true)"));
    EXPECT_EQ(gPrinted, "a\t1\tnil\ttrue\n");
    gPrinted.clear();
    ASSERT_TRUE(run("print(string.rep('x', 1000000))"));
    EXPECT_EQ(gPrinted, std::string(kLuaPrintMaxLine, 'x') + " ... (" + std::to_string(1000000 - kLuaPrintMaxLine) +
                            " more bytes)\n");
    gPrinted.clear();

    TLuaScript::beginFrame();
    ASSERT_TRUE(run("for i = 1, 5000 do print(i) end"));
    int lines = 0;
    for (char c : gPrinted)
        lines += c == '\n';
    EXPECT_EQ(lines, kLuaPrintMaxLinesPerFrame);
    gPrinted.clear();
    TLuaScript::beginFrame();
    ASSERT_TRUE(run("print('next frame')"));
    EXPECT_EQ(gPrinted, "print: " + std::to_string(5000 - kLuaPrintMaxLinesPerFrame) +
                            " lines left out (the scripts printed more than " +
                            std::to_string(kLuaPrintMaxLinesPerFrame) + " lines in a frame)\nnext frame\n");
    EXPECT_FALSE(run("print(setmetatable({}, {__tostring = function() return {} end}))"));
    EXPECT_NE(lastError().find("'tostring' must return a string to 'print'"), std::string::npos) << lastError();
}

// Without a catcher a print is a line of the log, with the tags of the script that printed it (a
// local mod's lines carry its tag), so what a mod prints is in log.txt.
TEST_F(TLuaChargedLibTest, PrintsGoToTheLogWithTheirScriptsTags)
{
    setLuaPrintOutput(nullptr);
    LogCapture tagged(LOG_INFO, LOG_TAG_LOCALMOD);
    TLuaScript::beginFrame();
    {
        TLogFlagScope tags(LOG_TAG_LOCALMOD);
        ASSERT_TRUE(run("print('hello from a mod', 2)"));
    }
    ASSERT_TRUE(run("print('hello from the game')"));
    EXPECT_EQ(tagged.lines(), std::vector<std::string>{"hello from a mod\t2"}) << tagged.text();
    EXPECT_TRUE(gPrinted.empty());
}

}  // namespace
