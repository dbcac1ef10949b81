// The light, location and trigger natives on real entities: a lamp's two lights switched
// through their shape, clamped colours, the cone's reach, trigger queries and transforms, the
// flashlight, and defaults for bad handles.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../world/scene_test_support.h"
#include "script/scriptcore.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/location.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/trigger.h"

namespace {

// Fixture with one light entity for each path the natives take: first and second are children of
// the lamp shape, while the cone has no parent. The natives are called from a loaded level script,
// and the tests then check the C++ entities or the text the script leaves in its global out.
class LightNativesTest : public SceneFixture {
protected:
    LightNativesTest()
    {
        installScriptEntityFactory();
        body = new Body(nullptr);
        lamp = new Shape(body);
        first = new Light(lamp);
        second = new Light(lamp);
        cone = new Light(nullptr);
        // The cone reaches 5 units with an edge at cosine 0.8, about 37 degrees, so a point 3
        // units straight ahead is well inside both limits.
        cone->type = int32_t(LightType::Cone);
        cone->reach = 5.0f;
        cone->coneCos = 0.8f;
        door = new Trigger(nullptr);
        // Half extents of 1 around (0, 1, 0) make the box span -1..1 in x and z and 0..2 in y; the
        // trigger test's expected numbers follow from this.
        door->type = Trigger::kBox;
        door->halfExtents = TVec3(1, 1, 1);
        door->transform.pos = TVec3(0, 1, 0);
        const std::string path = folder / "level.lua";
        ScratchFolder::writeFile(path, "out = ''\n");
        script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        script->init();
    }
    ~LightNativesTest() override { setScriptHostFactory(nullptr); }

    // Runs the code in the level script and returns its global out. The global outlives a call, so
    // code that doesn't assign it gives back the text of an earlier run.
    std::string run(const std::string& code)
    {
        ScriptCore& host = *scriptCoreOf(*script);
        EXPECT_TRUE(host.mLua.runSource("run.lua", code.c_str())) << host.mLua.getLastError().c_str();
        return host.mLua.getGlobalString("out").c_str();
    }
    std::string h(const Entity* e) const { return std::to_string(e->handle); }

    ScratchFolder folder;
    Body* body;
    Shape* lamp;
    Light *first, *second, *cone;
    Trigger* door;
    Script* script = nullptr;
};

TEST_F(LightNativesTest, LampsSwitchThroughTheirShapeAndColoursAreClamped)
{
    run("SetLightEnabled(" + h(first) + ", false)");
    EXPECT_EQ(lamp->emissiveScale, 0.0f);
    // The switch was stored on the shape as a zero emissive scale, so both lights are updated
    // before the script asks about the second one.
    first->update();
    second->update();
    EXPECT_EQ(run("out = tostring(IsLightActive(" + h(second) + "))"), "false") << "both lights of the lamp go dark";
    // With no shape above it, the cone is switched by its own enabled flag.
    run("SetLightEnabled(" + h(cone) + ", false)");
    EXPECT_FALSE(cone->enabled);
    // Enabled but at intensity 0, a light still counts as inactive.
    run("SetLightEnabled(" + h(cone) + ", true) SetLightIntensity(" + h(cone) + ", 0)");
    EXPECT_EQ(run("out = tostring(IsLightActive(" + h(cone) + "))"), "false");
    // Channels are held to 0..1000: 2000 becomes 1000, -1 becomes 0 and 0.5 is kept.
    run("SetLightColor(" + h(cone) + ", 2000, -1, 0.5)");
    EXPECT_EQ(cone->color, TColor(1000.0f, 0.0f, 0.5f, 1.0f));
    // The cone reaches ahead along its axis, not behind it.
    EXPECT_EQ(run("out = tostring(IsPointAffectedByLight(" + h(cone) + ", {0, 0, 3})) .. ' ' .. "
                  "tostring(IsPointAffectedByLight(" + h(cone) + ", {0, 0, -3}))"),
              "true false");
    run("DisableAllLights()");
    EXPECT_FALSE(cone->enabled);
    // Bad handles: defaults, no error.
    EXPECT_EQ(run("SetLightEnabled(" + h(door) + ", true) local t = GetLightTransform(" + h(door) +
                  ") out = tostring(IsLightActive(9999)) .. ' ' .. t.pos[1] .. ' ' .. t.rot[4]"),
              "false 0 1");
}

TEST_F(LightNativesTest, TriggersAnswerTheirVolumeAndKeepANormalisedTransform)
{
    // A point on the face x = 1 counts as inside. Distance is negative inside: z = 0.5 lies 0.5
    // short of the face at z = 1, hence -0.5.
    EXPECT_EQ(run("out = tostring(IsPointInTrigger(" + h(door) + ", {1, 1, 0})) .. ' ' .. "
                  "GetTriggerDistance(" + h(door) + ", {0, 1, 0.5})"),
              "true -0.5");
    // A point already inside is its own closest point.
    EXPECT_EQ(run("local p = GetTriggerClosestPoint(" + h(door) + ", {0.25, 1.5, 0.1}) out = p[1] .. ' ' .. p[2]"),
              "0.25 1.5");
    EXPECT_EQ(run("local lo, hi = GetTriggerBounds(" + h(door) + ") out = lo[2] .. ' ' .. hi[2]"), "0 2");
    // The rotation has length 2, so normalising it brings w from 2 to 1.
    run("SetTriggerTransform(" + h(door) + ", {pos = {3, 0, 0}, rot = {0, 0, 0, 2}})");
    EXPECT_EQ(door->transform.pos, TVec3(3, 0, 0));
    EXPECT_NEAR(door->transform.rot.w, 1.0f, 1e-6f);
    // An empty trigger reports a hugely negative height, whereas the bad handle below reports
    // empty with zeros.
    EXPECT_EQ(run("local empty, top = IsTriggerEmpty(" + h(door) + ") out = tostring(empty) .. ' ' .. "
                  "tostring(top[2] < -1e38)"),
              "true true");
    EXPECT_EQ(run("local empty, top = IsTriggerEmpty(9999) out = tostring(empty) .. ' ' .. top[1] .. top[2] .. top[3]"),
              "true 000");
    Location* exit = new Location(nullptr);
    exit->transform.pos = TVec3(4, 5, 6);
    EXPECT_EQ(run("out = GetLocationTransform(" + h(exit) + ").pos[3]"), "6");
    // The handle is live but names a location, not a trigger, so the answer is false.
    EXPECT_EQ(run("out = tostring(IsPointInTrigger(" + h(exit) + ", {0, 0, 0}))"), "false");

    scene.makeFlashlight();
    ASSERT_NE(scene.flashlight, nullptr);
    EXPECT_EQ(run("out = GetFlashlight()"), h(scene.flashlight));
    run("SetFlashlight(" + h(cone) + ")");
    EXPECT_EQ(scene.flashlight, cone);
}

} // namespace
