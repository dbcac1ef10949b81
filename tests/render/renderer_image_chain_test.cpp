// The image chain after lighting, on the software OpenGL driver: the sky drawn from the level's
// cube map in each pixel's direction, the automatic exposure easing towards the level's target
// on a bright and on a dark scene, and the post pass's exposure, saturation, colour balance,
// tone curve and gamma at known inputs. Expectations are computed here from the pixel rays and
// the documented curves.
#include <algorithm>

#include "render_test_support.h"

namespace {

// A flat grey sky's luminance, the level's exposure range and its brightness.
struct ExposureCase {
    float grey;
    TVec2 range;
    float brightness;
};

class ImageChainTest : public RenderTest {
protected:
    void expectExposureConverges(const ExposureCase& k);

    void makeCube(const std::array<TColor, 6>& faces) { makeSkyCube(faces, kCubeSize); }

    float exposure() { return readFloats(renderer->exposureTarget()->colour[0], 1, 1)[0]; }

    static constexpr uint32_t kCubeSize = 64;
};

// The output byte of a linear composite value c through the post curve.
int postByte(float c, float exposure, float balance, float gammaCorrection)
{
    const float toned = 1.0f - std::exp(-c * exposure * balance);
    return int(std::lround(std::pow(toned, 1.0f / (2.2f * gammaCorrection)) * 255.0f));
}

} // namespace

// Every shader the renderer's frame uses compiles and links on this driver (a pipeline that
// fails is left out, and its pass silently does nothing).
TEST_F(ImageChainTest, EveryPipelineOfTheFrameBuilds)
{
    renderFrames(1);
    EXPECT_EQ(log.count("Failed to compile"), 0u) << logText();
    EXPECT_EQ(log.count("Failed to link"), 0u) << logText();
    EXPECT_EQ(log.count("not bound"), 0u) << logText();
}

// With nothing drawn every pixel is sky: its colour is the face of the cube map that the
// pixel's direction, turned by the sky's rotation, points into, times the sky colour. Three
// views and two rotations; pixels within 4 % of a face edge, where filtering blends the
// neighbouring face in, are left out.
TEST_F(ImageChainTest, SkyPixelsShowTheCubeMapFaceOfTheirDirection)
{
    const std::array<TColor, 6> faces = {TColor(0.9f, 0.1f, 0.1f), TColor(0.1f, 0.8f, 0.1f), TColor(0.1f, 0.1f, 0.7f),
                                         TColor(0.6f, 0.6f, 0.1f), TColor(0.1f, 0.5f, 0.5f), TColor(0.4f, 0.1f, 0.4f)};
    makeCube(faces);
    RenderEnvironment& env = renderer->environment();
    env.skyColor = TColor(0.5f, 1.0f, 1.0f, 1.0f);
    struct Case {
        float yaw;     // the sky's rotation about y
        TVec3 target;  // looked at from the origin
    };
    const Case cases[] = {{0.0f, TVec3(1.0f, 0.3f, 1.0f)}, {0.0f, TVec3(-1.0f, -0.4f, -1.2f)}, {0.8f, TVec3(0.3f, 1.0f, -1.0f)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << k.yaw << " target " << k.target.x << " " << k.target.y << " " << k.target.z);
        const TQuat q = TQuat::fromAxisAngle(kAxisY, k.yaw);
        env.skyRotation = TMat3::fromQuat(q);
        lookAt(TVec3(0.0f, 0.0f, 0.0f), k.target);
        renderFrames(1);
        const std::vector<float> composite = readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
        int checked = 0, wrong = 0;
        bool seen[6] = {};
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                TVec3 origin, dir;
                pixelRay(x, y, origin, dir);
                const TVec3 d = TQuat::rotate(q, dir);
                const float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
                const int axis = a[0] >= a[1] ? (a[0] >= a[2] ? 0 : 2) : (a[1] >= a[2] ? 1 : 2);
                const float second = std::max(a[(axis + 1) % 3], a[(axis + 2) % 3]);
                if (second > a[axis] * 0.96f)
                    continue;
                const int face = axis * 2 + ((&d.x)[axis] < 0.0f ? 1 : 0);
                seen[face] = true;
                const TColor want = faces[size_t(face)];
                const float* got = &composite[(size_t(y) * kWidth + x) * 4];
                checked++;
                // The 11-bit and 10-bit float channels keep 5 or 6 bits of mantissa.
                wrong += std::fabs(got[0] - want.r * 0.5f) > 0.02f || std::fabs(got[1] - want.g) > 0.03f ||
                         std::fabs(got[2] - want.b) > 0.03f;
            }
        }
        EXPECT_GT(checked, kWidth * kHeight / 2);
        EXPECT_GE(std::count(seen, seen + 6, true), 2) << "the view should cross a face edge";
        EXPECT_EQ(wrong, 0) << checked << " pixels";
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A flat grey sky, once bright and once dark: the first frame's exposure is 5 % of the way from
// the cleared 0 to the target 0.5 × brightness / luminance (clamped to the level's range), the
// exposure then converges on it, and a converged picture shows the same grey whatever the
// scene's brightness. Each case renders 121 frames, so the cases are split over two tests that
// the sanitizer builds can run side by side.
void ImageChainTest::expectExposureConverges(const ExposureCase& k)
{
    SCOPED_TRACE(testing::Message() << "grey " << k.grey << " range " << k.range.x << ".." << k.range.y);
    makeCube({TColor(k.grey, k.grey, k.grey), TColor(k.grey, k.grey, k.grey), TColor(k.grey, k.grey, k.grey),
              TColor(k.grey, k.grey, k.grey), TColor(k.grey, k.grey, k.grey), TColor(k.grey, k.grey, k.grey)});
    RenderEnvironment& env = renderer->environment();
    env.exposure = k.range;
    env.brightness = k.brightness;
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.2f, -1.0f));
    renderer->requestClearHistory();
    const float target = std::clamp(0.5f * k.brightness / k.grey, k.range.x, k.range.y);
    renderFrames(1);
    EXPECT_NEAR(exposure(), 0.05f * target, 0.05f * target * 0.02f) << "the first step from 0";
    renderFrames(120);
    // The 16-bit float's step stops the 5 % ease about 1 % short of the target.
    EXPECT_NEAR(exposure(), target, target * 0.02f);
    EXPECT_NEAR(patchMean(kWidth / 2, kHeight / 2, 4), postByte(k.grey, target, 1.0f, 1.0f), 2.5f);
}

TEST_F(ImageChainTest, ExposureConvergesOnTheLevelsTargetForBrightAndDarkScenes)
{
    for (const ExposureCase& k : {ExposureCase{0.8f, TVec2(0.01f, 100.0f), 1.0f},
                                  ExposureCase{0.02f, TVec2(0.01f, 100.0f), 1.0f}})
        expectExposureConverges(k);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

TEST_F(ImageChainTest, ExposureKeepsToTheLevelsRangeAndBrightness)
{
    for (const ExposureCase& k : {ExposureCase{0.02f, TVec2(0.2f, 3.0f), 1.0f},
                                  ExposureCase{0.2f, TVec2(0.01f, 100.0f), 2.0f}})
        expectExposureConverges(k);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// The post pass at known inputs: a flat sky colour, the exposure as the frame left it, and a
// table of saturation, colour balance, level brightness, gamma option and level gamma. Each
// channel is (1 - e^-(c × exposure × balance × brightness)) ^ (1 / (2.2 × gamma)) after the
// saturation mix towards grey (0.3 r + 0.5 g + 0.2 b).
TEST_F(ImageChainTest, PostPassAppliesSaturationBalanceToneCurveAndGamma)
{
    const TVec3 sky(0.5f, 0.25f, 0.125f);  // exact in the 11- and 10-bit float channels
    makeCube({TColor(sky.x, sky.y, sky.z), TColor(sky.x, sky.y, sky.z), TColor(sky.x, sky.y, sky.z),
              TColor(sky.x, sky.y, sky.z), TColor(sky.x, sky.y, sky.z), TColor(sky.x, sky.y, sky.z)});
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    RenderEnvironment& env = renderer->environment();
    env.exposure = TVec2(1.5f, 1.5f);
    struct Case {
        float saturation;
        TVec3 balance;
        float brightness;
        int gammaOption;
        float levelGamma;
    };
    const Case cases[] = {{1.0f, TVec3(1.0f, 1.0f, 1.0f), 1.0f, 100, 1.0f},
                          {0.0f, TVec3(1.0f, 1.0f, 1.0f), 1.0f, 100, 1.0f},
                          {1.5f, TVec3(1.0f, 0.5f, 2.0f), 1.0f, 100, 1.0f},
                          {1.0f, TVec3(1.0f, 1.0f, 1.0f), 2.0f, 150, 1.0f},
                          {1.0f, TVec3(1.0f, 1.0f, 1.0f), 1.0f, 80, 0.5f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "saturation " << k.saturation << " brightness " << k.brightness << " gamma "
                                        << k.gammaOption << " × " << k.levelGamma);
        env.post.saturation = k.saturation;
        env.post.colourBalance = TColor(k.balance.x, k.balance.y, k.balance.z, 1.0f);
        env.post.brightness = k.brightness;
        env.post.gamma = k.levelGamma;
        GraphicsSettings settings = renderer->settings();
        settings.gamma = k.gammaOption;
        renderer->applyOptions(settings);
        renderFrames(1);
        const float e = exposure();
        const float grey = 0.3f * sky.x + 0.5f * sky.y + 0.2f * sky.z;
        const float gammaCorrection = float(k.gammaOption) / 100.0f * k.levelGamma;
        const Rgb got = pixel(kWidth / 2, kHeight / 2);
        for (int c = 0; c < 3; c++) {
            const float saturated = grey + ((&sky.x)[c] - grey) * k.saturation;
            const float want = postByte(std::max(saturated, 0.0f), e, (&k.balance.x)[c] * k.brightness, gammaCorrection);
            EXPECT_NEAR(got[size_t(c)], want, 1.5f) << "channel " << c;
        }
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// Distance fog over a lit wall straight ahead at several distances: the composite is the lit
// colour mixed, in gamma 2.2 space, towards the square root of the fog colour by
// t = clamp((distance - start) / range, 0, 1)² × (1 - dir.y)^exponent, at most the maximum.
TEST_F(ImageChainTest, DistanceFogBlendsTowardsItsColourWithDistance)
{
    const int pid = addPalette({TColor(0.6f, 0.6f, 0.6f)});
    RenderEnvironment& env = renderer->environment();
    const TVec4 fog(5.0f, 20.0f, 0.8f, 1.0f);
    const TColor fogColour(0.3f, 0.5f, 0.9f, 1.0f);
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    for (float distance : {3.0f, 12.0f, 18.0f, 40.0f}) {
        SCOPED_TRACE(testing::Message() << distance << " m");
        scene->reset();
        place(solidBox(400, 300, 2, pid, 1), TTransform(TVec3(-20.0f, -15.0f, -distance), TQuat()));
        env.fogParams = fog;
        env.fogColor = fogColour;
        renderFrames(1);
        const std::vector<float> lit = readFloats(renderer->diffuseTarget()->colour[0], kWidth, kHeight);
        const std::vector<float> composite = readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
        const size_t centre = (size_t(kHeight / 2) * kWidth + kWidth / 2) * 4;
        TVec3 origin, dir;
        pixelRay(kWidth / 2, kHeight / 2, origin, dir);
        const float s = std::clamp((distance - fog.x) / fog.y, 0.0f, 1.0f);
        const float t = std::min(s * s * std::pow(std::clamp(1.0f - dir.y, 0.0f, 1.0f), fog.w), fog.z);
        ASSERT_GT(lit[centre], 0.01f) << "the wall is lit";
        for (int c = 0; c < 3; c++) {
            const float l = lit[centre + size_t(c)];
            const float f = (&fogColour.r)[c];
            const float want = std::pow(std::pow(l, 1.0f / 2.2f) * (1.0f - t) + std::sqrt(f) * t, 2.2f);
            // Two steps of the 10-bit float blue channel (five bits of mantissa).
            EXPECT_NEAR(composite[centre + size_t(c)], want, want * 0.07f + 0.002f) << "channel " << c;
        }
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// One small glowing box against a black sky: bloom spreads it. The bloom output falls off with
// distance from the box, evenly to either side, and is nothing far away; the finished image is
// brighter beside the box with the level's bloom than without; a dim box below the threshold
// over the exposure blooms nothing.
TEST_F(ImageChainTest, BloomSpreadsABrightSpotAndLeavesDimOnesAlone)
{
    const TColor white(1.0f, 1.0f, 1.0f);
    const int glowing = addPalette({white, white, white, white, white, white, white, white}, 1.0f);
    const int dim = addPalette({white, white, white, white, white, white, white, TColor(0.05f, 0.05f, 0.05f)});
    RenderEnvironment& env = renderer->environment();
    env.exposure = TVec2(4.0f, 4.0f);  // the threshold 1 over the exposure is 0.25
    env.ambientColor = TColor(0.0f, 0.0f, 0.0f, 1.0f);
    env.constantColor = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    const auto run = [&](int palette, float bloom, std::vector<uint8_t>& image, std::vector<float>& glow) {
        scene->reset();
        place(solidBox(1, 1, 1, palette, 8), TTransform(TVec3(-0.05f, -0.05f, -4.0f), TQuat()));
        env.post.bloom = bloom;
        renderer->requestClearHistory();
        renderFrames(40);
        image = pixels;
        glow = readFloats(renderer->bloomTarget()->colour[0], kWidth / 2, kHeight / 2);
    };
    std::vector<uint8_t> withBloom, withoutBloom, dimImage;
    std::vector<float> glow, glowUnused, dimGlow;
    run(glowing, 1.0f, withBloom, glow);
    run(glowing, 0.0f, withoutBloom, glowUnused);
    run(dim, 1.0f, dimImage, dimGlow);

    TVec2 spot;
    ASSERT_TRUE(toPixel(TVec3(0.0f, 0.0f, -4.0f), spot));
    const int cx = int(spot.x) / 2, cy = int(spot.y) / 2;
    const auto glowAt = [&](const std::vector<float>& g, int x, int y) {
        const float* p = &g[(size_t(y) * (kWidth / 2) + size_t(x)) * 4];
        return (p[0] + p[1] + p[2]) / 3.0f;
    };
    const float centre = glowAt(glow, cx, cy), near = glowAt(glow, cx + 6, cy), farther = glowAt(glow, cx + 14, cy);
    EXPECT_GT(centre, 0.0f);
    EXPECT_GT(near, 0.0f) << "the bloom reaches beyond the box";
    EXPECT_GT(centre, near);
    EXPECT_GT(near, farther);
    // The box covers a few pixels off the half-size grid's centres: even to within a half.
    EXPECT_NEAR(glowAt(glow, cx - 6, cy), near, near * 0.5f) << "evenly to either side";
    EXPECT_NEAR(glowAt(glow, cx, cy + 6), near, near * 0.5f);
    EXPECT_LT(glowAt(glow, 2, 2), near * 0.01f) << "nothing far away";

    // Beside the box (the composite there is black) only the bloom lights the picture.
    const auto byte = [&](const std::vector<uint8_t>& image, int x, int y) {
        return int(image[(size_t(y) * kWidth + size_t(x)) * 3 + 1]);
    };
    const int bx = int(spot.x) + 12, by = int(spot.y);
    EXPECT_GT(byte(withBloom, bx, by), byte(withoutBloom, bx, by) + 3);
    EXPECT_EQ(byte(withoutBloom, bx, by), 0);

    float dimMax = 0.0f;
    for (size_t i = 0; i < dimGlow.size(); i += 4)
        dimMax = std::max(dimMax, std::max(dimGlow[i], std::max(dimGlow[i + 1], dimGlow[i + 2])));
    EXPECT_EQ(dimMax, 0.0f) << "a dim box stays below the threshold";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

// A still, glowing box turned 30° against a grey sky, unlit so that every frame differs only by
// the camera's jitter. After the history has settled, the resolved image lies within 1/255 on
// average of the supersampled reference (the mean of the composites of eight consecutive
// jittered frames, one whole cycle of the jitter), and on the box's edges, where the coverage
// of a pixel changes with the jitter, it is much nearer to it than a single frame is.
TEST_F(ImageChainTest, TemporalResolveConvergesOnTheSupersampledImage)
{
    const TColor glow(0.8f, 0.3f, 0.1f);
    const int pid = addPalette({glow, glow, glow, glow, glow, glow, glow, glow}, 0.02f);
    makeCube({TColor(0.2f, 0.2f, 0.2f), TColor(0.2f, 0.2f, 0.2f), TColor(0.2f, 0.2f, 0.2f),
              TColor(0.2f, 0.2f, 0.2f), TColor(0.2f, 0.2f, 0.2f), TColor(0.2f, 0.2f, 0.2f)});
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(0.0f, 0.0f, 0.0f, 1.0f);
    env.constantColor = TColor(0.0f, 0.0f, 0.0f, 1.0f);
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    place(solidBox(10, 10, 1, pid, 8), TTransform(TVec3(0.0f, -0.5f, -3.0f), TQuat::fromAxisAngle(kAxisZ, 0.52f)));

    renderFrames(64);
    const size_t n = size_t(kWidth) * kHeight * 4;
    std::vector<double> sum(n, 0.0);
    std::vector<float> lo(n, 1e9f), hi(n, -1e9f), single;
    for (int i = 0; i < 8; i++) {
        renderFrames(1);
        single = readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
        for (size_t k = 0; k < n; k++) {
            sum[k] += single[k];
            lo[k] = std::min(lo[k], single[k]);
            hi[k] = std::max(hi[k], single[k]);
        }
    }
    const std::vector<float> resolved = readFloats(renderer->temporalOutput(), kWidth, kHeight);
    double error = 0.0, edgeError = 0.0, edgeSingle = 0.0;
    int edges = 0;
    for (size_t p = 0; p < n; p += 4) {
        bool edge = false;
        for (size_t c = 0; c < 3; c++) {
            const double ref = sum[p + c] / 8.0;
            error += std::fabs(resolved[p + c] - ref) / 3.0;
            edge = edge || hi[p + c] - lo[p + c] > 0.05f;
        }
        if (!edge)
            continue;
        edges++;
        for (size_t c = 0; c < 3; c++) {
            const double ref = sum[p + c] / 8.0;
            edgeError += std::fabs(resolved[p + c] - ref);
            edgeSingle += std::fabs(single[p + c] - ref);
        }
    }
    error /= double(kWidth * kHeight);
    ASSERT_GT(edges, 100) << "the box's edges should cross many pixels";
    EXPECT_LT(error, 1.0 / 255.0);
    EXPECT_LT(edgeError, edgeSingle * 0.5) << edges << " edge pixels";
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}

// The sky's face edges seen while the camera turns between the last two frames, with motion
// blur on and off: the pictures differ only within a streak's reach (40 pixels) of an edge or
// of the picture's sides, and with a still camera they do not differ at all.
TEST_F(ImageChainTest, MotionBlurSmearsOnlyWhereTheCameraMoved)
{
    makeCube({TColor(0.9f, 0.1f, 0.1f), TColor(0.1f, 0.8f, 0.1f), TColor(0.1f, 0.1f, 0.7f), TColor(0.6f, 0.6f, 0.1f),
              TColor(0.1f, 0.5f, 0.5f), TColor(0.4f, 0.1f, 0.4f)});
    renderer->environment().exposure = TVec2(2.0f, 2.0f);
    const auto run = [&](int blur, float turn) {
        GraphicsSettings settings = renderer->settings();
        settings.motionBlur = blur;
        renderer->applyOptions(settings);
        // Every run starts from the same camera with cleared history and ends on the same point
        // of the jitter's eight-frame cycle.
        lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(1.0f, 0.1f, -1.0f));
        renderFrames(8);
        renderer->requestClearHistory();
        renderFrames(7);
        lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(1.0f + turn, 0.1f, -1.0f));
        renderFrames(1);
        return pixels;
    };
    const auto differing = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int& nearEdge, int& away) {
        nearEdge = away = 0;
        // The sky's face under every pixel of the last view.
        std::vector<int> faceOf(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                TVec3 origin, dir;
                pixelRay(x, y, origin, dir);
                const float m[3] = {std::fabs(dir.x), std::fabs(dir.y), std::fabs(dir.z)};
                const int axis = m[0] >= m[1] ? (m[0] >= m[2] ? 0 : 2) : (m[1] >= m[2] ? 1 : 2);
                faceOf[size_t(y) * kWidth + size_t(x)] = axis * 2 + ((&dir.x)[axis] < 0.0f ? 1 : 0);
            }
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
                bool changed = false;
                for (int c = 0; c < 3; c++)
                    changed = changed || std::abs(int(a[i + size_t(c)]) - int(b[i + size_t(c)])) > 1;
                if (!changed)
                    continue;
                // A streak reaches 40 pixels; the turn moves the view mostly along the rows.
                // Near the picture's borders streaks reach past it (the sides by the turn, the
                // top and bottom rows by the perspective's slant of the motion).
                bool close = x < 42 || x >= kWidth - 42 || y < 4 || y >= kHeight - 4;
                const int own = faceOf[size_t(y) * kWidth + size_t(x)];
                for (int d = -42; d <= 42 && !close; d++)
                    close = x + d >= 0 && x + d < kWidth && faceOf[size_t(y) * kWidth + size_t(x + d)] != own;
                (close ? nearEdge : away)++;
            }
    };
    int nearEdge = 0, away = 0;
    differing(run(1, 0.0f), run(0, 0.0f), nearEdge, away);
    EXPECT_EQ(nearEdge + away, 0) << "a still camera blurs nothing";
    differing(run(1, 0.15f), run(0, 0.15f), nearEdge, away);
    EXPECT_GT(nearEdge, kHeight * 4) << "the turn smears the face edge";
    EXPECT_EQ(away, 0) << "nothing changes beyond a streak's reach of an edge";
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}
