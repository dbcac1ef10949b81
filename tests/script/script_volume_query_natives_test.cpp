// The volume queries of scripts - water, ropes, the level boundary, bodies and shapes in a
// trigger - against the scene's own answers, and QueryRejectVehicle, which lets a ray pass a whole
// vehicle, wheels included.
#include <gtest/gtest.h>

#include "script_world_test_support.h"
#include "world/entity/joint.h"
#include "world/entity/trigger.h"
#include "world/entity/vehicle.h"
#include "world/entity/water.h"
#include "world/entity/wheel.h"

namespace {

uint8_t woodVoxel(int32_t, int32_t, int32_t)
{
    return uint8_t(TestIndex::Wood);
}

class VolumeQueryTest : public ScriptWorldFixture {
protected:
    VolumeQueryTest()
    {
        // A pool 4 m square around the origin, its surface at y 0, 2 m deep.
        Water* pool = new Water(nullptr);
        for (const TVec2& p : {TVec2(-2, -2), TVec2(2, -2), TVec2(2, 2), TVec2(-2, 2)})
            pool->polygon.push(p);
        pool->depth = 2.0f;
        pool->rebuildMesh();
        // A rope hanging at x 10 from a static block to a dynamic one.
        Body* top = makeBody(false, TTransform(TVec3(10, 2, 0), TQuat()));
        addShape(top, makeGrid(2, 2, 2, woodVoxel));
        Body* bottom = makeBody(true, TTransform(TVec3(10, 0, 0), TQuat()));
        addShape(bottom, makeGrid(2, 2, 2, woodVoxel));
        bottom->updateMass();
        rope = new Joint(nullptr);
        rope->createRope(TVec3(10.1f, 2.0f, 0.1f), TVec3(10.1f, 0.2f, 0.1f), 0.1f, TColor(1, 1, 1), 0.0f, 1.0f, 0.0f,
                         nullptr);
        // A crate at x 20..20.4 inside a box trigger at x 19..21.
        crate = makeBody(true, TTransform(TVec3(20, 0, 0), TQuat()));
        crateShape = addShape(crate, makeGrid(4, 4, 4, woodVoxel));
        crate->updateMass();
        gate = new Trigger(nullptr);
        gate->type = Trigger::kBox;
        gate->transform.pos = TVec3(20, 0, 0);
        gate->halfExtents = TVec3(1, 1, 1);
    }
    Joint* rope;
    Body* crate;
    Shape* crateShape;
    Trigger* gate;
};

TEST_F(VolumeQueryTest, WaterRopesBoundaryAndTriggersAnswerAsTheSceneDoes)
{
    const std::string r = h(rope), g = h(gate), c = h(crate), cs = h(crateShape);
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"local hit, d, p = QueryRaycastWater({0, 5, 0}, {0, -1, 0}, 10) out = tostring(hit) .. ' ' .. d .. ' ' .. p[2]",
         "true 5 0"},
        {"local hit, d, p = QueryRaycastWater({9, 5, 0}, {0, -1, 0}, 10) out = tostring(hit) .. ' ' .. d .. ' ' .. p[2]",
         "false 10 0"},
        {"local wet, d = IsPointInWater({0, -0.5, 0}) out = tostring(wet) .. ' ' .. d", "true 0.5"},
        {"local wet, d = IsPointInWater({0, 0, 0}) out = tostring(wet) .. ' ' .. d", "false 0"},  // the surface is dry
        {"local wet, d = IsPointInWater({5, -1, 0}) out = tostring(wet) .. ' ' .. d", "false 0"},
        {"local hit, d, j = QueryRaycastRope({8, 1, 0.1}, {1, 0, 0}, 5, 0.05) out = tostring(hit) .. "
         "string.format(' %.1f ', d) .. j",
         "true 2.1 " + r},
        {"local hit, d, j = QueryRaycastRope({8, 5, 0.1}, {1, 0, 0}, 5, 0.05) out = tostring(hit) .. ' ' .. d .. ' ' .. j",
         "false 5 0"},
        // No boundary: everywhere is inside.
        {"out = tostring(IsPointInBoundaries({1000, 0, -1000}))", "true"},
        {"out = tostring(IsBodyInTrigger(" + g + ", " + c + ")) .. ' ' .. tostring(IsShapeInTrigger(" + g + ", " + cs + "))",
         "true true"},
        // The trigger comes first; a swapped pair and bad handles are false.
        {"out = tostring(IsBodyInTrigger(" + c + ", " + g + ")) .. ' ' .. tostring(IsShapeInTrigger(" + g + ", " + c +
             ")) .. ' ' .. tostring(IsBodyInTrigger(9999, " + c + "))",
         "false false false"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;

    // A boundary square of 10 m around the origin; the height of a point does not matter.
    for (const TVec2& p : {TVec2(-5, -5), TVec2(5, -5), TVec2(5, 5), TVec2(-5, 5)})
        scene.boundary.polygon.push(p);
    EXPECT_EQ(run("out = tostring(IsPointInBoundaries({1, 500, 1})) .. ' ' .. tostring(IsPointInBoundaries({6, 0, 0}))"),
              "true false");

    // Moving the crate out of the trigger.
    crate->setTransform(TTransform(TVec3(30, 0, 0), TQuat()));
    crateShape->updateWorldBounds(false, true);
    EXPECT_EQ(run("out = tostring(IsBodyInTrigger(" + g + ", " + c + ")) .. ' ' .. tostring(IsShapeInTrigger(" + g +
                  ", " + cs + "))"),
              "false false");
}

TEST_F(VolumeQueryTest, RejectingAVehicleRejectsItsBodiesAndWheelsForOneQuery)
{
    // A vehicle at x 40: its body, a second body of it, and a wheel whose own body sits in front.
    Vehicle* car = new Vehicle(nullptr);
    Body* hull = makeBody(true, TTransform(TVec3(42, 0, -0.2f), TQuat()));
    addShape(hull, makeGrid(4, 4, 4, woodVoxel));
    Body* trailer = makeBody(true, TTransform(TVec3(43, 0, -0.2f), TQuat()));
    addShape(trailer, makeGrid(4, 4, 4, woodVoxel));
    Wheel* wheel = new Wheel(nullptr);
    wheel->wheelBody = makeBody(true, TTransform(TVec3(41, 0, -0.2f), TQuat()));
    addShape(wheel->wheelBody, makeGrid(4, 4, 4, woodVoxel));
    car->body = hull;
    car->bodies.push(hull);
    car->bodies.push(trailer);
    car->wheels.push(wheel);
    wheel->vehicle = car;
    Body* wall = makeBody(false, TTransform(TVec3(45, 0, -1), TQuat()));
    Shape* wallShape = addShape(wall, makeGrid(2, 20, 20, woodVoxel));

    const std::string ray = "local hit, d, n, s = QueryRaycast({40, 0.1, 0}, {1, 0, 0}, 10) out = s";
    EXPECT_EQ(run(ray), h(wheel->wheelBody->firstChild));
    EXPECT_EQ(run("QueryRejectVehicle(" + h(car) + ") " + ray), h(wallShape));
    EXPECT_EQ(run(ray), h(wheel->wheelBody->firstChild)) << "the filter lasts one query";
    EXPECT_EQ(run("QueryRejectVehicle(" + h(hull) + ") " + ray), h(wheel->wheelBody->firstChild))
        << "a body's handle is no vehicle";
    // The water, rope and boundary queries leave the filter for the next voxel query.
    EXPECT_EQ(run("QueryRejectVehicle(" + h(car) + ") IsPointInWater({0, 0, 0}) QueryRaycastRope({0, 0, 0}, {1, 0, 0}, 1, 0) " + ray),
              h(wallShape));
    wheel->wheelBody = nullptr;  // the scene deletes it; the wheel must not
}

}  // namespace
