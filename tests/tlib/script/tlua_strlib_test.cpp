// The bounded string functions: the same results as Lua 5.1's own library on ordinary calls, and
// a script error instead of a hang or a crash on the calls that run long in C.
#include "tlib/script/tlua_strlib.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "../../support/log_capture.h"
#include "still_processor_clock.h"
#include "tlib/script/tluascript.h"

namespace {

// Every value the expression gives (or the error), as text: "type:value|type:value".
std::string evaluate(lua_State* L, const std::string& expression)
{
    const std::string chunk =
        "local function ser(...)\n"
        "  local t = {}\n"
        "  for i = 1, select('#', ...) do local v = select(i, ...) t[#t + 1] = type(v) .. ':' .. tostring(v) end\n"
        "  return table.concat(t, '|')\n"
        "end\n"
        "local function all(f, ...) local t = {} for a, b, c in f(...) do\n"
        "  t[#t + 1] = tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c) end return table.concat(t, ';') end\n"
        "result = ser(pcall(function() return " + expression + " end))";
    if (luaL_loadbuffer(L, chunk.c_str(), chunk.size(), "case") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "chunk failed: " + error;
    }
    lua_getglobal(L, "result");
    const std::string result = lua_tostring(L, -1);
    lua_pop(L, 1);
    return result;
}

class TLuaStrlibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reference = luaL_newstate();
        luaL_openlibs(reference);
    }
    void TearDown() override { lua_close(reference); }

    bool run(const char* source) { return lua.runSource("test.lua", source); }
    std::string lastError() const { return lua.getLastError().c_str(); }
    lua_State* reference = nullptr;  // Lua's own library
    StillProcessorClock still;       // what stops a call is its count alone
    TLuaScript lua;
};

TEST_F(TLuaStrlibTest, OrdinaryCallsGiveWhatLuasOwnLibraryGives)
{
    const char* const cases[] = {
        // find: plain and pattern searches, starts, anchors, captures
        "string.find('hello world', 'o w')", "string.find('hello', 'l+')", "string.find('hello', '^h')",
        "string.find('hello', '^e')", "string.find('a.b', '.', 1, true)", "string.find('a+b', '+', 1, true)",
        "string.find('abc', 'b', -1)", "string.find('abc', 'c', -1)", "string.find('abc', '', 10)",
        "string.find('abc', '', 4)", "string.find('abc', '', -10)", "string.find('  x', '%s*()')",
        "string.find('key = value', '(%w+)%s*=%s*(%w+)')", "string.find('aXb', '%u')", "string.find('x', 'y')",
        "('hello'):find('l', 1, true)", "string.find('a\\0b', '\\0', 1, true)", "string.find('a\\0b', '%z')",
        // match: classes, sets, repetitions, balance, frontier, back references, positions
        "string.match('THE (quick) fox', '%((%a+)%)')", "string.match('f(a(b)c)d', '%b()')",
        "string.match('THE (quick) fox', '%f[%a]%a+')", "string.match('hello hello', '(h%a+) %1')",
        "string.match('abc', '[a-b]+')", "string.match('abc', '[^a]+')", "string.match('a]b', '[]]')",
        "string.match('a-b', '[a%-]+')", "string.match('x=1, y=2', '(%a)=(%d)')", "string.match('aaa', 'a-')",
        "string.match('aaa', 'a-$')", "string.match('$x', '$x')", "string.match('end$', 'd%$$')",
        "string.match('ab', '()a()b()')", "string.match('  trim  ', '^%s*(.-)%s*$')",
        "string.match('2024-01-15', '(%d+)-(%d+)-(%d+)')", "string.match('abc', 'a?b?c?d?')",
        "string.match('aaab', 'a*b')", "string.match('b', 'a+b')", "string.match('A1_ ', '[%w_]+')",
        "string.match('\\t x', '%S')", "string.match('x', '.', 2)", "string.match('x', '()', 2)",
        "string.match('hello', '(l)(l)')", "string.match('hello', '((l)(l))')", "string.match('', '.*')",
        "string.match('%x', '%%x')", "string.match('a.b', '%.')", "string.match('CamelCase', '%u%l+', 2)",
        // errors: malformed patterns and bad captures
        "string.find('abc', '%')", "string.find('abc', '[a')", "string.find('abc', '(a')",
        "string.find('abc', 'a)')", "string.find('abc', '%1')", "string.find('abc', '%f')",
        "string.find('abc', '%b')", "string.match('abc', '(()')", "string.find(nil, 'a')",
        // gsub: strings, captures, tables, functions, limits, anchors and bad replacements
        "string.gsub('hello world', 'o', '0')", "string.gsub('hello world', '(o)', '%1%1')",
        "string.gsub('hello', '', '-')", "string.gsub('abc', '%w', '%0%0')", "string.gsub('hello world', '%w+', '<%0>', 1)",
        "string.gsub('abc', 'b', {b = 'B'})", "string.gsub('abc', '%w', function(c) return c:upper() end)",
        "string.gsub('abc', '%w', function() return nil end)", "string.gsub('abc', '^a', 'X')",
        "string.gsub('abc', '(a)(b)', '%2%1')", "string.gsub('abc', 'a', '%2')", "string.gsub('abc', 'a', 'x%')",
        "string.gsub('abc', 'a', true)", "string.gsub('abc', 'b', function() return {} end)",
        "string.gsub('abc', 'b', 5)", "string.gsub('abc', 'b', 'x', 0)", "string.gsub('abc', 'b', 'x', -1)",
        "string.gsub('a,b,,c', ',', ';')", "string.gsub('x y', '%s', '%%')", "string.gsub('abc', '', '')",
        "string.gsub('hello', 'l+', {ll = false})", "string.gsub('abc', '()', '%1')",
        // gmatch: words, pairs, empty matches, a literal '^'
        "all(string.gmatch, 'one two three', '%a+')", "all(string.gmatch, 'k=v, a=b', '(%w+)=(%w+)')",
        "all(string.gmatch, 'abc', '')", "all(string.gmatch, 'abc', '()')", "all(string.gmatch, '^abc', '^a')",
        "all(string.gmatch, 'a1b22c333', '%a(%d+)')",
        // rep
        "string.rep('ab', 3)", "string.rep('', 5)", "string.rep('x', 0)", "string.rep('x', -3)",
        "string.rep('ab', 2.7)", "('-'):rep(10)", "string.rep(7, 2)", "string.rep('x')",
        // copies: upper, lower, reverse, sub and format, their positions and their errors
        "string.upper('aBc1')", "('aBc'):lower()", "string.reverse('abc')", "string.upper(12)", "string.upper()",
        "string.sub('hello', 2, 4)", "string.sub('hello', -3)", "string.sub('hello', 0)", "string.sub('hello', 4, 2)",
        "string.sub('hello', -10, -4)", "string.sub('hello', 2, 100)", "string.sub('hello', 1.5, 3.7)",
        "string.sub('hello', 'x')", "string.format('%s=%d %5.2f %q', 'a', 3, 1.5, 'q\\n')", "string.format('%d', 'x')",
        "string.format('%s %s', 'a')", "string.format()",
    };
    for (const char* expression : cases) {
        const std::string ours = evaluate(lua.getState(), expression);
        EXPECT_EQ(ours, evaluate(reference, expression)) << expression;
        EXPECT_EQ(ours.rfind("chunk failed", 0), std::string::npos) << ours;
    }
}

// A function that copies its text in one call is charged by the copy's bytes before it makes it:
// a call that cannot afford the copy fails without having made it. Charged after it (as the bytes
// the call allocated), a copy of 64 MB ran 1.3 s past an allowance of 0.5 s.
TEST_F(TLuaStrlibTest, CopiesAreChargedBeforeTheyAreMade)
{
    const char* const copies[] = {
        "s:upper()", "s:lower()", "s:reverse()", "s:sub(2)", "string.format('%s', s)", "s:rep(2)",
    };
    for (const char* copy : copies) {
        lua.reset();
        ASSERT_TRUE(run("s = string.rep('x', 2^23)")) << lastError();
        lua.setInstructionLimit(200000);  // 2^23 bytes are far more
        const int64_t before = lua.heapBytes;
        EXPECT_FALSE(run((std::string("local copy = ") + copy).c_str())) << copy;
        EXPECT_NE(lastError().find("stopped after 200000 instructions"), std::string::npos) << copy << ": " << lastError();
        // Not made: the heap holds no second text.
        EXPECT_LT(lua.heapBytes - before, int64_t(1) << 22) << copy;
        lua.setInstructionLimit(0);
    }
}

TEST_F(TLuaStrlibTest, WorkInCStopsAtTheCallsInstructionLimit)
{
    lua.setInstructionLimit(10000000);
    const char* runaways[] = {
        // Backtracking that would take minutes, by find, match, gmatch and gsub.
        "x = 1\nstring.find(('a'):rep(20000), '.-.-.-.-b')",
        "x = 1\nstring.match(('a'):rep(20000), '(.*)(.*)(.*)b')",
        "x = 1\nfor w in string.gmatch(('a'):rep(20000), '.-.-.-b') do end",
        "x = 1\nlocal s = ('a'):rep(3000):gsub('.-.-.-b', '')",
        // A plain search that compares long at every place.
        "x = 1\nstring.find(('a'):rep(1000000), ('a'):rep(10000) .. 'b', 1, true)",
        // Caught with pcall, and tried again: the call still ends.
        "x = 1\nwhile true do pcall(string.find, ('a'):rep(20000), '.-.-.-.-b') end",
    };
    for (const char* source : runaways) {
        EXPECT_FALSE(run(source)) << source;
        EXPECT_NE(lastError().find(":2: stopped after 10000000 instructions without returning"), std::string::npos)
            << source << ": " << lastError();
        EXPECT_TRUE(lua.hasRunAway()) << source;
        lua.reset();
    }
}

// A loop that makes an ever longer string copies all of it on every pass in a few instructions:
// the bytes it allocates are charged as the string functions' work is, so the call ends after a
// thousand passes or so instead of sixteen thousand (whose copying grows with their square).
TEST_F(TLuaStrlibTest, ConcatenatingEverLongerStringsIsChargedByTheBytes)
{
    lua.setInstructionLimit(100000);
    EXPECT_FALSE(run("n = 0\nlocal s = ''\nwhile true do n = n + 1 s = s .. 'abcdefgh' end"));
    EXPECT_NE(lastError().find("stopped after 100000 instructions without returning"), std::string::npos)
        << lastError();
    EXPECT_GT(lua.getGlobalInt("n"), 500);
    EXPECT_LT(lua.getGlobalInt("n"), 3000);
    // The work of a call is its own: the next one starts with nothing owed.
    lua.reset();
    ASSERT_TRUE(run("t = {} for i = 1, 1000 do t[i] = ('x'):rep(64) end n = #t")) << lastError();
    EXPECT_EQ(lua.getGlobalInt("n"), 1000);
}

TEST_F(TLuaStrlibTest, PatternsNestedTooDeepOrTooLongFailInsteadOfOverflowingTheStack)
{
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"string.find(('a'):rep(400), ('a?'):rep(300) .. 'b')", "pattern too complex"},
        {"string.find(('a'):rep(100), ('a?'):rep(3e5) .. 'b')", "pattern too long"},
        {"string.match('x', ('('):rep(250) .. 'x' .. (')'):rep(250))", "too many captures"},
        {"string.gsub('aaa', ('a*'):rep(250), '')", "pattern too complex"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(run(c.source)) << c.source;
        EXPECT_NE(lastError().find(c.error), std::string::npos) << c.source << ": " << lastError();
    }
    // Below the depth a long chain of optional items still matches as Lua's own library does.
    const char* deep = "string.find(('a'):rep(150), ('a?'):rep(150) .. '$')";
    EXPECT_EQ(evaluate(lua.getState(), deep), evaluate(reference, deep));
}

TEST_F(TLuaStrlibTest, RepetitionCostsItsLengthNotItsCount)
{
    // A billion empty strings, a thousand times: nothing to build, so nothing to spend (Lua's own
    // loop took seconds a call, which only a test program's time limit would end).
    lua.setInstructionLimit(1000000);
    ASSERT_TRUE(run("for i = 1, 1000 do s = string.rep('', 2^31 - 1) end")) << lastError();
    EXPECT_EQ(lua.getGlobalString("s"), "");
    // A long result is built in one block, its length charged: 64 MB is well inside the limits.
    lua.setInstructionLimit(200000000);
    ASSERT_TRUE(run("s = string.rep('xyz', 2^24) n = #s")) << lastError();
    EXPECT_EQ(lua.getGlobalInt("n"), 3 << 24);
    EXPECT_FALSE(run("s = string.rep('x', 2^31 - 1)"));
    EXPECT_NE(lastError().find("not enough memory"), std::string::npos) << lastError();
}

TEST_F(TLuaStrlibTest, AGroupsFrameBudgetCutsItsScriptsShortUntilTheNextFrame)
{
    TLuaGroupBudget* budget = TLuaGroupBudget::forGroup("local-strlib-test");
    const int64_t oldLimit = budget->limit();
    TLuaGroupBudget::setDefaultLimit(2000000);
    TLuaScript other;
    lua.setGroupBudget(budget);
    other.setGroupBudget(budget);
    const char* burn = "function burn(n) local s = 0 for i = 1, n do s = s + i end return s end";
    ASSERT_TRUE(run(burn));
    ASSERT_TRUE(other.runSource("other.lua", burn));

    TLuaScript::beginFrame();
    LogCapture log(LOG_WARNING);
    ASSERT_TRUE(run("burn(600000)")) << lastError();  // over a million instructions
    // The other script of the group finds the rest of the budget too small, as does C work.
    EXPECT_FALSE(other.runString("burn(600000)"));
    EXPECT_NE(other.getLastError().find("stopped after its group's 2000000 instructions of this frame"), -1)
        << other.getLastError().c_str();
    EXPECT_FALSE(run("string.find(('a'):rep(20000), '.-.-b')"));
    EXPECT_EQ(log.count("ran past the 2000000 instructions its group's scripts may run in one frame"), 2u);
    EXPECT_FALSE(other.hasRunAway());

    // A new frame brings the whole budget back, and the warnings are not repeated.
    TLuaScript::beginFrame();
    EXPECT_TRUE(other.runString("burn(600000)")) << other.getLastError().c_str();
    EXPECT_FALSE(run("burn(600000)"));
    EXPECT_EQ(log.count("ran past the"), 2u);
    TLuaGroupBudget::setDefaultLimit(oldLimit);
}

}  // namespace
