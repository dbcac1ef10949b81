// Water volumes: the point and ray queries, rings and splashes, the level element and its bad
// input, the saved record, and bodies in water (floating at the draft the lift gives, sinking,
// reaching the terminal speed of the drag), with expectations worked out here from the model.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../support/scratch_folder.h"
#include "game/input/gameinput.h"
#include "level_test_support.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tjobs.h"
#include "world/entity/water.h"
#include "world/scene/sceneeffects.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

// What a water asks of the game: sounds and particles, counted.
struct RecordingWaterEffects : SceneEffects {
    std::vector<int32_t> splashSizes;
    int32_t floatLoops = 0;
    std::vector<WaterParticle> particles;
    void playSplashSound(int32_t size, const TVec3&, float) override { splashSizes.push_back(size); }
    void playWaterFloatLoop(const TVec3&, float) override { floatLoops++; }
    void spawnWaterParticle(const WaterParticle& p) override { particles.push_back(p); }
};

TArray<TVec2> rectangle(float w, float d)
{
    TArray<TVec2> r;
    r.push(TVec2(-w / 2, -d / 2));
    r.push(TVec2(w / 2, -d / 2));
    r.push(TVec2(w / 2, d / 2));
    r.push(TVec2(-w / 2, d / 2));
    return r;
}

class WaterTest : public LevelFixture {
protected:
    Water* makeWater(const TVec3& pos, const TArray<TVec2>& outline, float depth)
    {
        Water* w = new Water(nullptr);
        w->transform.pos = pos;
        w->polygon = outline;
        w->depth = depth;
        w->rebuildMesh();
        return w;
    }
    int32_t load(const std::string& xml)
    {
        ScratchFolder::writeFile(folder / "water.xml", xml);
        scene.setLevelPreprocessor(nullptr);
        SceneLevelRequest request;
        request.path = TString((folder / "water.xml").c_str());
        return scene.loadLevel(request);
    }
    Water* onlyWater() const
    {
        const TArray<Entity*>& list = scene.kindList(EntityKind::Water);
        return list.count() == 1 ? static_cast<Water*>(list[0]) : nullptr;
    }
    Body* dynamicBody() const
    {
        for (Entity* e : scene.kindList(EntityKind::Body))
            if (static_cast<Body*>(e)->dynamic)
                return static_cast<Body*>(e);
        return nullptr;
    }
    ScratchFolder folder;
};

} // namespace

TEST_F(WaterTest, PointAndRayQueries)
{
    // An L-shaped pond whose surface lies at y = 1, 2 m deep.
    TArray<TVec2> l;
    for (TVec2 p : {TVec2(0, 0), TVec2(4, 0), TVec2(4, 1), TVec2(1, 1), TVec2(1, 4), TVec2(0, 4)})
        l.push(p);
    Water* water = makeWater(TVec3(0, 1, 0), l, 2.0f);
    EXPECT_TRUE(vecNear(water->bounds.min, TVec3(0, -1, 0), 0.0f));
    EXPECT_TRUE(vecNear(water->bounds.max, TVec3(4, 1, 4), 0.0f));
    EXPECT_EQ(water->surfaceIndices.count(), 12);

    struct Case {
        const char* name;
        TVec3 point;
        bool inside;
        float depth;
    };
    const Case cases[] = {
        {"below the surface", {0.5f, 0.5f, 0.5f}, true, 0.5f},
        {"just below the surface", {0.5f, 0.999f, 0.5f}, true, 0.001f},
        {"on the surface", {0.5f, 1.0f, 0.5f}, false, 0},
        {"on the bottom", {0.5f, -1.0f, 0.5f}, false, 0},
        {"in the bounds, outside the outline", {3.0f, 0.5f, 3.0f}, false, 0},
        {"above the water", {0.5f, 1.5f, 0.5f}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float depth = -1.0f;
        EXPECT_EQ(water->isPointInWater(c.point, &depth), c.inside);
        if (c.inside) {
            EXPECT_NEAR(depth, c.depth, 1e-4f);
        }
        EXPECT_EQ(scene.isPointInWater(c.point), c.inside);
    }

    float t = 0.0f;
    EXPECT_TRUE(water->raycast(TVec3(0.5f, 3, 0.5f), TVec3(0, -1, 0), 10.0f, &t));
    EXPECT_FLOAT_EQ(t, 2.0f);
    EXPECT_TRUE(water->raycast(TVec3(0.5f, -0.5f, 0.5f), TVec3(0, 2, 0), 10.0f, &t));  // from below, unnormalised
    EXPECT_FLOAT_EQ(t, 0.75f);
    EXPECT_FALSE(water->raycast(TVec3(0.5f, 3, 0.5f), TVec3(0, -1, 0), 2.0f));  // hit exactly at the limit
    EXPECT_FALSE(water->raycast(TVec3(0.5f, 3, 0.5f), TVec3(1, 0, 0), 10.0f));  // parallel
    EXPECT_FALSE(water->raycast(TVec3(0.5f, 3, 0.5f), TVec3(0, 1, 0), 10.0f));  // away
    EXPECT_FALSE(water->raycast(TVec3(3, 3, 3), TVec3(0, -1, 0), 10.0f));      // outside the outline
    EXPECT_FLOAT_EQ(water->getSurfaceDistance(TVec3(2, -0.5f, 9)), 1.5f);

    // A deeper second pond over the first: the scene answers with the deepest and the nearest.
    Water* deep = makeWater(TVec3(0.5f, 1.5f, 0.5f), rectangle(0.5f, 0.5f), 5.0f);
    float depth = 0.0f;
    Water* which = nullptr;
    EXPECT_TRUE(scene.isPointInWater(TVec3(0.5f, 0.5f, 0.5f), &depth, &which));
    EXPECT_EQ(which, deep);
    EXPECT_FLOAT_EQ(depth, 1.0f);
    TVec3 hit;
    EXPECT_TRUE(scene.raycastWater(TVec3(0.5f, 3, 0.5f), TVec3(0, -1, 0), 10.0f, &t, &hit, &which));
    EXPECT_EQ(which, deep);
    EXPECT_TRUE(vecNear(hit, TVec3(0.5f, 1.5f, 0.5f), 1e-6f));
    EXPECT_FALSE(scene.isPointInWater(TVec3(9, 0, 9), &depth, &which));
    EXPECT_EQ(which, nullptr);

    // A water that was never built holds nothing.
    Water unbuilt(nullptr);
    EXPECT_FALSE(unbuilt.isPointInWater(TVec3(0, 0, 0)));
}

TEST_F(WaterTest, RingsAndSplashes)
{
    Water* water = makeWater(TVec3(0, 2, 0), rectangle(10, 10), 3.0f);
    RecordingWaterEffects fx;
    // Strength 0 gives the smallest spray and a ring of life 0, which goes silently at once.
    water->splash(TVec3(1, 2, 1), 0.0f, &fx);
    EXPECT_EQ(fx.particles.size(), 4u);
    ASSERT_EQ(water->rings.count(), 1);
    EXPECT_EQ(water->rings[0].life, 0.0f);
    EXPECT_EQ(fx.splashSizes, std::vector<int32_t>{1});
    water->updateRings(kStep, &fx);
    EXPECT_EQ(water->rings.count(), 0);
    EXPECT_EQ(fx.floatLoops, 0);
    // Above 1 counts as 1; the spray starts on the level of the water's position.
    fx.particles.clear();
    water->splash(TVec3(1, 5, 1), 3.0f, &fx);
    EXPECT_EQ(fx.particles.size(), 24u);
    EXPECT_EQ(water->rings[0].life, 4.0f);
    for (const WaterParticle& p : fx.particles)
        EXPECT_EQ(p.position.y, 2.0f);
    water->updateRings(kStep, &fx);
    EXPECT_EQ(fx.floatLoops, 1);

    // At 64 rings a new one takes the place of the shortest-lived.
    water->rings.clear();
    for (int32_t i = 0; i < Water::kMaxRings; i++)
        water->addRing(TVec3(float(i), 0, 0), 10.0f + float((i * 37) % 64));
    const float shortest = 10.0f;
    water->addRing(TVec3(99, 0, 0), 50.0f);
    EXPECT_EQ(water->rings.count(), Water::kMaxRings);
    for (const WaterRing& r : water->rings)
        EXPECT_NE(r.life, shortest);
    EXPECT_EQ(water->rings[water->rings.count() - 1].x, 99.0f);
}

TEST_F(WaterTest, SavedRecordRoundTripsAndRefusesDamage)
{
    Water* water = makeWater(TVec3(1, 2, 3), rectangle(3, 5), 4.5f);
    water->transform.rot = TQuat::fromAxisAngle(TVec3(0, 1, 0), 0.3f);
    water->wave = 0.1f;
    water->ripple = 0.2f;
    water->motion = 0.3f;
    water->foam = 0.4f;
    water->visibility = 7.0f;
    water->color = TColor(0.1f, 0.2f, 0.3f, 0.5f);
    water->rebuildMesh();
    water->addRing(TVec3(1, 2, 3), 2.0f);
    TMemoryStream record;
    {
        BinWriter w(record);
        water->save(w);
    }
    Water copy(nullptr);
    record.setReadPos(0);
    {
        BinReader r(record);
        ASSERT_TRUE(copy.load(r));
    }
    EXPECT_TRUE(vecNear(copy.transform.pos, water->transform.pos, 0.0f));
    EXPECT_EQ(copy.transform.rot.y, water->transform.rot.y);
    EXPECT_EQ(copy.depth, 4.5f);
    EXPECT_EQ(copy.wave + copy.ripple + copy.motion + copy.foam, 1.0f);
    EXPECT_EQ(copy.visibility, 7.0f);
    EXPECT_EQ(copy.color.a, 0.5f);
    EXPECT_EQ(copy.polygon.count(), 4);
    EXPECT_EQ(copy.polygon[2], water->polygon[2]);
    EXPECT_TRUE(copy.bounds == water->bounds);
    EXPECT_EQ(copy.surfaceIndices.count(), 6);
    EXPECT_TRUE(copy.rings.isEmpty());

    // Cut short, or with a vertex count no record holds: refused.
    for (uint64_t keep : {record.getSize() - 3, uint64_t(20)}) {
        TMemoryStream cut;
        cut.writeRaw(record.getData(), keep);
        cut.setReadPos(0);
        BinReader r(cut);
        Water broken(nullptr);
        EXPECT_FALSE(broken.load(r));
    }
    TMemoryStream forged;
    {
        BinWriter w(forged);
        Water blank(nullptr);
        blank.polygon.clear();
        blank.save(w);
    }
    // The count is the last four bytes of a record without vertices.
    const int32_t huge = -5;
    memcpy(const_cast<uint8_t*>(static_cast<const uint8_t*>(forged.getData())) + forged.getSize() - 4, &huge, 4);
    forged.setReadPos(0);
    BinReader r(forged);
    Water broken(nullptr);
    EXPECT_FALSE(broken.load(r));
}

TEST_F(WaterTest, LevelElementsAndBadInput)
{
    log.take();
    ASSERT_EQ(load(R"(<scene>
        <water pos="0 1 0" type="rect" size="4 6" depth="2" color="0.1 0.2 0.3" visibility="500" wave="0.5"/>
        <water pos="10 0 0" type="polygon" depth="1"><vertex pos="0 0"/><vertex pos="2 0"/><vertex pos="0 2"/></water>
        <water type="polygon"><vertex pos="0 0"/><vertex pos="2 0"/></water>
        <water type="polygon"><vertex pos="0 0"/><vertex pos="2 2"/><vertex pos="2 0"/><vertex pos="0 2"/></water>
        <water type="polygon"><vertex pos="0 0"/><vertex pos="nan 0"/><vertex pos="0 2"/></water>
        <water type="rect" size="4 4" depth="nan"/>
        <water type="rect" size="4 4" depth="-1"/>
        <body pos="0 5 0"><voxbox size="2 2 2"/></body>
        </scene>)"),
              SCENE_LOAD_OK);
    const TArray<Entity*>& waters = scene.kindList(EntityKind::Water);
    ASSERT_EQ(waters.count(), 2);
    const Water* rect = static_cast<Water*>(waters[0]);
    EXPECT_EQ(rect->polygon.count(), 4);
    EXPECT_EQ(rect->polygon[0], TVec2(-2, -3));
    EXPECT_EQ(rect->polygon[2], TVec2(2, 3));
    EXPECT_EQ(rect->visibility, 100.0f);
    EXPECT_EQ(rect->color.b, 0.3f);
    EXPECT_EQ(rect->color.a, 1.0f);
    EXPECT_EQ(rect->wave, 0.5f);
    EXPECT_TRUE(scene.isPointInWater(TVec3(1.9f, 0.5f, 2.9f)));
    const Water* tri = static_cast<Water*>(waters[1]);
    EXPECT_EQ(tri->surfaceIndices.count(), 3);
    EXPECT_TRUE(scene.isPointInWater(TVec3(10.5f, -0.5f, 0.5f)));
    // Each refused water says why; the body after them still loads, and water is no longer
    // reported as an element this build lacks.
    EXPECT_EQ(log.count("usable points"), 2u);
    EXPECT_EQ(log.count("crosses itself"), 1u);
    EXPECT_EQ(log.count("depth"), 3u);  // the reader's "not a finite number" and two refusals
    EXPECT_FALSE(log.contains("water elements are not supported"));
    EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), 1);
}

// A 1 m × 0.6 m × 1 m box in a deep pool. The lift is 0.1 N·s per submerged voxel and step, so the
// water weighs ρw = 0.1 / (dt·g·voxel volume) per m³ and a box of density ρ floats with the share
// ρ/ρw of its height under water; a denser box sinks and, all under water, falls at the speed where
// gravity, lift, drag (0.5 % per step) and damping (4 % per step) balance.
TEST_F(WaterTest, BodiesFloatAtTheirDraftSinkAndReachTerminalSpeed)
{
    TJobManager::create(3);
    const float g = 10.0f, voxelVolume = 0.001f;
    const float rhoWater = 0.1f / (kStep * g * voxelVolume);
    struct Case {
        const char* material;
        float startY;  // the box's bottom
    };
    // The surface at y = 24 keeps the bodies inside the level's world box, out of which they stop.
    const float surface = 24.0f;
    for (const Case& c : {Case{"wood", surface}, Case{"metal", 21.0f}}) {
        SCOPED_TRACE(c.material);
        scene.reset();
        ASSERT_EQ(load(std::string(R"(<scene><water pos="0 24 0" type="rect" size="40 40" depth="23"/>
            <body pos="-0.5 )") + std::to_string(c.startY) + R"( -0.5" dynamic="true" tags="awake">
            <voxbox size="10 6 10" material=")" + c.material + R"("/></body></scene>)"),
                  SCENE_LOAD_OK);
        Body* body = dynamicBody();
        ASSERT_NE(body, nullptr);
        body->wake();
        const float mass = 1.0f / body->invMass;
        const float rho = mass / (1.0f * 0.6f * 1.0f);
        if (rho < rhoWater) {
            for (int i = 0; i < 600; i++)
                scene.update(kStep);
            const float draft = surface - body->transform.pos.y;
            const float expected = 0.6f * rho / rhoWater;
            EXPECT_NEAR(draft, expected, 0.05f * expected) << "density " << rho << " in water of " << rhoWater;
            EXPECT_EQ(body->inWater, 1);
        } else {
            // Wholly under water: lift L per step, then drag and damping, then gravity.
            const float L = 0.1f * 600.0f / mass;
            const float k = 0.995f * 0.96f;
            const float terminal = (k * L - g * kStep) / (1.0f - k);
            ASSERT_LT(terminal, 0.0f);
            for (int i = 0; i < 300; i++)
                scene.update(kStep);
            EXPECT_LT(body->transform.pos.y, c.startY - 5.0f);
            EXPECT_NEAR(body->velocity.y, terminal, 0.03f * std::fabs(terminal));
        }
    }
    scene.reset();
    TJobManager::destroy();
}

TEST_F(WaterTest, AHeavyBodyEnteringSplashesOnce)
{
    TJobManager::create(3);
    RecordingWaterEffects fx;
    scene.effects = &fx;
    ASSERT_EQ(load(R"(<scene><water pos="0 0 0" type="rect" size="40 40" depth="10"/>
        <body pos="-0.5 3 -0.5" dynamic="true" tags="awake"><voxbox size="10 10 10" material="metal"/></body></scene>)"),
              SCENE_LOAD_OK);
    Body* body = dynamicBody();
    body->wake();
    // Within the first second after loading an entry makes no splash: wait above the water.
    scene.playTime = 2.0f;
    for (int i = 0; i < 120; i++)
        scene.update(kStep);
    // 1.5 t falling about 7 m/s: momentum past 2000, a large splash with its ring.
    EXPECT_EQ(fx.splashSizes, std::vector<int32_t>{2});
    Water* water = onlyWater();
    ASSERT_NE(water, nullptr);
    EXPECT_GE(water->rings.count(), 1);
    EXPECT_GE(fx.particles.size(), 100u);
    EXPECT_EQ(body->inWater, 1);
    scene.effects = nullptr;
    scene.reset();
    TJobManager::destroy();
}

// Only awake dynamic bodies whose centre of mass lies over the outline are in a water: a box
// asleep in it, and one mostly in it whose centre lies just beyond the edge, keep their speed.
TEST_F(WaterTest, OnlyAwakeBodiesCentredOverTheOutlineArePushed)
{
    TJobManager::create(2);
    ASSERT_EQ(load(R"(<scene><water pos="0 10 0" type="rect" size="4 4" depth="5"/>
        <body pos="-1 9 -1" dynamic="true" tags="awake"><voxbox size="4 4 4" material="wood"/></body>
        <body pos="1.85 9 0" dynamic="true" tags="awake"><voxbox size="4 4 4" material="wood"/></body>
        <body pos="0 9 1" dynamic="true"><voxbox size="4 4 4" material="wood"/></body></scene>)"),
              SCENE_LOAD_OK);
    TArray<Body*> dynamic;
    for (Entity* e : scene.kindList(EntityKind::Body))
        if (static_cast<Body*>(e)->dynamic)
            dynamic.push(static_cast<Body*>(e));
    ASSERT_EQ(dynamic.count(), 3);
    Body* inside = dynamic[0];
    Body* overTheEdge = dynamic[1];  // its centre at x = 2.05, the outline ends at x = 2
    Body* asleep = dynamic[2];
    inside->wake();
    overTheEdge->wake();
    ASSERT_FALSE(asleep->isAwake());
    TArray<Body*> found;
    collectWaterBodies(scene, *onlyWater(), found);
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found[0], inside);
    for (Body* b : dynamic)
        b->velocity = TVec3(0.0f, -1.0f, 0.0f);
    updateWaters(scene, kStep);
    // Fully under: lift, drag and damping; the others untouched.
    EXPECT_GT(inside->velocity.y, -1.0f);
    EXPECT_EQ(inside->inWater, 0) << "wholly under water: no entry";
    EXPECT_EQ(overTheEdge->velocity.y, -1.0f);
    EXPECT_EQ(asleep->velocity.y, -1.0f);
    scene.reset();
    TJobManager::destroy();
}

// The step's jobs are dealt by cost over however many workers there are: every body gets the
// same push, bit for bit, with 0, 1, 3 and 7 of them. Two overlapping ponds hold 90 small boxes
// (more than one sort's short range) and a long plank across both; a box in both ponds is pushed
// by each, more than its twin in one pond only.
TEST_F(WaterTest, TheStepPushesEveryBodyTheSameOnAnyNumberOfWorkers)
{
    std::string xml = R"(<scene><water pos="0 10 0" type="rect" size="8 8" depth="5"/>
        <water pos="3 10 0" type="rect" size="8 8" depth="5"/>
        <body pos="-2.2 9.2 -3" dynamic="true" tags="awake"><voxbox size="54 3 4" material="wood"/></body>)";
    for (int i = 0; i < 90; i++) {
        const float x = -3.5f + 0.7f * float(i % 10), z = -3.5f + 0.7f * float(i / 10);
        const float y = 9.0f + 0.3f * float(i % 3);  // under, at and partly above the surface
        xml += "<body pos=\"" + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
               "\" dynamic=\"true\" tags=\"awake\"><voxbox size=\"" + std::to_string(2 + i % 4) +
               " 4 2\" material=\"" + (i % 2 ? "wood" : "metal") + "\"/></body>";
    }
    xml += "</scene>";
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        SCOPED_TRACE(workers);
        ASSERT_TRUE(TJobManager::create(workers));
        scene.reset();
        ASSERT_EQ(load(xml), SCENE_LOAD_OK);
        TArray<Body*> bodies;
        for (Entity* e : scene.kindList(EntityKind::Body))
            if (static_cast<Body*>(e)->dynamic) {
                bodies.push(static_cast<Body*>(e));
                bodies.last()->wake();
                bodies.last()->velocity = TVec3(0.3f, -1.0f, 0.2f);
                bodies.last()->angularVelocity = TVec3(0.0f, 0.5f, 0.0f);
            }
        ASSERT_EQ(bodies.count(), 91);
        for (int i = 0; i < 3; i++)
            updateWaters(scene, kStep);
        std::vector<float> state;
        for (const Body* b : bodies)
            for (float f : {b->velocity.x, b->velocity.y, b->velocity.z, b->angularVelocity.x, b->angularVelocity.y,
                            b->angularVelocity.z})
                state.push_back(f);
        runs.push_back(state);
        // Boxes 0 and 24 are alike (size, material, height, all under water); 0 lies at x = -3.5 in
        // the first pond only, 24 at x = -0.7 in both.
        EXPECT_GT(bodies[25]->velocity.y, bodies[1]->velocity.y + 1e-4f) << "pushed by both ponds";
        scene.reset();
        TJobManager::destroy();
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "run " << i;
}

// A boat (a wheelless vehicle) rides on its own lift of "spring" N·s per submerged voxel and
// step: a 0.5 m wooden hull floats a few centimetres deep, where the plain model would sink it a
// third of its height; with no spring it sinks; a "passive" hull floats by the plain model.
TEST_F(WaterTest, ABoatRidesOnItsOwnLift)
{
    TJobManager::create(2);
    const float g = 10.0f, rhoWater = 0.1f / (kStep * g * 0.001f);
    const float footprint = 10.0f * 30.0f;  // voxels in one layer of the hull
    struct Case {
        const char* settings;
        float bottom;  // where the hull's bottom starts, below the surface at y = 10
    };
    for (const Case& c : {Case{"spring=\"1\"", 0.03f}, Case{"spring=\"0\"", 0.03f}, Case{"tags=\"passive\"", 0.3f}}) {
        SCOPED_TRACE(c.settings);
        scene.reset();
        ASSERT_EQ(load(std::string(R"(<scene><water pos="0 10 0" type="rect" size="20 20" depth="5"/><vehicle pos="0 )") +
                       std::to_string(10.0f - c.bottom) + R"( 0" )" + c.settings +
                       R"(><body dynamic="true" tags="awake"><voxbox pos="-0.5 0 -1.5" size="10 5 30" material="wood"/>
                       <location pos="0 0.6 0" tags="player"/></body></vehicle></scene>)"),
                  SCENE_LOAD_OK);
        Body* hull = dynamicBody();
        ASSERT_NE(hull, nullptr);
        hull->wake();
        const float mass = 1.0f / hull->invMass;
        for (int i = 0; i < 600; i++)
            scene.update(kStep);
        const float draft = 10.0f - hull->transform.pos.y;
        if (std::string(c.settings) == "spring=\"1\"") {
            // Lift S × spring balances the weight's m g dt a step; S voxels of the bottom layer
            // count in part by the depth of their centres (a full voxel at 0.1 m).
            const float S = mass * g * kStep / 1.0f;
            ASSERT_LT(S, footprint);
            EXPECT_NEAR(draft, 0.1f * S / footprint, 0.01f);
        } else if (std::string(c.settings) == "spring=\"0\"") {
            EXPECT_GT(draft, 1.0f) << "no lift: it sinks";
        } else {
            const float expected = 0.5f * (mass / 1.5f) / rhoWater;
            EXPECT_NEAR(draft, expected, 0.05f * expected);
        }
    }
    scene.reset();
    TJobManager::destroy();
}

TEST_F(WaterTest, AFloatingPlankHeldDownByRopesComesToRest)
{
    // A wooden plank under water, held down to a rock below by one rope or by two with 5 cm of
    // slack, or by one under a rock it floats against: it rises to them and rests there. The water's lift
    // was given whole before the step while the ropes' island took gravity a substep at a time,
    // so the rope stopped the rise in the first substep and the plank sank through the rest: it
    // ended every step sinking at 12 cm/s in place and never slept.
    const std::string water = R"(<scene><water pos="0 24 0" type="rect" size="40 40" depth="23"/>
        <body pos="-0.5 20 -0.5"><voxbox size="10 2 10" material="rock"/></body>
        <body pos="-0.2 20.5 -0.3" dynamic="true" tags="awake"><voxbox size="4 1 6" material="wood"/></body>)";
    const auto rope = [](float x) {
        const std::string at = std::to_string(x);
        return R"(<rope slack="0.05" strength="0" maxstretch="0"><location pos=")" + at + R"( 20.19 0"/><location pos=")" +
               at + R"( 20.51 0"/></rope>)";
    };
    const std::string ceiling = R"(<body pos="-0.5 20.653 -0.5"><voxbox size="10 2 10" material="rock"/></body>)";
    for (const std::string& held : {rope(0.0f), rope(-0.15f) + rope(0.15f), rope(0.0f) + ceiling}) {
        SCOPED_TRACE(held);
        scene.reset();
        ASSERT_EQ(load(water + held + "</scene>"), SCENE_LOAD_OK);
        Body* plank = dynamicBody();
        ASSERT_NE(plank, nullptr);
        plank->wake();
        // Frames of two steps, as the game runs them.
        GameInput input;
        int32_t steps = 0;
        while (plank->isAwake() && steps < 600) {
            if (steps % 2 == 0)
                scene.updateFrame(2.0f * kStep, input);
            scene.update(kStep);
            steps++;
        }
        EXPECT_FALSE(plank->isAwake()) << "still awake after 10 s, at " << plank->velocity.y << " m/s";
        EXPECT_LT(plank->velocity.length(), 0.01f);
        const TVec3 c = plank->getWorldCenterOfMass();
        EXPECT_NEAR(c.x, 0.0f, 0.02f);
        EXPECT_NEAR(c.z, 0.0f, 0.02f);
        EXPECT_NEAR(c.y, 20.6f, 0.02f) << "it floats up to the ropes' length";
    }
    scene.reset();
}

TEST_F(WaterTest, AFloatingBodyPressedUpAgainstRockRestsWhileADroppedOneBobs)
{
    // A wooden plank deep under a rock it floats up against, and a wooden box pressed against a
    // rock that overhangs the surface, 10 cm deeper than it would float: each rests against the
    // rock. The water's lift, given before the step, was counted in the speed at which the body
    // met the rock, and came back from it as bounce: each swung at 1 to 5 cm/s in place and never
    // slept.
    const std::string water = R"(<scene><water pos="0 24 0" type="rect" size="40 40" depth="23"/>)";
    struct Case {
        const char* bodies;
        float rest; // where the body rests, its top against the rock's underside
    };
    const Case cases[] = {
        {R"(<body pos="-0.2 20.5 -0.3" dynamic="true" tags="awake"><voxbox size="4 1 6" material="wood"/></body>
            <body pos="-0.5 20.653 -0.5"><voxbox size="10 2 10" material="rock"/></body>)",
         20.553f},
        {R"(<body pos="-0.3 23.45 -0.3" dynamic="true" tags="awake"><voxbox size="6 6 6" material="wood"/></body>
            <body pos="-0.5 24.1 -0.5"><voxbox size="10 2 10" material="rock"/></body>)",
         23.5f},
    };
    GameInput input;
    // Frames of two steps, as the game runs them.
    const auto step = [&](int32_t n) {
        if (n % 2 == 0)
            scene.updateFrame(2.0f * kStep, input);
        scene.update(kStep);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodies);
        scene.reset();
        ASSERT_EQ(load(water + c.bodies + "</scene>"), SCENE_LOAD_OK);
        Body* body = dynamicBody();
        ASSERT_NE(body, nullptr);
        body->wake();
        int32_t steps = 0;
        for (; body->isAwake() && steps < 600; steps++)
            step(steps);
        EXPECT_FALSE(body->isAwake()) << "still awake after 10 s, at " << body->velocity.y << " m/s";
        EXPECT_LT(body->velocity.length(), 0.01f);
        EXPECT_NEAR(body->transform.pos.y, c.rest, 0.005f) << "it rests against the rock";
    }

    // A plank dropped into open water from a metre above still bobs for its first seconds: it
    // stays awake, and rises and sinks again at a visible speed, before it comes to rest.
    scene.reset();
    ASSERT_EQ(load(water + R"(<body pos="-0.2 25 -0.3" dynamic="true" tags="awake">
        <voxbox size="4 2 6" material="wood"/></body></scene>)"),
              SCENE_LOAD_OK);
    Body* plank = dynamicBody();
    ASSERT_NE(plank, nullptr);
    plank->wake();
    int32_t turns = 0, steps = 0;
    float lastY = 0.0f, fastestRise = 0.0f;
    for (; steps < 300; steps++) {
        step(steps);
        ASSERT_TRUE(plank->isAwake()) << "asleep at step " << steps;
        if (steps >= 30) {
            turns += (plank->velocity.y > 0.0f) != (lastY > 0.0f) ? 1 : 0;
            fastestRise = std::max(fastestRise, plank->velocity.y);
        }
        lastY = plank->velocity.y;
    }
    EXPECT_GE(turns, 3) << "it bobs";
    EXPECT_GT(fastestRise, 0.1f);
    for (; plank->isAwake() && steps < 1200; steps++)
        step(steps);
    EXPECT_FALSE(plank->isAwake()) << "still awake after 20 s";
    scene.reset();
}

