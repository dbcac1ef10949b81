// The joint, rope and constraint natives from a level script: what they read of a hinge and a
// rope, the motors they set, the bad handles they shrug off, and constraint rows that act for
// one physics step only.
#include <gtest/gtest.h>

#include <string>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/script.h"
#include "world/physics/physics.h"

namespace {

class ScriptJointTest : public EntityWorld {
protected:
    ScriptJointTest() { installScriptEntityFactory(); }
    ~ScriptJointTest() override { setScriptHostFactory(nullptr); }

    Body* block(bool dynamic, const TVec3& corner)
    {
        Body* b = makeBody(dynamic, TTransform(corner, TQuat()));
        addShape(b, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        b->updateMass();
        return b;
    }
    static Shape* shapeOf(Body* b) { return static_cast<Shape*>(b->firstChild); }
    ScriptCore& levelScript()
    {
        const std::string path = folder / "level.lua";
        ScratchFolder::writeFile(path, "");
        script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        return *scriptCoreOf(*script);
    }
    // Runs the code and returns the global "r" as text.
    std::string eval(ScriptCore& host, const std::string& code)
    {
        EXPECT_TRUE(host.mLua.runString(code.c_str())) << host.mLua.getLastError().c_str();
        return host.mLua.getGlobalString("r").c_str();
    }

    Script* script = nullptr;
    ScratchFolder folder;
};

TEST_F(ScriptJointTest, JointNativesReadAndDriveAHingeAndShrugOffBadHandles)
{
    Body* wall = block(false, TVec3(0, 0, 0));
    Body* door = block(true, TVec3(0.2f, 0, 0));
    Body* loose = block(true, TVec3(5, 0, 0));
    Joint* hinge = new Joint(nullptr);
    hinge->attach(shapeOf(wall), shapeOf(door), TVec3(0.2f, 0.1f, 0.1f), TVec3(0, 0.1f, 0.1f));
    hinge->type = Joint::TYPE_HINGE;
    hinge->axisA = hinge->axisB = TVec3(0, 1, 0);
    hinge->limitMin = -0.5f;
    hinge->limitMax = 0.5f;
    hinge->setTag("wire");
    ScriptCore& host = levelScript();
    const std::string j = std::to_string(hinge->handle);
    const std::string w = std::to_string(shapeOf(wall)->handle), d = std::to_string(shapeOf(door)->handle);

    EXPECT_EQ(eval(host, "r = GetJointType(" + j + ") .. ',' .. GetJointType(" + w + ")"), "hinge,");
    EXPECT_EQ(eval(host, "r = tostring(IsJointBroken(" + j + ")) .. tostring(IsJointBroken(9999))"), "falsetrue");
    EXPECT_EQ(eval(host, "local lo, hi = GetJointLimits(" + j + ") r = string.format('%.2f %.2f', lo, hi)"),
              "-28.65 28.65");
    EXPECT_EQ(eval(host, "local t = GetJointShapes(" + j + ") r = t[1] .. ' ' .. t[2]"),
              std::to_string(hinge->shapeA->handle) + " " + std::to_string(hinge->shapeB->handle));
    // A shape of neither end gives shape A.
    EXPECT_EQ(eval(host, "r = GetJointOtherShape(" + j + ", " + w + ") .. ' ' .. GetJointOtherShape(" + j + ", " +
                             std::to_string(shapeOf(loose)->handle) + ")"),
              d + " " + w);
    EXPECT_EQ(eval(host, "r = #GetShapeJoints(" + d + ") .. ' ' .. #GetShapeJoints(0)"), "1 0");
    // The wire is not followed to list bodies, but it leads to the static wall.
    EXPECT_EQ(eval(host, "r = #GetJointedBodies(" + std::to_string(door->handle) + ") .. ' ' .. tostring(IsBodyJointedToStatic(" +
                             std::to_string(door->handle) + "))"),
              "1 true");

    // A target motor: 90 degrees is stored in radians, and a velocity motor clears it.
    door->setInactive();
    eval(host, "SetJointMotorTarget(" + j + ", 90, 2, 50)");
    EXPECT_NEAR(hinge->motorTarget, 1.5708f, 1e-4f);
    EXPECT_EQ(hinge->motorVelocity, 2.0f);
    EXPECT_TRUE(door->isAwake()) << "the hinge is far from its target";
    eval(host, "SetJointMotor(" + j + ", 1)");
    EXPECT_EQ(hinge->motorTarget, FLT_MAX);
    EXPECT_EQ(hinge->motorStrength, FLT_MAX);
    EXPECT_EQ(eval(host, "r = string.format('%.1f', GetJointMovement(" + j + "))"), "0.0");

    eval(host, "DetachJointFromShape(" + j + ", " + d + ")");
    EXPECT_FALSE(hinge->connected);
    EXPECT_EQ(hinge->shapeB, nullptr);
    eval(host, "SetJointMotor(" + j + ", 5, 5)");
    EXPECT_EQ(hinge->motorVelocity, 1.0f) << "a broken joint's motor is left alone";
}

TEST_F(ScriptJointTest, RopeNativesMeasureAndCut)
{
    block(false, TVec3(0, 2, 0));
    block(true, TVec3(0, 0, 0));
    Joint* rope = new Joint(nullptr);
    rope->createRope(TVec3(0.1f, 2.0f, 0.1f), TVec3(0.1f, 0.2f, 0.1f), 0.1f, TColor(1, 1, 1), 1.2f, 1.0f, 0.0f,
                     nullptr);
    ASSERT_TRUE(rope->shapeA && rope->shapeB);
    ScriptCore& host = levelScript();
    const std::string r = std::to_string(rope->handle);
    EXPECT_EQ(eval(host, "r = GetRopeNumberOfPoints(" + r + ")"), "15") << "3 m at 0.2 m a point";
    EXPECT_EQ(eval(host, "local p = GetRopePointPosition(" + r + ", 1) r = string.format('%.1f', p[2])"), "2.0");
    EXPECT_EQ(eval(host, "r = select('#', GetRopePointPosition(" + r + ", 0))"), "0");
    EXPECT_EQ(eval(host, "local lo, hi = GetRopeBounds(" + r + ") r = string.format('%.2f', hi[2])"), "2.03");
    eval(host, "BreakRope(" + r + ", Vec(0.1, 1.1, 0.1))");
    EXPECT_FALSE(rope->connected);
    EXPECT_EQ(scene.kindList(EntityKind::Joint).count(), 2) << "cut in two";
}

TEST_F(ScriptJointTest, ConstraintRowsActForOneStepAndNeedADynamicBody)
{
    scene.worldBody = makeBody(false);
    Body* box = block(true, TVec3(0, 5, 0));
    Body* wall = block(false, TVec3(3, 0, 0));
    ScriptCore& host = levelScript();
    const std::string b = std::to_string(box->handle);
    // Hold the box still against gravity for one step: it does not fall in that step.
    eval(host, "ConstrainVelocity(" + b + ", 0, Vec(0.1, 5.1, 0.1), Vec(0, 1, 0), 0)");
    EXPECT_EQ(script->constraintRows.count(), 1);
    physics().step(1.0f / 60.0f);
    EXPECT_EQ(script->constraintRows.count(), 0) << "taken by the step";
    EXPECT_NEAR(box->velocity.y, 0.0f, 1e-3f);
    physics().step(1.0f / 60.0f);
    EXPECT_LT(box->velocity.y, -0.1f) << "the next step it falls";

    // Between two static bodies nothing is queued; ConstrainPosition makes three rows.
    eval(host, "ConstrainPosition(" + std::to_string(wall->handle) + ", 0, Vec(0, 0, 0), Vec(1, 0, 0))");
    EXPECT_EQ(script->constraintRows.count(), 0);
    eval(host, "ConstrainPosition(" + b + ", 0, Vec(0.1, 5, 0.1), Vec(0.1, 6, 0.1), 1)");
    ASSERT_EQ(script->constraintRows.count(), 3);
    EXPECT_FLOAT_EQ(script->constraintRows[1].target, -1.0f) << "clamped to the max velocity";
    // A row with a number that is not finite is not queued.
    eval(host, "ConstrainVelocity(" + b + ", 0, Vec(0/0, 0, 0), Vec(0, 1, 0), 1)");
    eval(host, "ConstrainAngularVelocity(" + b + ", 0, Vec(0, 1, 0), 1/0)");
    EXPECT_EQ(script->constraintRows.count(), 3);
    // Deleting the body takes its rows away.
    eval(host, "Delete(" + b + ")");
    EXPECT_EQ(script->constraintRows.count(), 0);
}

// Numbers no body can hold, through every native that sets a body's place, speed or push, and
// each call made twice: a place that is not finite (0/0 and math.huge come from ordinary
// arithmetic; 1e300 is past any float) is refused and the body stays where it was; speeds and
// rates past the world's limits are cut to them. After one step every body, the one struck and
// its neighbour, is finite and within the limits, and each native warned once.
TEST_F(ScriptJointTest, NumbersNoBodyCanHoldAreRefusedOrClampedWithOneWarningANative)
{
    scene.worldBody = makeBody(false);
    block(false, TVec3(-2, 4.8f, -2)); // a floor under both boxes
    const TTransform start(TVec3(0, 5, 0), TQuat());
    Body* box = block(true, start.pos);
    Body* neighbour = block(true, TVec3(0.2f, 5, 0));
    ScriptCore& host = levelScript();
    const std::string b = std::to_string(box->handle);
    const struct {
        const char* native;
        std::string call;
    } cases[] = {
        {"SetBodyTransform", "SetBodyTransform(" + b + ", {pos = {0/0, 1, 0}})"},
        {"SetBodyTransform", "SetBodyTransform(" + b + ", {pos = {math.huge, 1, 0}})"},
        {"SetBodyTransform", "SetBodyTransform(" + b + ", {pos = {1e300, 1, 0}})"},
        {"SetBodyTransform", "SetBodyTransform(" + b + ", {pos = {0, 5, 0}, rot = {0/0, 0, 0, 1}})"},
        {"SetBodyTransform", "SetBodyTransform(" + b + ", {pos = {1e30, 5, -1e9}})"},
        {"SetProperty", "SetProperty(" + b + ", 'transform', {pos = {-math.huge, 1, 0}})"},
        {"SetBodyVelocity", "SetBodyVelocity(" + b + ", {1e30, 0, 0})"},
        {"SetBodyVelocity", "SetBodyVelocity(" + b + ", {1e19, 1e19, 1e19})"},
        {"SetBodyVelocity", "SetBodyVelocity(" + b + ", {0/0, 0, 0})"},
        {"SetProperty", "SetProperty(" + b + ", 'velocity', {0, -1e30, 0})"},
        {"SetBodyAngularVelocity", "SetBodyAngularVelocity(" + b + ", {0, 1e30, 0})"},
        {"ApplyBodyImpulse", "ApplyBodyImpulse(" + b + ", Vec(0.1, 5.1, 0.1), Vec(1e30, 0, 0))"},
        {"ApplyBodyImpulse", "ApplyBodyImpulse(" + b + ", Vec(0/0, 5.1, 0.1), Vec(1, 0, 0))"},
        {"ConstrainVelocity", "ConstrainVelocity(" + b + ", 0, Vec(0.1, 5.1, 0.1), Vec(1, 0, 0), 1e30)"},
        {"ConstrainAngularVelocity", "ConstrainAngularVelocity(" + b + ", 0, Vec(0, 1, 0), 1e30)"},
        {"ConstrainAngularVelocity", "ConstrainAngularVelocity(" + b + ", 0, Vec(0, 1, 0), -1/0)"},
    };
    LogCapture log(LOG_WARNING);
    for (const auto& c : cases) {
        box->setTransform(start);
        box->setVelocity(TVec3());
        box->setAngularVelocity(TVec3());
        neighbour->setTransform(TTransform(TVec3(0.2f, 5, 0), TQuat()));
        neighbour->setVelocity(TVec3());
        neighbour->setAngularVelocity(TVec3());
        eval(host, c.call);
        eval(host, c.call);
        physics().step(1.0f / 60.0f);
        for (const Body* body : {box, neighbour}) {
            const TVec3& p = body->transform.pos;
            const TQuat& q = body->transform.rot;
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(q.x) &&
                        std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))
                << c.call;
            EXPECT_LE(fabsf(p.x), Physics::kMaxBodyCoordinate) << c.call;
            EXPECT_LE(fabsf(p.z), Physics::kMaxBodyCoordinate) << c.call;
            EXPECT_LE(body->velocity.length(), Physics::kMaxBodySpeed * 1.01f) << c.call;
            EXPECT_LE(body->angularVelocity.length(), Physics::kMaxBodySpin * 2.0f) << c.call;
        }
        const bool refusedPlace = c.call.find("pos = {") != std::string::npos && c.call.find("1e30, 5") == std::string::npos;
        if (refusedPlace) {
            EXPECT_LT((box->transform.pos - start.pos).length(), 0.1f) << c.call << ": it stays where it was";
        }
    }
    for (const char* native : {"SetBodyTransform", "SetProperty", "SetBodyVelocity", "SetBodyAngularVelocity",
                               "ApplyBodyImpulse", "ConstrainVelocity", "ConstrainAngularVelocity"}) {
        size_t warned = 0;
        for (const std::string& line : log.lines())
            warned += line.find(std::string(native) + ": ") != std::string::npos ? 1 : 0;
        EXPECT_EQ(warned, 1u) << native << "\n" << log.text();
    }
    EXPECT_FALSE(log.contains("put back")) << "no body was left not finite for the step to put back";
}

} // namespace
