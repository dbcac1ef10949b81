/*
 * Checks that a C++ struct can be handed to Lua scripts as userdata whose fields read and write by
 * name. A table of fields ties each name to its place in the struct, and the type has to be
 * registered under a name before a script can create an instance by it. The tests run short
 * scripts and look at the outcome from both sides: through script globals, and through a native
 * function that keeps a pointer to the instance it was given. Further cases cover error messages,
 * installation per state, a value table that holds itself, and garbage collection.
 */
#include "tlib/script/tlua_userdata.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "tlib/base/tquat.h"
#include "tlib/script/tluascript.h"

namespace {

// A struct with one field of every serializer kind.
struct ProbeUserdata {
    float speed;
    TVec3 pos;
    TColor tint;
    TString label;
    TTransform place;
    bool on;
    static TLuaUserdataFieldRange fields();
};

const TLuaUserdataField kProbeFields[] = {
    TLUA_FIELD(ProbeUserdata, speed), TLUA_FIELD(ProbeUserdata, pos),   TLUA_FIELD(ProbeUserdata, tint),
    TLUA_FIELD(ProbeUserdata, label), TLUA_FIELD(ProbeUserdata, place), TLUA_FIELD(ProbeUserdata, on),
    {nullptr, 0, "hidden"},  // an entry without serializer counts for # but reads as no field
};

TLuaUserdataFieldRange ProbeUserdata::fields()
{
    // The end is one past the last entry, so 7 has to follow the length of kProbeFields, as does
    // the value expected of #u below.
    return {kProbeFields, kProbeFields + 7};
}

// Points into memory the script's userdata owns, so it is good only while the script still holds
// that instance.
ProbeUserdata* gLastProbe = nullptr;

// Hands the C++ side of an instance to the test. The cast checks nothing, so scripts here must
// pass only 'probe' instances. With no argument the pointer is null and the script gets false.
void nativeInspect(void*, TLuaStack& args, TLuaStack& results)
{
    TLuaUserdata* instance = args.getSharedUserdata(0);
    gLastProbe = instance ? static_cast<ProbeUserdata*>(instance->getData()) : nullptr;
    results.pushBool(instance != nullptr);
}

class SharedUserdataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerLuaUserdataType<ProbeUserdata>("probe"); }
    void SetUp() override { lua.registerFunction("Inspect", nativeInspect); }
    bool run(const char* source) { return lua.runSource("test.lua", source); }
    std::string global(const char* name) { return lua.getGlobalString(name).c_str(); }

    TLuaScript lua;
};

TEST_F(SharedUserdataTest, FieldsReadAndWriteByNameThroughTheirSerializers)
{
    // The writes use loose values on purpose: the string '3' reads back as the number 3, and {pos
    // = {1, 2, 3}} is taken as {1, 2, 3}. The instance stays in the global u, which keeps
    // gLastProbe valid for the checks after the run.
    ASSERT_TRUE(run("u = TSharedUserdata.create('probe')\n"
                    "zero = u.speed == 0 and u.pos[1] == 0 and u.label == '' and u.on == false\n"
                    "n = #u\n"
                    "u.speed = '3' a = u.speed\n"
                    "u.pos = {pos = {1, 2, 3}} p = u.pos\n"
                    "p[1] = 99 still = u.pos[1]\n"
                    "u.tint = {4} tint = u.tint\n"
                    "u.label = 12 label = u.label\n"
                    "u.place = {rot = {0, 0, 0, 1}, pos = {5, 6, 7}} place = u.place\n"
                    "u.on = 0 on = u.on\n"
                    "ok = Inspect(u)"));
    EXPECT_TRUE(lua.getGlobalBool("zero"));
    EXPECT_EQ(lua.getGlobalInt("n"), 7);
    EXPECT_EQ(lua.getGlobalFloat("a"), 3.0f);
    EXPECT_EQ(lua.getGlobalFloat("still"), 1.0f);  // a read gives a new table each time
    EXPECT_EQ(global("label"), "12");
    // Written as 0, which is true in Lua though false in C++.
    EXPECT_TRUE(lua.getGlobalBool("on"));
    ASSERT_TRUE(lua.getGlobalBool("ok"));
    ASSERT_NE(gLastProbe, nullptr);
    EXPECT_EQ(gLastProbe->pos.y, 2.0f);
    EXPECT_EQ(gLastProbe->tint.r, 4.0f);
    // {4} gives only the first component, and the ones left out become 0.
    EXPECT_EQ(gLastProbe->tint.a, 0.0f);
    EXPECT_EQ(gLastProbe->place.pos.z, 7.0f);
    EXPECT_EQ(gLastProbe->place.rot.w, 1.0f);
    ASSERT_TRUE(run("ok = place.pos[1] == 5 and place.rot[4] == 1"));
    EXPECT_TRUE(lua.getGlobalBool("ok"));
}

TEST_F(SharedUserdataTest, UnknownNamesAndTypesAreScriptErrors)
{
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"local u = TSharedUserdata.create('probe') local x = u.Speed", "incorrect key"},
        {"local u = TSharedUserdata.create('probe') u.missing = 1", "incorrect key"},
        {"local u = TSharedUserdata.create('probe') local x = u.hidden", "incorrect key"},
        {"TSharedUserdata.create('water')", "do not have C++ struct for type \"water\""},
        {"Inspect(5)", "TSharedUserdata.metatable expected, got number"},
    };
    for (const auto& c : cases) {
        // The pcall keeps the error inside the script, so run() itself succeeds and the message
        // lands in the global e.
        const std::string source = std::string("ok, e = pcall(function() ") + c.code + " end)";
        ASSERT_TRUE(run(source.c_str()));
        EXPECT_FALSE(lua.getGlobalBool("ok")) << c.code;
        EXPECT_NE(global("e").find(c.error), std::string::npos) << c.code << " gave " << global("e");
    }
    // An absent argument is no error: the native gets nothing.
    ASSERT_TRUE(run("ok = Inspect()"));
    EXPECT_FALSE(lua.getGlobalBool("ok"));
}

TEST_F(SharedUserdataTest, TheLibraryIsInstalledOncePerStateAndItsMetatableIsSealed)
{
    ASSERT_TRUE(run("x = 1"));
    // The run above has already installed the library in this state, so a second installation
    // reports false and must leave the Lua stack as it was.
    EXPECT_FALSE(registerSharedUserdata(lua.getState()));
    EXPECT_EQ(lua_gettop(lua.getState()), 0);
    // No script can reach the metatable to put its own __gc into the collector.
    ASSERT_TRUE(run("mt = getmetatable(TSharedUserdata.create('probe'))"));
    EXPECT_EQ(global("mt"), "TSharedUserdata");

    lua.reset();
    lua_State* L = lua.getState();
    // After the reset no script has run in the new state, so this call is the one that installs.
    EXPECT_TRUE(registerSharedUserdata(L));
    EXPECT_FALSE(registerSharedUserdata(L));
}

// A value table that holds itself under "pos" is read to a bounded depth, not for ever.
TEST_F(SharedUserdataTest, SelfHoldingValuesAreReadToABoundedDepth)
{
    // At whatever depth the reading stops, the table found there is the same t, so 7, 8 and 9 are
    // expected without knowing the bound.
    ASSERT_TRUE(run("u = TSharedUserdata.create('probe') t = {7, 8, 9} t.pos = t u.pos = t p = u.pos"));
    ASSERT_TRUE(run("ok = p[1] == 7 and p[2] == 8 and p[3] == 9"));
    EXPECT_TRUE(lua.getGlobalBool("ok"));
}

TEST_F(SharedUserdataTest, InstancesDieWithTheirUserdata)
{
    ASSERT_TRUE(run("for i = 1, 200 do TSharedUserdata.create('probe') end"));
    // Some of the 200 instances may already have been collected during the loop, so the test asks
    // only that the heap shrinks, not by how much.
    const int64_t before = lua.heapBytes;
    lua.collectGarbage(0);
    EXPECT_LT(lua.heapBytes, before);
}

}  // namespace
