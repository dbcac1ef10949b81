// Lights: every point a light reaches lies inside its volume mesh, the reach from colour and
// intensity, the saved record coming back field by field, and a lamp's hum and spark.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "entity_world.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "world/entity/light.h"
#include "world/entity/screen.h"
#include "world/scene/sceneeffects.h"

namespace {

using LightLightTest = EntityWorld;

bool insideHull(const Light& light, const TVec3& p)
{
    const TArray<TVec3>& v = light.hullVertices;
    const TArray<int>& idx = light.hullIndices;
    for (int32_t t = 0; t + 2 < idx.count(); t += 3) {
        const TVec3 n = normalize((v[idx[t + 1]] - v[idx[t]]).cross(v[idx[t + 2]] - v[idx[t]]));
        if (n.dot(p - v[idx[t]]) > 1e-3f)
            return false;
    }
    return true;
}

} // namespace

TEST_F(LightLightTest, EveryPointALightReachesLiesInItsVolume)
{
    struct Case {
        const char* name;
        LightType type;
        std::function<void(Light&)> set;
    };
    const Case cases[] = {
        {"sphere", LightType::Sphere, [](Light&) {}},
        {"capsule", LightType::Capsule, [](Light& l) { l.capsuleHalfLength = 1.0f; }},
        {"narrow cone", LightType::Cone, [](Light& l) { l.coneCos = 0.9f; }},
        {"wide cone", LightType::Cone, [](Light& l) { l.coneCos = -0.2f; }},
        {"area", LightType::Area, [](Light& l) { l.areaSize = TVec2(0.5f, 0.25f); }},
    };
    randomSeed(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Light light(nullptr);
        light.type = int32_t(c.type);
        light.reach = 4.0f;
        light.size = 0.2f;
        // Placed and turned: the volume lives in the light's own frame.
        light.transform = TTransform(TVec3(3, -2, 1), TQuat::fromAxisAngle(normalize(TVec3(1, 2, 0)), 0.8f));
        c.set(light);
        light.rebuildVolume();
        ASSERT_TRUE(light.bounds.isValid());
        if (c.type != LightType::Sphere) {
            ASSERT_GE(light.hullIndices.count(), 12);
            EXPECT_EQ(light.mMesh.indices.count, uint32_t(light.hullIndices.count()));
            EXPECT_TRUE(light.meshDirty);
        }
        int reached = 0;
        for (int i = 0; i < 4000; i++) {
            const TVec3 world = light.transform.pos + TVec3(randomFloat(-6, 6), randomFloat(-6, 6), randomFloat(-6, 6));
            if (!light.affectsPoint(world))
                continue;
            reached++;
            const TVec3 local = light.transform.inverseTransformPoint(world);
            ASSERT_TRUE(light.bounds.contains(local));
            if (c.type != LightType::Sphere) {
                ASSERT_TRUE(insideHull(light, local)) << local.x << " " << local.y << " " << local.z;
            }
        }
        EXPECT_GT(reached, 20);
    }
    // Facing: a cone faces what lies along its axis, not what lies behind it.
    Light cone(nullptr);
    cone.type = int32_t(LightType::Cone);
    EXPECT_FLOAT_EQ(cone.facingFactor(TVec3(0, 0, 5)), 1.0f);
    EXPECT_FLOAT_EQ(cone.facingFactor(TVec3(0, 0, -5)), 0.0f);
    EXPECT_FALSE(Light(nullptr).affectsPoint(TVec3()));  // no type, no reach
}

TEST(LightRules, ReachFromColourAndIntensity)
{
    EXPECT_FLOAT_EQ(lightSizeForScale(TColor(1, 0.5f, 0.2f, 1), 1.0f), std::sqrt(20.0f - 0.1f));
    EXPECT_FLOAT_EQ(lightSizeForScale(TColor(0.1f, 0.1f, 0.1f, 1), 2.0f), std::sqrt(4.0f - 0.1f));
    EXPECT_FLOAT_EQ(lightSizeForScale(TColor(0, 0, 0, 1), 5.0f), std::sqrt(0.1f));  // never below
}

TEST_F(LightLightTest, RecordComesBackFieldByFieldAndRefusesUnusableSizes)
{
    Light a(nullptr);
    a.enabled = false;
    a.type = int32_t(LightType::Capsule);
    a.transform = TTransform(TVec3(1, 2, 3), TQuat::fromAxisAngle(kAxisY, 0.3f));
    a.color = TColor(0.2f, 0.3f, 0.4f, 1.0f);
    a.intensity = 7, a.reach = 5, a.size = 0.3f, a.unshadowed = 0.2f, a.coneCos = 0.6f, a.penumbraCos = 0.7f;
    a.fogIter = 2, a.fogScale = 0.5f, a.areaSize = TVec2(0.4f, 0.6f), a.capsuleHalfLength = 0.8f;
    a.emissivePoint = TVec3(0.15f, 0.25f, 0.35f), a.emissiveIndex = 7, a.brightness = 0.25f;
    a.soundPath = "light/hum", a.soundVolume = 0.6f, a.glare = 0.9f;
    TMemoryStream stream;
    {
        BinWriter w(stream);
        a.save(w);
    }
    stream.setReadPos(0);
    Light b(nullptr);
    BinReader r(stream);
    ASSERT_TRUE(b.load(r));
    EXPECT_EQ(b.enabled, a.enabled);
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.transform.pos, a.transform.pos);
    EXPECT_EQ(b.transform.rot.y, a.transform.rot.y);
    EXPECT_EQ(b.color, a.color);
    for (auto field : {&Light::intensity, &Light::reach, &Light::size, &Light::unshadowed, &Light::coneCos,
                       &Light::penumbraCos, &Light::fogIter, &Light::fogScale, &Light::capsuleHalfLength,
                       &Light::brightness, &Light::soundVolume, &Light::glare})
        EXPECT_EQ(b.*field, a.*field);
    EXPECT_EQ(b.areaSize, a.areaSize);
    EXPECT_EQ(b.emissivePoint, a.emissivePoint);
    EXPECT_EQ(b.emissiveIndex, a.emissiveIndex);
    EXPECT_EQ(b.soundPath, a.soundPath);
    EXPECT_GT(b.hullIndices.count(), 0) << "loading builds the volume";

    // A record whose reach is negative or not a number is refused.
    for (float reach : {-1.0f, NAN}) {
        a.reach = reach;
        TMemoryStream bad;
        {
            BinWriter w(bad);
            a.save(w);
        }
        bad.setReadPos(0);
        Light c(nullptr);
        BinReader rc(bad);
        EXPECT_FALSE(c.load(rc));
    }
}

namespace {

// What a light asks of the game's sounds.
struct HeardEffects : SceneEffects {
    struct Hum {
        std::string path;
        TVec3 at;
        float volume, range;
    };
    std::vector<Hum> hums;
    std::vector<TVec3> sparks;
    void playLightHum(const char* path, const TVec3& at, float volume, float range) override
    {
        hums.push_back({path, at, volume, range});
    }
    void playLightSpark(const TVec3& at) override { sparks.push_back(at); }
};

} // namespace

// A lamp hums at its place, heard at full strength over its shape's size; a lamp whose shape
// breaks goes out with one spark and falls silent; a lamp in a switched-off screen is silent.
TEST_F(LightLightTest, ALampHumsAndGoesOutWithASparkWhenItsShapeBreaks)
{
    Body* body = makeBody(false, TTransform(TVec3(2, 0, 0), TQuat()));
    Shape* lamp = addShape(body, makeGrid(10, 4, 6, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
    Light* light = new Light(lamp);
    light->type = int32_t(LightType::Sphere);
    light->transform = TTransform(TVec3(2.5f, 0.2f, 0.3f), TQuat());
    light->soundPath = "hum";
    light->soundVolume = 0.8f;
    light->attachToEmissiveVoxel();
    lamp->emissiveScale = 0.5f;
    HeardEffects heard;
    light->update(&heard);
    ASSERT_EQ(heard.hums.size(), 1u);
    EXPECT_EQ(heard.hums[0].path, "hum");
    EXPECT_NEAR((heard.hums[0].at - TVec3(2.5f, 0.2f, 0.3f)).length(), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(heard.hums[0].volume, 0.4f);  // its volume at the shape's glow
    EXPECT_FLOAT_EQ(heard.hums[0].range, 10 * lamp->grid->voxelSize + 1.0f);

    // A volume that is not a number, and a dark shape: silent.
    for (float volume : {std::nanf(""), -1.0f}) {
        light->soundVolume = volume;
        light->update(&heard);
    }
    light->soundVolume = 0.8f;
    lamp->emissiveScale = 0.0f;
    light->update(&heard);
    EXPECT_EQ(heard.hums.size(), 1u);

    lamp->broken = true;
    light->update(&heard);
    light->update(&heard);
    EXPECT_FALSE(light->enabled);
    ASSERT_EQ(heard.sparks.size(), 1u) << "one spark, when it goes out";
    EXPECT_NEAR((heard.sparks[0] - TVec3(2.5f, 0.2f, 0.3f)).length(), 0.0f, 1e-4f);
    EXPECT_EQ(heard.hums.size(), 1u);

    // On a screen: heard only while the screen is on.
    Screen* screen = new Screen(nullptr);
    Light* glow = new Light(screen);
    glow->type = int32_t(LightType::Area);
    glow->soundPath = "hum";
    for (bool on : {false, true}) {
        screen->enabled = on;
        glow->update(&heard);
    }
    EXPECT_EQ(heard.hums.size(), 2u);
    EXPECT_FLOAT_EQ(heard.hums.back().range, 2.0f);
}
