// Wet ground on the software OpenGL driver: the level's wetness and puddles make the floor under
// the open sky shinier by the amount the model gives, while the floor under a roof stays dry.
#include <gtest/gtest.h>

#include "render_test_support.h"

namespace {

class WetnessRenderTest : public RenderTest {
protected:
    // The G-buffer's shininess (material green) around a world point.
    float shininessAt(const std::vector<float>& material, const TVec3& world)
    {
        TVec2 p;
        EXPECT_TRUE(toPixel(world, p));
        float sum = 0.0f;
        int n = 0;
        for (int y = int(p.y) - 2; y <= int(p.y) + 2; y++)
            for (int x = int(p.x) - 2; x <= int(p.x) + 2; x++, n++)
                sum += material[(size_t(y) * kWidth + size_t(x)) * 4 + 1];
        return sum / float(n);
    }
};

} // namespace

TEST_F(WetnessRenderTest, OpenGroundGetsShinierAndRoofedGroundStaysDry)
{
    // A grey floor 6 m square and a roof over its left part 1.5 m up; the camera under the roof's
    // height sees the floor on both sides.
    const int grey = addPalette({TColor(0.6f, 0.6f, 0.6f)});
    place(solidBox(60, 1, 60, grey, 1), TTransform(TVec3(-3.0f, 0.0f, -3.0f), TQuat()));
    place(solidBox(25, 1, 60, grey, 1), TTransform(TVec3(-3.0f, 1.5f, -3.0f), TQuat()));
    buildShadowVolume();
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 1.0f, -2.5f), TVec3(0.0f, 0.1f, 0.5f));
    const TVec3 open(1.5f, 0.1f, 0.5f), roofed(-1.6f, 0.1f, 0.5f);

    RenderEnvironment& env = renderer->environment();
    env.wetness = 0.0f;
    env.puddleAmount = 0.0f;
    renderFrames(1);
    std::vector<float> material = readFloats(renderer->gbuffer()->colour[2], kWidth, kHeight);
    const float dryOpen = shininessAt(material, open), dryRoofed = shininessAt(material, roofed);
    ASSERT_LT(dryOpen, 0.1f);

    struct Case {
        float wetness, puddles;
        float gain;  // on the open, level floor: 0.9 × (wetness + puddle cover × (1 − wetness))
    };
    // Puddle amount 1 lies above every value of the noise: the whole floor is one puddle.
    for (const Case& c : {Case{0.5f, 0.0f, 0.45f}, Case{0.0f, 1.0f, 0.9f}, Case{0.2f, 1.0f, 0.9f}}) {
        SCOPED_TRACE(testing::Message() << "wetness " << c.wetness << ", puddles " << c.puddles);
        env.wetness = c.wetness;
        env.puddleAmount = c.puddles;
        renderFrames(1);
        material = readFloats(renderer->gbuffer()->colour[2], kWidth, kHeight);
        EXPECT_NEAR(shininessAt(material, open), std::min(dryOpen + c.gain, 1.0f), 0.02f);
        EXPECT_NEAR(shininessAt(material, roofed), dryRoofed, 0.02f) << "under the roof";
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
