// Paint and PaintRGBA from a script: the clamps of their arguments and the scene's paint they
// run - the colour reaches the palettes in reach, the radius stops at 5 m.
#include <gtest/gtest.h>

#include "script_world_test_support.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"

namespace {

using PaintNativesTest = ScriptWorldFixture;

int32_t countIndex(const Shape* shape, uint8_t index)
{
    const VoxelObject& g = *shape->grid;
    int32_t n = 0;
    for (int32_t i = 0; i < g.sizeX * g.sizeY * g.sizeZ; i++)
        n += g.voxels[i] == index;
    return n;
}

TEST_F(PaintNativesTest, PaintRGBATintsThePalettesInReachWithinFiveMetres)
{
    auto wood = [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); };
    Body* body = makeBody(false);
    Shape* near = addShape(body, makeGrid(10, 10, 10, wood), TTransform(TVec3(-0.5f, -0.5f, -0.5f), TQuat()));
    // 5.5 m away: inside the asked 12 m, outside the 5 m a script may paint.
    Shape* far = addShape(body, makeGrid(4, 4, 4, wood), TTransform(TVec3(5.5f, 0, 0), TQuat()));

    run("PaintRGBA({0, 0, 0}, 12, 2, 0.5, -1, 1)");
    const TColor target = palettes->getPalette(near->grid->paletteId).tintTarget[2];
    EXPECT_EQ(target.r, 1.0f);
    EXPECT_EQ(target.g, 0.5f);
    EXPECT_EQ(target.b, 0.0f);
    EXPECT_EQ(target.a, 1.0f);
    EXPECT_EQ(countIndex(near, TestIndex::Wood), 0) << "the whole cube lies within 5 m";
    EXPECT_EQ(countIndex(far, TestIndex::Wood), 64);

    // Probability 0 paints nothing; a missing alpha is full strength.
    Shape* fresh = addShape(body, makeGrid(4, 4, 4, wood), TTransform(TVec3(0, 3, 0), TQuat()));
    run("PaintRGBA({0.2, 3.2, 0.2}, 1, 0, 0, 1, 0.5, 0) Paint({0.2, 3.2, 0.2}, 1, 'explosion', 0)");
    EXPECT_EQ(countIndex(fresh, TestIndex::Wood), 64);
    EXPECT_EQ(palettes->getPalette(fresh->grid->paletteId).tintTarget[2].a, 0.5f);
    run("PaintRGBA({0.2, 3.2, 0.2}, 1, 0, 0, 1)");
    EXPECT_EQ(palettes->getPalette(fresh->grid->paletteId).tintTarget[2].a, 1.0f);
    EXPECT_LT(countIndex(fresh, TestIndex::Wood), 64);
}

}  // namespace
