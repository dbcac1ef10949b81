// The lens on the software OpenGL driver: the output's vignette darkens the corners by the
// documented curve (with or without the barrel distortion, which only moves pixels), and the
// sun's glare eases in while the sun is in view and lights the dirt on the lens.
#include <algorithm>

#include "render_test_support.h"

namespace {

class LensTest : public RenderTest {
protected:
    // A flat-faced sky with the exposure held at 1.
    void makeSky(const std::array<TColor, 6>& faces)
    {
        makeSkyCube(faces);
        renderer->environment().exposure = TVec2(1.0f, 1.0f);
    }

    // A frame with the lens option; the map view's blend fades the distortion (not the
    // vignette) out.
    std::vector<uint8_t> frameWith(int barrel, float mapBlend)
    {
        GraphicsSettings settings = renderer->settings();
        settings.barrel = barrel;
        renderer->applyOptions(settings);
        renderer->viewState().mapBlend = mapBlend;
        renderFrames(1);
        return pixels;
    }
};

// The vignette's factor at a pixel: 1 − clamp((r2 − 0.6) × 1.5, 0, 1) × 0.2, where r2 is the
// distorted radius of the pixel's centre in a frame whose height is scaled by the aspect.
float vignette(int x, int y, int width, int height)
{
    const float aspect = float(height) / float(width);
    const float u = (float(x) + 0.5f) / float(width) * 2.0f - 1.0f;
    const float v = ((float(y) + 0.5f) / float(height) * 2.0f - 1.0f) * aspect;
    const float r = std::sqrt(u * u + v * v);
    const float r2 = r * (0.94f + 0.04f * r * r);
    return 1.0f - std::clamp((r2 - 0.6f) * 1.5f, 0.0f, 1.0f) * 0.2f;
}

} // namespace

// A flat grey sky: with the lens every pixel is the plain picture times the vignette (within
// its 1 % of noise and a byte of rounding), in the centre as well as in the corners, with the
// distortion faded out (the map view) or in full; and on a sky of differently coloured
// faces the full distortion moves the face edges while the faded one does not. The outermost
// pixels, which the distortion never samples, are left out.
TEST_F(LensTest, VignetteDarkensTheCornersAndTheBarrelOnlyMovesPixels)
{
    const TColor grey(0.6f, 0.6f, 0.6f);
    makeSky({grey, grey, grey, grey, grey, grey});
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.3f, 0.1f, -1.0f));
    // The automatic exposure settles first (it eases 5 % a frame).
    renderFrames(100);
    const std::vector<uint8_t> plain = frameWith(0, 0.0f);
    for (float mapBlend : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "map blend " << mapBlend);
        const std::vector<uint8_t> lens = frameWith(1, mapBlend);
        int wrong = 0;
        for (int y = 3; y < kHeight - 3; y += 5)
            for (int x = 3; x < kWidth - 3; x += 5) {
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
                const float want = float(plain[i]) * vignette(x, y, kWidth, kHeight);
                wrong += std::fabs(float(lens[i]) - want) > float(plain[i]) * 0.01f + 1.5f;
            }
        EXPECT_EQ(wrong, 0);
        // The corners lose close to a fifth.
        const size_t corner = (size_t(3) * kWidth + 3) * 3;
        EXPECT_LT(float(lens[corner]), float(plain[corner]) * 0.86f);
    }

    makeSky({TColor(0.9f, 0.1f, 0.1f), TColor(0.1f, 0.8f, 0.1f), TColor(0.1f, 0.1f, 0.7f), TColor(0.6f, 0.6f, 0.1f),
             TColor(0.1f, 0.5f, 0.5f), TColor(0.4f, 0.1f, 0.4f)});
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(1.0f, 0.2f, -1.0f));
    renderFrames(100);
    const std::vector<uint8_t> edges = frameWith(0, 0.0f);
    const auto moved = [&](const std::vector<uint8_t>& lens) {
        int n = 0;
        for (int y = 3; y < kHeight - 3; y++)
            for (int x = 3; x < kWidth - 3; x++) {
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
                const float l = vignette(x, y, kWidth, kHeight);
                for (int c = 0; c < 3; c++)
                    if (std::fabs(float(lens[i + size_t(c)]) - float(edges[i + size_t(c)]) * l) > 30.0f) {
                        n++;
                        break;
                    }
            }
        return n;
    };
    EXPECT_EQ(moved(frameWith(1, 1.0f)), 0) << "a faded distortion leaves every pixel in place";
    EXPECT_GT(moved(frameWith(1, 0.0f)), 20) << "the distortion moves the face edges";
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}

// The sun in view with its glare: the smoothed glare rises by 0.15 a frame, the lens dirt's
// glare follows the frame's maximum (half the sun's glare) at the same pace, and the finished
// picture gets brighter away from the sun. With the sun behind the camera nothing glares.
TEST_F(LensTest, SunGlareEasesInAndLightsTheLensDirt)
{
    const TColor dark(0.02f, 0.02f, 0.03f);
    makeSky({dark, dark, dark, dark, dark, dark});
    RenderEnvironment& env = renderer->environment();
    env.sunBrightness = 3.0f;
    env.sunGlare = 1.0f;
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));

    env.sunDirection = normalize(TVec3(0.0f, 0.3f, 1.0f));  // behind the camera
    renderFrames(4);
    EXPECT_EQ(renderer->totalGlare(), 0.0f);
    const std::vector<uint8_t> without = pixels;

    env.sunDirection = normalize(TVec3(0.2f, 0.1f, -1.0f));
    const float expected[] = {0.15f, 0.3f, 0.45f, 0.5f, 0.5f};
    for (float want : expected) {
        renderFrames(1);
        EXPECT_NEAR(renderer->totalGlare(), want, 1e-5f);
    }
    // The left third of the picture, far from the sun's glare sprite.
    double before = 0.0, after = 0.0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth / 3; x++)
            for (int c = 0; c < 3; c++) {
                before += without[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)];
                after += pixels[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)];
            }
    EXPECT_GT(after, before * 1.2 + 1000.0) << "the dirt on the lens lights up";
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
