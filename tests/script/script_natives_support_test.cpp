// The shared pieces of the game natives: the brush, the particle parameter readers, the
// top-first order of a trigger's shapes and the base property "desc".
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script/script_support.h"
#include "script/scriptcore.h"
#include "tlib/script/tluastack.h"

namespace {

// Runs `fn` as a native called from a script with the given argument list ("1, 2, 'x'").
class SupportTest : public EntityWorld {
protected:
    // An empty script is enough: loading it readies the host's Lua state for call(). The check is
    // an EXPECT because gtest's ASSERT macros cannot be used in a constructor.
    SupportTest()
    {
        const std::string path = folder / "host.lua";
        ScratchFolder::writeFile(path, "");
        EXPECT_TRUE(host.load(path.c_str()));
    }
    // Registers fn under the same name, Probe, on every call and runs it from Lua source, so
    // arguments pass through real Lua values. A script error does not fail the test here; it
    // leaves ok false and its message in error, for the test to judge.
    void call(TLuaFunction fn, const std::string& arguments)
    {
        host.mLua.registerFunction("Probe", fn);
        ok = host.mLua.runString(("Probe(" + arguments + ")").c_str());
        error = ok ? "" : host.mLua.getLastError().c_str();
    }

    ScratchFolder folder;
    ScriptCore host;
    bool ok = false;
    std::string error;
};

// The cast is unchecked: it relies on the owner handed to a native being the ScriptCore whose mLua
// registered it.
ScriptCore& hostOf(void* owner)
{
    return *static_cast<ScriptCore*>(owner);
}
// At file scope so that a lambda without captures can fill it and the test can read it after the
// call.
ParticleParam gParam;

TEST_F(SupportTest, BrushClampsItsSizeAndIndexAndNamesItsType)
{
    // Sizes are held to 1..16 and indices to 0..254, so 40 becomes 16 and 300 becomes 254.
    const struct {
        const char* arguments;
        int32_t type, size, index;
    } cases[] = {
        {"'cube', 40, 300", 1, 16, 254},
        {"'noise', 0, -5", 2, 1, 0},
        {"'sphere', 3, 7", 0, 3, 7},
        {"'CUBE', 0/0, 0/0", 0, 1, 0},  // type names are exact; NaN reads as the lowest
        {"", 0, 1, 0},
    };
    for (const auto& c : cases) {
        call([](void* owner, TLuaStack& args, TLuaStack&) { hostOf(owner).mBrush.set(hostOf(owner), args); }, c.arguments);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(host.mBrush.type, c.type) << c.arguments;
        EXPECT_EQ(host.mBrush.size, c.size) << c.arguments;
        EXPECT_EQ(host.mBrush.index, c.index) << c.arguments;
    }
    // A pattern repeats in every direction.
    host.mBrush.pattern = makeGrid(3, 3, 3, [](int32_t x, int32_t y, int32_t z) { return uint8_t(1 + x + 3 * z); });
    // 255 makes indexAt read the pattern, a value the clamp above keeps out of reach of a script's
    // number. With 3 cells a side, (4, 0, 7) wraps to (1, 0, 1), which holds 1 + 1 + 3 = 5.
    host.mBrush.index = 255;
    EXPECT_EQ(host.mBrush.indexAt(4, 0, 7), 1 + 1 + 3 * 1);
    host.mBrush.index = 9;
    EXPECT_EQ(host.mBrush.indexAt(4, 0, 7), 9);  // an index chosen after the pattern wins
}

TEST_F(SupportTest, ParticleParametersClampToTheirBounds)
{
    // The bounds passed below are 0 and 10. A lone value is also the end value and gives mode 0;
    // fades are held to 0..1, so 2 becomes 1 and -1 becomes 0.
    const struct {
        const char* arguments;
        int32_t mode;
        float start, end, fadeIn, fadeOut;
    } cases[] = {
        {"0.5", 0, 0.5f, 0.5f, 0.0f, 0.0f},
        {"0.5, 20, 'easein'", 3, 0.5f, 10.0f, 0.0f, 0.0f},
        {"-3, 4, 'smooth', 2, -1", 2, 0.0f, 4.0f, 1.0f, 0.0f},
        {"0/0, 1/0, 'bounce', 0.25, 0.75", 1, 0.0f, 10.0f, 0.25f, 0.75f},
    };
    for (const auto& c : cases) {
        call([](void*, TLuaStack& args, TLuaStack&) { readParticleParamArgs(gParam, args, 0.0f, 10.0f); }, c.arguments);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(gParam.mode, c.mode) << c.arguments;
        EXPECT_FLOAT_EQ(gParam.start, c.start) << c.arguments;
        EXPECT_FLOAT_EQ(gParam.end, c.end) << c.arguments;
        EXPECT_FLOAT_EQ(gParam.fadeIn, c.fadeIn) << c.arguments;
        EXPECT_FLOAT_EQ(gParam.fadeOut, c.fadeOut) << c.arguments;
    }
    ParticleColor color;
    // The colour reader takes plain values, not a Lua stack, and clamps its fades the same way: 3
    // to 1 and -2 to 0.
    readParticleColorArgs(color, TColor(1, 0, 0), TColor(0, 0, 1), "easeout", 3.0f, -2.0f);
    EXPECT_EQ(color.mode, 4);
    EXPECT_EQ(color.fadeIn, 1.0f);
    EXPECT_EQ(color.fadeOut, 0.0f);
    EXPECT_EQ(color.end.b, 1.0f);
}

TEST_F(SupportTest, ShapesSortByTheirTopHighestFirst)
{
    // Enough shapes for the quicksort to split before the insertion sort finishes.
    for (int32_t count : {1, 5, 64, 65, 300}) {
        TArray<Shape*> shapes;
        Body* body = makeBody(false);
        for (int32_t i = 0; i < count; i++) {
            // 37 and 101 share no factor, so the first 101 heights are distinct and out of order:
            // 0, 18.5, 37, 5 and so on. With 300 shapes heights repeat, which is why the check
            // below accepts equal tops.
            Shape* s = addShape(body, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(1); }),
                                TTransform(TVec3(0.0f, float((i * 37) % 101) * 0.5f, 0.0f), TQuat()));
            shapes.push(s);
        }
        // The last argument is the index of the last shape, not the count.
        sortShapesByTop(shapes, 0, shapes.count() - 1);
        for (int32_t i = 1; i < shapes.count(); i++)
            ASSERT_GE(shapes[i - 1]->worldBounds.max.y, shapes[i]->worldBounds.max.y) << count << " shapes, at " << i;
        delete body;
    }
}

TEST_F(SupportTest, OnlyTheDescriptionIsABaseProperty)
{
    // Static so that the lambdas can use it without a capture. It is assigned separately because a
    // static initialiser would run only once, even if the test were repeated in one process.
    static Body* body;
    body = makeBody(false);
    // The value is the third script argument; the property's name also reaches the setter from
    // C++.
    call([](void* owner, TLuaStack& args, TLuaStack&) { setBaseEntityProperty("desc", body, hostOf(owner), args); },
         "0, 'desc', 'A red crate'");
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(std::string(scene.descriptions.findValue(body)->c_str()), "A red crate");

    call([](void* owner, TLuaStack&, TLuaStack& results) { getBaseEntityProperty("desc", body, hostOf(owner), results); }, "");
    EXPECT_TRUE(ok) << error;
    // Any other name must end as a script error that names the property, not be ignored.
    call([](void* owner, TLuaStack& args, TLuaStack&) { setBaseEntityProperty("pos", body, hostOf(owner), args); }, "0, 'pos', 1");
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("Unavailable property pos"), std::string::npos) << error;
}

TEST_F(SupportTest, WindDustLandsOnACircleAroundTheCameraAboveMinusOne)
{
    // No wind and nothing below: every point lies on its circle in x and z and between -1 and 1.
    for (int i = 0; i < 200; i++) {
        TVec3 point;
        float radius = 0.0f;
        const float h = windDustSpawnPoint(host, 2.0f, 6.0f, 1.0f, point, radius);
        ASSERT_GE(radius, 2.0f);
        ASSERT_LE(radius, 6.0f);
        EXPECT_NEAR(TVec3(point.x, 0.0f, point.z).length(), radius, 1e-4f);
        // The point lies h below y = 1, so the limit of -1 checked next holds h to 2.
        EXPECT_NEAR(point.y, 1.0f - h, 1e-5f);
        EXPECT_GE(point.y, -1.0f);
    }
    // A floor 3 m up stops the drop there.
    Body* ground = makeBody(false);
    // Voxels are 0.1 m, so this floor spans 20 m each way and its top is at 2.9 + 0.1 = 3 m.
    addShape(ground, makeGrid(200, 1, 200, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }),
             TTransform(TVec3(-10.0f, 2.9f, -10.0f), TQuat()));
    TVec3 point;
    float radius = 0.0f;
    // Equal radii fix the circle at 1 m, well inside the floor's edges, so every possible point
    // has the floor in its column.
    const float h = windDustSpawnPoint(host, 1.0f, 1.0f, 0.0f, point, radius);
    EXPECT_NEAR(point.y + h, 3.0f, 1e-3f);
}

}  // namespace
