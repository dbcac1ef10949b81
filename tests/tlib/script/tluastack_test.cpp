/*
 * Drives TLuaStack through real Lua source: each fixture test runs a script that calls registered
 * natives, which read one stack for arguments and push onto another for results. The test then
 * checks gSeen, which the natives fill, or the Lua globals the script assigned. gSeen is shared by
 * the whole program, so it must be reset before a script whose effects are to be judged alone.
 * Argument positions on TLuaStack count from zero, while table indices and the argument numbers in
 * Lua's messages count from one. The last test registers through a script list instead of the
 * fixture.
 */
#include "tlib/script/tluastack.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <stdexcept>
#include <string>

#include "tlib/script/tlua_arrays.h"
#include "tlib/script/tluascript.h"
#include "tlib/script/tscript_registration.h"

namespace {

// What the probing natives saw, for the test to look at.
struct Seen {
    float floats[3] = {};
    int32_t ints[2] = {};
    // Starts at ones so that the zeros written by getFieldFloats can be told from a read that
    // never happened.
    float rot[4] = {1, 1, 1, 1};
    TString texts[4];
    bool bools[3] = {};
    // No table has length -1, so a reported 0 proves that getTableLength ran.
    int32_t tableLength = -1;
    int destructorsRun = 0;
};
Seen gSeen;

// Reads a fixed layout whatever the script passes: 0 is the vector table, 1 and 2 are integers, 3
// to 6 strings, 7 to 9 booleans. A script that changes its argument order has to keep to these
// positions, and one that passes fewer arguments exercises the defaults.
void nativeRead(void*, TLuaStack& args, TLuaStack&)
{
    args.getFloats(0, gSeen.floats, 3);
    gSeen.ints[0] = args.getInt(1);
    gSeen.ints[1] = args.getInt(2);
    for (int i = 0; i < 4; i++)
        gSeen.texts[i] = args.getString(3 + i);
    for (int i = 0; i < 3; i++)
        gSeen.bools[i] = args.getBool(7 + i);
    args.getFieldFloats(10, "rot", gSeen.rot, 4);
    gSeen.tableLength = args.getTableLength(0);
}

// For anything but a table getTableRef raises the argument error itself, so the two lines after it
// run only with a valid reference. The reference is released at once because the test cares only
// about the type check.
void nativeTableRef(void* owner, TLuaStack& args, TLuaStack& results)
{
    const int32_t ref = args.getTableRef(0);
    static_cast<TLuaScript*>(owner)->releaseRef(ref);
    results.pushBool(true);
}

// Returns three values in push order, a table, a vector and a string, which the script receives as
// t, v and s. It also writes into the caller's own table argument.
void nativeResults(void*, TLuaStack& args, TLuaStack& results)
{
    const float pos[3] = {1, 2, 3};
    const float rot[4] = {0, 0, 0, 1};
    results.pushNewTable();
    results.setFieldFloats("pos", pos, 3);
    results.setFieldFloats("rot", rot, 4);
    results.setFieldString("name", "box");
    // Larger than 2147483647, so a detour through a signed 32-bit integer would show up as a
    // different number in the script.
    results.setFieldUInt("big", 4000000000u);
    // Until endSubtable the setIndex calls fill "list" and not the outer table.
    results.beginNamedSubtable("list");
    results.setIndexInt(1, 10);
    results.setIndexString(2, "b");
    results.endSubtable();
    results.pushFloats(pos, 3);
    results.pushCString("tail");
    float scaled[2] = {5, 6};
    // Two floats go into a three-element table, so the script can check that its third element
    // keeps the value 9.
    args.setTableFloats(0, scaled, 2);
}

struct CountsDestruction {
    ~CountsDestruction() { gSeen.destructorsRun++; }
};

// The guard shows how control leaves the native: its destructor is counted only if raiseError
// unwinds the C++ frame. A bare longjmp past this frame would leave destructorsRun unchanged.
void nativeRaise(void* owner, TLuaStack& args, TLuaStack&)
{
    CountsDestruction guard;
    static_cast<TLuaScript*>(owner)->raiseError(args.getString(0));
}

// Same guard as in nativeRaise, but leaving by an ordinary C++ exception, which has to arrive in
// the script as a Lua error.
void nativeThrow(void*, TLuaStack&, TLuaStack&)
{
    CountsDestruction guard;
    throw std::runtime_error("native broke");
}

void nativeDump(void*, TLuaStack& args, TLuaStack& results)
{
    TString text;
    args.toDisplayString(0, text, args.getBool(1));
    results.pushString(text);
}

class TLuaStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSeen = Seen();
        // nativeTableRef and nativeRaise cast their owner parameter back to TLuaScript, so the
        // owner has to be the script itself.
        lua.owner = &lua;
        lua.registerFunction("Read", nativeRead);
        lua.registerFunction("TableRef", nativeTableRef);
        lua.registerFunction("Results", nativeResults);
        lua.registerFunction("Raise", nativeRaise);
        lua.registerFunction("Throw", nativeThrow);
        lua.registerFunction("Dump", nativeDump);
    }
    bool run(const char* source) { return lua.runSource("test.lua", source); }
    std::string global(const char* name) { return lua.getGlobalString(name).c_str(); }

    TLuaScript lua;
};

TEST_F(TLuaStackTest, ArgumentsReadWithTheirConversions)
{
    // The doubled backslash leaves the \0 escape to Lua's parser; a real zero byte here would end
    // the C string given to runSource.
    ASSERT_TRUE(run("Read({1, '2', 'x'}, 2.9, -2.9, true, 1.5, {}, 'a\\0b', 0, '', nil, 1, {pos = {1, 2, 3}})"));
    EXPECT_EQ(gSeen.floats[0], 1.0f);
    EXPECT_EQ(gSeen.floats[1], 2.0f);
    EXPECT_EQ(gSeen.floats[2], 0.0f);
    // Conversion truncates toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would
    // give -3.
    EXPECT_EQ(gSeen.ints[0], 2);
    EXPECT_EQ(gSeen.ints[1], -2);
    EXPECT_EQ(gSeen.texts[0], "true");
    EXPECT_EQ(gSeen.texts[1], "1.5");
    EXPECT_EQ(gSeen.texts[2], "");
    EXPECT_EQ(gSeen.texts[3], "a");  // cut at the zero byte
    EXPECT_TRUE(gSeen.bools[0]);     // 0 and "" are true in Lua
    EXPECT_TRUE(gSeen.bools[1]);
    EXPECT_FALSE(gSeen.bools[2]);
    for (float r : gSeen.rot)
        EXPECT_EQ(r, 0.0f);  // a transform without "rot" reads a zero quaternion
    EXPECT_EQ(gSeen.tableLength, 3);

    // Absent, wrongly typed and out-of-range arguments read as defaults; nothing fails.
    gSeen = Seen();
    ASSERT_TRUE(run("Read(5, 1e20, 'seven')"));
    EXPECT_EQ(gSeen.floats[0], 0.0f);
    // 1e20 does not fit in 32 bits and is clamped to the largest int32_t.
    EXPECT_EQ(gSeen.ints[0], 2147483647);
    EXPECT_EQ(gSeen.ints[1], 0);
    EXPECT_EQ(gSeen.texts[0], "");
    EXPECT_FALSE(gSeen.bools[0]);
    EXPECT_EQ(gSeen.tableLength, 0);
}

// Vectors are read from a table's array part in place: holes, numeric strings, keys outside the
// array part and metatables must read exactly as the API reads them (raw, by lua_tonumber's rule).
TEST_F(TLuaStackTest, VectorTablesOfEveryShapeReadAsRawNumbers)
{
    // The values expected below are also what plain API reads give, so only this check tells
    // whether the in-place route is available.
    EXPECT_TRUE(luaArraysInPlace()) << "the Lua library's table layout was not recognised";
    // The reversed assignments and the [2] key aim at elements stored outside the array part. ' 4
    // ' counts as 4 because Lua's number conversion ignores surrounding blanks, and the __index
    // function would supply 9 for the missing elements if the reads were not raw.
    const struct {
        const char* table;
        float x, y, z;
    } cases[] = {
        {"{1, 2, 3, 4}", 1, 2, 3},
        {"{1, nil, 3}", 1, 0, 3},
        {"{1, '2.5', 3}", 1, 2.5f, 3},
        {"{true, {}, ' 4 '}", 0, 0, 4},
        {"(function() local t = {} t[3] = 3 t[2] = 2 t[1] = 1 return t end)()", 1, 2, 3},
        {"{x = 1, [2] = 2}", 0, 2, 0},
        {"setmetatable({1}, {__index = function() return 9 end})", 1, 0, 0},
    };
    for (const auto& c : cases) {
        gSeen = Seen();
        ASSERT_TRUE(run((std::string("Read(") + c.table + ")").c_str())) << c.table;
        EXPECT_EQ(gSeen.floats[0], c.x) << c.table;
        EXPECT_EQ(gSeen.floats[1], c.y) << c.table;
        EXPECT_EQ(gSeen.floats[2], c.z) << c.table;
    }
}

TEST_F(TLuaStackTest, ResultsBuildTablesAndFillTableArguments)
{
    ASSERT_TRUE(run("arg = {0, 0, 9}\n"
                    "t, v, s = Results(arg)\n"
                    "ok = t.pos[3] == 3 and t.rot[4] == 1 and t.name == 'box' and t.big == 4000000000\n"
                    "  and t.list[1] == 10 and t.list[2] == 'b' and #v == 3 and s == 'tail'\n"
                    "  and arg[1] == 5 and arg[2] == 6 and arg[3] == 9"));
    EXPECT_TRUE(lua.getGlobalBool("ok"));
    // A vector filled in place is an ordinary table to the script: it grows, walks and survives
    // a collection.
    ASSERT_TRUE(run("v[4] = 4  t.rot[5] = 5  collectgarbage()\n"
                    "n = 0  for _, x in pairs(v) do n = n + x end\n"
                    "grown = #v == 4 and n == 10 and #t.rot == 5 and t.rot[4] == 1 and v[2] == 2"));
    // pairs has to meet 1, 2, 3 and the appended 4 once each, which makes n 10.
    EXPECT_TRUE(lua.getGlobalBool("grown"));
}

TEST_F(TLuaStackTest, ArgumentErrorsNameTheArgumentAndTheTypes)
{
    ASSERT_TRUE(run("ok1, e1 = pcall(TableRef, 5)\nok2 = TableRef({})"));
    EXPECT_FALSE(lua.getGlobalBool("ok1"));
    // pcall calls the native directly, so Lua has no name for it and prints '?'. Position 0 in
    // getTableRef is reported as #1.
    EXPECT_EQ(global("e1"), "bad argument #1 to '?' (table expected, got number)");
    EXPECT_TRUE(lua.getGlobalBool("ok2"));
    // Called by name from Lua code, the function's global name is in the message.
    ASSERT_TRUE(run("ok3, e3 = pcall(function() TableRef() end)"));
    EXPECT_NE(global("e3").find("bad argument #1 to 'TableRef' (table expected, got no value)"), std::string::npos);
}

TEST_F(TLuaStackTest, NativeErrorsReachTheScriptAsTheirTextAndUnwindTheNative)
{
    ASSERT_TRUE(run("ok1, e1 = pcall(Raise, 'bad thing')\nok2, e2 = pcall(Throw)"));
    EXPECT_EQ(global("e1"), "Error: bad thing");
    EXPECT_EQ(global("e2"), "Error: native broke");
    // One guard for each of the two failed natives.
    EXPECT_EQ(gSeen.destructorsRun, 2);

    // With no pcall around it the error ends the run: runSource returns false and the text is
    // found in getLastError.
    EXPECT_FALSE(run("Raise('from the top')"));
    EXPECT_EQ(std::string(lua.getLastError().c_str()), "Error: from the top");
    EXPECT_EQ(gSeen.destructorsRun, 3);
}

// SetUp has already registered Read when the script runs, so the script's assignment comes last
// and stays.
TEST_F(TLuaStackTest, NativesRegisterBeforeScriptCodeSoTheScriptWins)
{
    ASSERT_TRUE(run("Read = 5"));
    EXPECT_EQ(lua.getGlobalInt("Read"), 5);
    lua.registerFunction("Read", nativeRead);  // a later registration replaces the global
    EXPECT_TRUE(lua.hasGlobalFunction("Read"));
}

TEST_F(TLuaStackTest, TablesRenderCompactAndPretty)
{
    // Strings are rendered without quotes and a function as its type name. The pretty form indents
    // four spaces a level and puts a nested table's brace on its own line, which leaves a blank
    // after "x =".
    const struct {
        const char* table;
        bool pretty;
        const char* text;
    } cases[] = {
        {"{1, 2, x = {y = true}}", false, "{1, 2, x = {y = true}}"},
        {"{1, 2, x = {y = true}}", true, "{\n    1,\n    2,\n    x = \n    {\n        y = true\n    }\n}"},
        {"{}", false, "{}"},
        {"{}", true, "{\n\n}"},
        {"{{1}, 'a', false, print}", false, "{{1}, a, false, function}"},
    };
    for (const auto& c : cases) {
        const std::string source = std::string("out = Dump(") + c.table + ", " + (c.pretty ? "true" : "false") + ")";
        ASSERT_TRUE(run(source.c_str())) << lua.getLastError().c_str();
        EXPECT_EQ(global("out"), c.text) << c.table;
    }
}

TEST_F(TLuaStackTest, LongAndSelfHoldingTablesAreCut)
{
    ASSERT_TRUE(run("t = {} for i = 1, 5000 do t[i] = 'xyz' end out = Dump(t, false)"));
    const std::string text = global("out");
    // 5000 elements at about five characters each, "xyz, ", far exceed the limit, so the text
    // stops at 10000 characters plus the three dots.
    EXPECT_EQ(text.size(), 10003u);
    EXPECT_EQ(text.substr(text.size() - 3), "...");

    ASSERT_TRUE(run("s = {} s[1] = s out = Dump(s, true)"));
    const std::string selfText = global("out");
    EXPECT_EQ(selfText.substr(selfText.size() - 3), "...");
    // A table that holds itself has no natural end. The test fixes only that rendering stops with
    // dots and within the same 10003 characters, not where.
    EXPECT_LT(selfText.size(), 10004u);
}

TEST(ScriptRegistrationTest, ListsRegisterAsGlobalClosures)
{
    // Static so that the node stays alive after the test body returns, as the list it joins is not
    // owned by this test.
    static ScriptFunctionRegistration node(SCRIPT_LIST_MATHS, nativeDump, "TestDumpNative");
    TLuaScript lua;
    registerScriptFunctions(lua, SCRIPT_LIST_MATHS);
    EXPECT_TRUE(lua.hasGlobalFunction("TestDumpNative"));
    registerScriptFunctions(lua, ScriptFunctionList(7));  // no such list: nothing
    // Indices on either side of the valid range are tried: 7 above, which registers nothing, and
    // -1 below, which yields a null list.
    EXPECT_EQ(scriptFunctionList(ScriptFunctionList(-1)), nullptr);
}

}  // namespace
