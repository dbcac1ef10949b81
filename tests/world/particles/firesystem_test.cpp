// Fires: where they may start, a lone fire's life (scorch at 3 s, hole at 6 s, out after 10 s)
// with the burnt voxels counted, spreading over wood, the registry's cap, and dousing.
#include <gtest/gtest.h>

#include <vector>

#include "../entity/entity_world.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"

namespace {

class FireTest : public EntityWorld {
protected:
    FireTest()
    {
        TJobManager::create(2);
        const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
        scene.particles->setup(bounds);
        scene.fire->setup(bounds);
        scene.setRegistry(&registry);
    }
    ~FireTest() override
    {
        scene.setRegistry(nullptr);
        TJobManager::destroy();
    }

    // A static slab of one material, its corner at the origin.
    Shape* slab(int sx, int sy, int sz, uint8_t index, const TVec3& at = TVec3())
    {
        Body* body = makeBody(false, TTransform(at, TQuat()));
        return addShape(body, makeGrid(sx, sy, sz, [index](int32_t, int32_t, int32_t) { return index; }));
    }
    void step(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            scene.fire->update(1.0f / 60.0f);
            scene.particles->addTime(1.0f / 60.0f);
            scene.particles->update(&scene, TVec3(0, -10, 0));
        }
    }
    FireSystem& fire() { return *scene.fire; }
    Registry registry;
};

} // namespace

TEST_F(FireTest, StartsOnlyNearWoodOrPlasticAndNotBesideAnotherFire)
{
    slab(10, 10, 10, TestIndex::Metal);
    EXPECT_FALSE(fire().spawnFire(TVec3(0.5f, 1.2f, 0.5f))) << "metal does not burn";
    // A wood voxel two voxels from the point's voxel is found.
    Shape* mixed = slab(10, 3, 10, TestIndex::Masonry, TVec3(5, 0, 0));
    mixed->grid->voxels[mixed->grid->indexOf(2, 2, 4)] = TestIndex::Wood;
    EXPECT_TRUE(fire().spawnFire(TVec3(5.05f, 0.35f, 0.45f)));
    EXPECT_EQ(fire().count(), 1);
    EXPECT_FALSE(fire().spawnFire(TVec3(5.05f, 0.35f, 0.45f) + TVec3(0.49f, 0, 0)));
    EXPECT_FALSE(fire().spawnFire(TVec3(50, 50, 50))) << "nothing within reach";
    EXPECT_FALSE(fire().spawnFire(TVec3(std::nanf(""), 0, 0)));
    Shape* wood = slab(20, 2, 4, TestIndex::Wood, TVec3(-5, 0, 0));
    EXPECT_TRUE(fire().spawnFire(TVec3(-4.5f, 0.25f, 0.1f)));
    // On wood all round, only the burning fire stands in the way of a second one: refused closer
    // than 0.5 m to it, started beyond.
    TVec3 burning;
    ASSERT_TRUE(fire().queryClosestFire(TVec3(-4.5f, 0.25f, 0.1f), 1.0f, &burning));
    for (float dx : {0.2f, 0.35f, 0.49f})
        EXPECT_FALSE(fire().spawnFire(burning + TVec3(dx, 0, 0))) << dx << " m from a burning fire";
    EXPECT_TRUE(fire().spawnFire(burning + TVec3(0.51f, 0, 0)));
    EXPECT_EQ(fire().count(), 3);
    // A destroyed shape takes its fires with it.
    delete wood->getBody();
    EXPECT_EQ(fire().count(), 1);
}

// Alone (kept from spreading), a fire scorches at 30 %, burns its hole at 60 % and goes out after
// its 10 s; the voxels the hole took are counted as the scene's broken voxels. The registry's
// cap and spread are clamped into their ranges.
TEST_F(FireTest, ALoneFireScorchesBurnsThroughAndGoesOut)
{
    registry.setInt("game.fire.maxcount", 1);  // below the floor: 10
    EXPECT_EQ(fire().maxCount(), 10);
    registry.setInt("game.fire.maxcount", 100000);
    EXPECT_EQ(fire().maxCount(), 4096);
    registry.setFloat("game.fire.spread", 0.0f);
    EXPECT_FLOAT_EQ(fire().spreadThreshold(), 0.5f);

    Shape* plank = slab(30, 1, 30, TestIndex::Wood);
    ASSERT_TRUE(fire().spawnFire(TVec3(1.5f, 0.1f, 1.5f)));
    fire().fires()[0].spreadCount = 2;  // this test watches one fire only
    const int32_t voxelsBefore = plank->grid->voxelCount;
    const int32_t brokenBefore = scene.brokenVoxels;
    int scorchStep = -1, holeStep = -1, outStep = -1;
    for (int i = 1; i <= 700 && outStep < 0; i++) {
        step();
        if (scorchStep < 0 && fire().count() == 1 && fire().fires()[0].painted)
            scorchStep = i;
        if (holeStep < 0 && fire().count() == 1 && fire().fires()[0].holed)
            holeStep = i;
        if (fire().count() == 0)
            outStep = i;
    }
    EXPECT_NEAR(scorchStep, 181, 1);
    EXPECT_NEAR(holeStep, 361, 1);
    EXPECT_NEAR(outStep, 601, 1);
    EXPECT_GT(fire().scorchCount, 0);
    EXPECT_EQ(fire().holeCount, 1);
    plank->grid->rebuildCaches();
    const int32_t burnt = voxelsBefore - plank->grid->voxelCount;
    EXPECT_GT(burnt, 0);
    EXPECT_EQ(scene.brokenVoxels - brokenBefore, burnt) << "every burnt voxel is counted as broken";
    // Lights went with the fire.
    step();
    EXPECT_TRUE(fire().lights().isEmpty());
}

TEST_F(FireTest, SpreadsOverWoodUpToTheCap)
{
    registry.setInt("game.fire.maxcount", 12);
    // A wooden wall with a wooden roof above: room to climb.
    slab(40, 30, 2, TestIndex::Wood);
    slab(2, 30, 2, TestIndex::Masonry, TVec3(5, 0, 0));
    ASSERT_TRUE(fire().spawnFire(TVec3(2.0f, 0.5f, 0.25f)));
    int most = 0;
    for (int i = 0; i < 60 * 20; i++) {
        step();
        most = std::max(most, fire().count());
        ASSERT_LE(fire().count(), 12 - 1 + 4) << "spreading stops at the cap (4 per step at most)";
        for (const Fire& f : fire().fires())
            ASSERT_LT(f.worldPosition.x, 4.5f) << "masonry never catches";
    }
    EXPECT_GE(most, 6) << "the fire spread over the wood";
    EXPECT_GT(scene.particles->getSystem(0)->count() + scene.particles->getSystem(2)->count(), 0);
}

// A level's fires burn the same whatever burnt before it in the run: the same wall set alight
// after another level's fires were cleared spreads to the same places as the first time.
TEST_F(FireTest, ALevelsFiresSpreadTheSameWhateverBurntBeforeIt)
{
    const auto burnTheWall = [this](int steps) {
        scene.reset();
        const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
        scene.particles->setup(bounds);
        scene.fire->setup(bounds);
        slab(40, 30, 2, TestIndex::Wood);
        EXPECT_TRUE(fire().spawnFire(TVec3(2.0f, 0.5f, 0.25f)));
        step(steps);
        std::vector<float> where;
        for (const Fire& f : fire().fires())
            where.insert(where.end(), {f.worldPosition.x, f.worldPosition.y, f.worldPosition.z});
        return where;
    };
    const std::vector<float> first = burnTheWall(600);
    EXPECT_GT(first.size(), 3u) << "the fire spread";
    for (int before : {1, 37, 600}) {
        SCOPED_TRACE(testing::Message() << "after a level whose fires burnt " << before << " steps");
        burnTheWall(before);
        EXPECT_EQ(burnTheWall(600), first);
    }
}

// Scorch marks too: the same fire paints the same voxels whatever drew from the thread's random
// sequence before it (other fires, explosions, scripts), so a level looks the same every time.
TEST_F(FireTest, AFiresScorchIsTheSameWhateverRanBeforeIt)
{
    const auto scorchThePlank = [this](int draws) {
        scene.reset();
        const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
        scene.particles->setup(bounds);
        scene.fire->setup(bounds);
        Shape* plank = slab(30, 1, 30, TestIndex::Wood);
        for (int i = 0; i < draws; i++)
            randomNext();
        EXPECT_TRUE(fire().spawnFire(TVec3(1.5f, 0.1f, 1.5f)));
        fire().fires()[0].spreadCount = 2;  // one fire, no spread
        step(200);                          // past its scorch at 30 % of 10 s, before its hole
        EXPECT_GT(fire().scorchCount, 0);
        const VoxelObject& g = *plank->grid;
        return std::vector<uint8_t>(g.voxels, g.voxels + size_t(g.sizeX) * g.sizeY * g.sizeZ);
    };
    const std::vector<uint8_t> first = scorchThePlank(0);
    for (int draws : {1, 2, 7, 100, 1001}) {
        SCOPED_TRACE(testing::Message() << draws << " draws of the thread's sequence before");
        EXPECT_EQ(scorchThePlank(draws), first);
    }
}

// Particles flagged to douse (the extinguisher's) shorten a fire's life and stop its spread.
TEST_F(FireTest, DousingParticlesPutFiresOut)
{
    slab(30, 1, 30, TestIndex::Wood);
    ASSERT_TRUE(fire().spawnFire(TVec3(1.5f, 0.1f, 1.5f)));
    ParticleSpawnParams foam;
    foam.flags = kParticleDousesFire;
    foam.radius = {PARTICLE_CONSTANT, 0, 0, 0.3f, 0.3f};
    foam.collide = {PARTICLE_CONSTANT, 0, 0, 0, 0};
    int steps = 0;
    while (fire().count() > 0 && steps < 600) {
        scene.particles->getSystem(0)->spawn(foam, TVec3(1.5f, 0.2f, 1.5f), TVec3(), 0.5f);
        step();
        steps++;
        // The particles' grid is built by their frame update, after the first fire step.
        if (steps > 1 && fire().count() > 0) {
            EXPECT_EQ(fire().fires()[0].spreadCount, 2);
        }
    }
    EXPECT_EQ(fire().count(), 0);
    EXPECT_LT(steps, 100) << "0.1 s lost per step on top of the step";
}

// An explosion scorches around its hole, starts fires on the wood and pushes the smoke out; an
// impact on wood throws chips and dust, one on hard matter sparks.
TEST_F(FireTest, ExplosionsAndImpactsLeaveScorchFiresAndParticles)
{
    Shape* plank = slab(40, 2, 40, TestIndex::Wood);
    ParticleSpawnParams still;
    scene.particles->getSystem(0)->spawn(still, TVec3(2.0f, 3.0f, 2.0f), TVec3(), 10.0f);
    scene.explosion(TVec3(2.0f, 0.3f, 2.0f), 1.0f);
    EXPECT_GE(fire().count(), 1) << "the blast set the wood alight";
    EXPECT_LE(fire().count(), 5);
    int scorched = 0;
    const Palette& palette = palettes->getPalette(paletteId);
    for (int32_t i = 0; i < int32_t(plank->grid->getVoxelTotal()); i++) {
        const uint8_t v = plank->grid->voxels[i];
        scorched += v != 0 && v != TestIndex::Wood && palette.entries[v].kind == MATERIAL_WOOD;
    }
    EXPECT_GT(scorched, 20) << "the voxels around the hole are darkened";
    EXPECT_GT(scene.particles->getSystem(0)->particles()[0].velocity.y, 0.5f) << "the smoke above is pushed up";

    const int32_t chipsBefore = scene.particles->getSystem(1)->count();
    const int32_t dustBefore = scene.particles->getSystem(0)->count();
    Material wood;
    wood.kind = MATERIAL_WOOD;
    scene.spawnImpactParticles(TVec3(0, 0.2f, 0), TVec3(0, 1, 0), TVec3(0, -1, 0), wood, 0.1f, true);
    EXPECT_EQ(scene.particles->getSystem(1)->count() - chipsBefore, 80);
    EXPECT_EQ(scene.particles->getSystem(0)->count() - dustBefore, 32 + 32);
    Material rock;
    rock.kind = MATERIAL_ROCK;
    scene.spawnImpactParticles(TVec3(0, 0.2f, 0), TVec3(0, 1, 0), TVec3(0, -1, 0), rock, 0.1f, false);
    EXPECT_EQ(scene.particles->getSystem(1)->count() - chipsBefore, 80 + 24) << "sparks";
}

// A frame between two steps draws a fire's light between where the two steps put it, as the
// view itself lies between them; a light's first frame draws it where it is.
TEST_F(FireTest, LightsAreDrawnBetweenTheirLastTwoSteps)
{
    Shape* wood = slab(20, 4, 20, TestIndex::Wood);
    ASSERT_TRUE(fire().spawnFire(TVec3(1.0f, 0.45f, 1.0f)));
    step();
    fire().stampLights(scene.particles->stepCount());
    ASSERT_FALSE(fire().lights().isEmpty());
    const FireLight& first = fire().lights()[0];
    EXPECT_EQ(first.drawnPosition(0.3f).x, first.position.x) << "a new light has no earlier step";

    // Burning a while, the light reaches far enough to stay one light as its body moves a little.
    step(90);
    fire().stampLights(scene.particles->stepCount());
    wood->getBody()->setTransform(TTransform(TVec3(0.1f, 0.0f, 0.0f), TQuat()));
    step();
    fire().stampLights(scene.particles->stepCount());
    fire().stampLights(scene.particles->stepCount());  // a second frame of the same step changes nothing
    const FireLight& light = fire().lights()[0];
    const TVec3 before = light.previousRenderPosition, now = light.position;
    ASSERT_EQ(light.stepsSincePrevious, 1);
    ASSERT_GT(now.x - before.x, 0.05f) << "the light followed its burning body";
    EXPECT_NEAR(light.drawnPosition(0.0f).x, before.x, 1e-5f);
    EXPECT_NEAR(light.drawnPosition(0.25f).x, before.x + 0.25f * (now.x - before.x), 1e-5f);
    EXPECT_NEAR(light.drawnPosition(1.0f).x, now.x, 1e-5f);
}
