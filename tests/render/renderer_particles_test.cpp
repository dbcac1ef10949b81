// The particle pass: particles draw where they are, in their colour, and a wall in front hides
// them (the pass tests against the G-buffer's depth).
#include "render_test_support.h"
#include "tlib/base/trandom.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/vox/palette.h"

TEST_F(RenderTest, ParticlesDrawWhereTheyAreAndWallsHideThem)
{
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    place(solidBox(80, 1, 80, pid, 1), TTransform(TVec3(-4.0f, -0.1f, -4.0f), TQuat()));
    place(solidBox(20, 20, 2, pid, 1), TTransform(TVec3(1.0f, 0.0f, 0.5f), TQuat()));  // a wall before x 1..3
    buildShadowVolume();
    scene->particles->setup(TAabb(TVec3(-20, -5, -20), TVec3(20, 20, 20)));
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 1.5f, 5.0f), TVec3(0.0f, 1.0f, 0.0f));
    renderer->debugView = "lit";
    renderFrames(2);

    const TVec3 open(-1.5f, 1.0f, 0.0f), hidden(2.0f, 1.0f, -1.0f);
    TVec2 atOpen, atHidden;
    ASSERT_TRUE(toPixel(open, atOpen));
    ASSERT_TRUE(toPixel(hidden, atHidden));
    const Rgb before = pixel(int(atOpen.x), int(atOpen.y));
    const float wallBefore = patchMean(int(atHidden.x), int(atHidden.y), 2);

    ParticleSpawnParams orange;
    orange.color = {PARTICLE_CONSTANT, 0, 0, TColor(1.0f, 0.45f, 0.05f, 1.0f), TColor(1.0f, 0.45f, 0.05f, 1.0f)};
    orange.alpha = {PARTICLE_CONSTANT, 0, 0, 1.0f, 1.0f};
    orange.radius = {PARTICLE_CONSTANT, 0, 0, 0.3f, 0.3f};
    ParticleSystem& system = *scene->particles->getSystem(2);
    system.spawn(orange, open, TVec3(), 10.0f);
    system.spawn(orange, hidden, TVec3(), 10.0f);
    scene->particles->addTime(1.0f / 60.0f);
    scene->particles->update(scene, TVec3(0, -10, 0));
    renderFrames(1);

    const Rgb after = pixel(int(atOpen.x), int(atOpen.y));
    EXPECT_GT(after[0], 180) << "red";
    EXPECT_GT(after[0], after[1] + 40);
    EXPECT_GT(after[1], after[2] + 20);
    EXPECT_GT(after[0], before[0] + 40) << "the particle is drawn over the lit scene";
    EXPECT_NEAR(patchMean(int(atHidden.x), int(atHidden.y), 2), wallBefore, 3.0f) << "the wall hides the particle";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// An explosion on a wooden floor: its fires' flames and smoke draw where it went off. The frame
// with the particles is compared with the same frame once they are cleared, so the crater
// itself does not count.
TEST_F(RenderTest, ParticlesDrawWhereTheExplosionWas)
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
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 3.0f, 6.0f), TVec3(0.0f, 0.0f, 0.0f));
    renderer->debugView = "lit";
    randomSeed(21);
    const TVec3 blast(-1.0f, 0.1f, 0.0f), away(2.5f, 0.0f, 2.0f);
    TVec2 atBlast, atAway;
    ASSERT_TRUE(toPixel(blast, atBlast));
    ASSERT_TRUE(toPixel(away, atAway));

    scene->explosion(blast, 1.0f);
    ASSERT_GT(scene->fire->count(), 0);
    for (int i = 0; i < 90; i++) {
        scene->fire->update(1.0f / 60.0f);
        scene->particles->addTime(1.0f / 60.0f);
        scene->particles->update(scene, TVec3(0, -10, 0));
    }
    ASSERT_GT(scene->particles->getParticleCount(), 0);
    renderFrames(2);
    std::vector<Rgb> with;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            with.push_back(pixel(x, y));
    for (ParticleSystem* system : scene->particles->getSystems())
        system->clear();
    renderFrames(2);
    // Pixels around a point that the particles changed by more than 6 in some channel.
    auto drawn = [&](const TVec2& at, int half) {
        int n = 0;
        for (int y = std::max(0, int(at.y) - half); y < std::min(kHeight, int(at.y) + half); y++)
            for (int x = std::max(0, int(at.x) - half); x < std::min(kWidth, int(at.x) + half); x++)
                for (int c = 0; c < 3; c++)
                    if (std::abs(with[size_t(y) * kWidth + x][c] - pixel(x, y)[c]) > 6) {
                        n++;
                        break;
                    }
        return n;
    };
    // A lone fire burns faint (its flames grow with the heat of neighbours): a few small quads.
    EXPECT_GE(drawn(atBlast, 60), 6) << "flames and smoke over the blast";
    EXPECT_EQ(drawn(atAway, 10), 0) << "nothing drawn far from it";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
