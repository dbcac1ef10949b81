// The scene renderer on the software OpenGL driver: voxel shapes reach the G-buffer where a CPU
// ray through the same grid says they are, with their palette colours and depths; nearer shapes
// win in either scene order and across distance buckets; and the light through the shadow
// volume is brighter facing the sun, darker in a shadow and kept by emissive voxels.
#include <algorithm>

#include "render_test_support.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:swrast_dri.so\nleak:libLLVM\n";
}

namespace {

// The byte a linear colour channel becomes in the 8-bit target.
int linearByte(float srgb)
{
    const float stored = std::round(std::clamp(srgb, 0.0f, 1.0f) * 255.0f) / 255.0f;
    return int(srgbToLinear(stored) * 255.0f + 0.5f);
}

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    for (int c = 0; c < 3; c++)
        if (std::abs(a[size_t(c)] - b[size_t(c)]) > tolerance)
            return false;
    return true;
}

} // namespace

// Every pixel of the colour and depth views against a CPU ray through the grid: where the ray
// hits a voxel, its palette colour and its distance along the view axis; elsewhere the clear
// values (black colour, depth 1).
TEST_F(RenderTest, ColourAndDepthViewsMatchACpuRayThroughTheGrid)
{
    VoxelObject* grid = loadModel("chr_army1a.vox");
    ASSERT_NE(grid, nullptr);
    const TTransform at(TVec3(-0.4f, 0.0f, -0.3f), TQuat::fromAxisAngle(kAxisY, 0.5f));
    Shape* shape = place(grid, at);
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 20.0f);
    const TAabb box = grid->getLocalBounds().transformed(at);
    lookAt(box.center() + TVec3(1.2f, 0.8f, 2.2f), box.center());

    renderer->debugView = "color";
    renderFrames(1);
    const std::vector<uint8_t> colour = pixels;
    renderer->debugView = "depth";
    renderFrames(1);
    const std::vector<uint8_t> depth = pixels;

    TMat4 inverseView;
    camera.view().inverse(inverseView);
    const TVec3 forward(-inverseView[8], -inverseView[9], -inverseView[10]);
    const Palette& palette = grid->getPalette();
    int hits = 0, colourMisses = 0, depthMisses = 0, background = 0;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            TVec3 origin, dir;
            pixelRay(x, y, origin, dir);
            float distance = 0.0f;
            TVec3 normal;
            Int3 voxel;
            const bool hit = shape->grid->raycast(at.inverseTransformPoint(origin), TQuat::rotateInverse(at.rot, dir),
                                                  30.0f, &distance, &normal, false, nullptr, &voxel, false);
            const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
            const Rgb gotColour = {colour[i], colour[i + 1], colour[i + 2]};
            const int gotDepth = depth[i];
            if (!hit) {
                background++;
                colourMisses += gotColour != Rgb{0, 0, 0};
                depthMisses += gotDepth != 255;
                continue;
            }
            hits++;
            const TColor c = palette.entries[grid->voxels[grid->indexOf(voxel.x, voxel.y, voxel.z)]].color;
            colourMisses += !near(gotColour, {linearByte(c.r), linearByte(c.g), linearByte(c.b)}, 3);
            const float viewDepth = (dir * distance).dot(forward) + (origin - inverseView.translation()).dot(forward);
            depthMisses += std::abs(gotDepth - int(viewDepth / 20.0f * 255.0f + 0.5f)) > 2;
        }
    }
    ASSERT_GT(hits, 2000) << "the model should fill a good part of the view";
    ASSERT_GT(background, 2000);
    // Rays that graze a voxel edge may go either way on the GPU and the CPU.
    EXPECT_LT(colourMisses, (hits + background) / 100) << hits << " hits";
    EXPECT_LT(depthMisses, (hits + background) / 100) << hits << " hits";
    EXPECT_EQ(log.count("ERROR"), 0u) << logText();
}

// A red box in front of a larger blue one, in both scene orders, once in the same distance
// bucket and once in buckets far apart (where the linear depth is refreshed between them):
// the red box always covers the middle of the view and blue shows around it.
TEST_F(RenderTest, NearerShapeWinsInAnySceneOrderAndBucket)
{
    const int pid = addPalette({TColor(1.0f, 0.0f, 0.0f), TColor(0.0f, 0.0f, 1.0f)});
    camera.setPerspective(float(kWidth) / float(kHeight), 60.0f, 0.1f, 200.0f);
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f));
    struct Case {
        float nearDistance, farDistance;
        bool nearFirst;
    };
    const Case cases[] = {{3.0f, 6.0f, true}, {3.0f, 6.0f, false}, {3.0f, 40.0f, true}, {3.0f, 40.0f, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.nearDistance << " / " << k.farDistance << (k.nearFirst ? " near first" : " far first"));
        scene->reset();
        // Boxes centred on the view axis: 1 m across near, 0.8 × distance across far.
        const auto add = [&](float distance, float side, uint8_t index) {
            const int n = int(side * 10.0f);
            place(solidBox(n, n, 2, pid, index), TTransform(TVec3(-side * 0.5f, -side * 0.5f, -distance), TQuat()));
        };
        if (k.nearFirst) {
            add(k.nearDistance, 1.0f, 1);
            add(k.farDistance, k.farDistance * 0.8f, 2);
        } else {
            add(k.farDistance, k.farDistance * 0.8f, 2);
            add(k.nearDistance, 1.0f, 1);
        }
        renderer->debugView = "color";
        renderFrames(1);
        EXPECT_EQ(pixel(kWidth / 2, kHeight / 2), (Rgb{255, 0, 0}));
        EXPECT_EQ(pixel(kWidth / 2 + 70, kHeight / 2), (Rgb{0, 0, 255}));
        EXPECT_EQ(pixel(kWidth / 2, kHeight / 2 + 60), (Rgb{0, 0, 255}));
    }
}

// A pillar on a ground slab under a sun from +x, +y, +z, seen from the -x side: the pillar's
// face towards the sun is brighter than its face away from it; the ground in the pillar's
// shadow is darker than the ground beside it; an emissive box in the shadow stays bright.
TEST_F(RenderTest, SunLightsFacingSurfacesShadowsDarkenAndEmissiveStaysLit)
{
    Palette p;
    for (int i = 1; i <= 8; i++) {
        p.entries[i].kind = MATERIAL_MASONRY;
        p.entries[i].color = TColor(0.73f, 0.73f, 0.73f);
    }
    p.entries[2].emissive = 4.0f;
    const int pid = palettes->addPalette(p);
    place(solidBox(60, 1, 60, pid, 1), TTransform(TVec3(-3.0f, 0.0f, -3.0f), TQuat()));
    place(solidBox(10, 20, 10, pid, 1), TTransform(TVec3(0.0f, 0.1f, 0.0f), TQuat()));
    place(solidBox(3, 3, 3, pid, 2), TTransform(TVec3(-1.15f, 0.1f, -0.6f), TQuat()));
    buildShadowVolume();
    RenderEnvironment& env = renderer->environment();
    env.ambientColor = TColor(0.05f, 0.05f, 0.05f, 1.0f);
    env.sunColor = TVec3(0.6f, 0.6f, 0.6f);
    env.sunDirection = normalize(TVec3(0.6f, 0.7f, 0.4f));
    camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
    lookAt(TVec3(-2.5f, 3.0f, 5.0f), TVec3(-0.3f, 0.3f, 0.0f));
    renderer->debugView = "final";
    renderFrames(8);

    const auto meanAt = [&](const TVec3& world) {
        TVec2 p;
        EXPECT_TRUE(toPixel(world, p));
        return patchMean(int(p.x), int(p.y), 2);
    };
    const float towardsSun = meanAt(TVec3(0.5f, 1.2f, 1.0f));    // the pillar's +z face
    const float awayFromSun = meanAt(TVec3(0.0f, 1.2f, 0.5f));   // its -x face
    const float litGround = meanAt(TVec3(-0.8f, 0.1f, 1.8f));
    const float shadowedGround = meanAt(TVec3(-0.6f, 0.1f, -0.2f));
    const float emissive = meanAt(TVec3(-1.0f, 0.4f, -0.45f));  // the top of the small box
    EXPECT_GT(towardsSun, awayFromSun + 20.0f);
    EXPECT_GT(litGround, shadowedGround + 20.0f);
    EXPECT_GT(emissive, shadowedGround + 40.0f);
    EXPECT_EQ(log.count("ERROR"), 0u) << logText();
}
