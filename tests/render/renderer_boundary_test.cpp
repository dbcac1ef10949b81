// The play area's walls on the software OpenGL driver: drawn near the player in the boundary
// colour (2, 1, 0) over a black sky, fading with each point's distance from him to nothing at
// 10 m, hidden behind nearer geometry, not drawn at all while he is 10 m or more from them,
// and the same whichever way round the level gives its polygon.
#include <cmath>

#include "render_test_support.h"

namespace {

class BoundaryViewTest : public RenderTest {
protected:
    // A long wall 3 m in front of the player along z = -5 (with the rest of the 60 m × 30 m
    // square behind him), given counter-clockwise or clockwise over the ground.
    void makeBoundary(bool reversed)
    {
        Boundary& b = scene->boundary;
        b.reset();
        const TVec2 square[] = {{-30.0f, -5.0f}, {30.0f, -5.0f}, {30.0f, 25.0f}, {-30.0f, 25.0f}};
        for (int i = 0; i < 4; i++)
            b.polygon.push(square[reversed ? 3 - i : i]);
        b.buildMesh(20.0f, 0.0f);
    }

    // The post curve's inverse: the linear value a byte of the finished picture came from
    // (exposure 1, gamma 1 / 2.2).
    static float linearOf(int byte)
    {
        const float c = std::pow(float(byte) / 255.0f, 2.2f);
        return -std::log(std::max(1.0f - c, 1e-6f));
    }

    static float byteOf(float linear) { return 255.0f * std::pow(1.0f - std::exp(-linear), 1.0f / 2.2f); }
};

} // namespace

TEST_F(BoundaryViewTest, WallsShowNearThePlayerFadeAndHideBehindGeometry)
{
    const TColor black(0.0f, 0.0f, 0.0f);
    makeSkyCube({black, black, black, black, black, black});
    RenderEnvironment& env = renderer->environment();
    env.exposure = TVec2(1.0f, 1.0f);
    env.post.bloom = 0.0f;  // the wall's glow would spill onto its neighbours
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    // A pillar between the player and the wall: x -2..-1.6, y -1..3, z -4..-3.6.
    const TVec3 pillarLo(-2.0f, -1.0f, -4.0f), pillarHi(-1.6f, 3.0f, -3.6f);
    place(solidBox(4, 40, 4, pid, 1), TTransform(pillarLo, TQuat()));
    buildShadowVolume();
    const TVec3 eye(0.0f, 1.0f, -2.0f);
    lookAt(eye, TVec3(-1.0f, 1.0f, -3.0f));
    renderer->viewState().playerPosition = eye;
    makeBoundary(false);
    log.take();

    // Far from every wall: nothing is drawn. The frames also let the temporal filter settle.
    scene->boundary.distance = 12.0f;
    const int drawnBefore = renderer->boundaryFramesDrawn();
    renderFrames(80);
    EXPECT_EQ(renderer->boundaryFramesDrawn(), drawnBefore);
    const std::vector<uint8_t> without = pixels;

    scene->boundary.distance = 3.0f;
    renderFrames(80);
    EXPECT_EQ(renderer->boundaryFramesDrawn(), drawnBefore + 80);
    const std::vector<uint8_t> with = pixels;

    // What each pixel's ray meets: 0 sky, 1 the pillar, 2 the wall (with its distance from the
    // player).
    std::vector<int> kind(size_t(kWidth) * kHeight, 0);
    std::vector<float> reach(kind.size(), 0.0f);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            TVec3 o, d;
            pixelRay(x, y, o, d);
            const size_t i = size_t(y) * kWidth + size_t(x);
            const float box = rayBoxDistance(o, d, pillarLo, pillarHi);
            const float t = d.z < 0.0f ? (-5.0f - o.z) / d.z : -1.0f;
            const TVec3 p = o + d * t;
            const bool wall = t > 0.0f && std::fabs(p.x) < 30.0f && p.y > -5.0f && p.y < 20.0f;
            if (box >= 0.0f && (!wall || box < t)) {
                kind[i] = 1;
            } else if (wall) {
                kind[i] = 2;
                reach[i] = (p - eye).length();
            }
        }
    // Only pixels whose neighbours two pixels around meet the same (the filter blends edges).
    auto settled = [&](int x, int y) {
        const size_t i = size_t(y) * kWidth + size_t(x);
        for (int j = -2; j <= 2; j++)
            for (int k = -2; k <= 2; k++) {
                const int xx = x + k, yy = y + j;
                if (xx < 0 || yy < 0 || xx >= kWidth || yy >= kHeight)
                    return false;
                const size_t n = size_t(yy) * kWidth + size_t(xx);
                if (kind[n] != kind[i] || (kind[i] == 2 && std::fabs(reach[n] - reach[i]) > 0.5f))
                    return false;
            }
        return true;
    };
    int hidden = 0, beyond = 0, shown = 0, hiddenChanged = 0, beyondChanged = 0, wrongColour = 0, outOfFade = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            if (!settled(x, y) || kind[i] == 0)
                continue;
            const uint8_t* a = &without[i * 3];
            const uint8_t* b = &with[i * 3];
            const int change = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
            if (kind[i] == 1) {
                hidden++;
                hiddenChanged += change > 2;
            } else if (reach[i] > 10.3f) {
                beyond++;
                beyondChanged += change > 2;
            } else if (reach[i] < 8.0f) {
                // Over black the wall is the colour times its coverage: green gives the
                // coverage, which fixes red (twice it) and blue (none).
                shown++;
                const float coverage = linearOf(b[1]);
                wrongColour += std::fabs(float(b[0]) - byteOf(2.0f * coverage)) > 5.0f || b[2] > a[2] + 3;
                // The tile's coverage lies between 40 / 255 and 1, times the fade.
                const float fade = 1.0f - reach[i] / 10.0f;
                outOfFade += coverage > fade + 0.05f || coverage < fade * 40.0f / 255.0f * 0.8f - 0.02f;
            }
        }
    EXPECT_GT(hidden, 300);
    EXPECT_GT(beyond, 300);
    EXPECT_GT(shown, 1000);
    EXPECT_EQ(hiddenChanged, 0) << "the pillar hides the wall behind it";
    EXPECT_EQ(beyondChanged, 0) << "nothing beyond the visible distance";
    EXPECT_EQ(wrongColour, 0) << "the boundary colour (2, 1, 0)";
    EXPECT_EQ(outOfFade, 0) << "the fade with the distance from the player";

    // The polygon the other way round: the walls still face the player (the pattern starts
    // from another corner, so compare the wall's light as a whole).
    makeBoundary(true);
    renderFrames(8);
    double lightBefore = 0.0, lightAfter = 0.0;
    for (size_t i = 0; i < kind.size(); i++)
        if (kind[i] == 2 && reach[i] < 8.0f) {
            lightBefore += with[i * 3 + 1];
            lightAfter += pixels[i * 3 + 1];
        }
    EXPECT_NEAR(lightAfter, lightBefore, lightBefore * 0.1);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
