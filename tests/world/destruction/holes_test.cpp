// Hole making as callers see it: which shapes are carved, what two holes in one call do, what a
// small loose object is spared, the break record and sounds, and the requests that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "destruction_world.h"
#include "tlib/base/trandom.h"
#include "world/destruction/carveregion.h"
#include "world/destruction/destruction_work.h"
#include "world/vox/material_sound.h"

namespace {

class HolesTest : public DestructionWorld {
protected:
    // A 12³ wood block (1.2 m) on a static body at the origin.
    Shape* woodBlock(bool dynamic = false, Body** bodyOut = nullptr)
    {
        Shape* shape = nullptr;
        Body* body = bodyWith(solidGrid(12, 12, 12, kindIndex(MATERIAL_WOOD)), dynamic, TTransform(), &shape);
        if (bodyOut)
            *bodyOut = body;
        return shape;
    }
    int32_t hole(const TVec3& centre, float r0, float r1 = 0.0f, float r2 = 0.0f, Body* only = nullptr)
    {
        const int32_t before = scene.brokenVoxels;
        destruction().makeHole(only, centre, r0, r1, r2, true, nullptr);
        return scene.brokenVoxels - before;
    }
};

TEST_F(HolesTest, FlagsDecideWhichShapesAreCarved)
{
    const struct {
        const char* what;
        bool shapeUnbreakable, bodyUnbreakable, toolPlaced, collide, carved;
    } cases[] = {
        {"plain", false, false, false, true, true},
        {"unbreakable shape", true, false, false, true, false},
        {"unbreakable body", false, true, false, true, false},
        {"tool-placed on an unbreakable body", false, true, true, true, true},
        {"unbreakable tool-placed shape", true, true, true, true, false},
        {"collide flag cleared", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        Body* body = nullptr;
        Shape* shape = woodBlock(false, &body);
        if (c.shapeUnbreakable)
            shape->setTag("unbreakable");
        if (c.bodyUnbreakable)
            body->setTag("unbreakable");
        if (c.toolPlaced)
            shape->flags |= EntityFlag::ignoreBodyUnbreakable;
        if (!c.collide)
            shape->shapeFlags &= uint16_t(~ShapeFlag::Physical);
        const int32_t removed = hole(TVec3(0.6f, 0.6f, 0.6f), 0.4f);
        EXPECT_EQ(removed > 0, c.carved);
        EXPECT_EQ(shape->grid->countNonEmptyVoxels() < 12 * 12 * 12, c.carved);
    }
}

TEST_F(HolesTest, EmptyListChangesNothing)
{
    Shape* shape = woodBlock();
    TArray<HoleRequest> none;
    const int32_t regions = scene.dirtyRegions().count();
    destruction().makeHoles(nullptr, none, true, nullptr);
    EXPECT_EQ(shape->grid->countNonEmptyVoxels(), 12 * 12 * 12);
    EXPECT_FALSE(scene.breakRecord.active);
    EXPECT_EQ(scene.dirtyRegions().count(), regions);
    EXPECT_TRUE(effects.sounds.empty());
}

TEST_F(HolesTest, SecondHoleOfACallSeesTheFirstOnesResult)
{
    randomSeed(9);
    Shape* once = woodBlock();
    hole(TVec3(0.6f, 0.6f, 0.6f), 0.5f, 0.3f);
    std::vector<uint8_t> expected(once->grid->voxels, once->grid->voxels + once->grid->getVoxelTotal());
    const int32_t brokenOnce = scene.brokenVoxels;
    ASSERT_GT(brokenOnce, 0);

    scene.reset();
    randomSeed(9);
    Shape* twice = woodBlock();
    TArray<HoleRequest> holes;
    holes.push(HoleRequest{TVec3(0.6f, 0.6f, 0.6f), 0.5f, 0.3f, 0.0f});
    holes.push(holes[0]);
    destruction().makeHoles(nullptr, holes, false, nullptr);
    EXPECT_EQ(scene.brokenVoxels, brokenOnce);
    ASSERT_EQ(twice->grid->getVoxelTotal(), int64_t(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(twice->grid->voxels, twice->grid->voxels + expected.size()), expected);
}

TEST_F(HolesTest, SmallLooseObjectWhollyInTheKeptCoreIsSpared)
{
    // A 2³ object around the hole's centre; below 0.5 there are no cracks, and every voxel's
    // ragged distance lies inside the kept core, so the whole object would become debris.
    const float r0 = 0.49f;
    for (int dz = -1; dz <= 0; dz++)
        for (int dy = -1; dy <= 0; dy++)
            for (int dx = -1; dx <= 0; dx++)
                ASSERT_LT(carveNoisyDistance(dx, dy, dz, 0.1f), r0 - 0.185f);
    Body* body = nullptr;
    Shape* shape = nullptr;
    body = bodyWith(solidGrid(2, 2, 2, kindIndex(MATERIAL_PLASTIC)), true, TTransform(TVec3(3, 1, 0), TQuat()), &shape);
    TArray<Body*> made;
    destruction().makeHole(nullptr, TVec3(3.1f, 1.1f, 0.1f), r0, 0.0f, 0.0f, true, &made);
    EXPECT_EQ(shape->grid->countNonEmptyVoxels(), 8);
    EXPECT_EQ(scene.brokenVoxels, 0);
    EXPECT_TRUE(made.isEmpty());
    EXPECT_EQ(effects.count("break"), 0);
    EXPECT_EQ(shape->getBody(), body);
}

TEST_F(HolesTest, BreakSoundsPlayPerDamagedShapeByCountAndLastDebrisMaterial)
{
    for (const auto& [removed, size] : {std::pair{1, 0}, {150, 0}, {151, 1}, {500, 1}, {501, 2}, {100000, 2}})
        EXPECT_EQ(Destruction::breakSoundSize(removed), size) << removed;

    // One block of wood on top of metal: the first hole in the wood, the second in the metal.
    Shape* shape = nullptr;
    bodyWith(kindGrid(12, 24, 12, [](int32_t, int32_t y, int32_t) { return kindIndex(y < 12 ? MATERIAL_METAL : MATERIAL_WOOD); }),
             false, TTransform(), &shape);
    Shape* other = woodBlock();
    other->getBody()->setTransform(TTransform(TVec3(5, 0, 0), TQuat()));
    TArray<HoleRequest> holes;
    holes.push(HoleRequest{TVec3(0.6f, 1.8f, 0.6f), 0.7f, 0.7f, 0.0f});
    holes.push(HoleRequest{TVec3(0.6f, 0.6f, 0.6f), 0.7f, 0.7f, 0.0f});
    holes.push(HoleRequest{TVec3(5.6f, 0.6f, 0.6f), 0.35f, 0.0f, 0.0f});
    destruction().makeHoles(nullptr, holes, true, nullptr);
    ASSERT_EQ(effects.count("break"), 2);
    for (const auto& sound : effects.sounds)
        EXPECT_TRUE(vecNear(sound.at, holes[0].centre, 0.0f));
    // The shapes come in query order; find each by its material.
    bool sawMetal = false, sawWood = false;
    for (const auto& sound : effects.sounds) {
        sawMetal = sawMetal || sound.group == materialSoundGroup(MATERIAL_METAL);
        sawWood = sawWood || sound.group == materialSoundGroup(MATERIAL_WOOD);
    }
    EXPECT_TRUE(sawMetal) << "the two-material shape sounds as its last debris piece";
    EXPECT_TRUE(sawWood);

    effects.sounds.clear();
    destruction().makeHoles(nullptr, holes, false, nullptr);
    EXPECT_TRUE(effects.sounds.empty());
}

TEST_F(HolesTest, BreakRecordKeepsTheFirstHoleOfTheFrame)
{
    woodBlock();
    hole(TVec3(0.2f, 0.3f, 0.4f), 0.3f);
    hole(TVec3(1.0f, 1.0f, 1.0f), 0.6f);
    EXPECT_TRUE(scene.breakRecord.active);
    EXPECT_TRUE(vecNear(scene.breakRecord.centre, TVec3(0.2f, 0.3f, 0.4f), 0.0f));
    EXPECT_EQ(scene.breakRecord.radius, 0.3f);
    // The frame update clears the flag; then the next hole is recorded. A hole that reaches
    // nothing is recorded all the same.
    scene.breakRecord.active = false;
    hole(TVec3(40, 40, 40), 0.5f);
    EXPECT_TRUE(vecNear(scene.breakRecord.centre, TVec3(40, 40, 40), 0.0f));
}

TEST_F(HolesTest, BadRequestsAreRefusedOrHarmless)
{
    LogCapture log(LOG_WARNING);
    Shape* shape = woodBlock();
    // A lone voxel beside the block, within reach of the holes' changed box.
    Shape* lone = nullptr;
    bodyWith(kindGrid(3, 3, 3, [](int32_t x, int32_t y, int32_t z) { return x == 1 && y == 1 && z == 1 ? kindIndex(MATERIAL_WOOD) : 0; }),
             false, TTransform(TVec3(2, 0, 0), TQuat()), &lone);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    EXPECT_EQ(hole(TVec3(nan, 0.6f, 0.6f), 0.5f), 0);
    EXPECT_EQ(hole(TVec3(0.6f, 0.6f, 0.6f), inf), 0);
    EXPECT_EQ(hole(TVec3(0.6f, 0.6f, 0.6f), 0.5f, nan), 0);
    EXPECT_EQ(log.count("non-finite"), 3u);
    EXPECT_FALSE(scene.breakRecord.active);
    EXPECT_EQ(shape->grid->countNonEmptyVoxels(), 12 * 12 * 12);

    // A refused hole does not stop the good one beside it.
    TArray<HoleRequest> holes;
    holes.push(HoleRequest{TVec3(nan, nan, nan), 1.0f, 1.0f, 1.0f});
    holes.push(HoleRequest{TVec3(0.6f, 0.6f, 0.6f), 0.4f, 0.0f, 0.0f});
    destruction().makeHoles(nullptr, holes, false, nullptr);
    EXPECT_GT(scene.brokenVoxels, 0);
    EXPECT_TRUE(vecNear(scene.breakRecord.centre, TVec3(0.6f, 0.6f, 0.6f), 0.0f));

    // Zero and negative radii carve nothing; only the isolated voxel in reach goes.
    const int32_t before = scene.brokenVoxels;
    const int32_t blockVoxels = shape->grid->countNonEmptyVoxels();
    EXPECT_EQ(hole(TVec3(2.25f, 0.15f, 0.15f), -3.0f), 0);
    EXPECT_EQ(lone->grid->countNonEmptyVoxels(), 1);
    EXPECT_EQ(hole(TVec3(2.15f, 0.15f, 0.15f), 0.0f), 1);
    EXPECT_EQ(lone->grid->isEmpty() || lone->grid->countNonEmptyVoxels() == 0, true);
    EXPECT_EQ(shape->grid->countNonEmptyVoxels(), blockVoxels);
    EXPECT_EQ(scene.brokenVoxels, before + 1);

    // A huge radius only clamps to the grids it reaches.
    const Census ahead = census();
    const int32_t brokenAhead = scene.brokenVoxels;
    TArray<Body*> made;
    destruction().makeHole(nullptr, TVec3(0.6f, 0.6f, 0.6f), 1e12f, 1e12f, 1e12f, false, &made);
    expectConserved(ahead, census(), scene.brokenVoxels - brokenAhead, voxelsOf(made));
}

TEST_F(HolesTest, OnlyTheScenesThreadMayMakeHoles)
{
    LogCapture log(LOG_ERROR);
    Shape* shape = woodBlock();
    std::thread([&] { destruction().makeHole(nullptr, TVec3(0.6f, 0.6f, 0.6f), 0.5f, 0.0f, 0.0f, true, nullptr); }).join();
    EXPECT_EQ(shape->grid->countNonEmptyVoxels(), 12 * 12 * 12);
    EXPECT_EQ(log.count("another thread"), 1u);
}

TEST_F(HolesTest, OnlyBodyLimitsTheCandidates)
{
    Body* a = nullptr;
    Shape* sa = woodBlock(false, &a);
    Shape* sb = woodBlock();
    sb->getBody()->setTransform(TTransform(TVec3(1.3f, 0, 0), TQuat()));
    // A hole on the seam between the two blocks, limited to the first.
    hole(TVec3(1.25f, 0.6f, 0.6f), 0.5f, 0.0f, 0.0f, a);
    EXPECT_LT(sa->grid->countNonEmptyVoxels() + 0, 12 * 12 * 12);
    EXPECT_EQ(sb->grid->countNonEmptyVoxels(), 12 * 12 * 12);
}

TEST_F(HolesTest, HardKindsSurviveAndHardRadiusReachesHardmetal)
{
    // A wall with a layer of each of rock, heavymetal, hardmetal and masonry.
    const int32_t kinds[4] = {MATERIAL_ROCK, MATERIAL_HEAVYMETAL, MATERIAL_HARDMETAL, MATERIAL_MASONRY};
    auto count = [](const VoxelObject* g, uint8_t index) {
        int32_t n = 0;
        for (int64_t i = 0; i < g->getVoxelTotal(); i++)
            n += g->voxels[i] == index;
        return n;
    };
    for (float hard : {0.0f, 0.6f}) {
        SCOPED_TRACE(hard);
        scene.reset();
        Shape* wall = nullptr;
        bodyWith(kindGrid(16, 16, 4, [&](int32_t, int32_t, int32_t z) { return kindIndex(kinds[z]); }), false, TTransform(), &wall);
        hole(TVec3(0.8f, 0.8f, 0.2f), 1.0f, 0.85f, hard);
        EXPECT_EQ(count(wall->grid, kindIndex(MATERIAL_ROCK)), 256);
        EXPECT_EQ(count(wall->grid, kindIndex(MATERIAL_HEAVYMETAL)), 256);
        EXPECT_LT(count(wall->grid, kindIndex(MATERIAL_MASONRY)), 256);
        EXPECT_EQ(count(wall->grid, kindIndex(MATERIAL_HARDMETAL)) < 256, hard > 0.0f);
    }
}

} // namespace

namespace {

// The sweep that takes lone voxels (no filled face neighbour) out of a box, on sparse random
// grids of every shape class: thin ones with no inner row, rows longer than a block of the
// wide pass, and boxes on and off the grid's faces. A voxel goes exactly when the rule on the
// grid before the sweep says so, and the count is what went.
TEST(IsolatedSweepTest, ClearsExactlyTheLoneVoxelsOfTheBox)
{
    const struct {
        Int3 size;
        VoxelBox box;
    } cases[] = {
        {Int3(1, 1, 1), {Int3(0, 0, 0), Int3(0, 0, 0)}},
        {Int3(7, 1, 5), {Int3(0, 0, 0), Int3(6, 0, 4)}},
        {Int3(2, 9, 9), {Int3(0, 0, 0), Int3(1, 8, 8)}},
        {Int3(9, 8, 7), {Int3(0, 0, 0), Int3(8, 7, 6)}},
        {Int3(9, 8, 7), {Int3(1, 2, 1), Int3(6, 6, 5)}},
        {Int3(600, 5, 4), {Int3(0, 0, 0), Int3(599, 4, 3)}},
        {Int3(600, 5, 4), {Int3(3, 1, 1), Int3(590, 3, 2)}},
    };
    randomSeed(31);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y << "x" << c.size.z);
        VoxelObject grid;
        grid.init();
        ASSERT_TRUE(grid.setSize(c.size.x, c.size.y, c.size.z));
        for (int64_t i = 0; i < grid.getVoxelTotal(); i++)
            grid.voxels[i] = randomInt(0, 100) < 25 ? uint8_t(1 + randomInt(0, 200)) : 0;
        grid.voxels[0] = 1; // a lone voxel in every case, the single one included
        if (grid.getVoxelTotal() > 1)
            grid.voxels[1] = grid.voxels[grid.sizeX] = grid.voxels[int64_t(grid.sizeX) * grid.sizeY] = 0;
        const std::vector<uint8_t> before(grid.voxels, grid.voxels + grid.getVoxelTotal());
        auto filled = [&](int32_t x, int32_t y, int32_t z) {
            return x >= 0 && y >= 0 && z >= 0 && x < c.size.x && y < c.size.y && z < c.size.z &&
                   before[size_t(grid.indexOf(x, y, z))] != 0;
        };
        const int32_t cleared = removeIsolatedVoxels(grid, c.box, c.box.min.z, c.box.max.z + 1);
        int32_t expected = 0;
        bool same = true;
        for (int32_t z = 0; z < c.size.z; z++)
            for (int32_t y = 0; y < c.size.y; y++)
                for (int32_t x = 0; x < c.size.x; x++) {
                    const bool inBox = x >= c.box.min.x && x <= c.box.max.x && y >= c.box.min.y &&
                                       y <= c.box.max.y && z >= c.box.min.z && z <= c.box.max.z;
                    const bool lone = inBox && filled(x, y, z) && !filled(x - 1, y, z) && !filled(x + 1, y, z) &&
                                      !filled(x, y - 1, z) && !filled(x, y + 1, z) && !filled(x, y, z - 1) &&
                                      !filled(x, y, z + 1);
                    expected += lone;
                    const uint8_t want = lone ? 0 : before[size_t(grid.indexOf(x, y, z))];
                    same = same && grid.voxels[grid.indexOf(x, y, z)] == want;
                }
        EXPECT_TRUE(same);
        EXPECT_EQ(cleared, expected);
        EXPECT_GT(expected, 0);
        grid.release();
    }
}

} // namespace
