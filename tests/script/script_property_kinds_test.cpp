// GetProperty / SetProperty on lights, water, joints, ropes, vehicles, wheels, screens and
// triggers: each name against the field it reads and writes, and the names each kind refuses.
#include <gtest/gtest.h>

#include "script_world_test_support.h"
#include "world/entity/joint.h"
#include "world/entity/light.h"
#include "world/entity/rope.h"
#include "world/entity/screen.h"
#include "world/entity/trigger.h"
#include "world/entity/vehicle.h"
#include "world/entity/water.h"
#include "world/entity/wheel.h"

namespace {

// Runs one-line Lua scripts that set and get properties by entity handle, then compares the text
// left in "out", or the script error, with what is expected. The constructor builds the entities
// of the tested kinds by hand, with enough geometry and links for the derived values to exist. One
// test covers the names that are served and also looks at the C++ fields behind them, where units
// or stored form can differ from what the script sees. The other covers names that are refused.
// Cases in a table share the same entities, so an earlier write is still there for later cases.
class PropertyKindsTest : public ScriptWorldFixture {
protected:
    PropertyKindsTest()
    {
        light = new Light(nullptr);
        // The first case in the table reads this back as the text "Cone".
        light->type = int32_t(LightType::Cone);
        water = new Water(nullptr);
        water->polygon.push(TVec2(-1, -1));
        water->polygon.push(TVec2(1, -1));
        water->polygon.push(TVec2(1, 1));
        water->polygon.push(TVec2(-1, 1));
        water->depth = 2.0f;
        // Called after the polygon and depth are filled in, because the mesh and bounds are
        // derived from them.
        water->rebuildMesh();
        hinge = new Joint(nullptr);
        hinge->type = Joint::TYPE_HINGE;
        // A rope hanging from a static block to a dynamic one.
        Body* top = makeBody(false, TTransform(TVec3(0, 2, 0), TQuat()));
        addShape(top, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        Body* bottom = makeBody(true);
        addShape(bottom, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        bottom->updateMass();
        rope = new Joint(nullptr);
        // The ends are 1.8 apart, straight down from y 2.0 at the static block to y 0.2 at the
        // dynamic one.
        rope->createRope(TVec3(0.1f, 2.0f, 0.1f), TVec3(0.1f, 0.2f, 0.1f), 0.1f, TColor(1, 1, 1), 0.0f, 1.0f, 0.0f,
                         nullptr);
        vehicleBody = makeBody(true);
        vehicle = new Vehicle(nullptr);
        // The vehicle has no position of its own to test: its transform property is checked
        // through this body.
        vehicle->body = vehicleBody;
        wheel = new Wheel(nullptr);
        wheel->travel = TVec2(-0.1f, 0.2f);
        screen = new Screen(nullptr);
        screen->script = "screen.lua";
        // Width and height differ, so the 1.5 read from the first element of 'size' cannot be the
        // height.
        screen->size = TVec2(1.5f, 0.5f);
        box = new Trigger(nullptr);
        box->type = Trigger::kBox;
        // Half extents of 1 stand for a box of size 2 on each axis, and the script's 'size' is the
        // full length.
        box->halfExtents = TVec3(1, 1, 1);
        sphere = new Trigger(nullptr);
        sphere->type = Trigger::kSphere;
        sphere->radius = 2.0f;
    }
    // Gives the last Lua error, or an empty string when the code ran, so a name that is wrongly
    // accepted makes the search for the error text fail.
    std::string error(const std::string& code)
    {
        return host.mLua.runSource("step.lua", code.c_str()) ? std::string() : host.mLua.getLastError().c_str();
    }

    Light* light;
    Water* water;
    Joint *hinge, *rope;
    Body* vehicleBody;
    Vehicle* vehicle;
    Wheel* wheel;
    Screen* screen;
    Trigger *box, *sphere;
};

TEST_F(PropertyKindsTest, EachKindReadsAndWritesItsFields)
{
    // h() gives each entity's handle as text, ready to be spliced into the Lua source.
    const std::string li = h(light), wa = h(water), hi = h(hinge), ro = h(rope), ve = h(vehicle), wh = h(wheel),
                      sc = h(screen), bx = h(box), sp = h(sphere), vb = h(vehicleBody);
    // Order matters within the table: the reach of -3 is ignored, so the read still gives the 7
    // written by the case before it. Some values come back changed: a rotation of {0, 0, 0, 2} is
    // brought to unit length and reads 1. Writing 'enabled' as false also makes 'active' read
    // false.
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"out = GetProperty(" + li + ", 'type')", "Cone"},
        {"SetProperty(" + li + ", 'color', {0.5, 0.25, 1}) local c = GetProperty(" + li + ", 'color') out = c[1] .. ' ' .. c[3]",
         "0.5 1"},
        {"SetProperty(" + li + ", 'enabled', false) out = tostring(GetProperty(" + li + ", 'enabled')) .. ' ' .. "
         "tostring(GetProperty(" + li + ", 'active'))",
         "false false"},
        {"SetProperty(" + li + ", 'reach', 7) out = GetProperty(" + li + ", 'reach')", "7"},
        {"SetProperty(" + li + ", 'reach', -3) out = GetProperty(" + li + ", 'reach')", "7"},  // not built from
        {"SetProperty(" + li + ", 'transform', {pos = {1, 2, 3}, rot = {0, 0, 0, 2}}) out = GetProperty(" + li +
             ", 'transform').rot[4]",
         "1"},
        {"SetProperty(" + wa + ", 'depth', 4) out = GetProperty(" + wa + ", 'depth')", "4"},
        {"SetProperty(" + wa + ", 'foam', 0.5) out = GetProperty(" + wa + ", 'foam')", "0.5"},
        {"SetProperty(" + wa + ", 'color', {0.5, 0.5, 0.5}) out = GetProperty(" + wa + ", 'color')[2]", "0.5"},
        {"out = GetProperty(" + hi + ", 'type') .. ' ' .. GetProperty(" + ro + ", 'type')", "hinge rope"},
        {"SetProperty(" + hi + ", 'rotspring', 0.25) out = GetProperty(" + hi + ", 'rotspring')", "0.25"},
        {"out = select('#', GetProperty(" + hi + ", 'slack'))", "0"},  // rope names: nothing on a hinge
        {"SetProperty(" + ro + ", 'maxstretch', 0.5) out = GetProperty(" + ro + ", 'maxstretch')", "0.5"},
        {"SetProperty(" + ro + ", 'color', {0, 1, 0}) out = GetProperty(" + ro + ", 'color')[2]", "1"},
        {"SetProperty(" + ve + ", 'topspeed', 72) out = GetProperty(" + ve + ", 'topspeed')", "72"},
        {"SetProperty(" + ve + ", 'antiroll', 0.5) out = GetProperty(" + ve + ", 'antiroll')", "0.5"},
        {"SetProperty(" + wh + ", 'travel', {-0.5, 0.5}) local t = GetProperty(" + wh + ", 'travel') out = t[1] .. ' ' .. t[2]",
         "-0.5 0.5"},
        {"SetProperty(" + wh + ", 'steer', -1) out = GetProperty(" + wh + ", 'steer')", "-1"},
        // Any finite amount the author asks for, however large; a travel within the world's bound.
        {"SetProperty(" + wh + ", 'drive', 250) out = GetProperty(" + wh + ", 'drive')", "250"},
        {"SetProperty(" + wh + ", 'steer', -1e6) out = GetProperty(" + wh + ", 'steer')", "-1000000"},
        {"SetProperty(" + wh + ", 'travel', {-20, 30}) local t = GetProperty(" + wh + ", 'travel') out = t[1] .. ' ' .. t[2]",
         "-20 30"},
        {"SetProperty(" + vb + ", 'friction', 150) out = GetProperty(" + vb + ", 'friction')", "150"},
        {"SetProperty(" + vb + ", 'restitution', 20) out = GetProperty(" + vb + ", 'restitution')", "20"},
        {"local w, hh = GetProperty(" + sc + ", 'resolution') out = w .. 'x' .. hh .. ' ' .. GetProperty(" + sc +
             ", 'script') .. ' ' .. GetProperty(" + sc + ", 'size')[1]",
         "640x480 screen.lua 1.5"},
        {"SetProperty(" + sc + ", 'enabled', false) SetProperty(" + sc + ", 'fxglitch', 0.5) out = tostring(IsScreenEnabled(" +
             sc + ")) .. ' ' .. GetProperty(" + sc + ", 'fxglitch')",
         "false 0.5"},
        {"out = GetProperty(" + bx + ", 'type') .. ' ' .. GetProperty(" + sp + ", 'type')", "box sphere"},
        {"SetProperty(" + bx + ", 'size', {2, 4, 6}) local s = GetProperty(" + bx + ", 'size') out = s[1] .. s[2] .. s[3]",
         "246"},
        {"SetProperty(" + sp + ", 'size', 3) out = GetProperty(" + sp + ", 'size')", "3"},
        {"SetProperty(" + sp + ", 'desc', 'exit') out = GetDescription(" + sp + ")", "exit"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
    // The script wrote 72 in kilometres per hour, and 72 / 3.6 = 20.
    EXPECT_FLOAT_EQ(vehicle->topSpeed, 20.0f) << "stored in metres per second";
    // The script gave three colour components, and alpha stays at 1.
    EXPECT_EQ(water->color.a, 1.0f);
    // The surface is at y 0, so a depth of 4 puts the bottom at -4. Without a rebuild after the
    // write it would still be at -2.
    EXPECT_NEAR(water->bounds.min.y, -4.0f, 1e-3f) << "the volume follows the new depth";
    // The size {2, 4, 6} is stored halved, so y is 4 / 2 = 2.
    EXPECT_EQ(box->halfExtents.y, 2.0f);
    // An ASSERT, because the next line reads through this pointer.
    ASSERT_TRUE(rope->rope);
    EXPECT_EQ(rope->rope->maxStretch, 0.5f);

    // A vehicle's transform moves its body.
    run("SetProperty(" + ve + ", 'transform', {pos = {5, 1, 0}})");
    // The write goes to the vehicle's handle, but the position shows up on the body that it was
    // given in the constructor.
    EXPECT_EQ(vehicleBody->transform.pos.x, 5.0f);
}

// Covers names that a kind does not know and names that can be read but not written: 'type' of a
// light reads as "Cone" in the other test, while setting it is an error. Case counts too, as
// 'Size' is refused on the same box that serves 'size'.
TEST_F(PropertyKindsTest, NamesAKindDoesNotServeAreScriptErrors)
{
    const struct {
        std::string call;
        const char* error;
    } cases[] = {
        {"GetProperty(" + h(light) + ", 'penumbra')", "Unavailable property penumbra"},
        {"SetProperty(" + h(light) + ", 'type', 'Sphere')", "Unavailable property type"},
        {"GetProperty(" + h(water) + ", 'visibility')", "Unavailable property visibility"},
        {"GetProperty(" + h(hinge) + ", 'size')", "Unavailable property size"},
        {"SetProperty(" + h(rope) + ", 'type', 'ball')", "Unavailable property type"},
        {"GetProperty(" + h(vehicle) + ", 'driven')", "Unavailable property driven"},
        {"GetProperty(" + h(wheel) + ", 'radius')", "Unavailable property radius"},
        {"SetProperty(" + h(screen) + ", 'bulge', 1)", "Unavailable property bulge"},
        {"GetProperty(" + h(box) + ", 'Size')", "Unavailable property Size"},
        {"SetProperty(" + h(box) + ", 'sound', 'x.ogg')", "Unavailable property sound"},
    };
    // Searches for a part of the message, since Lua may put the script's name and line in front of
    // it.
    for (const auto& k : cases)
        EXPECT_NE(error(k.call).find(k.error), std::string::npos) << k.call;
    // The refused write of 'bulge' must leave the field at its starting value, besides raising the
    // error.
    EXPECT_EQ(screen->bulge, 0.0f);
}

}  // namespace
