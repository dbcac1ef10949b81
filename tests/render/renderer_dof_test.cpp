// Depth of field on the software OpenGL driver: the measured focus eases 20 % a frame towards
// the harmonic mean of the depth at the centre, and a given sharp range blurs what lies in
// front of it while what lies in it stays as it was.
#include <algorithm>

#include "render_test_support.h"

namespace {

class DofTest : public RenderTest {
protected:
    // A box of sx × sy × 1 voxels coloured as a checkerboard of black and white voxels.
    VoxelObject* checkerBox(int sx, int sy, int paletteId)
    {
        VoxelObject* grid = solidBox(sx, sy, 1, paletteId, 1);
        for (int i = 0; i < sx * sy; i++)
            grid->voxels[i] = uint8_t(1 + ((i % sx + i / sx) & 1));
        return grid;
    }

    // The mean absolute difference between horizontal neighbours of the composite's green over
    // a rectangle: large on a sharp checkerboard, small once it is blurred.
    float sharpness(const std::vector<float>& image, int x0, int x1, int y0, int y1) const
    {
        double sum = 0.0;
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                sum += std::fabs(image[(size_t(y) * kWidth + size_t(x + 1)) * 4 + 1] -
                                 image[(size_t(y) * kWidth + size_t(x)) * 4 + 1]);
                n++;
            }
        return float(sum / n);
    }
};

} // namespace

// A wall straight ahead at 8 m filling the view: the focus target moves from the cleared 0 by a
// fifth of the way each frame towards 8 m over far for both ends of the range.
TEST_F(DofTest, MeasuredFocusEasesTowardsTheDepthAtTheCentre)
{
    const int pid = addPalette({TColor(0.5f, 0.5f, 0.5f)});
    place(solidBox(300, 300, 1, pid, 1), TTransform(TVec3(-15.0f, -15.0f, -8.1f), TQuat()));
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    renderer->requestClearHistory();
    // The wall's depth along the view axis is 8 m everywhere; 16-bit floats keep 3 digits.
    const float target = 8.0f / 100.0f;
    float expected = 0.0f;
    for (int frame = 1; frame <= 12; frame++) {
        renderFrames(1);
        expected += (target - expected) * 0.2f;
        const std::vector<float> focus = readFloats(renderer->dofFocusTarget()->colour[0], 1, 1);
        EXPECT_NEAR(focus[0], expected, expected * 0.01f + 1e-4f) << "frame " << frame;
        EXPECT_NEAR(focus[1], expected, expected * 0.01f + 1e-4f) << "frame " << frame;
    }
}

// Two checkerboards: a near one at 2 m on the left of the view, a far one at 5 m on the right.
// With the sharp range set to 5 m (as the script function sets it, minimum = maximum) the near
// board loses most of its contrast between neighbours and the far one keeps its pixels; with
// depth of field off neither changes.
TEST_F(DofTest, AGivenRangeBlursOnlyWhatLiesOutsideIt)
{
    Palette p;
    p.entries[1].kind = MATERIAL_MASONRY;
    p.entries[1].color = TColor(0.9f, 0.9f, 0.9f);
    p.entries[2].kind = MATERIAL_MASONRY;
    p.entries[2].color = TColor(0.05f, 0.05f, 0.05f);
    const int pid = palettes->addPalette(p);
    place(checkerBox(20, 30, pid), TTransform(TVec3(-2.2f, -1.5f, -2.1f), TQuat()));
    place(checkerBox(80, 60, pid), TTransform(TVec3(0.5f, -3.0f, -5.1f), TQuat()));
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(0.0f, 0.0f, 0.0f, 1.0f);
    env.constantColor = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 100.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));

    const auto run = [&](bool dof) {
        GraphicsSettings settings = renderer->settings();
        settings.dof = 0;
        renderer->applyOptions(settings);
        renderer->requestClearHistory();
        renderFrames(2);
        if (dof)
            renderer->setDof(5.0f, 5.0f, 0.1f);
        renderFrames(1);
        return readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
    };
    const std::vector<float> sharp = run(false), blurred = run(true), again = run(false);
    TVec2 nearLo, nearHi, farLo, farHi;
    ASSERT_TRUE(toPixel(TVec3(-2.2f, -1.5f, -2.0f), nearLo));
    ASSERT_TRUE(toPixel(TVec3(-0.2f, 1.5f, -2.0f), nearHi));
    ASSERT_TRUE(toPixel(TVec3(0.5f, -3.0f, -5.0f), farLo));
    ASSERT_TRUE(toPixel(TVec3(8.5f, 3.0f, -5.0f), farHi));
    // Inside each board, clear of its edges by more than the blur's reach.
    const int nx0 = std::max(int(nearLo.x) + 16, 2), nx1 = int(nearHi.x) - 16;
    const int ny0 = std::max(int(nearLo.y) + 16, 2), ny1 = std::min(int(nearHi.y) - 16, kHeight - 2);
    const int fx0 = int(farLo.x) + 30, fx1 = std::min(int(farHi.x) - 4, kWidth - 2);
    const int fy0 = std::max(int(farLo.y) + 4, 2), fy1 = std::min(int(farHi.y) - 4, kHeight - 2);
    ASSERT_LT(nx0 + 20, nx1);
    ASSERT_LT(fx0 + 20, fx1);

    const float nearSharp = sharpness(sharp, nx0, nx1, ny0, ny1);
    EXPECT_GT(nearSharp, 0.02f) << "the near board's checkers show";
    EXPECT_LT(sharpness(blurred, nx0, nx1, ny0, ny1), nearSharp * 0.5f);
    EXPECT_NEAR(sharpness(again, nx0, nx1, ny0, ny1), nearSharp, nearSharp * 0.02f) << "the request lasts one frame";
    // Pixel by pixel the runs differ by the camera's sub-pixel jitter; the contrast between
    // neighbours does not.
    const float farSharp = sharpness(sharp, fx0, fx1, fy0, fy1);
    EXPECT_GT(farSharp, 0.02f) << "the far board's checkers show";
    EXPECT_NEAR(sharpness(blurred, fx0, fx1, fy0, fy1), farSharp, farSharp * 0.05f)
        << "the board in the sharp range stays sharp";
    EXPECT_EQ(log.count("Failed to"), 0u) << logText();
}
