// The particle pass writes the G-buffer: a particle's texels carry its colour, its emission and
// the particles flag; a wall in front hides it; partial alpha and the fade near the camera leave
// a dithered share of its texels; an emitting particle shows in the lit image by its own light;
// and an explosion's flames and smoke land where it went off.
#include <cmath>

#include "render_test_support.h"
#include "tlib/base/trandom.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/vox/palette.h"

namespace {

class ParticleGBuffer : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!ctx)
            return;
        camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    }
    // A camera-facing particle of the non-colliding system, cut out of the chip tile (full
    // coverage around its centre); flat ones have no apex, so all their texels lie at one depth.
    ParticleSpawnParams particle(const TColor& colour, float alpha, float radius, float emissive, bool flat)
    {
        ParticleSpawnParams p;
        p.color = ParticleColorCurve::constant(colour);
        p.alpha = ParticleCurve::constant(alpha);
        p.radius = ParticleCurve::constant(radius);
        p.emissive = ParticleCurve::constant(emissive);
        p.orientation = 1;
        p.flat = flat ? 1 : 0;
        p.tile = 6;
        return p;
    }
    void simulate()
    {
        scene->particles->addTime(1.0f / 60.0f);
        scene->particles->update(scene, TVec3(0, -10, 0));
    }
    // The G-buffer texels within `radius` pixels of a world point.
    struct Texels {
        int count = 0, particles = 0;
        double colour[3] = {}, emissive = 0.0;
        std::vector<std::pair<int, int>> particlePixels;
    };
    Texels texelsAround(const TVec3& world, float radius)
    {
        TVec2 c;
        EXPECT_TRUE(toPixel(world, c));
        const std::vector<float> colours = readFloats(renderer->gbuffer()->colour[0], kWidth, kHeight);
        const std::vector<float> normals = readFloats(renderer->gbuffer()->colour[1], kWidth, kHeight);
        Texels t;
        for (int y = std::max(0, int(c.y - radius)); y <= std::min(kHeight - 1, int(c.y + radius)); y++)
            for (int x = std::max(0, int(c.x - radius)); x <= std::min(kWidth - 1, int(c.x + radius)); x++) {
                const float dx = float(x) + 0.5f - c.x, dy = float(y) + 0.5f - c.y;
                if (dx * dx + dy * dy > radius * radius)
                    continue;
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
                t.count++;
                const int flags = int(std::floor(normals[i + 3] * 127.0f + 0.5f));
                if (!(flags & 32))
                    continue;
                t.particles++;
                for (int k = 0; k < 3; k++)
                    t.colour[k] += colours[i + size_t(k)];
                t.emissive += colours[i + 3] * 32.0f;
                t.particlePixels.push_back({x, y});
            }
        if (t.particles > 0) {
            for (double& v : t.colour)
                v /= t.particles;
            t.emissive /= t.particles;
        }
        return t;
    }
    // Pixels a particle of this radius at this view distance covers across its radius.
    float projectedRadius(float radius, float depth) const
    {
        return radius / (depth * std::tan(35.0f * 3.14159265f / 180.0f)) * float(kHeight) * 0.5f;
    }
    ParticleSystem& system() { return *scene->particles->getSystem(2); }
};

} // namespace

TEST_F(ParticleGBuffer, ParticleTexelsCarryTheirColourAndTheParticlesFlagAndWallsHideThem)
{
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    place(solidBox(80, 1, 80, pid, 1), TTransform(TVec3(-4.0f, -0.1f, -4.0f), TQuat()));
    place(solidBox(20, 20, 2, pid, 1), TTransform(TVec3(1.0f, 0.0f, 0.5f), TQuat()));  // a wall before x 1..3
    buildShadowVolume();
    scene->particles->setup(TAabb(TVec3(-20, -5, -20), TVec3(20, 20, 20)));
    lookAt(TVec3(0.0f, 1.5f, 5.0f), TVec3(0.0f, 1.0f, 0.0f));

    const TColor orange(1.0f, 0.45f, 0.05f, 1.0f);
    const TVec3 open(-1.5f, 1.0f, 0.0f), hidden(2.0f, 1.0f, -1.0f);
    system().spawn(particle(orange, 1.0f, 0.6f, 4.0f, false), open, TVec3(), 10.0f);
    system().spawn(particle(orange, 1.0f, 0.6f, 4.0f, false), hidden, TVec3(), 10.0f);
    simulate();
    renderFrames(4);

    const float reach = projectedRadius(0.6f, 5.0f) * 0.25f;
    const Texels seen = texelsAround(open, reach);
    ASSERT_GT(seen.count, 20);
    EXPECT_GE(seen.particles, seen.count * 9 / 10) << "alpha 1 leaves (almost) every texel";
    // The pass turns the curve's sRGB colour linear and the sRGB target stores it encoded again,
    // so the texel reads back as the curve's colour (without the conversion, green would read
    // about 0.7).
    const float expected[3] = {orange.r, orange.g, orange.b};
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(seen.colour[k], expected[k], 0.03) << "channel " << k;
    EXPECT_NEAR(seen.emissive, 4.0, 32.0 / 255.0) << "emission / 32 in the colour's alpha";

    const Texels behind = texelsAround(hidden, reach);
    ASSERT_GT(behind.count, 20);
    EXPECT_EQ(behind.particles, 0) << "the wall in front hides the particle";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A flat particle facing the camera, sized with its distance so it always covers the same
// pixels: the share of its core texels written follows alpha × the near fade
// smoothstep(0.4, 2, distance), dithered by blue noise.
TEST_F(ParticleGBuffer, PartialAlphaAndTheNearFadeLeaveADitheredShare)
{
    const int pid = addPalette({TColor(0.2f, 0.2f, 0.2f)});
    place(solidBox(200, 120, 1, pid, 1), TTransform(TVec3(-10.0f, -6.0f, -12.0f), TQuat()));  // far behind
    buildShadowVolume();
    scene->particles->setup(TAabb(TVec3(-20, -10, -20), TVec3(20, 20, 20)));
    lookAt(TVec3(0.0f, 0.0f, 5.0f), TVec3(0.0f, 0.0f, 0.0f));
    auto fade = [](float d) {
        const float t = std::clamp((d - 0.4f) / 1.6f, 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    };
    struct Case {
        float depth, alpha;
    };
    const Case cases[] = {{5.0f, 1.0f}, {5.0f, 0.5f}, {5.0f, 0.2f}, {1.2f, 1.0f}, {0.9f, 0.8f}, {0.35f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " alpha " << c.alpha);
        system().clear();
        const TVec3 at(0.0f, 0.0f, 5.0f - c.depth);
        system().spawn(particle(TColor(0.8f, 0.8f, 0.8f, 1.0f), c.alpha, 0.3f * c.depth, 0.0f, true), at, TVec3(), 10.0f);
        simulate();
        renderFrames(1);
        const Texels t = texelsAround(at, projectedRadius(0.3f * c.depth, c.depth) * 0.25f);
        ASSERT_GT(t.count, 150);
        const float share = float(t.particles) / float(t.count);
        const float expected = std::max(0.0f, c.alpha * fade(c.depth) - 0.01f);
        EXPECT_NEAR(share, expected, 0.1f);
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// No light but their own: the emitting particle shows in the lit image as its colour × its
// emission; its dark twin stays black.
TEST_F(ParticleGBuffer, AParticleEmittingLightShowsInTheLitImage)
{
    const int pid = addPalette({TColor(0.2f, 0.2f, 0.2f)});
    place(solidBox(200, 120, 1, pid, 1), TTransform(TVec3(-10.0f, -6.0f, -6.0f), TQuat()));
    buildShadowVolume();
    scene->particles->setup(TAabb(TVec3(-20, -10, -20), TVec3(20, 20, 20)));
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(0.0f, 0.0f, 0.0f, 1.0f);
    lookAt(TVec3(0.0f, 0.0f, 5.0f), TVec3(0.0f, 0.0f, 0.0f));
    renderer->debugView = "lit";

    const TColor colour(0.5f, 0.3f, 0.1f, 1.0f);
    const TVec3 glowing(-1.2f, 0.0f, 0.0f), dark(1.2f, 0.0f, 0.0f);
    system().spawn(particle(colour, 1.0f, 0.5f, 2.0f, true), glowing, TVec3(), 10.0f);
    system().spawn(particle(colour, 1.0f, 0.5f, 0.0f, true), dark, TVec3(), 10.0f);
    simulate();
    renderFrames(1);

    const float reach = projectedRadius(0.5f, 5.0f) * 0.25f;
    // The emission goes through the colour target's alpha in 1/255 steps of 32.
    const float emission = std::round(2.0f / 32.0f * 255.0f) / 255.0f * 32.0f;
    const float expected[3] = {srgbToLinear(colour.r) * emission * 255.0f, srgbToLinear(colour.g) * emission * 255.0f,
                               srgbToLinear(colour.b) * emission * 255.0f};
    for (const auto& [at, glows] : {std::make_pair(glowing, true), std::make_pair(dark, false)}) {
        SCOPED_TRACE(glows ? "glowing" : "dark");
        const Texels t = texelsAround(at, reach);
        ASSERT_GT(t.particles, 20);
        double lit[3] = {};
        for (const auto& [x, y] : t.particlePixels)
            for (int k = 0; k < 3; k++)
                lit[k] += pixel(x, y)[size_t(k)];
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(lit[k] / t.particlePixels.size(), glows ? expected[k] : 0.0, 8.0) << "channel " << k;
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// An explosion on a wooden floor: its fires' flames and smoke reach the G-buffer as particle
// texels over the blast and nowhere far from it.
TEST_F(ParticleGBuffer, ParticlesDrawWhereTheExplosionWas)
{
    Palette p;
    p.entries[1].kind = MATERIAL_WOOD;
    p.entries[1].color = TColor(0.3f, 0.3f, 0.3f);
    const int pid = palettes->addPalette(p);
    place(solidBox(80, 2, 80, pid, 1), TTransform(TVec3(-4.0f, -0.2f, -4.0f), TQuat()));
    buildShadowVolume();
    const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
    scene->particles->setup(bounds);
    scene->fire->setup(bounds);
    lookAt(TVec3(-1.0f, 1.5f, 2.5f), TVec3(-1.0f, 0.3f, 0.0f));
    randomSeed(21);
    const TVec3 blast(-1.0f, 0.1f, 0.0f), away(2.5f, 0.0f, 2.0f);

    scene->explosion(blast, 1.0f);
    ASSERT_GT(scene->fire->count(), 0);
    for (int i = 0; i < 90; i++) {
        scene->fire->update(1.0f / 60.0f);
        scene->particles->addTime(1.0f / 60.0f);
        scene->particles->update(scene, TVec3(0, -10, 0));
    }
    ASSERT_GT(scene->particles->getParticleCount(), 0);
    renderFrames(2);
    // A lone fire burns faint (its flames grow with the heat of neighbours): a few small ones.
    EXPECT_GE(texelsAround(blast, 60.0f).particles, 6) << "flames and smoke over the blast";
    EXPECT_EQ(texelsAround(away, 10.0f).particles, 0) << "nothing drawn far from it";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
