// Screens in the world on the software OpenGL driver: the surface shows the picture its script
// drew, and a glitching screen's rows slip sideways while a calm one holds its picture still.
#include <gtest/gtest.h>

#include <vector>

#include "render_test_support.h"
#include "world/entity/screen.h"
#include "world/scene/scene.h"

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

// Every screen is the one terminal mesh stretched to its size and bulge: a bulged screen seen
// from the front shows, at the points where its own surface grid has vertices, the normals of
// that grid (the G-buffer normal, after the stretch's correction of the mesh normals), and its
// picture reaches its edges and not beyond.
TEST_F(TerminalRender, ABulgedScreenIsTheTerminalMeshStretchedToItsSizeAndBulge)
{
    Screen* screen = stripedScreen(0.0f);
    screen->size = TVec2(1.6f, 0.8f);
    screen->bulge = 0.3f;
    renderFrames(12);
    ctx->beginRender();
    std::vector<int8_t> normals(size_t(kWidth) * kHeight * 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<TTextureOpenGL*>(renderer->gbuffer()->colour[1])->name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_BYTE, normals.data());
    ctx->endRender();

    TMesh surface;
    Screen::buildSurface(surface, screen->size, screen->bulge);
    const uint32_t stride = surface.vertices.format->stride / 4;
    int checked = 0, off = 0;
    for (int j = 2; j < Screen::kGridRows - 2; j += 3) {
        for (int i = 2; i < Screen::kGridColumns - 2; i += 5) {
            const float* v = reinterpret_cast<const float*>(surface.vertices.data) + uint32_t(j * Screen::kGridColumns + i) * stride;
            const TVec3 p(v[0], v[1], v[2]), n(v[3], v[4], v[5]);
            TVec2 px;
            ASSERT_TRUE(toPixel(p, px));
            const int8_t* g = &normals[(size_t(px.y) * kWidth + size_t(px.x)) * 4];
            const TVec3 got = normalize(TVec3(g[0], g[1], g[2]));
            checked++;
            if (got.dot(n) < 0.995f)
                off++;
        }
    }
    EXPECT_EQ(off, 0) << "of " << checked;
    // The picture's red half reaches the left edge (which bulges 0.15 m out); beside it lies
    // the cleared background.
    TVec2 inside, outside;
    ASSERT_TRUE(toPixel(TVec3(-0.76f, 0.0f, 0.15f), inside));
    ASSERT_TRUE(toPixel(TVec3(-0.84f, 0.0f, 0.15f), outside));
    renderer->debugView = "color";
    renderFrames(1);
    EXPECT_GT(pixel(int(inside.x), int(inside.y))[0], 150);
    EXPECT_LT(pixel(int(outside.x), int(outside.y))[0], 20);
    delete screen;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The screen the player uses is drawn once more over the finished image, its picture added
// times the view's blend towards it: nothing at 0, half at 0.5, all of it at 1.
TEST_F(TerminalRender, TheScreenInUseAddsItsPictureOverTheImageByTheViewsBlend)
{
    Screen* screen = stripedScreen(0.0f);
    renderer->debugView = "final";
    // A dim picture, so that the sum stays below white: grey 60 on the left, 90 on the right.
    std::vector<uint8_t> picture(64 * 32 * 4);
    for (int k = 0; k < 64 * 32; k++) {
        const uint8_t g = (k % 64) < 32 ? 60 : 90;
        picture[size_t(k) * 4 + 0] = picture[size_t(k) * 4 + 1] = picture[size_t(k) * 4 + 2] = g;
        picture[size_t(k) * 4 + 3] = 0;  // the alpha is left out
    }
    TTextureRegion region;
    region.width = 64;
    region.height = 32;
    ctx->updateTexture(screen->fbo->colour[0], 0, 0, &region, picture.data(), false);
    renderer->environment().exposure = TVec2(1.0f, 1.0f);
    // In use, and with the game's fade at 1, the surface itself shows black.
    scene->setPlayerScreen(screen);
    renderer->viewState().screenFade = 1.0f;
    renderFrames(12);
    TVec2 left, right;
    ASSERT_TRUE(toPixel(TVec3(-0.5f, 0.0f, 0.0f), left));
    ASSERT_TRUE(toPixel(TVec3(0.5f, 0.0f, 0.0f), right));
    const float baseLeft = patchMean(int(left.x), int(left.y), 2);
    const float baseRight = patchMean(int(right.x), int(right.y), 2);

    for (const float amount : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(amount);
        renderer->viewState().screenViewAmount = amount;
        renderFrames(3);
        EXPECT_NEAR(patchMean(int(left.x), int(left.y), 2) - baseLeft, 60.0f * amount, 3.0f);
        EXPECT_NEAR(patchMean(int(right.x), int(right.y), 2) - baseRight, 90.0f * amount, 3.0f);
    }
    scene->setPlayerScreen(nullptr);
    delete screen;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
