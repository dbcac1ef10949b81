// How the particle pass shapes particles on the software OpenGL driver: each particle is cut
// out of its tile of the atlas, fast ones stretch along their motion, the low particle density
// thins them, and they are drawn between their last two updates. The particles glow (emissive),
// so they show in the lit image whatever light falls on them.
#include <vector>

#include "render_test_support.h"
#include "world/particles/particlesystem.h"

namespace {

class ParticleLook : public RenderTest {
protected:
    // A dark wall behind the origin, seen head on from 5 m.
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!ctx)
            return;
        const int pid = addPalette({TColor(0.1f, 0.1f, 0.1f)});
        place(solidBox(100, 60, 1, pid, 1), TTransform(TVec3(-5.0f, -3.0f, -3.0f), TQuat()));
        buildShadowVolume();
        scene->particles->setup(TAabb(TVec3(-20, -5, -20), TVec3(20, 20, 20)));
        camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
        lookAt(TVec3(0.0f, 0.0f, 5.0f), TVec3(0.0f, 0.0f, 0.0f));
        renderer->debugView = "lit";
        renderFrames(2);
        TVec2 c;
        EXPECT_TRUE(toPixel(TVec3(), c));
        background = patchMean(int(c.x), int(c.y), 1);
    }
    // A bright, camera-facing (unturned) particle of the non-colliding system.
    static ParticleSpawnParams bright(float radius, int tile)
    {
        ParticleSpawnParams p;
        p.color = ParticleColorCurve::constant(TColor(1.0f, 0.8f, 0.4f, 1.0f));
        p.alpha = ParticleCurve::constant(1.0f);
        p.radius = ParticleCurve::constant(radius);
        p.emissive = ParticleCurve::constant(2.0f);
        p.orientation = 1;
        p.tile = tile;
        return p;
    }
    ParticleSystem& system() { return *scene->particles->getSystem(2); }
    void simulate(float dt)
    {
        scene->particles->addTime(dt);
        scene->particles->update(scene, TVec3(0, -10, 0));
    }
    // Partial coverage is dithered, so a 3 × 3 patch decides.
    bool drawnAt(const TVec3& world)
    {
        TVec2 px;
        EXPECT_TRUE(toPixel(world, px));
        return patchMean(int(px.x), int(px.y), 1) > background + 40.0f;
    }
    float background = 0.0f;
};

} // namespace

TEST_F(ParticleLook, TheAtlasTileShapesTheParticle)
{
    struct Case {
        const char* name;
        int tile;
        bool centre, halfOut;  // drawn at the centre, and half the radius to the side
    };
    const Case cases[] = {
        {"chip", 6, true, true},
        {"spark", 4, true, false},
        {"ring", 14, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system().clear();
        system().spawn(bright(0.8f, c.tile), TVec3(), TVec3(), 10.0f);
        simulate(1.0f / 60.0f);
        renderFrames(1);
        EXPECT_EQ(drawnAt(TVec3()), c.centre);
        EXPECT_EQ(drawnAt(TVec3(0.5f, 0.0f, 0.0f)), c.halfOut);
        EXPECT_FALSE(drawnAt(TVec3(0.7f, 0.7f, 0.0f))) << "the quad's corner stays clear";
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// At 30 m/s with stretch 1 the corners move a fixed step × 30 × 0.5 = 0.25 m along the motion,
// so a particle of radius 0.2 reaches 0.45 m either side along it; a slow one does not stretch.
TEST_F(ParticleLook, FastParticlesStretchAlongTheirMotion)
{
    struct Case {
        const char* name;
        float speed;
        bool reaches;
    };
    const Case cases[] = {{"fast", 30.0f, true}, {"slow", 0.4f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system().clear();
        system().spawn(bright(0.2f, 3), TVec3(-1.0f, 0.0f, 0.0f), TVec3(c.speed, 0.0f, 0.0f), 10.0f);
        simulate(1.0f / 60.0f);
        renderFrames(1);
        const TVec3 at = system().particles()[0].position;
        EXPECT_TRUE(drawnAt(at));
        EXPECT_EQ(drawnAt(at + TVec3(0.33f, 0.0f, 0.0f)), c.reaches);
        EXPECT_EQ(drawnAt(at - TVec3(0.33f, 0.0f, 0.0f)), c.reaches);
        EXPECT_FALSE(drawnAt(at + TVec3(0.0f, 0.33f, 0.0f))) << "not across the motion";
    }
}

// Low density skips every eighth particle (index 0, 8, ...) and, in this system, those past 80 %
// of their life; high density draws them all.
TEST_F(ParticleLook, LowDensityThinsTheParticles)
{
    const TVec3 places[3] = {TVec3(-1.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, 0.0f), TVec3(1.0f, 0.0f, 0.0f)};
    const float lifetimes[3] = {10.0f, 10.0f, 1.0f};
    for (int i = 0; i < 3; i++)
        system().spawn(bright(0.2f, 3), places[i], TVec3(), lifetimes[i]);
    simulate(0.9f);  // the third is 90 % through its life
    const bool expected[2][3] = {{false, true, false}, {true, true, true}};
    for (int level = 0; level < 2; level++) {
        SCOPED_TRACE(level);
        GraphicsSettings settings = renderer->settings();
        settings.particleDensity = level;
        renderer->applyOptions(settings);
        renderFrames(1);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(drawnAt(places[i]), expected[level][i]) << "particle " << i;
    }
}

// Between two updates the particle is drawn where the frame's interpolation puts it, not where
// the last update left it.
TEST_F(ParticleLook, ParticlesAreDrawnBetweenTheirLastTwoUpdates)
{
    ParticleSpawnParams p = bright(0.1f, 3);
    p.stretch = ParticleCurve::constant(0.0f);
    system().spawn(p, TVec3(-1.0f, 0.0f, 0.0f), TVec3(30.0f, 0.0f, 0.0f), 10.0f);
    simulate(1.0f / 60.0f);
    const TVec3 before = system().particles()[0].position;
    simulate(1.0f / 60.0f);
    const TVec3 now = system().particles()[0].position;
    ASSERT_GT(now.x - before.x, 0.4f);
    renderer->viewState().interpolation = 0.5f;
    renderFrames(1);
    EXPECT_TRUE(drawnAt((before + now) * 0.5f));
    EXPECT_FALSE(drawnAt(now));
    EXPECT_FALSE(drawnAt(before));
}
