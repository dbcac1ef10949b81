// Water in the scene renderer on the software OpenGL driver: a red pond over a grey floor
// reddens the floor seen through it and nothing beside it, a wall in front of the pond keeps
// its own colour, and a camera under the surface sees the whole view in the water's colour.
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
    // The plain floor is grey; through the water it is red.
    EXPECT_LT(std::abs(beside[0] - beside[1]), 12) << beside[0] << " " << beside[1];
    EXPECT_GT(underPond[0], underPond[1] + 40) << underPond[0] << " " << underPond[1];
    EXPECT_GT(underPond[0], beside[0]);
    // The wall stands in front of the water behind it and stays blue.
    EXPECT_GT(wall[2], wall[0] + 20) << wall[0] << " " << wall[2];
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

TEST_F(WaterRenderTest, UnderTheSurfaceTheWholeViewTakesTheWaterColour)
{
    Water* water = pondScene();
    lookAt(TVec3(2.5f, 1.5f, -2.5f), TVec3(0.0f, 0.1f, 0.0f));
    renderFrames(2);
    const Rgb dryCorner = meanAt(TVec3(2.8f, 0.1f, 2.5f));
    // The same view from inside the pond, under its surface, looking along the floor.
    lookAt(TVec3(0.0f, 0.3f, -0.9f), TVec3(0.0f, 0.3f, 2.0f));
    ASSERT_TRUE(water->isPointInWater(TVec3(0.0f, 0.3f, -0.9f)));
    renderFrames(2);
    int reddish = 0;
    for (int y = 10; y < kHeight; y += 20)
        for (int x = 10; x < kWidth; x += 20) {
            const Rgb p = pixel(x, y);
            reddish += p[0] > p[1] + 30 && p[0] > p[2] + 30;
        }
    EXPECT_EQ(reddish, ((kHeight - 10 + 19) / 20) * ((kWidth - 10 + 19) / 20)) << "every sample is red";
    EXPECT_LT(std::abs(dryCorner[0] - dryCorner[1]), 12) << "the view from above the water is not tinted";
}
