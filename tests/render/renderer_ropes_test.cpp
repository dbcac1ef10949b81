// Ropes in the G-buffer: a red rope stretched between two posts leaves its colour where it
// crosses the view and nothing a little above or below it.
#include "render_test_support.h"
#include "world/entity/joint.h"
#include "world/entity/interpolatedtransform.h"
#include "world/entity/rope.h"

TEST_F(RenderTest, ARopeBetweenTwoPostsIsDrawnInItsColour)
{
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    place(solidBox(80, 1, 80, pid, 1), TTransform(TVec3(-4.0f, -0.1f, -4.0f), TQuat()));
    place(solidBox(2, 20, 2, pid, 1), TTransform(TVec3(-1.2f, 0.0f, 0.0f), TQuat()));
    place(solidBox(2, 20, 2, pid, 1), TTransform(TVec3(1.0f, 0.0f, 0.0f), TQuat()));
    buildShadowVolume();
    Joint* joint = new Joint(nullptr);
    // From the left post's inner face to the right post's, 1.5 m up, straight and taut.
    joint->createRope(TVec3(-1.0f, 1.5f, 0.1f), TVec3(1.0f, 1.5f, 0.1f), 0.1f, TColor(1.0f, 0.0f, 0.0f), 0.0f, 0.0f,
                      0.0f, nullptr);
    ASSERT_NE(joint->rope, nullptr);
    ASSERT_GE(joint->rope->count, 2);
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 1.5f, 1.6f), TVec3(0.0f, 1.5f, 0.1f));
    renderer->debugView = "color";
    renderFrames(2);

    TVec2 mid;
    ASSERT_TRUE(toPixel(TVec3(0.0f, 1.5f, 0.1f), mid));
    const Rgb on = pixel(int(mid.x), int(mid.y));
    EXPECT_GT(on[0], 150) << "red where the rope crosses: " << int(on[0]) << " " << int(on[1]) << " " << int(on[2]);
    EXPECT_LT(on[1], 40);
    EXPECT_LT(on[2], 40);
    // A few pixels above and below (the ribbon is 6 cm wide, about 9 pixels here) it is gone.
    for (int dy : {-12, 12}) {
        const Rgb off = pixel(int(mid.x), int(mid.y) + dy);
        EXPECT_LT(int(off[0]), 40) << "no rope " << dy << " pixels away (the sky leaves no colour)";
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

namespace {

int32_t gRopeSteps = 0;
float gRopeFraction = 0.0f;

} // namespace

// Every rope is meshed by its own job into its own range of the shared mesh: five ropes of five
// colours, one above the other, each shows its colour where it crosses the view.
TEST_F(RenderTest, EachRopeOfManyIsDrawnInItsOwnColour)
{
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    place(solidBox(2, 40, 2, pid, 1), TTransform(TVec3(-1.2f, 0.0f, 0.0f), TQuat()));
    place(solidBox(2, 40, 2, pid, 1), TTransform(TVec3(1.0f, 0.0f, 0.0f), TQuat()));
    buildShadowVolume();
    const TColor colours[5] = {TColor(1, 0, 0), TColor(0, 1, 0), TColor(0, 0, 1), TColor(1, 1, 0), TColor(0, 1, 1)};
    for (int i = 0; i < 5; i++) {
        Joint* joint = new Joint(nullptr);
        const float y = 1.0f + 0.5f * float(i);
        joint->createRope(TVec3(-1.0f, y, 0.1f), TVec3(1.0f, y, 0.1f), 0.1f, colours[i], 0.0f, 0.0f, 0.0f, nullptr);
        ASSERT_NE(joint->rope, nullptr);
    }
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 2.0f, 4.0f), TVec3(0.0f, 2.0f, 0.1f));
    renderer->debugView = "color";
    renderFrames(2);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        TVec2 mid;
        ASSERT_TRUE(toPixel(TVec3(0.3f, 1.0f + 0.5f * float(i), 0.1f), mid));
        const Rgb on = pixel(int(mid.x), int(mid.y));
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(on[size_t(c)], (&colours[i].r)[c] * 255.0f, 40.0f) << "channel " << c;
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A rope is drawn where its points are between the last two fixed steps: moved 0.4 m up in
// the newest step and drawn with a quarter of the next step gone, it shows 0.1 m above where it
// was, not at either step's place.
TEST_F(RenderTest, ARopeIsDrawnBetweenItsLastTwoSteps)
{
    setStepClock([] { return gRopeSteps; }, [] { return gRopeFraction; });
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    place(solidBox(2, 40, 2, pid, 1), TTransform(TVec3(-1.2f, 0.0f, 0.0f), TQuat()));
    place(solidBox(2, 40, 2, pid, 1), TTransform(TVec3(1.0f, 0.0f, 0.0f), TQuat()));
    buildShadowVolume();
    Joint* joint = new Joint(nullptr);
    joint->createRope(TVec3(-1.0f, 1.5f, 0.1f), TVec3(1.0f, 1.5f, 0.1f), 0.1f, TColor(1, 0, 0), 0.0f, 0.0f, 0.0f,
                      nullptr);
    ASSERT_NE(joint->rope, nullptr);
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 1.7f, 1.6f), TVec3(0.0f, 1.7f, 0.1f));
    renderer->debugView = "color";
    gRopeSteps = 10;
    gRopeFraction = 0.0f;
    renderFrames(1);
    gRopeSteps = 11;
    gRopeFraction = 0.25f;
    for (int32_t i = 0; i < joint->rope->count; i++)
        joint->rope->points[i].y += 0.4f;
    renderFrames(1);
    auto redAt = [&](float y) {
        TVec2 p;
        EXPECT_TRUE(toPixel(TVec3(0.3f, y, 0.1f), p));
        return int(pixel(int(p.x), int(p.y))[0]);
    };
    EXPECT_GT(redAt(1.6f), 150);
    EXPECT_LT(redAt(1.5f), 40);
    EXPECT_LT(redAt(1.9f), 40);
    setStepClock(nullptr, nullptr);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
