// Shadow and sky-light rays that cross metres of empty air jump over it by the volume's skip
// distances; what they find there must be what stepping finds: a thin ceiling high above the
// floor still takes the floor's sky light, and a small block far up towards the sun still casts
// its shadow, also when it arrives after the volume was built (a rebuilt region).
#include "render_test_support.h"

namespace {

class ShadowSkipRender : public RenderTest {
protected:
    float meanAt(const TVec3& world)
    {
        TVec2 p;
        EXPECT_TRUE(toPixel(world, p));
        return patchMean(int(p.x), int(p.y), 2);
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
