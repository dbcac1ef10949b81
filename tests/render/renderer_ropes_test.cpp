// Ropes in the G-buffer: a red rope stretched between two posts leaves its colour where it
// crosses the view and nothing a little above or below it.
#include "render_test_support.h"
#include "world/entity/joint.h"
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
