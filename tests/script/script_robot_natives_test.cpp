// The robot and radio link natives from a level script that owns a small robot: body readings,
// collision filters and joints that wear out, ground samples and foot steps that see past the
// robot's own bodies, the constraint rows that steer it, the radio link's ray bundle through a
// small hole and its beam's segments. Wrong types and NaN are script errors, and a mod's script
// may not call them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "world/entity/joint.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/scene/scene_host.h"

namespace {

class LineRecorder : public SceneHost {
public:
    void drawLine(const TVec3& from, const TVec3& to, const TColor&) override { lines.push_back({from, to}); }
    std::vector<std::pair<TVec3, TVec3>> lines;
};

class RobotNativesTest : public EntityWorld {
protected:
    RobotNativesTest()
    {
        installScriptEntityFactory();
        scene.worldBody = makeBody(false);
        scene.setHost(&recorder);
    }
    ~RobotNativesTest() override
    {
        scene.setHost(nullptr);
        setScriptHostFactory(nullptr);
    }

    // A box of sx × sy × sz wood voxels with its corner at `corner`, marked as a large shape.
    Body* box(bool dynamic, const TVec3& corner, int32_t sx, int32_t sy, int32_t sz)
    {
        Body* b = makeBody(dynamic, TTransform(corner, TQuat()));
        Shape* s = addShape(b, makeGrid(sx, sy, sz, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        s->shapeFlags |= ShapeFlag::Large;
        b->updateMass();
        return b;
    }
    static Shape* shapeOf(Body* b) { return static_cast<Shape*>(b->firstChild); }
    static std::string h(const Entity* e) { return std::to_string(e->handle); }

    ScriptCore& robotScript(std::initializer_list<Entity*> own)
    {
        const std::string path = folder / "robot.lua";
        ScratchFolder::writeFile(path, "");
        script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        ScriptCore& host = *scriptCoreOf(*script);
        for (Entity* e : own)
            host.addEntity(e->handle);
        return host;
    }
    std::string eval(ScriptCore& host, const std::string& code)
    {
        EXPECT_TRUE(host.mLua.runString(code.c_str())) << code << ": " << host.mLua.getLastError().c_str();
        return host.mLua.getGlobalString("r").c_str();
    }

    LineRecorder recorder;
    Script* script = nullptr;
    ScratchFolder folder;
};

TEST_F(RobotNativesTest, BodiesFiltersAndJointsThatWearOut)
{
    Body* torso = box(true, TVec3(0, 1, 0), 4, 4, 4);
    Body* leg = box(true, TVec3(0, 0.5f, 0), 2, 4, 2);
    Body* stranger = box(true, TVec3(5, 0, 0), 2, 2, 2);
    leg->setTag("leg");
    Joint* hip = new Joint(nullptr);
    hip->attach(shapeOf(torso), shapeOf(leg), TVec3(0.1f, 1, 0.1f), TVec3(0.1f, 0.4f, 0.1f));
    hip->type = Joint::TYPE_BALL;
    hip->setTag("wear", "8");
    Joint* knee = new Joint(nullptr);
    knee->attach(shapeOf(leg), shapeOf(stranger), TVec3(0.1f, 0.5f, 0.1f), TVec3(5, 0.1f, 0));
    knee->type = Joint::TYPE_BALL;
    knee->setTag("wear", "2");
    ScriptCore& host = robotScript({torso, shapeOf(torso), leg, shapeOf(leg)});

    EXPECT_EQ(eval(host, "local t, x, y, z = RobotGetTransformAndAxesCPP(0) "
                         "r = string.format('%g %g %g %g|%g %g %g|%g %g %g', t.pos[1], t.rot[1], t.rot[4], t.pos[3], "
                         "x[1], y[2], z[3], x[2], y[3], z[1])"),
              "0 0 1 0|1 1 1|0 0 0");
    const float mass = 1.0f / torso->invMass + 1.0f / leg->invMass;
    EXPECT_EQ(eval(host, "local m, c, f = RobotGetBodyParametersCPP(" + h(torso) +
                             ", 0.5) r = string.format('%.3f %.2f %.2f %.2f %.2f', m, c[1], c[2], f[2], f[1])"),
              std::string(TString::format("%.3f 0.20 1.20 0.50 0.00", double(mass)).c_str()));

    eval(host, "RobotSetBodyCollisionFilterCPP('leg', 0x102, 3)");
    EXPECT_EQ(shapeOf(leg)->collisionLayer, 2);
    EXPECT_EQ(shapeOf(leg)->collisionMask, 3);
    EXPECT_EQ(shapeOf(torso)->collisionLayer, 1);

    // 8 + 3 > 10: the hip gives way; 2 + 3 is written back as the text 5.0.
    const int32_t hipHandle = hip->handle;
    eval(host, "RobotRemoveTaggedJointsCPP(3, 'wear', 'other')");
    EXPECT_EQ(scriptEntity(hipHandle), nullptr);
    TString value;
    knee->getTagValue(value, "wear");
    EXPECT_EQ(std::string(value.c_str()), "5.0");
}

TEST_F(RobotNativesTest, SamplesAndStepsFindTheGroundButNotTheRobot)
{
    Body* ground = box(false, TVec3(-5, -0.2f, -5), 100, 2, 100);
    Body* robot = box(true, TVec3(-0.2f, 1, -0.2f), 4, 4, 4);
    Body* wall = box(false, TVec3(-5, 0, -3), 100, 30, 1);  // its near face at z = -2.9
    ScriptCore& host = robotScript({robot, shapeOf(robot)});
    const std::string at = "{pos = Vec(0, 0.5, 0), rot = Quat()}";

    // Over the ground: four hits with normals up; their distances about 0.5 - 0.1 + 0.1 each.
    EXPECT_EQ(eval(host, "local hit, s, n, d, v = RobotProcessSamplesCPP(" + at + ", 0.3, 1, 1, Vec(0, -1, 0)) "
                         "r = string.format('%s %d %.2f %.1f', tostring(hit), s, n[2], v) distance = d"),
              "true " + h(shapeOf(ground)) + " 4.00 2.0");
    EXPECT_NEAR(host.mLua.getGlobalFloat("distance"), 2.0f, 0.1f);
    // Above the robot, looking up past its own body: nothing.
    EXPECT_EQ(eval(host, "local hit, s, n, d, v = RobotProcessSamplesCPP({pos = Vec(0, 0.9, 0)}, 0.1, 1, 1, "
                         "Vec(0, 1, 0)) r = string.format('%s %d %g %g %g', tostring(hit), s, n[2], d, v)"),
              "false 0 0 8 2");
    EXPECT_EQ(host.mFilter.mRejectBodies.count(), 0) << "the filter is reset after the casts";

    // A step ahead lands on the ground the ray finds; without ground it is the rest place.
    EXPECT_EQ(eval(host, "local f = RobotFootStepCPP(" + at + ", Vec(1, 0, 0), 1, Vec(0, 0.5, 0), Vec(0, -1, 0), 3, "
                         "{pos = Vec(0, -0.5, 0)}, 1, Vec(0, 0, 0)) r = string.format('%.2f %.2f', f.pos[1], f.pos[2])"),
              "0.75 0.00");
    EXPECT_EQ(eval(host, "local f = RobotFootStepCPP(" + at + ", Vec(1, 0, 0), 1, Vec(0, 0.5, 0), Vec(0, -1, 0), 0.5, "
                         "{pos = Vec(0, -0.5, 0)}, 1, Vec(0, 0, 0)) r = string.format('%.2f %.2f', f.pos[1], f.pos[2])"),
              "0.00 0.00");

    // The wall 2.9 m ahead (along -z) from 1.3 m up, with a range of 10: about 0.7 blocked on
    // every ray; with a range of 1 nothing is met and nothing reads as blocked.
    const std::string blocked = eval(host, "local a, b, c = RobotSensorGetBlockedCPP(" + at +
                                               ", 10) r = string.format('%.3f %.3f %.3f', a, b, c)");
    float a = 0, b = 0, c = 0;
    ASSERT_EQ(std::sscanf(blocked.c_str(), "%f %f %f", &a, &b, &c), 3);
    for (float v : {a, b, c}) {
        EXPECT_GT(v, 0.45f) << blocked;
        EXPECT_LT(v, 0.75f) << blocked;
    }
    EXPECT_EQ(eval(host, "local a, b, c = RobotSensorGetBlockedCPP(" + at + ", 1) r = a + b + c"), "0");
    (void)wall;
}

TEST_F(RobotNativesTest, SteeringQueuesTheRowsOfTheConstraintNatives)
{
    Body* base = box(true, TVec3(0, 1, 0), 4, 4, 4);
    Body* head = box(true, TVec3(0, 1.5f, 0), 2, 2, 2);
    ScriptCore& host = robotScript({base, head});
    auto& rows = script->constraintRows;

    eval(host, "RobotHoverUprightCPP(" + h(base) + ", 0, 2, 3, 4, 5, 6, Vec(0, 1, 0))");
    ASSERT_EQ(rows.count(), 3);
    for (const ScriptConstraintRow& row : rows) {
        EXPECT_FLOAT_EQ(row.target, 0.0f);
        EXPECT_FLOAT_EQ(row.maxImpulse, 6.0f * 5.0f * 2.0f * 3.0f);
        EXPECT_FLOAT_EQ(row.minImpulse, -6.0f * 5.0f * 2.0f * 3.0f);
    }
    // Tilted over about z: a turn back at the 2 rad/s cap about z.
    rows.clear();
    eval(host, "RobotHoverGetUpCPP(" + h(base) + ", 0, 1, 1, 1, 1, Vec(1, 0, 0))");
    ASSERT_EQ(rows.count(), 3);
    EXPECT_FLOAT_EQ(rows[1].target, 2.0f);

    // Close targets are always aimed at: the base turns the head, three orientation rows.
    rows.clear();
    eval(host, "RobotAimUpdateCPP(" + h(head) + ", " + h(base) + ", Vec(5, 1, 0), 3, false)");
    ASSERT_EQ(rows.count(), 3);
    EXPECT_EQ(rows[0].bodyA, base);
    EXPECT_FLOAT_EQ(rows[0].maxImpulse, 20.0f);
    // Far and not faced: the head is brought back in line with the base.
    rows.clear();
    eval(host, "RobotAimUpdateCPP(" + h(head) + ", " + h(base) + ", Vec(50, 1, 0), 40, true)");
    ASSERT_EQ(rows.count(), 3);
    EXPECT_EQ(rows[0].bodyA, head);
    EXPECT_FLOAT_EQ(rows[0].maxImpulse, 3.0f);

    rows.clear();
    eval(host, "RobotSetFootConstraintsCPP(" + h(head) + ", 0, {pos = Vec(0, 2, 0)}, 10, 5) "
               "RobotSetFootConstraintsCPP(0, " + h(head) + ", {pos = Vec(0, 2, 0)}, 10, 5)");
    ASSERT_EQ(rows.count(), 6);
    EXPECT_FLOAT_EQ(rows[0].maxImpulse, 10.0f);
    EXPECT_FLOAT_EQ(rows[5].maxImpulse, 5.0f);
}

TEST_F(RobotNativesTest, ARadioLinkSeesThroughASmallHoleAndDrawsItsBeam)
{
    // A wall across z = 0..0.1 with a hole of 0.2 m around the line x = y = 0.
    Body* wall = makeBody(false, TTransform(TVec3(-1, -1, 0), TQuat()));
    Shape* wallShape = addShape(wall, makeGrid(20, 20, 1, [](int32_t x, int32_t y, int32_t) {
        return uint8_t((x == 9 || x == 10) && (y == 9 || y == 10) ? 0 : TestIndex::Wood);
    }));
    ScriptCore& host = robotScript({});
    const std::string check = "local ok, d, n = RadiolinkCheckConnectionCPP(Vec(0, 0, -2), Vec(0, 0, 2)";
    const std::string slanted = "r = tostring(RadiolinkCheckConnectionCPP(Vec(-3, -3, -1.95), Vec(3, 3, 2.05)))";
    EXPECT_EQ(eval(host, check + ") r = string.format('%s %g %g', tostring(ok), d[3], n)"), "true 1 4");
    // Along z two of the six side rays (offset in z) run down the hole as well; on a line slanted
    // across all three axes through the hole's middle every side ray meets the wood, and only the
    // ray on the line itself gets through.
    EXPECT_EQ(eval(host, slanted), "true");
    for (int32_t x = 9; x <= 10; x++)
        for (int32_t y = 9; y <= 10; y++)
            wallShape->grid->voxels[wallShape->grid->indexOf(x, y, 0)] = TestIndex::Wood;
    wallShape->grid->rebuildCaches();
    EXPECT_EQ(eval(host, check + ") r = tostring(ok)"), "false");
    EXPECT_EQ(eval(host, slanted), "false");
    EXPECT_EQ(eval(host, check + ", " + h(wallShape) + ", 0) r = tostring(ok)"), "true") << "its own shape";
    EXPECT_EQ(eval(host, "local ok, d, n = RadiolinkCheckConnectionCPP(Vec(1, 2, 3), Vec(1, 2, 3)) "
                         "r = string.format('%s %g %g %g %g', tostring(ok), d[1], d[2], d[3], n)"),
              "false 0 0 0 0");

    eval(host, "RadiolinkDrawLinesCPP(1, 0.5, Vec(0, 0, 1), Vec(0, 0, 0), Vec(0, 0, 3), 1, 1, 0, 0, 1)");
    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_EQ(recorder.lines[0].first, TVec3());
    EXPECT_EQ(recorder.lines[1].second, TVec3(0, 0, 3));
    recorder.lines.clear();
    eval(host, "RadiolinkDrawLinesCPP(1, 10, Vec(0, 0, 1), Vec(0, 0, 0), Vec(0, 0, 10), 1, 1, 0, 0, 1)");
    EXPECT_EQ(recorder.lines.size(), 39u);
    // The beam bulges midway, by at most the amplitude.
    const TVec3 mid = recorder.lines[19].second;
    EXPECT_GT(std::sqrt(mid.x * mid.x + mid.y * mid.y), 0.5f);
    EXPECT_LE(std::sqrt(mid.x * mid.x + mid.y * mid.y), 1.0f + 1e-4f);
}

TEST_F(RobotNativesTest, WrongTypesAndNaNAreScriptErrorsAndModsMayNotCallThem)
{
    ScriptCore& host = robotScript({});
    const char* calls[] = {
        "RobotGetTransformAndAxesCPP('torso')",
        "RobotAimUpdateCPP(0/0, 2, Vec(), 3, true)",
        "RobotGetBodyParametersCPP(1, 0/0)",
        "RobotSetBodyCollisionFilterCPP({}, 1, 1)",
        "RobotRemoveTaggedJointsCPP(1, 'wear', 7)",
        "RobotSensorGetBlockedCPP({pos = Vec(0/0, 0, 0)}, 5)",
        "RobotProcessSamplesCPP({}, 0.3, 1, 1/0, Vec(0, -1, 0))",
        "RobotFootStepCPP({}, Vec(), 1, Vec(), Vec(0, -1, 0), 'far', {}, 1, Vec())",
        "RobotSetFootConstraintsCPP(1, 0, 5, 1, 1)",
        "RobotAimUpdateCPP(1, 2, Vec(), 3, 'yes')",
        "RobotHoverUprightCPP(1, 0, 1, 1, 0/0, 1, 1, Vec(0, 1, 0))",
        "RobotHoverGetUpCPP(1, 0, 1, 1, 1, 1, Vec(0, 1/0, 0))",
        "RadiolinkCheckConnectionCPP(Vec(), 'there')",
        "RadiolinkDrawLinesCPP(1, 2^40, Vec(0, 0, 1), Vec(), Vec(), 1, 1, 1, 1, 1)",
        "RadiolinkDrawLinesCPP(1, 2, Vec(0, 0, 1), Vec(), Vec(), 1, 0/0, 1, 1, 1)",
    };
    for (const char* call : calls) {
        const std::string native = std::string(call).substr(0, std::string(call).find('('));
        EXPECT_FALSE(host.mLua.runString(call)) << call;
        EXPECT_NE(std::string(host.mLua.getLastError().c_str()).find(native), std::string::npos)
            << call << ": " << host.mLua.getLastError().c_str();
    }
    EXPECT_TRUE(recorder.lines.empty());

    ScriptHostHooks hooks;
    hooks.findModByPath = [](const TString&, ScriptMod& mod) {
        mod.id = "steam-robots";
        mod.sourceKind = 2;
        return true;
    };
    setScriptHostHooks(hooks);
    ScriptCore mod;
    const std::string path = folder / "mod.lua";
    ScratchFolder::writeFile(path, "");
    ASSERT_TRUE(mod.load(path.c_str()));
    setScriptHostHooks(ScriptHostHooks());
    const char* natives[] = {"RobotRejectAllBodiesCPP",        "RobotGetTransformAndAxesCPP", "RobotGetBodyParametersCPP",
                             "RobotSetBodyCollisionFilterCPP", "RobotRemoveTaggedJointsCPP",  "RobotSensorGetBlockedCPP",
                             "RobotProcessSamplesCPP",         "RobotFootStepCPP",            "RobotSetFootConstraintsCPP",
                             "RobotAimUpdateCPP",              "RobotHoverUprightCPP",        "RobotHoverGetUpCPP",
                             "RadiolinkCheckConnectionCPP",    "RadiolinkDrawLinesCPP"};
    for (const std::string native : natives) {
        EXPECT_FALSE(mod.mLua.runString((native + "()").c_str())) << native;
        EXPECT_NE(std::string(mod.mLua.getLastError().c_str()).find(native + " function is only for internal usage"),
                  std::string::npos)
            << mod.mLua.getLastError().c_str();
    }
    mod.unload();
}

}  // namespace
