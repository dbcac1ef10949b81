// Projections under both clip-depth conventions and the pixel/world conversions.
#include <gtest/gtest.h>

#include "tlib/base/tcamera.h"

namespace {

// The clip-depth flag is process-wide: every test sets it and puts the default back.
class TCameraTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setClipDepthMinusOneToOne(GetParam()); }
    void TearDown() override { setClipDepthMinusOneToOne(false); }
};

void expectVec(const TVec3& a, const TVec3& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

TEST_P(TCameraTest, PerspectiveElements) {
    TCamera cam;
    cam.setPerspective(16.0f / 9.0f, 90.0f, 0.1f, 1000.0f);
    const TMat4& p = cam.projection();
    EXPECT_NEAR(p[0], 1.0f, 1e-6f);
    EXPECT_NEAR(p[5], 1.7777778f, 1e-6f);
    EXPECT_EQ(p[11], -1.0f);
    EXPECT_EQ(p[15], 0.0f);
    if (GetParam()) {
        EXPECT_NEAR(p[10], -1.0002f, 1e-6f);
        EXPECT_NEAR(p[14], -0.20002f, 1e-6f);
    } else {
        EXPECT_NEAR(p[10], -1.0001f, 1e-6f);
        EXPECT_NEAR(p[14], -0.10001f, 1e-6f);
    }
    EXPECT_EQ(cam.nearPlane(), 0.1f);
    EXPECT_EQ(cam.farPlane(), 1000.0f);

    // Built before the switch, a projection keeps its convention; a reset follows the new one.
    setClipDepthMinusOneToOne(!GetParam());
    EXPECT_EQ(cam.projection()[10], p[10]);
    cam.resetProjection();
    EXPECT_EQ(cam.projection()[10], GetParam() ? 0.25f : -0.5f);
    EXPECT_EQ(cam.projection()[14], GetParam() ? 0.25f : -0.5f);
}

TEST_P(TCameraTest, ProjectAndUnprojectThroughTheView) {
    const int w = 1280, h = 720;
    TCamera cam;
    cam.setPerspective(float(w) / float(h), 75.0f, 0.1f, 500.0f);

    // At the origin looking along -Z: the centre pixel is the view direction and the near plane
    // is at the bottom of the depth range.
    expectVec(cam.screenToDirection(w / 2.0f, h / 2.0f, w, h), TVec3(0, 0, -1), 1e-6f);
    float depth = 2;
    TVec2 px = cam.projectToScreen(TVec3(0, 0, -0.1f), w, h, &depth);
    EXPECT_NEAR(px.x, w / 2.0f, 1e-3f);
    EXPECT_NEAR(px.y, h / 2.0f, 1e-3f);
    EXPECT_NEAR(depth, GetParam() ? -1.0f : 0.0f, 1e-5f);

    // A moved and turned camera: a pixel's ray leads back to the same pixel.
    TVec3 eye(4, 2, -3);
    TQuat rot = TQuat::fromAxisAngle(normalize(TVec3(0.2f, 1, 0.1f)), 0.8f);
    cam.setView(eye, rot);
    expectVec(cam.view().transformPoint(eye), TVec3(0, 0, 0), 1e-5f);
    expectVec(cam.view().transformPoint(eye + TQuat::rotate(rot, TVec3(0, 0, -2))), TVec3(0, 0, -2), 1e-5f);
    expectVec(cam.screenToDirection(w / 2.0f, h / 2.0f, w, h), TQuat::rotate(rot, TVec3(0, 0, -1)), 1e-4f);
    const TVec2 pixels[] = {{100, 50}, {1200, 700}, {640, 10}};
    for (const TVec2& pixel : pixels) {
        TVec3 dir = cam.screenToDirection(pixel.x, pixel.y, w, h);
        EXPECT_NEAR(dir.length(), 1.0f, 1e-5f);
        TVec2 back = cam.projectToScreen(eye + dir * 20.0f, w, h);
        EXPECT_NEAR(back.x, pixel.x, 0.05f);
        EXPECT_NEAR(back.y, pixel.y, 0.05f);
    }
    // Pixels right and down of the centre lead right and down in view space.
    TVec3 local = TQuat::rotateInverse(rot, cam.screenToDirection(w - 1.0f, h - 1.0f, w, h));
    EXPECT_GT(local.x, 0.0f);
    EXPECT_LT(local.y, 0.0f);
}

TEST_P(TCameraTest, OrthographicProjections) {
    TCamera cam;
    cam.setPerspective(1.0f, 60.0f, 1.0f, 10.0f);
    cam.setView(TVec3(1, 2, 3), TQuat());
    TMat4 before = cam.projection();
    cam.setOrthographic(0, 600, 0.0f, 1.0f);  // ignored
    cam.setOrthographic(800, 0, 0.0f, 1.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(cam.projection()[i], before[i]);
    EXPECT_EQ(cam.view()[12], -1.0f);

    // UI pixel space: pixels map to themselves, (0, 0) at the top-left corner.
    cam.setOrthographic(800, 600, -1.0f, 1.0f);
    EXPECT_EQ(cam.view()[12], 0.0f);
    const TVec2 points[] = {{0, 0}, {800, 600}, {123, 456}};
    for (const TVec2& p : points) {
        TVec2 px = cam.projectToScreen2D(p, 800, 600);
        EXPECT_NEAR(px.x, p.x, 1e-3f);
        EXPECT_NEAR(px.y, p.y, 1e-3f);
        TVec2 world = cam.screenToWorld2D(p, 800, 600);
        EXPECT_NEAR(world.x, p.x, 1e-3f);
        EXPECT_NEAR(world.y, p.y, 1e-3f);
    }

    cam.setOrthographicBox(2.0f, 10.0f, 0.1f, 1000.0f);
    const TMat4& box = cam.projection();
    EXPECT_FLOAT_EQ(box[0], 0.1f);
    EXPECT_FLOAT_EQ(box[5], 0.2f);
    EXPECT_FLOAT_EQ(box[10], GetParam() ? -2.0f / 999.9f : -1.0f / 1000.1f);
    EXPECT_FLOAT_EQ(box[14], GetParam() ? -1000.1f / 999.9f : -0.1f / 1000.1f);
    TMat4 kept = cam.projection();
    cam.setOrthographicBox(2.0f, 0.0f, 0.1f, 1000.0f);
    cam.setOrthographicCentred(1.0f, 0.0f, 0.1f, 10.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(cam.projection()[i], kept[i]);
}

TEST_P(TCameraTest, SingularViewProjectionGivesZero) {
    TCamera cam;
    cam.setOrthographicCentred(0.0f, 2.0f, 0.1f, 10.0f);  // aspect 0 flattens y: singular
    expectVec(cam.screenToDirection(10, 10, 100, 100), TVec3(0, 0, 0), 0.0f);
    TVec2 p = cam.screenToWorld2D(TVec2(10, 10), 100, 100);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(ClipDepth, TCameraTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("MinusOneToOne") : std::string("ZeroToOne");
                         });
