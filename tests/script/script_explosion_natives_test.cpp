// The explosion, hole, shot and fire natives on a wooden block: holes clamp their radii and
// report what they removed, shots pick their projectile kind, fires start, are counted, found
// and removed by box; wrong types and NaN are script errors.
#include <gtest/gtest.h>

#include "script_world_test_support.h"
#include "world/fire/firesystem.h"
#include "world/scene/projectile.h"

namespace {

class ExplosionNativesTest : public ScriptWorldFixture {
protected:
    ExplosionNativesTest()
    {
        // A 2 m block of wood, its corner at the origin.
        addShape(makeBody(false), makeGrid(20, 20, 20, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    }
};

TEST_F(ExplosionNativesTest, HolesShotsAndFires)
{
    // Both calls must remove nothing: the first has radius zero, and the second is centred 8 m
    // beyond the block's far corner on each axis.
    EXPECT_EQ(run("out = MakeHole(Vec(1, 1, 1), 0) .. ',' .. MakeHole(Vec(10, 10, 10), 1)"), "0,0");
    // The centre lies on the block's top face at y = 2, so only the lower half of the sphere meets
    // wood.
    const int removed = std::stoi(run("out = MakeHole(Vec(1, 2, 1), 0.5, 0, 0, true)"));
    EXPECT_GT(removed, 0);

    // The shots start at y = 5 and travel level, 3 m above the block. The checks below read them
    // in call order.
    run("Shoot(Vec(0, 5, 0), Vec(0, 0, -1)) Shoot(Vec(0, 5, 0), Vec(0, 0, -1), 1) "
        "Shoot(Vec(0, 5, 0), Vec(0, 0, -1), 'gun', 2, 50)");
    ASSERT_EQ(scene.projectiles.count(), 3);
    EXPECT_EQ(scene.projectiles[0].type, 5);
    EXPECT_EQ(scene.projectiles[1].type, 2);
    EXPECT_EQ(scene.projectiles[2].type, 0);
    EXPECT_FLOAT_EQ(scene.projectiles[2].strength, 2.0f);
    EXPECT_FLOAT_EQ(scene.projectiles[2].range, 50.0f);

    // Both points lie 0.05 m outside a face, z = 0 and x = 0. The resulting count is read back,
    // not assumed to be two.
    run("SpawnFire(Vec(1, 0.5, -0.05)) SpawnFire(Vec(-0.05, 0.5, 1))");
    const int fires = scene.fire->count();
    ASSERT_GT(fires, 0);
    EXPECT_EQ(run("out = GetFireCount() .. ',' .. QueryAabbFireCount(Vec(-1, -1, -1), Vec(3, 3, 3))"),
              std::to_string(fires) + "," + std::to_string(fires));
    // The nearest corner, (2, 2, 2), is about 31 m away, beyond the 5 m limit; a failed search
    // still returns a point that can be indexed.
    EXPECT_EQ(run("local ok, p = QueryClosestFire(Vec(20, 20, 20), 5) out = tostring(ok) .. p[1]"), "false0");
    EXPECT_EQ(run("local ok, p = QueryClosestFire(Vec(1, 0.5, -0.5), 5) out = tostring(ok)"), "true");
    // The expected zero depends on the removal running before the count in the same expression.
    EXPECT_EQ(run("out = RemoveAabbFires(Vec(-1, -1, -1), Vec(3, 3, 3)) .. ',' .. GetFireCount()"),
              std::to_string(fires) + ",0");
}

TEST_F(ExplosionNativesTest, WrongTypesAndNaNAreScriptErrors)
{
    // In Lua 0/0 gives NaN and 1/0 infinity, while 2^40 does not fit in 32 bits.
    const char* calls[] = {
        "Explosion(Vec(0/0, 0, 0), 1)", "Explosion(Vec(), 'big')",     "MakeHole(Vec(), 1/0)",
        "MakeHole(Vec(), 1, 1, 1, 'no')", "Shoot(Vec(), Vec(0, 0/0, 1))", "Shoot(Vec(), Vec(), 2^40)",
        "Shoot(Vec(), Vec(), 'gun', 0/0)", "SpawnFire('here')",          "QueryAabbFireCount(1, 2)",
        "QueryClosestFire(Vec(), 0/0)",   "RemoveAabbFires(Vec(), 'box')", "AddHeat(1, Vec(), 1/0)",
    };
    for (const char* call : calls) {
        // The text before the first parenthesis is the native's name, so "Shoot(Vec(), ..." yields
        // "Shoot", which the error must mention.
        const std::string native = std::string(call).substr(0, std::string(call).find('('));
        EXPECT_FALSE(host.mLua.runSource("bad.lua", call)) << call;
        EXPECT_NE(std::string(host.mLua.getLastError().c_str()).find(native), std::string::npos)
            << call << ": " << host.mLua.getLastError().c_str();
    }
    // The three refused Shoot calls must fail before adding a projectile.
    EXPECT_EQ(scene.projectiles.count(), 0);
}

}  // namespace
