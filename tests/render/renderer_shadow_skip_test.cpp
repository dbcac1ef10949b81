// Shadow and sky-light rays that cross metres of empty air jump over it by the volume's skip
// distances; what they find there must be what stepping finds: a thin ceiling high above the
// floor still takes the floor's sky light, and a small block far up towards the sun still casts
// its shadow, also when it arrives after the volume was built (a rebuilt region). Sun rays
// read one texel a step, the one above their own level, and must find small casters in every
// place of that texel.
#include "render_test_support.h"

namespace {

class ShadowSkipRender : public RenderTest {
protected:
    float meanAt(const TVec3& world, int half = 2)
    {
        TVec2 p;
        EXPECT_TRUE(toPixel(world, p));
        return patchMean(int(p.x), int(p.y), half);
    }
};

} // namespace

// A floor 24 m square with a ceiling one voxel thick 4 m above its +x half, no sun: under the
// ceiling most sky rays stop at it after 4 m or more, so the floor there takes much less sky
// light than the open floor 8 m beside it.
TEST_F(ShadowSkipRender, AThinCeilingFarAboveTakesTheSkyLight)
{
    const int pid = addPalette({TColor(0.7f, 0.7f, 0.7f)});
    place(solidBox(240, 1, 240, pid, 1), TTransform(TVec3(-12.0f, 0.0f, -12.0f), TQuat()));
    place(solidBox(120, 1, 140, pid, 1), TTransform(TVec3(0.0f, 4.0f, -6.0f), TQuat()));
    buildShadowVolume();
    renderer->environment().ambientColor = TColor(0.6f, 0.6f, 0.6f, 1.0f);
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 2.0f, -11.0f), TVec3(0.0f, 0.5f, 2.0f));
    renderer->debugView = "lit";
    renderFrames(8);

    const float under = meanAt(TVec3(6.0f, 0.1f, 1.0f));
    const float open = meanAt(TVec3(-8.0f, 0.1f, 1.0f));
    EXPECT_LT(under, open * 0.75f) << under << " under the ceiling, " << open << " in the open";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A floor under a steep sun and a block of 1.2 m hung 8 m up along the sun's direction from a
// floor point: that point lies in the block's shadow and a point 2.5 m beside it does not. The
// block comes after the volume was built, as a shape that appears in a level does, and is in
// the shadow rays' way from the first frame after its region was rebuilt.
TEST_F(ShadowSkipRender, ASmallBlockFarUpCastsItsShadowOnceItsRegionIsRebuilt)
{
    const int pid = addPalette({TColor(0.7f, 0.7f, 0.7f)});
    place(solidBox(200, 1, 200, pid, 1), TTransform(TVec3(-10.0f, 0.0f, -10.0f), TQuat()));
    buildShadowVolume();
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(0.05f, 0.05f, 0.05f, 1.0f);
    env.sunColor = TVec3(0.8f, 0.8f, 0.8f);
    env.sunDirection = normalize(TVec3(0.35f, 1.0f, 0.25f));
    env.sunSpread = 0.0f;
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(-1.0f, 4.0f, -7.0f), TVec3(0.5f, 0.1f, 0.0f));
    renderer->debugView = "lit";
    const TVec3 spot(0.0f, 0.1f, 0.0f), beside(2.5f, 0.1f, 0.0f);

    renderFrames(8);
    const float spotBefore = meanAt(spot), besideBefore = meanAt(beside);
    EXPECT_NEAR(spotBefore, besideBefore, 8.0f) << "nothing shades the floor yet";

    const TVec3 centre = spot + env.sunDirection * (8.0f / env.sunDirection.y);
    const TVec3 corner = centre - TVec3(0.6f, 0.6f, 0.6f);
    place(solidBox(12, 12, 12, pid, 1), TTransform(corner, TQuat()));
    scene->addDirtyRegion(TAabb(corner, corner + TVec3(1.2f, 1.2f, 1.2f)));
    renderFrames(8);
    const float spotAfter = meanAt(spot), besideAfter = meanAt(beside);
    EXPECT_LT(spotAfter, besideAfter - 20.0f) << spotAfter << " in the shadow, " << besideAfter << " beside it";
    EXPECT_NEAR(besideAfter, besideBefore, 8.0f);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A sun ray reads one volume texel a step, the one a level above its own, and takes from that
// texel's child bits whether its own texel is occupied. Cubes of one volume texel (0.2 m) hung
// 0.8-1.6 m over the floor, where the ray runs on the two finer levels, sit at every place of a
// child in its level-1 texel and of a level-1 texel in its level-2 texel (eight cubes, every
// child bit of both levels once). Each must shade the floor point whose sun ray runs through
// its centre; a child bit read from the wrong place lets the ray pass.
TEST_F(ShadowSkipRender, SunRaysFindOneTexelCastersInEveryChildPlace)
{
    const int pid = addPalette({TColor(0.7f, 0.7f, 0.7f)});
    place(solidBox(160, 1, 160, pid, 1), TTransform(TVec3(-8.0f, 0.0f, -8.0f), TQuat()));
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(0.005f, 0.005f, 0.005f, 1.0f);
    env.sunColor = TVec3(0.05f, 0.05f, 0.05f);
    env.sunDirection = normalize(TVec3(0.35f, 1.0f, 0.25f));
    env.sunSpread = 0.0f;

    // The volume's corner is at (-20, 0, -20): texel i spans -20 + 0.2 i to -20 + 0.2 (i + 1),
    // and texel 100 starts at 0, a multiple of 4, so the parities below are the child places.
    const float s = 0.2f;
    std::vector<TVec3> spots;
    for (int n = 0; n < 8; n++) {
        const int fine = n, coarse = 7 - n;  // the child place on level 0 and on level 1
        const int i = 84 + (n % 4) * 8 + (fine & 1) + 2 * (coarse & 1);
        const int j = 4 + ((fine >> 1) & 1) + 2 * ((coarse >> 1) & 1);
        const int k = 92 + (n / 4) * 8 + ((fine >> 2) & 1) + 2 * ((coarse >> 2) & 1);
        const TVec3 corner(-20.0f + s * float(i), s * float(j), -20.0f + s * float(k));
        place(solidBox(2, 2, 2, pid, 1), TTransform(corner, TQuat()));
        const TVec3 centre = corner + TVec3(0.1f, 0.1f, 0.1f);
        spots.push_back(centre - env.sunDirection * ((centre.y - 0.1f) / env.sunDirection.y));
    }
    buildShadowVolume();
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 4.5f, -4.5f), TVec3(0.0f, 0.0f, 0.5f));
    // The raw light: each frame's rays as they came, summed over frames as the rays' start
    // jitter moves (a ray may start up to half a texel aside and pass a cube's edge).
    renderer->debugView = "rawlight";
    std::vector<float> spot(spots.size()), beside(spots.size());
    for (int frame = 0; frame < 4; frame++) {
        renderFrames(1);
        for (size_t n = 0; n < spots.size(); n++) {
            spot[n] += meanAt(spots[n], 1);
            beside[n] += meanAt(spots[n] - TVec3(0.0f, 0.0f, 0.6f), 1);
        }
    }
    for (size_t n = 0; n < spots.size(); n++)
        EXPECT_LT(spot[n], beside[n] * 0.8f) << "cube " << n << ": " << spot[n] / 4.0f << " in its shadow, "
                                             << beside[n] / 4.0f << " beside it";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
