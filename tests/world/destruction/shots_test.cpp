// Shots and explosions: the holes an explosion of each size cuts into walls of each hardness,
// the pushes on bodies around it, projectiles that fly, hit and stop, and the shotgun volley.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "destruction_world.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/trandom.h"
#include "world/destruction/carveregion.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"

namespace {

class ShotsTest : public DestructionWorld {
protected:
    ShotsTest() { effects.registry = &registry; }

    // A wall in the x-y plane, `half` metres each side of the origin, 0.4 m thick (z 0 .. 0.4),
    // on a static body.
    Shape* wall(int32_t kind, float half)
    {
        const int32_t n = int32_t(std::lround(2.0f * half / 0.1f));
        Shape* shape = nullptr;
        bodyWith(solidGrid(n, n, 4, kindIndex(kind)), false, TTransform(TVec3(-half, -half, 0.0f), TQuat()), &shape);
        return shape;
    }
    // World centres of the wall's voxels, rounded to millimetres.
    static std::set<std::tuple<long, long, long>> voxelCentres(const Shape* shape)
    {
        std::set<std::tuple<long, long, long>> out;
        const VoxelObject* g = shape->grid;
        const TTransform w = shape->getWorldTransform();
        for (int32_t z = 0; z < g->sizeZ; z++)
            for (int32_t y = 0; y < g->sizeY; y++)
                for (int32_t x = 0; x < g->sizeX; x++)
                    if (g->voxels[g->indexOf(x, y, z)]) {
                        const TVec3 p = w.transformPoint((TVec3(float(x), float(y), float(z)) + TVec3(0.5f, 0.5f, 0.5f)) * 0.1f);
                        out.insert({std::lround(p.x * 1000), std::lround(p.y * 1000), std::lround(p.z * 1000)});
                    }
        return out;
    }

    Registry registry;
};

TEST_F(ShotsTest, ExplosionOfEachSizeCutsItsHoleIntoWallsOfEachHardness)
{
    // The hole of strength s has radii r = max(2.1 s, 0.4), 0.85 r and 0.6 r around the centre
    // voxel; a voxel goes when its ragged distance is within the radius of its kind's level.
    const float strengths[] = {0.0f, 0.5f, 1.0f, 2.0f, 6.0f};
    const int32_t kinds[] = {MATERIAL_WOOD, MATERIAL_MASONRY, MATERIAL_HARDMASONRY, MATERIAL_ROCK};
    for (float strength : strengths) {
        const float s = std::fmin(strength, 4.0f);
        const float r = std::fmax(2.1f * s, 0.4f);
        const float radii[3] = {r, 0.85f * r, 0.6f * r};
        for (int32_t kind : kinds) {
            SCOPED_TRACE(::testing::Message() << "strength " << strength << ", " << materialKindName(kind));
            scene.reset();
            const float half = std::ceil(r + 1.0f);
            Shape* shape = wall(kind, half);
            const auto before = voxelCentres(shape);
            const TVec3 centre(0.05f, 0.05f, 0.15f); // the middle of voxel (0, 0, 1) of the wall's grid
            scene.explosion(centre, strength);
            const auto after = voxelCentres(shape);

            const uint8_t level = materialHardnessLevel(kind);
            int64_t expectGone = 0, missing = 0;
            for (const auto& key : before) {
                const auto& [px, py, pz] = key;
                const int dx = int(std::lround((px - 50) / 100.0)), dy = int(std::lround((py - 50) / 100.0)),
                          dz = int(std::lround((pz - 150) / 100.0));
                const float d = std::sqrt(float(dx * dx + dy * dy + dz * dz)) * 0.1f;
                const float o = carveNoisyDistance(dx, dy, dz, 0.1f);
                const bool goes = level <= 2 && d <= r && o < radii[level];
                expectGone += goes;
                if (goes && after.count(key))
                    missing++;
            }
            EXPECT_EQ(missing, 0) << "voxels the hole should take are still there";
            // Whatever else went was an isolated voxel left behind.
            const int64_t gone = int64_t(before.size()) - int64_t(after.size());
            EXPECT_GE(gone, expectGone);
            EXPECT_LE(gone, expectGone + expectGone / 50 + 2);
            EXPECT_EQ(gone == 0, kind == MATERIAL_ROCK);
            EXPECT_NEAR(registry.getFloat(TString("game.explosion.strength")), s, 1e-6f);
        }
    }
    EXPECT_EQ(effects.count("explosion"), 20);
}

TEST_F(ShotsTest, ExplosionPushesBodiesAwayUnlessShieldedOrOutOfReach)
{
    // Strength 1: r = 2.1, reach R = 12.6.
    const TVec3 centre(0, 0, 0);
    auto box = [&](const TVec3& at) { return bodyWith(solidGrid(3, 3, 3, kindIndex(MATERIAL_WOOD)), true, TTransform(at, TQuat())); };
    Body* near = box(TVec3(4, 0, 0));
    Body* far = box(TVec3(13, 0, 0));
    Body* shielded = box(TVec3(0, 0, 4));
    // A static wall between the centre and the shielded box (l < R/2: static shapes block).
    bodyWith(solidGrid(20, 20, 2, kindIndex(MATERIAL_ROCK)), false, TTransform(TVec3(-1, -1, 3), TQuat()));
    Body* behindDebris = box(TVec3(0, 0, -7)); // l ≥ R/2, nothing between
    scene.explosion(centre, 1.0f);
    EXPECT_GT(near->velocity.x, 0.5f);
    EXPECT_NEAR(near->velocity.y, 0.0f, 0.5f);
    EXPECT_EQ(far->velocity.length(), 0.0f);
    EXPECT_EQ(shielded->velocity.length(), 0.0f);
    EXPECT_LT(behindDebris->velocity.z, -0.1f);
    // The nearer one within the limit (1 − l/R) × 10.
    EXPECT_LE(near->velocity.length(), 10.0f * (1.0f - 3.85f / 12.6f) + 0.5f);
}

TEST_F(ShotsTest, ExplosionHurtsAndPushesAnUnshieldedPlayer)
{
    effects.hasPlayer = true;
    effects.player.eye = TVec3(3, 0, 0);
    effects.player.position = TVec3(3, -1.7f, 0);
    scene.explosion(TVec3(0, 0, 0), 2.0f);
    ASSERT_EQ(effects.damage.size(), 1u);
    // s = 2: f = 3 / (8/3 + 7), a = 1 − f; damage = clamp(1.5 a × 2) × 0.8.
    const float a = 1.0f - 3.0f / (8.0f / 3.0f + 7.0f);
    EXPECT_NEAR(effects.damage[0], std::fmin(3.0f * a, 1.0f) * 0.8f, 1e-5f);
    EXPECT_NEAR(effects.pushed.x, 10.0f * a, 1e-4f);
    EXPECT_NEAR(effects.knockback, a, 1e-6f);
    EXPECT_EQ(effects.shakes, 1);
}

// A wall of rock (which no blast breaks) between the blast and the player's eye shields him: no
// damage, push, shake or rumble. The same wall beside the line between them does not, and
// neither does one behind him. Blasts of every strength, at distances within their reach.
TEST_F(ShotsTest, AWallBetweenTheBlastAndThePlayerShieldsHim)
{
    randomSeed(87);
    for (int i = 0; i < 24; i++) {
        const float strength = randomFloat(0.5f, 4.0f);
        // Within the blast's reach and the distance at which it still hurts.
        const float reach = 6.0f * std::fmax(2.1f * strength, 0.4f);
        const float hurts = std::fmin(std::fmax((strength - 1.0f) / 3.0f, 0.0f), 1.0f) * 8.0f + 7.0f;
        const float d = randomFloat(3.0f, std::fmin(reach, hurts) - 0.5f);
        // The wall stands across the line from the blast (origin) to the eye (on +z), between
        // the two, beside it (moved off the line by more than its half width) or behind him.
        const int where = i % 3;
        const float wallZ = where == 2 ? d + 1.0f : randomFloat(1.5f, d - 1.0f);
        const float wallX = where == 1 ? 6.0f : 0.0f;
        SCOPED_TRACE(::testing::Message() << "strength " << strength << ", eye " << d << " m away, wall "
                                          << (where == 0 ? "between" : where == 1 ? "beside" : "behind"));
        scene.reset();
        effects.damage.clear();
        effects.shakes = 0;
        effects.hasPlayer = true;
        effects.player.eye = TVec3(0.0f, 0.0f, d);
        effects.player.position = TVec3(0.0f, -1.7f, d);
        // 8 m wide, 8 m high, 0.4 m thick, centred on (wallX, 0, wallZ).
        bodyWith(solidGrid(80, 80, 4, kindIndex(MATERIAL_ROCK)), false, TTransform(TVec3(wallX - 4.0f, -4.0f, wallZ - 0.2f), TQuat()));
        scene.explosion(TVec3(0.0f, 0.0f, 0.0f), strength);
        if (where == 0) {
            EXPECT_TRUE(effects.damage.empty()) << "hurt through the wall";
            EXPECT_EQ(effects.shakes, 0);
        } else {
            ASSERT_EQ(effects.damage.size(), 1u) << "no wall between them";
            EXPECT_GT(effects.damage[0], 0.0f);
        }
    }
}

TEST_F(ShotsTest, GunProjectileFliesHitsMakesItsHoleAndStops)
{
    Shape* target = wall(MATERIAL_WOOD, 2.0f);
    target->getBody()->setTransform(TTransform(TVec3(-2, -2, 10), TQuat()));
    scene.addProjectile(TVec3(0.05f, 0.05f, 0), TVec3(0, 0, 1), PROJECTILE_GUN, 100.0f, 1.0f);
    ASSERT_EQ(scene.projectiles.count(), 1);
    EXPECT_TRUE(vecNear(scene.projectiles[0].velocity, TVec3(0, 0, 200), 0.0f));
    // 200 m/s: 3.33 m a step; the wall face at z = 10 is reached in the third step.
    for (int stepIndex = 0; stepIndex < 2; stepIndex++) {
        scene.updateProjectiles(1.0f / 60.0f);
        ASSERT_EQ(scene.projectiles.count(), 1);
        EXPECT_EQ(scene.brokenVoxels, 0);
    }
    EXPECT_NEAR(scene.projectiles[0].travelled, 2 * 200.0f / 60.0f, 1e-3f);
    // Gravity at a fifth of its strength bends the velocity, not the positions of this step.
    EXPECT_NEAR(scene.projectiles[0].velocity.y, -2.0f * 0.2f * 10.0f / 60.0f, 1e-5f);
    scene.updateProjectiles(1.0f / 60.0f);
    EXPECT_EQ(scene.projectiles.count(), 0);
    EXPECT_GT(scene.brokenVoxels, 0);
    // Gun hole radii with no damage setting: r1 = 0.35, r0 = 0.45.
    EXPECT_TRUE(scene.breakRecord.active);
    EXPECT_NEAR(scene.breakRecord.radius, 0.45f, 1e-6f);
    EXPECT_NEAR(scene.breakRecord.centre.z, 10.0f, 0.01f);
    EXPECT_EQ(effects.count("impact"), 2); // the gun's hit sound and the impact effect
    EXPECT_EQ(effects.haptics, std::vector<std::string>{"haptic/gun_hit.xml"});

    // Damage 3 widens it: k = 0.2 + 0.35.
    registry.setFloat(TString("game.tool.gun.damage"), 3.0f);
    scene.breakRecord.active = false;
    scene.addProjectile(TVec3(1.05f, 0.05f, 9.5f), TVec3(0, 0, 1), PROJECTILE_GUN, 100.0f, 2.0f);
    scene.updateProjectiles(1.0f / 60.0f);
    EXPECT_NEAR(scene.breakRecord.radius, 0.55f * 2.0f + 0.1f, 1e-6f);
}

TEST_F(ShotsTest, ShortRangeProjectileTestsOnceThenExpires)
{
    scene.addProjectile(TVec3(0, 0, 0), TVec3(0, 0, 0), PROJECTILE_GUN, 1.0f, 1.0f);
    EXPECT_TRUE(vecNear(scene.projectiles[0].velocity, TVec3(0, 0, 200), 0.0f));
    scene.updateProjectiles(1.0f / 60.0f);
    EXPECT_EQ(scene.projectiles.count(), 0);
    EXPECT_EQ(scene.brokenVoxels, 0);
}

TEST_F(ShotsTest, ProjectilesFallWithTheWorldsGravity)
{
    // A fifth of whatever gravity the world has, each step: none, the usual, a sideways pull.
    for (const TVec3 g : {TVec3(0, 0, 0), TVec3(0, -10, 0), TVec3(3, -2, 0)}) {
        scene.physics()->solver().gravity = g;
        scene.projectiles.clear();
        scene.addProjectile(TVec3(0, 50, -100), TVec3(0, 0, 1), PROJECTILE_GUN, 1000.0f, 1.0f);
        for (int i = 0; i < 10; i++)
            scene.updateProjectiles(1.0f / 60.0f);
        ASSERT_EQ(scene.projectiles.count(), 1);
        const TVec3 expected = TVec3(0, 0, 200) + g * (0.2f * 10.0f / 60.0f);
        EXPECT_TRUE(vecNear(scene.projectiles[0].velocity, expected, 1e-4f))
            << g.x << " " << g.y << " " << g.z;
    }
}

TEST_F(ShotsTest, RocketExplodesWhereItWasAtTheStartOfTheStep)
{
    wall(MATERIAL_WOOD, 4.0f);
    const TVec3 start(0.05f, 0.05f, -0.2f);
    scene.addProjectile(start, TVec3(0, 0, 1), PROJECTILE_ROCKET, 100.0f, 1.0f);
    EXPECT_TRUE(vecNear(scene.projectiles[0].velocity, TVec3(0, 0, 20), 0.0f));
    scene.updateProjectiles(1.0f / 60.0f);
    EXPECT_EQ(scene.projectiles.count(), 0);
    ASSERT_TRUE(scene.breakRecord.active);
    EXPECT_TRUE(vecNear(scene.breakRecord.centre, start, 0.0f));
    // Strength (clamp((g − 3) / 2) × 0.6 + 1.2) × S = 1.2 without a damage setting: r = 2.52.
    EXPECT_NEAR(scene.breakRecord.radius, 2.1f * 1.2f, 1e-5f);
    EXPECT_EQ(effects.count("explosion"), 1);
}

TEST_F(ShotsTest, BulletHitsThePlayerInsideThisStepsTravelOnly)
{
    effects.hasPlayer = true;
    effects.player.position = TVec3(0, 0, 5);
    effects.player.eye = TVec3(0, 1.7f, 5);
    // 3.33 m a step: from z = 0 the player box (z 4.7 .. 5.3) is out of reach, from z = 2 within.
    scene.addProjectile(TVec3(0, 1, 0), TVec3(0, 0, 1), PROJECTILE_BULLET, 100.0f, 2.0f);
    scene.updateProjectiles(1.0f / 60.0f);
    EXPECT_TRUE(effects.damage.empty());
    scene.updateProjectiles(1.0f / 60.0f);
    ASSERT_EQ(effects.damage.size(), 1u);
    EXPECT_NEAR(effects.damage[0], 0.4f, 1e-6f);
    EXPECT_EQ(effects.count("bullet-hit"), 1);
    // The gun's type never hurts him.
    scene.projectiles.clear();
    scene.addProjectile(TVec3(0, 1, 2), TVec3(0, 0, 1), PROJECTILE_GUN, 100.0f, 2.0f);
    scene.updateProjectiles(1.0f / 60.0f);
    EXPECT_EQ(effects.damage.size(), 1u);
}

TEST_F(ShotsTest, ShotgunVolleyCutsClusteredHoles)
{
    randomSeed(3);
    wall(MATERIAL_WOOD, 3.0f);
    scene.shootShotgun(TVec3(0.05f, 0.05f, -3.0f), TVec3(0, 0, 1), 20.0f, 1.0f);
    EXPECT_GT(scene.brokenVoxels, 0);
    EXPECT_TRUE(scene.breakRecord.active);
    EXPECT_NEAR(scene.breakRecord.centre.z, 0.0f, 0.05f);
    EXPECT_EQ(effects.haptics, std::vector<std::string>{"haptic/shotgun_hit.xml"});

    // All pellets miss: nothing breaks.
    const int32_t broken = scene.brokenVoxels;
    scene.shootShotgun(TVec3(0, 0, -3), TVec3(0, 0, -1), 20.0f, 1.0f);
    EXPECT_EQ(scene.brokenVoxels, broken);
}

} // namespace
