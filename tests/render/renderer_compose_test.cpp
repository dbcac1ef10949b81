// The game's compose step onto the back buffer: the main target's colour, the overlay target's
// premultiplied UI over it where its coverage reaches the constants' threshold, the whole
// picture scaled by the constants' brightness. Expectations are computed here from the texels
// the test wrote into both targets; the back buffer is read back from the software driver.
#include <algorithm>

#include "render_test_support.h"

namespace {

class ComposeTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!ctx)
            return;
        TFboDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.colourCount = 1;
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        main = ctx->createFbo(&desc, "ComposeTest::mMain");
        overlay = ctx->createFbo(&desc, "ComposeTest::mOverlay");
        ASSERT_TRUE(main && overlay);

        // Gradients that differ in every direction, so that a flipped or shifted read shows.
        mainTexels.resize(size_t(kWidth) * kHeight * 4);
        overlayTexels.resize(mainTexels.size());
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                uint8_t* m = &mainTexels[(size_t(y) * kWidth + x) * 4];
                m[0] = uint8_t(x * 255 / (kWidth - 1));
                m[1] = uint8_t(y * 255 / (kHeight - 1));
                m[2] = uint8_t((x + 2 * y) & 255);
                m[3] = 255;
                // Coverage from none through the threshold's neighbourhood (7 and 8 of 255 lie
                // either side of 0.03) to full; colours never above their coverage.
                uint8_t* o = &overlayTexels[(size_t(y) * kWidth + x) * 4];
                const uint8_t a = uint8_t((x * 3 + y) % 256);
                o[0] = uint8_t(a * ((x / 7) % 2));
                o[1] = uint8_t(a / 2);
                o[2] = uint8_t(a * ((y / 5) % 2));
                o[3] = a;
            }
        TTextureRegion region;
        region.width = kWidth;
        region.height = kHeight;
        ctx->updateTexture(main->colour[0], 0, 0, &region, mainTexels.data(), false);
        ctx->updateTexture(overlay->colour[0], 0, 0, &region, overlayTexels.data(), false);

        TBufferDesc constantsDesc;
        constantsDesc.bindFlags = TBufferDesc::kBindConstant;
        constantsDesc.size = 16;
        const float zeros[4] = {};
        constants = ctx->createBuffer(&constantsDesc, zeros, "ComposeTest::mConstants");
        ASSERT_NE(constants, nullptr);
    }

    void TearDown() override
    {
        if (ctx) {
            releaseFbo(main);
            releaseFbo(overlay);
            deleteBufferDeferred(constants);
        }
        RenderTest::TearDown();
    }

    // One frame's compose onto the back buffer, read back (rows bottom up, RGB).
    std::vector<uint8_t> compose(const float values[4], bool withOverlay, bool* drawn = nullptr)
    {
        ctx->beginRender();
        ctx->updateBuffer(constants, values, 16, 0, false);
        ctx->setFbo(nullptr, -1, nullptr);
        ctx->resetRenderState();
        const bool ok = renderer->compose(constants, main, withOverlay ? overlay : nullptr);
        if (drawn)
            *drawn = ok;
        std::vector<uint8_t> shown(size_t(kWidth) * kHeight * 3);
        EXPECT_EQ(ctx->readPixels(0, 0, kWidth, kHeight, shown.data()), 0);
        ctx->endRender();
        ctx->present(0, 0, 0);
        return shown;
    }

    TFbo* main = nullptr;
    TFbo* overlay = nullptr;
    TBuffer* constants = nullptr;
    std::vector<uint8_t> mainTexels;
    std::vector<uint8_t> overlayTexels;
};

TEST_F(ComposeTest, TheBackBufferHoldsTheMainTargetWithTheOverlayOverIt)
{
    struct Case {
        float threshold, brightness;
        bool overlay;
    };
    // The game's own constants first, then others that show each one is read.
    const Case cases[] = {{0.03f, 1.0f, false}, {0.03f, 1.0f, true}, {0.5f, 1.0f, true}, {0.03f, 0.5f, true},
                          {0.0f, 0.25f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << " brightness " << c.brightness
                                          << (c.overlay ? " with overlay" : " without overlay"));
        const float values[4] = {c.threshold, c.brightness, 0.0f, 0.0f};
        bool drawn = false;
        const std::vector<uint8_t> shown = compose(values, c.overlay, &drawn);
        EXPECT_TRUE(drawn);
        size_t wrong = 0, covered = 0;
        std::string first;
        for (size_t i = 0; i < size_t(kWidth) * kHeight; i++) {
            const uint8_t* m = &mainTexels[i * 4];
            const uint8_t* o = &overlayTexels[i * 4];
            const float a = o[3] / 255.0f;
            const bool uses = c.overlay && a >= c.threshold;
            covered += uses && o[3] > 0;
            for (int ch = 0; ch < 3; ch++) {
                float v = m[ch] / 255.0f;
                if (uses)
                    v = v * (1.0f - a) + o[ch] / 255.0f;
                const int expected = int(std::lround(std::min(v * c.brightness, 1.0f) * 255.0f));
                if (std::abs(int(shown[i * 3 + ch]) - expected) > 1 && wrong++ == 0)
                    first = "pixel " + std::to_string(i % kWidth) + ", " + std::to_string(i / kWidth) + " channel " +
                            std::to_string(ch) + ": " + std::to_string(shown[i * 3 + ch]) + " not " +
                            std::to_string(expected);
            }
        }
        EXPECT_EQ(wrong, 0u) << first;
        if (c.overlay) {
            EXPECT_GT(covered, size_t(kWidth) * kHeight / 2);
        }
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// Without its constants the step cannot say what to draw: the screen goes black instead of
// showing the last frame's leftovers, the failure is reported, and the log says so once.
TEST_F(ComposeTest, WithoutConstantsTheScreenIsBlackAndTheFailureReported)
{
    const float values[4] = {0.03f, 1.0f, 0.0f, 0.0f};
    compose(values, false);  // a picture on the back buffer first
    log.take();
    for (int frame = 0; frame < 2; frame++) {
        ctx->beginRender();
        ctx->setFbo(nullptr, -1, nullptr);
        ctx->resetRenderState();
        EXPECT_FALSE(renderer->compose(nullptr, main, nullptr));
        std::vector<uint8_t> shown(size_t(kWidth) * kHeight * 3, 1);
        ctx->readPixels(0, 0, kWidth, kHeight, shown.data());
        ctx->endRender();
        ctx->present(0, 0, 0);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), uint8_t(0)), ptrdiff_t(shown.size()));
    }
    EXPECT_EQ(log.count("cannot compose the frame (no constants)"), 1u) << logText();
}

}  // namespace
