// The lens on the software OpenGL driver: the output's vignette darkens the corners by the
// documented curve (with or without the barrel distortion, which only moves pixels), and the
// sun's glare eases in while the sun is in view and lights the dirt on the lens.
#include <algorithm>

#include "render_test_support.h"
#include "world/entity/light.h"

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

// The dirt is light the lens scatters: over a mid-grey sky it only adds, and at every pixel it
// adds the dirt image's texel times 0.3 of the total glare (sampled here on the CPU the way the
// full-screen pass samples it, within the rounding of the 8-bit target). The sun is kept faint
// so its own glare sprite stays below a level or two; its glare still lights the dirt.
TEST_F(LensTest, TheDirtAddsThreeTenthsOfTheGlareTimesItsImage)
{
    TFileInputStream file((sourceFolder() + "/data/gfx/lensdirt.png").c_str());
    TPngDecoder png(&file, file.getSize(), true);
    ASSERT_TRUE(png.isOpen());
    const int tw = png.width(), th = png.height();
    std::vector<uint8_t> dirt(size_t(tw) * th * 4);
    ASSERT_TRUE(png.decode(dirt.data(), false));  // the first row lies at v = 0, the bottom
    auto texel = [&](int x, int y, int c) {
        x = std::clamp(x, 0, tw - 1);
        y = std::clamp(y, 0, th - 1);
        const uint8_t* p = &dirt[(size_t(y) * tw + size_t(x)) * 4];
        return float(p[c]) / 255.0f * float(p[3]) / 255.0f;
    };
    auto sampled = [&](int px, int py, int c) {
        const float u = (float(px) + 0.5f) / kWidth * float(tw) - 0.5f;
        const float v = (float(py) + 0.5f) / kHeight * float(th) - 0.5f;
        const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
        const float fx = u - float(x0), fy = v - float(y0);
        return (texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx) * (1 - fy) +
               (texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx) * fy;
    };

    const TColor grey(0.3f, 0.3f, 0.3f);
    makeSky({grey, grey, grey, grey, grey, grey});
    RenderEnvironment& env = renderer->environment();
    env.sunBrightness = 0.03f;
    env.sunDirection = normalize(TVec3(0.6f, 0.1f, -1.0f));
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));

    // No glare: no dirt, whatever the sun. (Enough frames for the automatic exposure to rise
    // from its cleared 0; it closes 5 % of the gap a frame.)
    env.sunGlare = 0.0f;
    renderFrames(100);
    EXPECT_EQ(renderer->totalGlare(), 0.0f);
    const std::vector<uint8_t> clean = pixels;

    env.sunGlare = 1.0f;
    renderFrames(5);
    const float total = renderer->totalGlare();
    ASSERT_NEAR(total, 0.5f, 1e-5f);
    int darker = 0, off = 0;
    double added = 0.0, expected = 0.0;
    // The left half, away from the faint sun sprite's middle, edges included.
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth / 2; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 3 + size_t(c);
                const int diff = int(pixels[i]) - int(clean[i]);
                const float want = sampled(x, y, c) * 0.3f * total * 255.0f;
                darker += diff < -1;
                off += std::fabs(float(diff) - want) > 3.0f;
                added += diff;
                expected += want;
            }
    EXPECT_EQ(darker, 0) << "the dirt never darkens the picture";
    EXPECT_EQ(off, 0) << "every pixel gets its texel's share of the glare";
    EXPECT_NEAR(added, expected, expected * 0.1 + 100.0);
    EXPECT_GT(expected, 1000.0);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A glaring lamp ahead of the camera: its glare sprite shows while it is within 50 m, and the
// lens dirt's strength follows u × (1 − clamp((d − 1) / 9, 0, 1)), so only near lamps light the
// lens; once a wall stands between, the glare fades out over about seven frames, not at once.
TEST_F(LensTest, ALampsGlareFollowsItsDistanceAndFadesBehindAWall)
{
    const TColor dark(0.02f, 0.02f, 0.03f);
    makeSky({dark, dark, dark, dark, dark, dark});
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    Light* lamp = new Light(nullptr);
    lamp->type = int32_t(LightType::Sphere);
    lamp->color = TColor(1.0f, 0.8f, 0.6f, 1.0f);
    lamp->reach = 2.0f;
    lamp->size = 0.1f;
    lamp->glare = 1.0f;
    const struct {
        float distance;
        int glares;      // glare sprites drawn
        float lensDirt;  // the frame's glare for the lens, which the total reaches
    } cases[] = {
        {5.0f, 1, 1.0f - 4.0f / 9.0f},
        {20.0f, 1, 0.0f},
        {60.0f, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        lamp->transform = TTransform(TVec3(0.0f, 0.0f, -c.distance), TQuat());
        lamp->rebuildVolume();
        renderFrames(10);
        EXPECT_EQ(renderer->drawnSpriteCount(), c.glares);
        EXPECT_NEAR(renderer->totalGlare(), c.lensDirt, 1e-4f);
    }

    lamp->transform = TTransform(TVec3(0.0f, 0.0f, -5.0f), TQuat());
    lamp->rebuildVolume();
    renderFrames(10);
    ASSERT_EQ(renderer->drawnSpriteCount(), 1);
    const int pid = addPalette({TColor(0.3f, 0.3f, 0.3f)});
    place(solidBox(20, 20, 1, pid, 1), TTransform(TVec3(-1.0f, -1.0f, -2.5f), TQuat()));
    int frames = 0;
    while (frames < 20 && renderer->drawnSpriteCount() > 0) {
        renderFrames(1);
        frames++;
    }
    EXPECT_EQ(frames, 7) << "1 - 7 x 0.15 < 0";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The glare a lamp shows is its own: a lamp made where a glaring one was deleted (the same
// address) starts from no glare and grows by 0.15 a frame, so its first glare sprite is small
// and leaves the sky beside it dark, where the old lamp's full glare lit it.
TEST_F(LensTest, ANewLampStartsWithoutTheGlareOfTheLampBeforeIt)
{
    const TColor dark(0.02f, 0.02f, 0.03f);
    makeSky({dark, dark, dark, dark, dark, dark});
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    renderer->debugView = "composite";
    const TVec3 at(0.0f, 0.0f, -5.0f);
    auto glaringLamp = [&](Light* lamp) {
        lamp->type = int32_t(LightType::Sphere);
        lamp->color = TColor(1.0f, 0.8f, 0.6f, 1.0f);
        lamp->reach = 2.0f;
        lamp->size = 0.1f;
        lamp->glare = 1.0f;
        lamp->transform = TTransform(at, TQuat());
        lamp->rebuildVolume();
    };
    // 2.5 m beside the lamp: inside a full glare's 20 m sprite, outside a 3 m one.
    TVec2 beside;
    renderFrames(2);
    ASSERT_TRUE(toPixel(at + TVec3(2.5f, 0.0f, 0.0f), beside));
    const float sky = patchMean(int(beside.x), int(beside.y), 2);

    Light* lamp = new Light(nullptr);
    glaringLamp(lamp);
    renderFrames(10);
    EXPECT_FLOAT_EQ(lamp->currentGlare, 1.0f);
    const float glaring = patchMean(int(beside.x), int(beside.y), 2);
    ASSERT_GT(glaring, sky + 20.0f);

    lamp->~Light();
    new (lamp) Light(nullptr);
    glaringLamp(lamp);
    renderFrames(1);
    EXPECT_NEAR(lamp->currentGlare, 0.15f, 1e-5f);
    EXPECT_EQ(renderer->drawnSpriteCount(), 1);
    EXPECT_LT(patchMean(int(beside.x), int(beside.y), 2), sky + 5.0f);
    delete lamp;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A cone lamp shines along its +Z axis and glares only towards a camera it faces.
TEST_F(LensTest, AConeLampGlaresOnlyTowardsACameraItFaces)
{
    const TColor dark(0.02f, 0.02f, 0.03f);
    makeSky({dark, dark, dark, dark, dark, dark});
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    Light* lamp = new Light(nullptr);
    lamp->type = int32_t(LightType::Cone);
    lamp->color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    lamp->reach = 2.0f;
    lamp->size = 0.1f;
    lamp->glare = 1.0f;
    const struct {
        const char* facing;
        TQuat rotation;
        int glares;
    } cases[] = {{"towards the camera", TQuat(), 1}, {"away", TQuat::fromAxisAngle(kAxisY, 3.1415927f), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.facing);
        lamp->transform = TTransform(TVec3(0.0f, 0.0f, -5.0f), c.rotation);
        lamp->rebuildVolume();
        renderFrames(8);
        EXPECT_EQ(renderer->drawnSpriteCount(), c.glares);
    }
    delete lamp;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
