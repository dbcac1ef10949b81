// Developer text in the world: it starts at the pixel of its point, in its colour, over the
// finished image, grows with its length, lasts one frame and is not drawn for a point behind
// the camera.
#include <algorithm>

#include "render_test_support.h"

class WorldTextTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!ctx)
            return;
        useOverlayView();
    }

    // The box (x right, y up) of the pixels that turned green since `before`; empty: min > max.
    struct Box {
        int minX = 1 << 20, minY = 1 << 20, maxX = -1, maxY = -1;
        bool empty() const { return maxX < minX; }
        int width() const { return maxX - minX + 1; }
        int height() const { return maxY - minY + 1; }
    };
    Box greenSince(const std::vector<uint8_t>& before) const
    {
        Box box;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
                if (int(pixels[i + 1]) - int(before[i + 1]) > 80 && int(pixels[i]) - int(before[i]) < 40) {
                    box.minX = std::min(box.minX, x);
                    box.maxX = std::max(box.maxX, x);
                    box.minY = std::min(box.minY, y);
                    box.maxY = std::max(box.maxY, y);
                }
            }
        return box;
    }

    // The pixel (x right, y up) of a world point, without the frame's jitter.
    TVec2 textPixel(const TVec3& p) const
    {
        const TVec4 c = camera.viewProjection() * TVec4(p, 1.0f);
        return TVec2((c.x / c.w * 0.5f + 0.5f) * kWidth, (c.y / c.w * 0.5f + 0.5f) * kHeight);
    }
};

TEST_F(WorldTextTest, TextStartsAtItsPointAndLastsOneFrame)
{
    renderFrames(2);
    const std::vector<uint8_t> before = pixels;
    const TColor green(0.0f, 1.0f, 0.0f, 1.0f);
    const TVec3 at(-1.0f, 0.5f, 0.0f);
    const TVec2 p = textPixel(at);

    renderer->debugText(at, "HELLO", green);
    EXPECT_EQ(renderer->queuedTextCount(), 1);
    renderFrames(1);
    EXPECT_EQ(renderer->queuedTextCount(), 0);
    const Box shortText = greenSince(before);
    ASSERT_FALSE(shortText.empty()) << "the text is drawn";
    EXPECT_NEAR(shortText.minX, p.x, 3.0f) << "its left end at the point";
    // One line of letters, within a line's height of the point's row.
    EXPECT_NEAR(0.5f * float(shortText.minY + shortText.maxY), p.y, 14.0f);
    EXPECT_GE(shortText.height(), 6);
    EXPECT_LE(shortText.height(), 20);

    renderer->debugText(at, "HELLOHELLO", green);
    renderFrames(1);
    const Box longText = greenSince(before);
    ASSERT_FALSE(longText.empty());
    EXPECT_NEAR(float(longText.width()) / float(shortText.width()), 2.0f, 0.25f) << "a monospace line twice as long";
    EXPECT_EQ(longText.minX, shortText.minX);

    renderFrames(1);
    EXPECT_TRUE(greenSince(before).empty()) << "asked for one frame only";

    renderer->debugText(TVec3(-1.0f, 0.5f, 10.0f), "BEHIND", green);
    renderer->debugText(at, "", green);
    renderFrames(1);
    EXPECT_TRUE(greenSince(before).empty()) << "nothing for a point behind the camera or an empty text";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
