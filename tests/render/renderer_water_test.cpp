// Water in the scene renderer on the software OpenGL driver: a red pond over a grey floor
// reddens the floor seen through it and nothing beside it, a wall in front of the pond keeps
// its own colour; the surface lies flat when still and moves where a ring spreads; a camera at
// the surface still sees it, and a camera under it sees the sky through it.
#include <gtest/gtest.h>

#include "render_test_support.h"
#include "world/entity/water.h"

namespace {

class WaterRenderTest : public RenderTest {
protected:
    // A grey floor 6 m square at y 0..0.1, a red pond 2 m square over its middle with the
    // surface at y 0.5, and a blue wall 1 m high just before the pond's near edge.
    Water* pondScene()
    {
        const int grey = addPalette({TColor(0.6f, 0.6f, 0.6f), TColor(0.2f, 0.2f, 0.8f)});
        place(solidBox(60, 1, 60, grey, 1), TTransform(TVec3(-3.0f, 0.0f, -3.0f), TQuat()));
        place(solidBox(10, 10, 1, grey, 2), TTransform(TVec3(-0.5f, 0.1f, -1.2f), TQuat()));
        buildShadowVolume();
        Water* water = new Water(nullptr);
        water->transform.pos = TVec3(0.0f, 0.5f, 0.0f);
        water->depth = 0.4f;
        for (TVec2 p : {TVec2(-1, -1), TVec2(1, -1), TVec2(1, 1), TVec2(-1, 1)})
            water->polygon.push(p);
        water->color = TColor(1.0f, 0.0f, 0.0f, 1.0f);
        water->visibility = 3.0f;
        water->rebuildMesh();
        camera.setPerspective(float(kWidth) / float(kHeight), 70.0f, 0.1f, 100.0f);
        renderer->debugView = "lit";
        return water;
    }
    // Whether the view ray through pixel (x, y) meets the pond's surface (y 0.5, |x|, |z| < 1)
    // first, and where; the wall is the only thing that can stand in front of it.
    bool surfaceAt(int x, int y, TVec3& at) const
    {
        TVec3 o, d;
        pixelRay(x, y, o, d);
        if (std::fabs(d.y) < 1e-4f)
            return false;
        const float t = (0.5f - o.y) / d.y;
        at = o + d * t;
        if (t <= 0.0f || std::fabs(at.x) > 1.0f || std::fabs(at.z) > 1.0f)
            return false;
        // The wall: x -0.5..0.5, y 0.1..1.1, z -1.2..-1.1.
        const float tw = (-1.2f - o.z) / d.z;
        const TVec3 w = o + d * tw;
        return !(tw > 0.0f && tw < t && std::fabs(w.x) < 0.5f && w.y > 0.1f && w.y < 1.1f);
    }
    // The tilt (length of the x, z part) of the G-buffer normal at a pixel.
    static float tiltAt(const std::vector<float>& normals, int x, int y)
    {
        const float* n = &normals[(size_t(y) * kWidth + size_t(x)) * 4];
        return std::sqrt(n[0] * n[0] + n[2] * n[2]) / std::max(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-6f);
    }
    Rgb meanAt(const TVec3& world)
    {
        TVec2 p;
        EXPECT_TRUE(toPixel(world, p));
        Rgb sum{0, 0, 0};
        for (int c = 0; c < 3; c++)
            sum[size_t(c)] = int(patchMean(int(p.x), int(p.y), 2, c));
        return sum;
    }
};

} // namespace

TEST_F(WaterRenderTest, ThePondTintsWhatLiesUnderItAndNothingElse)
{
    pondScene();
    lookAt(TVec3(0.0f, 1.5f, -4.0f), TVec3(0.0f, 0.3f, 0.0f));
    renderFrames(2);
    const Rgb underPond = meanAt(TVec3(0.8f, 0.1f, 0.5f));
    const Rgb beside = meanAt(TVec3(2.2f, 0.1f, 0.5f));
    // The wall's face at 0.9 m, with the pond's surface behind it along the view.
    const Rgb wall = meanAt(TVec3(0.0f, 0.9f, -1.2f));
    // The plain floor is grey; through the water it is red (the surface is lit like the floor,
    // so no brighter than it in sum).
    EXPECT_LT(std::abs(beside[0] - beside[1]), 12) << beside[0] << " " << beside[1];
    EXPECT_GT(underPond[0], 3 * underPond[1] + 15) << underPond[0] << " " << underPond[1];
    EXPECT_GT(underPond[0], beside[0]);
    // The wall stands in front of the water behind it and stays blue.
    EXPECT_GT(wall[2], wall[0] + 20) << wall[0] << " " << wall[2];
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

TEST_F(WaterRenderTest, TheSurfaceLiesFlatWhenStillAndMovesWhereARingSpreads)
{
    Water* water = pondScene();
    lookAt(TVec3(0.0f, 2.5f, -1.0f), TVec3(0.0f, 0.5f, 0.3f));
    // Still water: no waves, ripples or drift, so every surface pixel faces straight up.
    renderFrames(2);
    std::vector<float> normals = readFloats(renderer->gbuffer()->colour[1], kWidth, kHeight);
    int surface = 0, tilted = 0;
    TVec3 at;
    for (int y = 2; y < kHeight - 2; y += 3)
        for (int x = 2; x < kWidth - 2; x += 3)
            if (surfaceAt(x, y, at)) {
                surface++;
                tilted += tiltAt(normals, x, y) > 0.05f;
            }
    ASSERT_GT(surface, 500);
    EXPECT_EQ(tilted, 0);
    EXPECT_EQ(renderer->waterSurfacesDrawn(0), 1);
    EXPECT_EQ(renderer->waterSurfacesDrawn(1), 0);

    // A ring at the centre, 0.3 s old: its crests reach about half a metre (0.3 s at 1 m/s, and
    // the 0.2 s the surface runs ahead of the step). Inside it the surface tilts and foams;
    // beyond it the water lies as still as before.
    water->addRing(TVec3(0.0f, 0.5f, 0.0f), 4.0f);
    water->rings[0].age = 0.3f;
    renderFrames(2);
    normals = readFloats(renderer->gbuffer()->colour[1], kWidth, kHeight);
    const std::vector<float> colours = readFloats(renderer->gbuffer()->colour[0], kWidth, kHeight);
    int inner = 0, innerTilted = 0, outer = 0, outerTilted = 0;
    double innerWhite = 0.0, outerWhite = 0.0;
    for (int y = 2; y < kHeight - 2; y++)
        for (int x = 2; x < kWidth - 2; x++) {
            if (!surfaceAt(x, y, at))
                continue;
            const float d = std::sqrt(at.x * at.x + at.z * at.z);
            const float* c = &colours[(size_t(y) * kWidth + size_t(x)) * 4];
            const float white = std::min(c[1], c[2]);  // red water and grey floor keep it low
            if (d < 0.4f) {
                inner++;
                innerTilted += tiltAt(normals, x, y) > 0.1f;
                innerWhite += white;
            } else if (d > 0.9f) {
                outer++;
                outerTilted += tiltAt(normals, x, y) > 0.05f;
                outerWhite += white;
            }
        }
    ASSERT_GT(inner, 100);
    ASSERT_GT(outer, 100);
    EXPECT_GT(innerTilted, inner / 10) << innerTilted << " of " << inner;
    EXPECT_EQ(outerTilted, 0);
    EXPECT_GT(innerWhite / inner, outerWhite / outer + 0.03) << "foam where the ring starts";
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

TEST_F(WaterRenderTest, ACameraAtTheSurfaceStillSeesIt)
{
    pondScene();
    // Two centimetres above the surface, inside the pond, looking along it and a little down.
    lookAt(TVec3(0.0f, 0.52f, -0.9f), TVec3(0.0f, 0.3f, 1.0f));
    renderer->debugView = "lit";
    renderFrames(2);
    EXPECT_EQ(renderer->waterSurfacesDrawn(0), 0);
    EXPECT_EQ(renderer->waterSurfacesDrawn(1), 1);
    const std::vector<float> material = readFloats(renderer->gbuffer()->colour[2], kWidth, kHeight);
    // Every pixel whose ray meets the surface shows water's material (shiny, slightly reflective)
    // or, through the surface, the floor under it; none is left a hole.
    int surface = 0, water = 0;
    TVec3 at;
    for (int y = 2; y < kHeight - 2; y += 3)
        for (int x = 2; x < kWidth - 2; x += 3)
            if (surfaceAt(x, y, at) && at.z > -0.6f) {
                surface++;
                const float* m = &material[(size_t(y) * kWidth + size_t(x)) * 4];
                water += std::fabs(m[1] - 1.0f) < 0.01f && std::fabs(m[0] - 0.02f) < 0.01f;
            }
    ASSERT_GT(surface, 300);
    // The water's colour is drawn where the pond is deeper than the view can see through (the
    // rest shows the floor): at 0.4 m deep and 3 m visibility about a third of the pixels.
    EXPECT_GT(water, surface / 4) << water << " of " << surface;
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

TEST_F(WaterRenderTest, FromUnderTheSurfaceTheSkyShowsThroughIt)
{
    pondScene();
    // Green sky straight up, dark blue around.
    const TColor up(0.1f, 2.0f, 0.1f, 1.0f), side(0.02f, 0.02f, 0.1f, 1.0f);
    makeSkyCube({side, side, up, side, side, side});
    const TVec3 eye(0.0f, 0.3f, 0.0f);
    lookAt(eye, TVec3(0.05f, 1.3f, 0.1f));
    renderer->debugView = "composite";
    renderFrames(2);
    // The surface is not drawn into the G-buffer from below.
    EXPECT_EQ(renderer->waterSurfacesDrawn(0) + renderer->waterSurfacesDrawn(1), 0);
    const std::vector<float> composite = readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
    // Through the surface 0.2 m above, the sky's green fogs only by sqrt(0.2 / 6) towards the
    // dim sea colour: without the surface the sky is the sea colour itself (ambient × 0.12).
    const float sea = 0.3f * 0.12f;
    int green = 0, samples = 0;
    for (int y = kHeight / 2 - 30; y <= kHeight / 2 + 30; y += 10)
        for (int x = kWidth / 2 - 60; x <= kWidth / 2 + 60; x += 10) {
            const float* p = &composite[(size_t(y) * kWidth + size_t(x)) * 4];
            samples++;
            green += p[1] > 10.0f * sea && p[1] > 4.0f * p[0] && p[1] > 4.0f * p[2];
        }
    EXPECT_EQ(green, samples);
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
