// Particle systems: curve values over the age, the hard capacity, expiry, drag and gravity, the
// colliding system's response to a static floor, the smoke system's fluid spacing, and blow
// and dousing queries.
#include <gtest/gtest.h>

#include <cmath>

#include "../entity/entity_world.h"
#include "world/particles/particlesystem.h"
#include "world/particles/proximitygrid.h"

namespace {

class ParticleTest : public EntityWorld {
protected:
    ParticleTest()
    {
        TJobManager::create(2);
        scene.particles->setup(TAabb(TVec3(-20, -5, -20), TVec3(20, 20, 20)));
    }
    ~ParticleTest() override { TJobManager::destroy(); }

    // n fixed steps, then the frame's particle update.
    void frame(int steps = 1)
    {
        for (int i = 0; i < steps; i++)
            scene.particles->addTime(1.0f / 60.0f);
        scene.particles->update(&scene, TVec3(0, -10, 0));
    }
    ParticleSystem& system(int key) { return *scene.particles->getSystem(key); }
};

} // namespace

TEST(ParticleCurve, ValuesOverTheAge)
{
    struct Case {
        ParticleCurve curve;
        float u, expected;
    };
    const Case cases[] = {
        {{PARTICLE_CONSTANT, 0.25f, 0.0f, 2.0f, 9.0f}, 0.125f, 1.0f},  // fade-in half way: 0.5 × 2
        {{PARTICLE_CONSTANT, 0.25f, 0.0f, 2.0f, 9.0f}, 0.25f, 2.0f},
        {{PARTICLE_LINEAR, 0.0f, 0.0f, 1.0f, 3.0f}, 0.5f, 2.0f},
        {{PARTICLE_SMOOTH, 0.0f, 0.0f, 0.0f, 1.0f}, 0.25f, 0.15625f},
        {{PARTICLE_EASEIN, 0.0f, 0.0f, 0.0f, 4.0f}, 0.5f, 1.0f},
        {{PARTICLE_EASEOUT, 0.0f, 0.0f, 0.0f, 4.0f}, 0.5f, 3.0f},
        {{7, 0.0f, 0.0f, 5.0f, 1.0f}, 0.9f, 5.0f},  // unknown: constant
        {{PARTICLE_LINEAR, 0.0f, 0.5f, 1.0f, 1.0f}, 0.75f, 0.5f},  // fade-out half way
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.curve.at(c.u), c.expected, 1e-5f) << c.u;
}

TEST_F(ParticleTest, ThreeSystemsByKeyAndAHardCapacity)
{
    EXPECT_EQ(system(0).mode(), 3);
    EXPECT_EQ(system(1).mode(), 1);
    EXPECT_EQ(system(2).mode(), 0);
    EXPECT_EQ(scene.particles->getSystem(3), nullptr);
    EXPECT_EQ(system(2).density(0).lifeCutoff, 0.8f);
    EXPECT_EQ(system(1).density(0).lifeCutoff, 0.5f);

    ParticleSpawnParams fixed;
    fixed.orientation = 1;
    ParticleSystem& s = system(2);
    for (int i = 0; i < ParticleSystem::kCapacity; i++)
        s.spawn(fixed, TVec3(), TVec3(), 1.0f);
    EXPECT_EQ(s.count(), 65535);
    s.spawn(fixed, TVec3(), TVec3(), 1.0f);
    EXPECT_EQ(s.count(), 65535);
    EXPECT_EQ(s.settings().count(), 65535);
    EXPECT_EQ(s.particles()[0].rotation, 0.0f);
    scene.particles->clear();
    EXPECT_EQ(scene.particles->getParticleCount(), 0);
}

TEST_F(ParticleTest, AgeExpiryGravityAndDrag)
{
    ParticleSpawnParams falling;
    falling.gravity = {PARTICLE_CONSTANT, 0, 0, -10.0f, -10.0f};
    ParticleSpawnParams dragged;
    dragged.drag = {PARTICLE_CONSTANT, 0, 0, 2.0f, 2.0f};
    ParticleSystem& s = system(2);
    s.spawn(falling, TVec3(0, 10, 0), TVec3(), 10.0f);
    s.spawn(dragged, TVec3(0, 10, 0), TVec3(5, 0, 0), 10.0f);
    s.spawn(ParticleSpawnParams(), TVec3(0, 10, 0), TVec3(), 2.0f / 60.0f);  // ends exactly after 2 steps

    frame(0);  // no fixed step: nothing moves
    EXPECT_EQ(s.particles()[0].age, 0.0f);
    frame(2);
    ASSERT_EQ(s.count(), 3) << "a life ending exactly now is kept (strict test)";
    EXPECT_EQ(s.particles()[0].stepsSincePrevious, 5);  // from −3 at birth
    EXPECT_NEAR(s.particles()[0].velocity.y, -10.0f * 2.0f / 60.0f, 1e-4f);
    // Two steps of drag: k0 squared.
    const float k0 = std::pow(1.0f / 6.0f, 0.2f);
    EXPECT_NEAR(s.particles()[1].velocity.x, 5.0f * k0 * k0, 1e-3f);
    frame(1);
    EXPECT_EQ(s.count(), 2);
    EXPECT_EQ(s.particles()[0].stepsSincePrevious, 1);
}

// A particle resting on a static floor loses its downward speed and is pushed out of it. Only
// what collides and is no debris holds particles up: they fall through a floor made without
// collision and through a loose chip.
TEST_F(ParticleTest, CollidingParticlesStopOnTheFloor)
{
    enum Floor { Solid, NoCollision, Debris };
    const struct {
        const char* what;
        Floor floor;
        bool holds;
    } cases[] = {{"a static floor", Solid, true}, {"a floor without collision", NoCollision, false},
                 {"a chip of debris", Debris, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        scene.particles->setup(TAabb(TVec3(-20, -5, -20), TVec3(20, 20, 20)));
        Body* ground = makeBody(c.floor == Debris);
        const int32_t side = c.floor == Debris ? 7 : 40;
        Shape* floor = addShape(ground, makeGrid(side, c.floor == Debris ? 1 : 2, side,
                                                 [](int32_t, int32_t, int32_t) { return TestIndex::Masonry; }),
                                TTransform(TVec3(c.floor == Debris ? 0.0f : -2.0f, -0.2f, c.floor == Debris ? 0.0f : -2.0f), TQuat()));
        if (c.floor == NoCollision)
            floor->shapeFlags &= uint16_t(~ShapeFlag::Physical);
        floor->broken = c.floor == Debris;
        ground->updateMass();
        ParticleSpawnParams p;
        p.radius = {PARTICLE_CONSTANT, 0, 0, 0.05f, 0.05f};
        p.gravity = {PARTICLE_CONSTANT, 0, 0, -10.0f, -10.0f};
        ParticleSystem& s = system(1);
        s.spawn(p, TVec3(0.13f, 0.5f, 0.17f), TVec3(), 10.0f);
        ParticleSystem& through = system(2);
        through.spawn(p, TVec3(0.13f, 0.5f, 0.17f), TVec3(), 10.0f);
        for (int i = 0; i < 90; i++)
            frame();
        if (c.holds) {
            EXPECT_GT(s.particles()[0].position.y, 0.0f);
            EXPECT_LT(s.particles()[0].position.y, 0.2f);
            EXPECT_GT(s.particles()[0].velocity.y, -0.5f);
        } else {
            EXPECT_LT(s.particles()[0].position.y, -1.0f);
        }
        EXPECT_LT(through.particles()[0].position.y, -1.0f) << "the non-colliding system passes through";
    }
}

TEST_F(ParticleTest, SmokeSpreadsOutAndBlowSparesFlaggedParticles)
{
    ParticleSystem& smoke = system(0);
    ParticleSpawnParams p;
    p.radius = {PARTICLE_CONSTANT, 0, 0, 0.3f, 0.3f};
    p.alpha = {PARTICLE_CONSTANT, 0, 0, 1, 1};
    for (int i = 0; i < 40; i++)
        smoke.spawn(p, TVec3(randomFloat(-0.1f, 0.1f), 5 + randomFloat(-0.1f, 0.1f), randomFloat(-0.1f, 0.1f)),
                    TVec3(), 10.0f);
    ParticleSpawnParams douse = p;
    douse.flags = kParticleDousesFire;
    smoke.spawn(douse, TVec3(3, 5, 0), TVec3(), 10.0f);
    auto spread = [&] {
        float sum = 0.0f;
        for (int i = 0; i < 40; i++)
            sum += (smoke.particles()[i].position - TVec3(0, 5, 0)).length();
        return sum / 40.0f;
    };
    const float before = spread();
    for (int i = 0; i < 30; i++)
        frame();
    EXPECT_GT(spread(), before + 0.1f) << "the fluid step pushes crowded smoke apart";

    float distance = 0.0f;
    int32_t index = -1;
    EXPECT_TRUE(smoke.overlapsSphere(TVec3(3.2f, 5, 0), 0.4f, kParticleDousesFire, &distance, &index));
    EXPECT_EQ(index, 40);
    EXPECT_FALSE(smoke.overlapsSphere(TVec3(0, 5, 0), 0.1f, kParticleDousesFire, nullptr, nullptr));
    const TVec3 flagged = smoke.particles()[40].velocity;
    smoke.blow(TVec3(3, 5, 0), TVec3(0, 8, 0), 6.0f);
    EXPECT_EQ(smoke.particles()[40].velocity, flagged);
    EXPECT_GT(smoke.particles()[0].velocity.y, 1.0f);
}

// Outside input is clamped with a warning: NaN, negative and huge values never reach a particle.
TEST_F(ParticleTest, ScriptInputIsClampedWithAWarning)
{
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        void (*spoil)(ParticleSpawnParams&, float&, float&);
        int32_t spawned;
    };
    const Case cases[] = {
        {"NaN radius", [](ParticleSpawnParams& p, float&, float&) { p.radius.start = std::nanf(""); }, 1},
        {"negative radius", [](ParticleSpawnParams& p, float&, float&) { p.radius.end = -4.0f; }, 1},
        {"huge drag", [](ParticleSpawnParams& p, float&, float&) { p.drag.start = 1e30f; }, 1},
        {"huge gravity", [](ParticleSpawnParams& p, float&, float&) { p.gravity.end = -1e9f; }, 1},
        {"NaN lifetime", [](ParticleSpawnParams&, float& life, float&) { life = std::nanf(""); }, 1},
        {"negative count", [](ParticleSpawnParams&, float&, float& n) { n = -5.0f; }, 0},
        {"NaN count", [](ParticleSpawnParams&, float&, float& n) { n = std::nanf(""); }, 0},
        {"huge count", [](ParticleSpawnParams&, float&, float& n) { n = 1e12f; }, ParticleSystem::kCapacity},
    };
    for (const Case& c : cases) {
        scene.particles->clear();
        ParticleSpawnParams p;
        float life = 2.0f, count = 1.0f;
        c.spoil(p, life, count);
        LogCapture warnings(LOG_WARNING);
        EXPECT_EQ(system(1).spawnChecked(p, TVec3(0, 5, 0), TVec3(), life, count), c.spawned) << c.name;
        EXPECT_FALSE(warnings.lines().empty()) << c.name;
        if (c.spawned == 0)
            continue;
        const ParticleSpawnParams& kept = system(1).settings()[0];
        for (const ParticleCurve* curve : {&kept.radius, &kept.drag})
            EXPECT_TRUE(curve->start >= 0.0f && curve->start <= 10.0f && curve->end >= 0.0f && curve->end <= 10.0f)
                << c.name;
        EXPECT_TRUE(kept.gravity.end >= -100.0f && kept.gravity.end <= 100.0f) << c.name;
        EXPECT_TRUE(std::isfinite(system(1).particles()[0].lifetime)) << c.name;
    }
    LogCapture warnings(LOG_WARNING);
    EXPECT_EQ(system(1).spawnChecked(ParticleSpawnParams(), TVec3(nan, 0, 0), TVec3(), 1.0f), 0);
    EXPECT_TRUE(warnings.contains("not a number"));
    // A clean record spawns without a word.
    LogCapture quiet(LOG_WARNING);
    scene.particles->clear();
    EXPECT_EQ(system(1).spawnChecked(ParticleSpawnParams(), TVec3(0, 1, 0), TVec3(), 1.0f, 3.0f), 3);
    EXPECT_TRUE(quiet.lines().empty());
    // The system still steps with what was kept.
    frame();
}

namespace {

// The blend the last update left for the meshes: the drawn centre of a flat particle between its
// last two updated positions, read back from the mesh of a frame drawn with blend 0.5.
float drawnBlend(ParticleManager& manager, ParticleSystem& s)
{
    ParticleMeshFrame drawn;
    drawn.camera = TVec3(0.0f, 0.0f, 10.0f);
    drawn.forward = TVec3(0.0f, 0.0f, -1.0f);
    drawn.interpolation = 0.5f;
    manager.submitMeshTasks(drawn);
    manager.waitMeshJobs();
    const Particle& p = s.particles()[0];
    const float* centre = reinterpret_cast<const float*>(s.renderMesh().vertices.data);
    const float moved = p.position.x - p.previousPosition.x;
    if (p.stepsSincePrevious != 1 && p.stepsSincePrevious != 2)
        return centre[0] == p.position.x ? 1.0f : -1.0f;
    return moved != 0.0f ? (centre[0] - p.previousPosition.x) / moved : -1.0f;
}

} // namespace

// After a frame shorter than 0.8 of a step the particles are updated a frame late: to the step
// count and with the time the previous update left, blended as that frame was. The time is only
// put off, never lost: over the frames a particle ages by every step that ran.
TEST_F(ParticleTest, AShortFrameUpdatesAFrameLate)
{
    const float step = 1.0f / 60.0f;
    ParticleManager& manager = *scene.particles;
    ParticleSpawnParams flat;
    flat.flat = 1;
    flat.gravity = ParticleCurve::constant(0.0f);
    ParticleSystem& s = system(2);
    s.spawn(flat, TVec3(), TVec3(6.0f, 0.0f, 0.0f), 100.0f);
    const struct {
        int steps;
        float frameTime;
        float interpolation;
        float age;    // steps' worth of age after the update
        float blend;  // what the meshes blend with
    } frames[] = {
        {1, step, 0.25f, 1.0f, 1.0f},           // a new particle is drawn where it is
        {1, step, 0.25f, 2.0f, 0.25f},          // a long frame: its own steps and blend
        {1, 0.005f, 0.75f, 2.0f, 0.25f},        // short: the last update's steps, nothing new
        {0, 0.005f, 0.5f, 3.0f, 0.75f},         // short: the step of the frame before, its blend
        {2, 2.0f * step, 0.1f, 5.0f, 0.55f},    // long again: everything up to now (two steps
                                                // apart: 0.5 + 0.5 × 0.1)
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.age);
        for (int i = 0; i < f.steps; i++)
            manager.addTime(step);
        ParticleFrame frame;
        frame.frameTime = f.frameTime;
        frame.interpolation = f.interpolation;
        manager.update(&scene, TVec3(0, -10, 0), frame);
        EXPECT_NEAR(s.particles()[0].age, f.age * step, 1e-5f);
        EXPECT_NEAR(drawnBlend(manager, s), f.blend, 1e-3f);
    }
}

// The smoke's vortices spin its sprites about the line of sight: a sprite turning about the axis
// towards the camera gains that turn, one seen from the side does not.
TEST_F(ParticleTest, SmokeSpinsAboutTheLineOfSight)
{
    ParticleSpawnParams smoke;
    smoke.gravity = ParticleCurve::constant(0.0f);
    ParticleSystem& s = system(0);
    s.spawn(smoke, TVec3(0.0f, 1.0f, 0.0f), TVec3(), 10.0f);
    s.spawn(smoke, TVec3(5.0f, 1.0f, 0.0f), TVec3(), 10.0f);
    const struct {
        const char* what;
        bool hasCamera;
        TVec3 camera;
        float turn;  // radians per second about the line of sight
    } cases[] = {{"looking along the spin", true, {0.0f, 1.0f, 8.0f}, 2.0f},
                 {"from the side", true, {8.0f, 1.0f, 0.0f}, 0.0f},
                 {"no camera", false, {}, 0.0f}};
    const float T = 1.0f / 60.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Particle& p = s.particles()[0];
        p.angularVelocity = TVec3(0.0f, 0.0f, 2.0f);
        const float before = p.rotation;
        scene.particles->addTime(T);
        ParticleFrame frame;
        frame.frameTime = T;
        frame.hasCamera = c.hasCamera;
        frame.camera = c.camera;
        scene.particles->update(&scene, TVec3(0, -10, 0), frame);
        EXPECT_NEAR(s.particles()[0].rotation - before, c.turn * T, 1e-4f);
    }
}
