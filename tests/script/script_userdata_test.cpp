/*
 * Runs one Lua chunk that creates the three shared userdata types and leaves its findings in
 * globals, which the expectations then read back from C++.
 */
#include "script/script_userdata.h"

#include <gtest/gtest.h>

#include "tlib/script/tluascript.h"

namespace {

TEST(EffectUserdataTest, TheThreeTypesWithTheirFields)
{
    registerScriptUserdataTypes();  // what every host's registration does first
    TLuaScript lua;
    // A failed chunk would leave the globals unset, so the test stops here.
    ASSERT_TRUE(lua.runSource("fx.lua",
                              "fire = TSharedUserdata.create('fire') smoke = TSharedUserdata.create('smoke')\n"
                              "trail = TSharedUserdata.create('trail')\n"
                              "counts = #fire .. ',' .. #smoke .. ',' .. #trail\n"
                              "zero = fire.age == 0 and fire.size == 0 and fire.life == 0 and smoke.amount == 0\n"
                              "fire.size = 2.5 size = fire.size\n"
                              "trail.pos = {1, 2, 3} trail.vel = {4} trail.nextSpawn = 0.25\n"
                              "p = trail.pos v = trail.vel\n"
                              "ok = p[1] == 1 and p[3] == 3 and v[1] == 4 and v[2] == 0 and trail.nextSpawn == 0.25\n"
                              "bad, e = pcall(function() return fire.Size end)"));
    EXPECT_EQ(lua.getGlobalString("counts"), "3,7,8");
    EXPECT_TRUE(lua.getGlobalBool("zero"));
    // 2.5 has an exact binary form, so plain equality holds.
    EXPECT_EQ(lua.getGlobalFloat("size"), 2.5f);
    // A short table is padded with zeros: {4} reads back with v[2] == 0.
    EXPECT_TRUE(lua.getGlobalBool("ok"));
    // Keys are case-sensitive: size works, Size raises an error, and pcall keeps it from ending
    // the chunk.
    EXPECT_FALSE(lua.getGlobalBool("bad"));
    EXPECT_EQ(lua.getGlobalString("e"), "incorrect key");
}

}  // namespace
