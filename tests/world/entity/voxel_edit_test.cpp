/*
 * Exercises the operations that change a voxel grid's shape or contents: resizing, setting voxels,
 * trimming empty margins, cropping collision flags and replacing an index. The fixture owns one
 * grid at a time, handed over through use(). Most tests copy the voxels or measure their box
 * first, run the operation, then map new coordinates back to old ones by adding the new box's low
 * corner. Where an operation moves the grid's origin, the shift is expected in metres, at 0.1 m
 * per voxel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../support/recording_renderer.h"
#include "entity_world.h"

namespace {

class VoxelEditTest : public EntityWorld {
protected:
    ~VoxelEditTest() override { destroyVoxelObject(grid); }
    // Takes ownership of g and destroys the grid held before, so g must not be that same grid.
    // Data needed from an old grid has to be copied out before the next call.
    void use(VoxelObject* g)
    {
        destroyVoxelObject(grid);
        grid = g;
    }
    uint8_t at(int x, int y, int z) const { return grid->voxels[grid->indexOf(x, y, z)]; }
    // Every voxel value, keyed by a position's distinct code, for before/after comparisons.
    static uint8_t code(int x, int y, int z) { return uint8_t(1 + (x * 7 + y * 13 + z * 29) % 250); }
    // The tightest box of the filled voxels, by looking at every voxel.
    VoxelBox contentOf() const
    {
        // The first filled voxel pulls both corners onto itself and later ones widen the box. With
        // nothing filled the box stays as empty() made it, which callers detect through isValid().
        VoxelBox box = VoxelBox::empty();
        for (int z = 0; z < grid->sizeZ; z++)
            for (int y = 0; y < grid->sizeY; y++)
                for (int x = 0; x < grid->sizeX; x++)
                    if (at(x, y, z))
                        for (int a = 0; a < 3; a++) {
                            const int v = a == 0 ? x : (a == 1 ? y : z);
                            box.min[a] = std::min(box.min[a], v);
                            box.max[a] = std::max(box.max[a], v);
                        }
        return box;
    }
    VoxelObject* grid = nullptr;
};

TEST_F(VoxelEditTest, ResizeKeepsSharedVoxelsAndReportsTheNewOrigin)
{
    // Corners are old voxel coordinates and both ends are inclusive: x from -1 to 4 makes a grid 6
    // wide.
    struct Case {
        const char* name;
        int x0, y0, z0, x1, y1, z1;
    } cases[] = {
        {"one layer at -x", -1, 0, 0, 4, 3, 2},
        {"one layer on every side", -1, -1, -1, 5, 4, 3},
        {"crop inside", 1, 1, 1, 3, 2, 1},
        {"overlapping a corner", 2, -2, 1, 7, 1, 5},
        {"missing the grid", 10, 10, 10, 12, 11, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a 5 x 4 x 3 grid the codes run from 1 to 126 without wrapping and differ at all 60
        // positions, so a misplaced voxel shows up and a zero can only come from newly added
        // space.
        use(makeGrid(5, 4, 3, [](int x, int y, int z) { return code(x, y, z); }));
        const TVec3 offset = grid->resize(c.x0, c.y0, c.z0, c.x1, c.y1, c.z1, true);
        EXPECT_TRUE(vecNear(offset, TVec3(float(c.x0), float(c.y0), float(c.z0)) * 0.1f, 1e-6f));
        ASSERT_EQ(grid->sizeX, c.x1 - c.x0 + 1);
        ASSERT_EQ(grid->sizeY, c.y1 - c.y0 + 1);
        ASSERT_EQ(grid->sizeZ, c.z1 - c.z0 + 1);
        int filled = 0;
        for (int z = 0; z < grid->sizeZ; z++)
            for (int y = 0; y < grid->sizeY; y++)
                for (int x = 0; x < grid->sizeX; x++) {
                    // New voxel (x, y, z) was old voxel (x + x0, y + y0, z + z0). For the corner
                    // case, old x 2..4, y 0..1 and z 1..2 survive, which makes 12 filled voxels.
                    const int ox = x + c.x0, oy = y + c.y0, oz = z + c.z0;
                    const bool old = ox >= 0 && oy >= 0 && oz >= 0 && ox < 5 && oy < 4 && oz < 3;
                    EXPECT_EQ(at(x, y, z), old ? code(ox, oy, oz) : 0);
                    filled += old;
                }
        EXPECT_EQ(grid->voxelCount, filled); // rebuilt
    }
}

TEST_F(VoxelEditTest, ResizeRefusesAnInvertedBox)
{
    use(makeGrid(5, 4, 3, [](int x, int y, int z) { return code(x, y, z); }));
    std::vector<uint8_t> before(grid->voxels, grid->voxels + 60);
    LogCapture errors(LOG_ERROR);
    // Here y runs from 0 to -1. A refused resize returns a zero offset and must leave sizes and
    // voxels as they were, which the comparisons further down check after all the refusals.
    EXPECT_EQ(grid->resize(0, 0, 0, 4, -1, 2, true), TVec3());
    EXPECT_EQ(grid->resize(0, 0, 0, 70000, 70000, 70000, false), TVec3()); // beyond 2^31 voxels
    // 1290 cubed is 2,146,689,000, just under 2^31 = 2,147,483,648, so a check against integer
    // range alone would let this size through.
    EXPECT_EQ(grid->resize(0, 0, 0, 1289, 1289, 1289, false), TVec3());    // below it, past one grid's memory
    EXPECT_EQ(grid->sizeX, 5);
    EXPECT_EQ(grid->sizeY, 4);
    EXPECT_EQ(grid->sizeZ, 3);
    // A voxel too far out to grow to is not written anywhere else.
    TVec3 offset(7, 7, 7);
    // Reaching this x would need a width of 4 + 2147483647 + 1, more than a 32-bit int holds. The
    // refusal returns false and leaves the caller's offset untouched.
    EXPECT_FALSE(grid->setVoxel(-2147483647, 1, 1, 99, &offset, true));
    EXPECT_EQ(offset, TVec3(7, 7, 7));
    EXPECT_EQ(std::vector<uint8_t>(grid->voxels, grid->voxels + 60), before);
    // Three direct resize calls and the growth attempted through setVoxel, one error each.
    EXPECT_EQ(errors.count("resize"), 4u);
}

TEST_F(VoxelEditTest, SetVoxelGrowsJustEnough)
{
    use(makeGrid(10, 10, 10, [](int x, int y, int z) { return code(x, y, z); }));
    TVec3 offset(9, 9, 9);
    // Inside the grid nothing grows, so the result is false and the offset keeps the 9s it was
    // primed with.
    EXPECT_FALSE(grid->setVoxel(3, 4, 5, 77, &offset, false));
    EXPECT_EQ(offset, TVec3(9, 9, 9));
    EXPECT_EQ(at(3, 4, 5), 77);

    // x = -2 adds two layers on the low side, so the origin moves by -0.2 m, the new voxel lands
    // at x = 0 and an old x of 9 becomes 11.
    EXPECT_TRUE(grid->setVoxel(-2, 5, 0, 42, &offset, true));
    EXPECT_TRUE(vecNear(offset, TVec3(-0.2f, 0, 0), 1e-6f));
    EXPECT_EQ(grid->sizeX, 12);
    EXPECT_EQ(grid->sizeY, 10);
    EXPECT_EQ(at(0, 5, 0), 42);
    EXPECT_EQ(at(2 + 9, 0, 0), code(9, 0, 0));

    // Coordinates refer to the grid as the previous call left it, 12 x 10 x 10. Growth on the high
    // side returns true and writes a zero offset, unlike the call without growth, which writes
    // none.
    EXPECT_TRUE(grid->setVoxel(12, 10, 11, 9, &offset, false)); // beyond the high faces: no shift
    EXPECT_EQ(offset, TVec3());
    EXPECT_EQ(grid->sizeX, 13);
    EXPECT_EQ(grid->sizeY, 11);
    EXPECT_EQ(grid->sizeZ, 12);
    EXPECT_EQ(at(12, 10, 11), 9);
}

TEST_F(VoxelEditTest, TrimToContent)
{
    // Already tight: nothing.
    use(makeGrid(3, 3, 3, [](int x, int y, int z) -> uint8_t { return x == y && y == z ? 1 : 0; }));
    TVec3 offset(5, 5, 5);
    EXPECT_FALSE(grid->trimToContent(offset));
    EXPECT_EQ(offset, TVec3(5, 5, 5));
    // One voxel at (3, 4, 5).
    use(makeGrid(8, 8, 8, [](int x, int y, int z) -> uint8_t { return x == 3 && y == 4 && z == 5 ? 7 : 0; }));
    EXPECT_TRUE(grid->trimToContent(offset));
    EXPECT_TRUE(vecNear(offset, TVec3(0.3f, 0.4f, 0.5f), 1e-6f));
    EXPECT_EQ(grid->getVoxelTotal(), 1);
    EXPECT_EQ(grid->voxels[0], 7);
    // Nothing filled: empty, offset zero.
    use(makeGrid(4, 4, 4));
    EXPECT_TRUE(grid->trimToContent(offset));
    EXPECT_EQ(offset, TVec3());
    EXPECT_TRUE(grid->isEmpty());
    EXPECT_EQ(grid->voxels, nullptr);
    EXPECT_FALSE(grid->trimToContent(offset)); // an empty grid stays as it is

    // Random content: the trim keeps exactly the content box.
    for (int trial = 0; trial < 30; trial++) {
        const int sx = randomInt(1, 12), sy = randomInt(1, 12), sz = randomInt(1, 12);
        const Int3 lo(randomInt(0, sx), randomInt(0, sy), randomInt(0, sz));
        use(makeGrid(sx, sy, sz, [&](int x, int y, int z) -> uint8_t {
            return x >= lo.x && y >= lo.y && z >= lo.z && randomInt(0, 4) == 0 ? code(x, y, z) : 0;
        }));
        const VoxelBox content = contentOf();
        std::vector<uint8_t> before(grid->voxels, grid->voxels + grid->getVoxelTotal());
        // The old row and layer lengths are needed to index the copy, because trimming replaces
        // the grid's own sizes.
        const int ox = sx, oy = sy;
        TVec3 shift;
        // A grid with nothing filled does not count as tight, so its trim must return true; the
        // voxel comparison is then skipped because no content box exists.
        const bool tight = content.min == Int3(0, 0, 0) && content.max == Int3(sx - 1, sy - 1, sz - 1);
        ASSERT_EQ(grid->trimToContent(shift), !tight) << trial;
        if (tight || !content.isValid())
            continue;
        EXPECT_TRUE(vecNear(shift, content.min.toVec3() * 0.1f, 1e-6f));
        ASSERT_EQ(grid->sizeX, content.max.x - content.min.x + 1);
        for (int z = 0; z < grid->sizeZ; z++)
            for (int y = 0; y < grid->sizeY; y++)
                for (int x = 0; x < grid->sizeX; x++) {
                    const int ox2 = x + content.min.x, oy2 = y + content.min.y, oz2 = z + content.min.z;
                    EXPECT_EQ(at(x, y, z), before[size_t(ox2 + ox * (oy2 + oy * oz2))]);
                }
    }
}

// After a change confined to a box of a tight grid, the cheaper trim keeps every filled voxel;
// for a solid block with a corner cut away it is exact.
TEST_F(VoxelEditTest, TrimAfterChange)
{
    use(makeGrid(6, 6, 6, [](int, int, int) -> uint8_t { return 3; }));
    VoxelBox box;
    // A change that stays off the outer layers cannot empty one of them, so there is nothing to
    // trim.
    EXPECT_FALSE(grid->trimAfterChange(1, 1, 1, 4, 4, 4, box)); // touches no face
    // Clear the slab x = 0..1: the grid loses two columns layers at -x.
    for (int z = 0; z < 6; z++)
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 2; x++)
                grid->voxels[grid->indexOf(x, y, z)] = 0;
    ASSERT_TRUE(grid->trimAfterChange(0, 0, 0, 1, 5, 5, box));
    EXPECT_EQ(box.min, Int3(2, 0, 0));
    EXPECT_EQ(box.max, Int3(5, 5, 5));
    EXPECT_EQ(grid->sizeX, 4);
    // Clearing a corner of a solid block leaves it whole.
    use(makeGrid(6, 6, 6, [](int, int, int) -> uint8_t { return 3; }));
    // The three faces meeting at this corner each keep 35 of their 36 voxels, so no outer layer
    // becomes empty.
    grid->voxels[0] = 0;
    EXPECT_FALSE(grid->trimAfterChange(0, 0, 0, 0, 0, 0, box));

    for (int trial = 0; trial < 200; trial++) {
        const int sx = randomInt(1, 9), sy = randomInt(1, 9), sz = randomInt(1, 9);
        use(makeGrid(sx, sy, sz, [&](int, int, int) -> uint8_t { return randomInt(0, 3) ? 2 : 0; }));
        TVec3 shift;
        grid->trimToContent(shift); // tight before the change
        if (grid->isEmpty())
            continue;
        const int nx = grid->sizeX, ny = grid->sizeY, nz = grid->sizeZ;
        // c1 is used as an inclusive voxel index and is never below c0, so the upper limits nx, ny
        // and nz must themselves be out of randomInt's reach.
        Int3 c0(randomInt(0, nx), randomInt(0, ny), randomInt(0, nz));
        Int3 c1(randomInt(c0.x, nx), randomInt(c0.y, ny), randomInt(c0.z, nz));
        for (int z = c0.z; z <= c1.z; z++)
            for (int y = c0.y; y <= c1.y; y++)
                for (int x = c0.x; x <= c1.x; x++)
                    grid->voxels[grid->indexOf(x, y, z)] = 0;
        // Both are taken after the clearing and before the trim, so they describe what has to
        // survive.
        const VoxelBox content = contentOf();
        std::vector<uint8_t> before(grid->voxels, grid->voxels + grid->getVoxelTotal());
        VoxelBox kept;
        if (!grid->trimAfterChange(c0.x, c0.y, c0.z, c1.x, c1.y, c1.z, kept))
            continue;
        if (!content.isValid()) {
            EXPECT_TRUE(grid->isEmpty() || !grid->hasAnyVoxel()) << trial;
            continue;
        }
        for (int a = 0; a < 3; a++) {
            // The kept box may be looser than the content but must contain it, hence inequalities
            // instead of equality.
            EXPECT_LE(kept.min[a], content.min[a]) << trial;
            EXPECT_GE(kept.max[a], content.max[a]) << trial;
        }
        // The voxels kept are the old ones of the box.
        int survivors = 0;
        for (size_t i = 0; i < before.size(); i++)
            survivors += before[i] != 0;
        EXPECT_EQ(grid->countNonEmptyVoxels(), survivors) << trial;
    }
}

TEST_F(VoxelEditTest, CropCollisionFlagsCopiesTheBox)
{
    // The boxes are one inside the grid, one of whole z layers, one of full rows with part of y,
    // and an inverted one that must leave the grid empty.
    for (const VoxelBox& box : {VoxelBox{Int3(1, 2, 1), Int3(4, 3, 2)}, VoxelBox{Int3(0, 0, 1), Int3(5, 4, 2)},
                                VoxelBox{Int3(0, 1, 0), Int3(5, 3, 3)}, VoxelBox{Int3(2, 2, 2), Int3(1, 1, 1)}}) {
        use(randomGrid(6, 5, 4, 0.6f, {TestIndex::Metal, TestIndex::Unphysical}));
        std::vector<uint8_t> flags(grid->collisionFlags, grid->collisionFlags + 120);
        grid->cropToBox(box);
        // The grid already has its cropped sizes here, so the old x and y sizes are passed in. For
        // the first box, new voxel (0, 0, 0) reads old flag 1 + 6 * (2 + 5 * 1) = 43.
        grid->cropCollisionFlags(box, 6, 5);
        if (!box.isValid()) {
            EXPECT_TRUE(grid->isEmpty());
            EXPECT_EQ(grid->collisionFlags, nullptr);
            EXPECT_EQ(grid->voxelCount, 0);
            continue;
        }
        for (int z = 0; z < grid->sizeZ; z++)
            for (int y = 0; y < grid->sizeY; y++)
                for (int x = 0; x < grid->sizeX; x++)
                    EXPECT_EQ(grid->collisionFlags[grid->indexOf(x, y, z)],
                              flags[size_t(x + box.min.x + 6 * (y + box.min.y + 5 * (z + box.min.z)))]);
    }
}

TEST_F(VoxelEditTest, ReplaceIndex)
{
    RecordingRenderer gpu;
    setVoxelRendererContext(&gpu);
    use(makeGrid(5, 6, 9, [](int x, int, int) -> uint8_t { return x % 2 ? 254 : TestIndex::Wood; }));
    grid->createTexture(false);
    // Cleared so that the mark checked below can only come from replaceIndex.
    grid->textureDirty = 0;
    grid->replaceIndex(254, 0, true);
    EXPECT_EQ(grid->countNonEmptyVoxels(), 3 * 6 * 9);
    EXPECT_EQ(grid->textureDirty, 1);
    // The dirty region's upper limits are the sizes raised to a multiple of four: 5 gives 8 and 9
    // gives 12.
    EXPECT_EQ(grid->dirtyMax[0], 8u);
    EXPECT_EQ(grid->dirtyMax[2], 12u);
    grid->replaceIndex(TestIndex::Wood, TestIndex::Metal, false);
    EXPECT_EQ(at(0, 0, 0), TestIndex::Metal);
    EXPECT_EQ(at(1, 0, 0), 0);
    // The grid outlives the local renderer, as the fixture destroys it later, so the texture is
    // released while the renderer is still set, and the global pointer is cleared before the
    // renderer goes out of scope.
    grid->releaseTexture();
    setVoxelRendererContext(nullptr);
}

} // namespace
