// The light element of the level loader: the values a level gives (degrees, sRGB colours,
// the two numbers of a capsule or area size), a lamp switched through its shape, and lights
// with unusable numbers refused with a WARNING while the rest of the level loads.
#include <cmath>

#include <string>

#include "../../support/scratch_folder.h"
#include "../vox_test_support.h"
#include "level_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "world/entity/light.h"
#include "world/entity/trigger.h"

namespace {

class LightElementTest : public LevelFixture {
protected:
    // Each owner's refusals are told anew in each test, as in a new level.
    LightElementTest() { Light::forgetRefusals(); }
    std::vector<Light*> lights() const
    {
        std::vector<Light*> out;
        for (Entity* e : scene.kindList(EntityKind::Light))
            out.push_back(static_cast<Light*>(e));
        return out;
    }
    // A level of n sphere lights in a row.
    static std::string lightsLevel(int n)
    {
        std::string xml = "<scene>";
        for (int i = 0; i < n; i++)
            xml += "<light pos='" + std::to_string(i) + " 1 0' type='sphere' reach='3'/>";
        return xml + "</scene>";
    }
    ScratchFolder folder;
};

} // namespace

TEST_F(LightElementTest, ElementValuesBecomeTheLightsFields)
{
    ASSERT_TRUE(parse(R"(<scene>
        <light pos="1 2 3" type="cone" angle="60" penumbra="10" color="0.5 0.5 0.5" scale="4" reach="6"
               sound="light/hum.ogg 0.4" fogscale="0.3" glare="0.2" enabled="false"/>
        <light type="capsule" size="2 0.3" color="1 0.5 0"/>
        <light type="area" size="1 0.5" reach="2"/>
        <voxbox size="2 2 2" material="wood"><light type="sphere" enabled="false" reach="3"/></voxbox>
        </scene>)"));
    const std::vector<Light*> all = lights();
    ASSERT_EQ(all.size(), 4u);
    const Light& cone = *all[0];
    EXPECT_EQ(cone.type, int32_t(LightType::Cone));
    EXPECT_NEAR(cone.coneCos, std::cos(30.0f * 3.14159265f / 180.0f), 1e-6f);
    EXPECT_NEAR(cone.penumbraCos, std::cos(25.0f * 3.14159265f / 180.0f), 1e-6f);
    EXPECT_NEAR(cone.color.g, std::pow(0.5f, 2.2f), 1e-6f);
    EXPECT_NEAR(cone.color.g, 0.218f, 1e-3f);
    EXPECT_EQ(cone.intensity, 4.0f);
    EXPECT_EQ(cone.reach, 6.0f);
    EXPECT_EQ(cone.soundPath, "light/hum");
    EXPECT_FLOAT_EQ(cone.soundVolume, 0.4f);
    EXPECT_FALSE(cone.enabled) << "a light on no shape is switched itself";
    EXPECT_TRUE(vecNear(cone.transform.pos, TVec3(1, 2, 3), 1e-6f));

    const Light& capsule = *all[1];
    EXPECT_FLOAT_EQ(capsule.capsuleHalfLength, 1.0f);
    EXPECT_FLOAT_EQ(capsule.size, 0.3f);
    EXPECT_FLOAT_EQ(capsule.reach, lightSizeForScale(capsule.color, 1.0f)) << "no reach: from colour and scale";

    const Light& area = *all[2];
    EXPECT_EQ(area.areaSize, TVec2(0.5f, 0.25f));
    EXPECT_FLOAT_EQ(area.size, 0.1f);

    // A lamp is switched through its shape's glow and stays enabled itself.
    const Light& lamp = *all[3];
    ASSERT_NE(lamp.getParentShape(), nullptr);
    EXPECT_EQ(lamp.getParentShape()->emissiveScale, 0.0f);
    EXPECT_TRUE(lamp.enabled);
    EXPECT_FALSE(log.contains("not supported")) << "lights are built, not loaded as groups";
}

TEST_F(LightElementTest, UnusableLightsAreRefusedAndTheLevelLoadsOn)
{
    ASSERT_TRUE(parse(R"(<scene>
        <light type="sphere" reach="-2"/>
        <light type="sphere" size="nan"/>
        <light type="cone" color="1 -1 1"/>
        <light type="cone" scale="1e30"/>
        <light type="sphere" reach="2"><location pos="0 1 0"/></light>
        <light type="sphere" color="inf 1 1"><location/></light>
        <light type="lantern"/>
        </scene>)"));
    const std::vector<Light*> all = lights();
    ASSERT_EQ(all.size(), 2u) << "the good sphere and the light of an unknown type";
    EXPECT_EQ(all[0]->reach, 2.0f);
    EXPECT_EQ(all[1]->type, 0);
    // One WARNING names the first and counts them all (the light of an unknown type too).
    EXPECT_EQ(log.count("is left out"), 1u);
    EXPECT_TRUE(log.contains("6 lights of the file unusable in all"));
    // The children of a refused light still load.
    EXPECT_EQ(scene.kindList(EntityKind::Location).count(), 2);
}

// A file's bad lights are one WARNING naming the first and counting the rest, whatever their
// number: 5,000 lights of a negative colour once logged a line each and overran the log.
TEST_F(LightElementTest, AFilesBadLightsAreOneWarningWithACount)
{
    struct Kind {
        const char* what;
        const char* attributes;
        const char* first;
        int made;
    } kinds[] = {{"negative colour", "type='sphere' color='1 -1 1'", "negative or unusable", 0},
                 {"unknown type", "type='lantern'", "light type \"lantern\"", 1},
                 {"size not a number", "type='cone' size='nan'", "is left out", 0}};
    for (const Kind& k : kinds)
        for (int n : {1, 100, 5000}) {
            SCOPED_TRACE(testing::Message() << n << " lights of " << k.what);
            scene.reset();
            std::string xml = "<scene><light type='sphere' reach='2'/>";
            for (int i = 0; i < n; i++)
                xml += "<light pos='" + std::to_string(i % 100) + " 1 " + std::to_string(i / 100) + "' " + k.attributes + "/>";
            xml += "</scene>";
            LogCapture log(LOG_WARNING);
            ASSERT_TRUE(parse(xml));
            EXPECT_EQ(int(lights().size()), 1 + std::min(n * k.made, Light::kMaxPerOwner - 1));
            ASSERT_EQ(log.lines().size(), n * k.made + 1 > Light::kMaxPerOwner ? 2u : 1u) << log.lines()[0];
            EXPECT_EQ(log.count(k.first), 1u);
            EXPECT_TRUE(log.contains("at 0.0 1.0 0.0"));
            EXPECT_TRUE(log.contains(std::to_string(n) + (n == 1 ? " light" : " lights") + " of the file unusable in all"));
            EXPECT_FALSE(log.contains("entries lost"));
        }
    scene.reset();
}

TEST_F(LightElementTest, TriggerElementsStandOnTheirPositionAndNeedAShape)
{
    ASSERT_TRUE(parse(R"(<scene>
        <trigger type="box" size="2 4 2" sound="music/theme.ogg 0.5"/>
        <trigger type="sphere" size="3" pos="5 0 0" sound="outdoor/music.ogg" soundramp="4"/>
        <trigger type="polygon" size="2"><vertex pos="0 0"/><vertex pos="2 0"/><vertex pos="2 2"/></trigger>
        <trigger type="box"/>
        <trigger type="sphere" size="-1"/>
        <trigger type="polygon"><vertex pos="0 0"/><vertex pos="1 0"/></trigger>
        <trigger type="cylinder" size="1"/>
        </scene>)"));
    std::vector<Trigger*> all;
    for (Entity* e : scene.kindList(EntityKind::Trigger))
        all.push_back(static_cast<Trigger*>(e));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(vecNear(all[0]->transform.pos, TVec3(0, 2, 0), 1e-6f));
    EXPECT_TRUE(vecNear(all[0]->halfExtents, TVec3(1, 2, 1), 1e-6f));
    EXPECT_EQ(all[0]->soundGroup, 2);
    EXPECT_FLOAT_EQ(all[0]->soundVolume, 0.5f);
    EXPECT_EQ(all[1]->soundGroup, 1) << "outdoor wins over music";
    EXPECT_EQ(all[1]->soundRamp, 4.0f);
    EXPECT_EQ(all[2]->polygon.count(), 3);
    EXPECT_EQ(all[2]->height, 2.0f);
    EXPECT_EQ(log.count("without a usable shape is left out"), 4u);
}

// A level or a mod holds at most Light::kMaxPerOwner lights at once, in a count of their own: a
// light past it is left out with one WARNING naming the first and counting the rest, and
// removing lights gives their count back. The table: lights within the bound, at it and past it
// in one level, and a spawn running under a mod's account.
TEST_F(LightElementTest, LightsAreBoundedByACountOfTheirOwner)
{
    constexpr int kMax = Light::kMaxPerOwner;
    struct Case {
        int lights, made;
        bool spawnedByMod;
    } cases[] = {{4, 4, false}, {kMax, kMax, false}, {kMax + 300, kMax, false}, {kMax + 40, kMax, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lights << " lights" << (c.spawnedByMod ? " spawned by a mod" : ""));
        scene.reset();
        TCostAccount& owner = c.spawnedByMod ? TCostAccount::of("local-lamps") : TCostAccount::level();
        const int32_t before = Light::heldBy(&owner);
        const int64_t bytesBefore = owner.held();
        LogCapture log(LOG_WARNING);
        {
            TChargeTo charge(c.spawnedByMod ? &owner : nullptr);
            ASSERT_TRUE(parse(lightsLevel(c.lights)));
        }
        EXPECT_EQ(int(lights().size()), c.made);
        EXPECT_EQ(Light::heldBy(&owner) - before, c.made);
        EXPECT_EQ(owner.held(), bytesBefore) << "lights take nothing of the memory account";
        EXPECT_EQ(log.count("sphere light at"), c.made < c.lights ? 1u : 0u);
        if (c.made < c.lights) {
            EXPECT_TRUE(log.contains(std::to_string(c.lights - c.made) + " lights left out in all"));
        }
        scene.reset();
        EXPECT_EQ(Light::heldBy(&owner), before);
    }
}

// Lights took 512 KB each of the level's memory account: 500 lights left a level 6 MB for its
// models, so a large model after them was refused while memory was nowhere near its bound, and
// with the model first the lights were refused instead. Either order now loads both.
TEST_F(LightElementTest, ALevelOfFiveHundredLightsLoadsItsLargeModel)
{
    ResourceManager::get().setLevelFolder(folder.path().c_str());
    // A model of 200 cubed: 24 MB of grid, two voxels.
    VoxBytes b;
    b.size(200, 200, 200).xyzi({{0, 0, 0, 1}, {199, 199, 199, 2}});
    const std::vector<uint8_t> bytes = b.file();
    ScratchFolder::writeFile(folder / "large.vox", std::string(bytes.begin(), bytes.end()));
    const std::string model = "<vox file=\"LEVEL/large.vox\"/>";
    for (bool modelFirst : {false, true}) {
        SCOPED_TRACE(modelFirst ? "model first" : "lights first");
        scene.reset();
        std::string xml = lightsLevel(500);
        xml.insert(modelFirst ? xml.find('>') + 1 : xml.rfind('<'), model);
        LogCapture log(LOG_WARNING);
        ASSERT_TRUE(parse(xml));
        EXPECT_EQ(lights().size(), 500u);
        EXPECT_EQ(voxelTotal(), 2) << "the model is loaded";
        EXPECT_FALSE(log.contains("refused"));
        EXPECT_FALSE(log.contains("left out"));
    }
    scene.reset();
    ResourceManager::get().setLevelFolder(TString());
}

// A mod's script that spawns lights past its bound, one at a new place each time, is told once
// and its repeats are counted, not one line a spawn.
TEST_F(LightElementTest, ASpawnerRefusedAgainAndAgainIsOneWarningWithACount)
{
    scene.reset();
    TCostAccount& owner = TCostAccount::of("local-lamp-spawner");
    TChargeTo charge(&owner);
    ASSERT_TRUE(parse(lightsLevel(Light::kMaxPerOwner)));
    LogCapture log(LOG_WARNING);
    for (int i = 0; i < 50; i++)
        ASSERT_TRUE(parse("<scene><light pos='" + std::to_string(i) + " 5 0' type='sphere' reach='3'/></scene>"));
    EXPECT_EQ(int(lights().size()), Light::kMaxPerOwner);
    // The first, and the count at its tenth time.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.count("sphere light at"), 2u);
    EXPECT_TRUE(log.contains("the same 10 times so far"));
    scene.reset();
}
