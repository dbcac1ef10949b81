// The body natives against the engine calls they wrap, on a dynamic body of two shapes and a
// static one; and what every world native does with a handle of the wrong kind.
#include <gtest/gtest.h>

#include "script_world_test_support.h"

namespace {

class BodyNativesTest : public ScriptWorldFixture {
protected:
    BodyNativesTest()
    {
        crate = makeBody(true, TTransform(TVec3(0.0f, 1.0f, 0.0f), TQuat()));
        lid = addShape(crate, makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        addShape(crate, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }),
                 TTransform(TVec3(0.4f, 0.0f, 0.0f), TQuat()));
        crate->updateMass();
        wall = makeBody(false, TTransform(TVec3(5.0f, 0.0f, 0.0f), TQuat()));
        addShape(wall, makeGrid(2, 10, 10, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        wall->updateMass();
    }
    Body *crate, *wall;
    Shape* lid;
};

TEST_F(BodyNativesTest, ReadsMatchTheBody)
{
    const std::string c = h(crate), w = h(wall);
    const TAabb box = crate->getWorldBounds();
    char bounds[128];
    snprintf(bounds, sizeof bounds, "%.2f %.2f %.2f", box.min.y, box.max.x, box.max.z);
    TVec3 near, normal;
    Shape* nearShape = nullptr;
    ASSERT_TRUE(wall->getClosestPoint(TVec3(3.0f, 0.5f, 0.5f), 1000.0f, &near, &normal, &nearShape));
    char closest[64];
    snprintf(closest, sizeof closest, "true %.3f %d", near.x, nearShape->handle);
    char mass[32];
    snprintf(mass, sizeof mass, "%.3f", 1.0f / crate->invMass);
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"local t = GetBodyTransform(" + c + ") out = t.pos[2] .. ' ' .. t.rot[4]", "1 1"},
        {"out = string.format('%.3f', GetBodyMass(" + c + "))", mass},
        {"out = GetBodyMass(" + w + ")", "0"},  // static bodies weigh nothing to scripts
        {"out = tostring(IsBodyDynamic(" + c + ")) .. tostring(IsBodyDynamic(" + w + "))", "truefalse"},
        {"out = tostring(IsBodyActive(" + c + ")) .. tostring(IsBodyActive(" + w + "))", "truefalse"},
        {"local a, b = GetBodyBounds(" + c + ") out = string.format('%.2f %.2f %.2f', a[2], b[1], b[3])", bounds},
        {"out = join(GetBodyShapes(" + c + "))", h(lid) + "," + std::to_string(lid->handle + 1)},
        {"out = GetWorldBody()", h(scene.worldBody)},
        {"out = tostring(IsBodyBroken(" + c + "))", "false"},
        {"local hit, p, n, s = GetBodyClosestPoint(" + w + ", {3, 0.5, 0.5}) out = string.format('%s %.3f %d', tostring(hit), p[1], s)",
         closest},
        // Bad handles give the defaults, or nothing where the native returns nothing.
        {"local t = GetBodyTransform(9999) out = t.pos[1] .. ' ' .. t.rot[4]", "0 1"},
        {"out = select('#', GetBodyClosestPoint(9999, {0, 0, 0}))", "0"},
        {"out = join(GetBodyShapes(0))", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
}

TEST_F(BodyNativesTest, WritesMoveAndWakeLikeTheEngine)
{
    const std::string c = h(crate), w = h(wall);
    crate->setInactive();
    run("SetBodyTransform(" + c + ", {pos = {1, 2, 3}, rot = {0, 0, 0, 2}})");
    EXPECT_TRUE(vecNear(crate->transform.pos, TVec3(1, 2, 3), 1e-6f));
    EXPECT_NEAR(crate->transform.rot.w, 1.0f, 1e-5f);  // normalised on the way in
    EXPECT_TRUE(crate->isAwake());

    crate->setInactive();
    run("SetBodyVelocity(" + c + ", {0, 4, 0}) SetBodyAngularVelocity(" + c + ", {1, 0, 0})");
    EXPECT_TRUE(vecNear(crate->velocity, TVec3(0, 4, 0), 1e-6f));
    EXPECT_TRUE(vecNear(crate->angularVelocity, TVec3(1, 0, 0), 1e-6f));
    EXPECT_TRUE(crate->isAwake());
    EXPECT_EQ(run("local v = GetBodyVelocityAtPos(" + c + ", VecAdd(TransformToParentPoint(GetBodyTransform(" + c +
                  "), GetBodyCenterOfMass(" + c + ")), {0, 1, 0})) out = string.format('%.2f %.2f %.2f', v[1], v[2], v[3])"),
              "0.00 4.00 1.00");

    // An impulse moves a dynamic body and leaves a static one alone.
    crate->velocity = crate->angularVelocity = TVec3();
    run("ApplyBodyImpulse(" + c + ", GetBodyTransform(" + c + ").pos, {0, 10, 0}) ApplyBodyImpulse(" + w +
        ", {5, 0, 0}, {0, 10, 0})");
    EXPECT_GT(crate->velocity.y, 0.0f);
    EXPECT_EQ(wall->velocity, TVec3());

    // The same dynamic flag again changes nothing and wakes nothing; a change recomputes the mass.
    crate->setInactive();
    run("SetBodyDynamic(" + c + ", true)");
    EXPECT_FALSE(crate->isAwake());
    run("SetBodyDynamic(" + c + ", false)");
    EXPECT_FALSE(crate->dynamic);
    EXPECT_EQ(crate->invMass, 0.0f);
    run("SetBodyDynamic(" + c + ", true) SetBodyActive(" + c + ", false)");
    EXPECT_TRUE(crate->dynamic);
    EXPECT_FALSE(crate->isAwake());
    run("SetBodyActive(" + c + ", true)");
    EXPECT_TRUE(crate->isAwake());
}

// A handle of another kind is never cast: the native answers as for a bad handle and the log
// names the mistake once.
TEST_F(BodyNativesTest, AHandleOfTheWrongKindIsAnErrorNotACast)
{
    LogCapture log(LOG_ERROR);
    const std::string s = h(lid), c = h(crate);
    const struct {
        std::string call;
        std::string expected;
        std::string message;
    } cases[] = {
        {"local t = GetBodyTransform(" + s + ") out = t.pos[2]", "0", "GetBodyTransform: handle " + s + " is a shape, not a body"},
        {"SetBodyVelocity(" + s + ", {1, 1, 1}) out = 'done'", "done", "SetBodyVelocity: handle"},
        {"out = GetBodyMass(" + s + ")", "0", "GetBodyMass: handle"},
        {"out = GetShapeVoxelCount(" + c + ")", "0", "is a body, not a shape"},
        {"local ok, v = ResizeShape(" + c + ", 0, 0, 0, 3, 3, 3) out = tostring(ok)", "false", "ResizeShape: handle"},
        {"QueryRejectBody(" + s + ") out = 'done'", "done", "QueryRejectBody: handle"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(run(k.call), k.expected) << k.call;
        EXPECT_TRUE(log.contains(k.message)) << k.call;
    }
    EXPECT_EQ(lid->parent, crate);
    EXPECT_EQ(crate->velocity, TVec3());
    // Once per native and script, however often the script repeats it.
    const size_t before = log.count("GetBodyMass: handle");
    run("for i = 1, 10 do GetBodyMass(" + s + ") end");
    EXPECT_EQ(log.count("GetBodyMass: handle"), before);
}

}  // namespace
