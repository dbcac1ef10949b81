// Screens in the world on the software OpenGL driver: the surface shows the picture its script
// drew, and a glitching screen's rows slip sideways while a calm one holds its picture still.
#include <gtest/gtest.h>

#include <vector>

#include "render_test_support.h"
#include "world/entity/screen.h"

namespace {

class TerminalRender : public RenderTest {
protected:
    // A 2 × 1 m screen at the origin facing the camera 1.2 m in front of it; its picture is
    // red on the left half and blue on the right.
    Screen* stripedScreen(float glitch)
    {
        Screen* screen = new Screen(nullptr);
        screen->size = TVec2(2.0f, 1.0f);
        screen->resolution[0] = 64;
        screen->resolution[1] = 32;
        screen->fxglitch = glitch;
        screen->setup();
        screen->fbo = screenPicture(64, 32);
        std::vector<uint8_t> picture(64 * 32 * 4);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++) {
                uint8_t* p = &picture[size_t(y * 64 + x) * 4];
                p[0] = x < 32 ? 255 : 0;
                p[1] = 0;
                p[2] = x < 32 ? 0 : 255;
                p[3] = 255;
            }
        TTextureRegion region;
        region.width = 64;
        region.height = 32;
        ctx->updateTexture(screen->fbo->colour[0], 0, 0, &region, picture.data(), false);
        camera.setPerspective(float(kWidth) / float(kHeight), 90.0f, 0.05f, 100.0f);
        lookAt(TVec3(0.0f, 0.0f, 1.2f), TVec3(0.0f, 0.0f, 0.0f));
        renderer->debugView = "color";
        return screen;
    }

    // Pixels of the screen's picture that show the other half's colour, along the column of a
    // world x on the screen (0.1 m inside the red half, or inside the blue half).
    int strayPixels(float worldX)
    {
        TVec2 top, bottom;
        EXPECT_TRUE(toPixel(TVec3(worldX, 0.45f, 0.0f), top));
        EXPECT_TRUE(toPixel(TVec3(worldX, -0.45f, 0.0f), bottom));
        const bool red = worldX < 0.0f;
        int stray = 0;
        for (int y = int(bottom.y); y <= int(top.y); y++) {
            const Rgb p = pixel(int(top.x), y);
            if (red ? p[2] > p[0] + 40 : p[0] > p[2] + 40)
                stray++;
        }
        return stray;
    }
};

} // namespace

TEST_F(TerminalRender, AGlitchingScreensRowsSlipSidewaysWhileACalmOneHoldsStill)
{
    struct Case {
        const char* name;
        float glitch;
        bool slips;
    };
    const Case cases[] = {{"calm", 0.0f, false}, {"glitching", 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen* screen = stripedScreen(c.glitch);
        renderFrames(12);  // the screen has turned on
        TVec2 centre;
        ASSERT_TRUE(toPixel(TVec3(-0.5f, 0.0f, 0.0f), centre));
        const Rgb left = pixel(int(centre.x), int(centre.y));
        ASSERT_TRUE(toPixel(TVec3(0.5f, 0.0f, 0.0f), centre));
        const Rgb right = pixel(int(centre.x), int(centre.y));
        // A quarter of the width from the middle no band slips far enough to change colour.
        EXPECT_GT(left[0], left[2] + 100);
        EXPECT_GT(right[2], right[0] + 100);
        int stray = 0;
        for (int frame = 0; frame < 6; frame++) {
            renderFrames(1);
            stray += strayPixels(-0.1f) + strayPixels(0.1f);
        }
        if (c.slips)
            EXPECT_GT(stray, 0);
        else
            EXPECT_EQ(stray, 0);
        delete screen;
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
