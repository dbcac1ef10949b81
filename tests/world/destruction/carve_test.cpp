// The carve rule of one hole in one grid: which kinds each radius takes, where the centre voxel
// and the carve box lie, the shell that is not kept as debris, and the crack planes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "destruction_world.h"
#include "tlib/base/trandom.h"
#include "world/destruction/carveregion.h"
#include "world/destruction/voxelsplit.h"

namespace {

class CarveTest : public DestructionWorld {};

TEST_F(CarveTest, EachRadiusTakesTheKindsOfItsLevel)
{
    // One voxel of every kind in a row; the hole is far larger than the row, so every voxel lies
    // inside every non-zero radius whatever the ragged distance says.
    struct Case {
        float r1, r2;
        int32_t level; // the highest hardness level the hole reaches
    } cases[] = {{0.0f, 0.0f, 0}, {3.0f, 0.0f, 1}, {3.0f, 3.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        VoxelObject* grid = kindGrid(MATERIAL_KIND_COUNT, 1, 1, [](int32_t x, int32_t, int32_t) { return kindIndex(x); });
        CarveRegion region;
        region.init(*grid, TVec3(0.75f, 0.05f, 0.05f), 3.0f, c.r1, c.r2);
        int32_t visited = 0, removed = 0, kept = 0;
        region.carve(grid, region.box.min.z, region.box.max.z + 1, visited, removed, kept);
        EXPECT_EQ(visited, MATERIAL_KIND_COUNT);
        int32_t expectRemoved = 0;
        for (int32_t kind = 0; kind < MATERIAL_KIND_COUNT; kind++) {
            const bool goes = materialHardnessLevel(kind) <= c.level;
            expectRemoved += goes;
            EXPECT_EQ(grid->voxels[kind] == 0, goes) << materialKindName(kind);
        }
        EXPECT_EQ(removed, expectRemoved);
        // Never: none, heavymetal, rock.
        EXPECT_NE(grid->voxels[MATERIAL_NONE], 0);
        EXPECT_NE(grid->voxels[MATERIAL_HEAVYMETAL], 0);
        EXPECT_NE(grid->voxels[MATERIAL_ROCK], 0);
        destroyVoxelObject(grid);
    }
}

TEST_F(CarveTest, CentreVoxelTruncatesThenStepsDownBelowZero)
{
    VoxelObject* grid = solidGrid(8, 8, 8, kindIndex(MATERIAL_WOOD));
    const struct {
        float x;
        int32_t voxel;
    } cases[] = {{-0.05f, -1}, {-0.1f, -2}, {0.0f, 0}, {0.05f, 0}, {0.1f, 1}, {0.35f, 3}};
    for (const auto& c : cases) {
        CarveRegion region;
        region.init(*grid, TVec3(c.x, 0.35f, 0.35f), 0.3f, 0.0f, 0.0f);
        EXPECT_EQ(region.centre.x, c.voxel) << c.x;
        // Box: centre ± trunc(r / s + 1) = ± 4, clipped to the grid.
        EXPECT_EQ(region.box.min.x, std::max(c.voxel - 4, 0));
        EXPECT_EQ(region.box.max.x, std::min(c.voxel + 4, 7));
    }
    destroyVoxelObject(grid);
}

TEST_F(CarveTest, ShellWidthAndCrackPlaneCountFollowTheSoftRadius)
{
    VoxelObject* grid = solidGrid(4, 4, 4, kindIndex(MATERIAL_WOOD));
    const struct {
        float r0, width;
        int planes;
    } cases[] = {{0.4f, 0.185f, 0}, {0.49f, 0.185f, 0}, {0.5f, 0.185f, 1}, {1.0f, 0.185f, 2},
                 {2.0f, 0.2425f, 4}, {2.5f, 0.27125f, 5}, {3.0f, 0.3f, 5},  {40.0f, 0.3f, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r0);
        CarveRegion region;
        region.init(*grid, TVec3(0.2f, 0.2f, 0.2f), c.r0, 0.5f * c.r0, 0.0f);
        EXPECT_NEAR(region.shellWidth, c.width, 1e-6f);
        EXPECT_NEAR(region.softInner, std::max(c.r0 - c.width, 0.0f), 1e-6f);
        EXPECT_NEAR(region.mediumInner, std::max(0.5f * c.r0 - c.width, 0.0f), 1e-6f);
        EXPECT_EQ(region.hardInner, 0.0f);
        EXPECT_EQ(CarveRegion::drawCrackPlanes(c.r0, TVec3(), TVec3()).count, c.planes);
    }
    destroyVoxelObject(grid);
}

TEST_F(CarveTest, ZeroOrNegativeRadiusRemovesNothingFromItsSmallBox)
{
    for (float r : {0.0f, -1.0f}) {
        VoxelObject* grid = solidGrid(6, 6, 6, kindIndex(MATERIAL_GLASS));
        CarveRegion region;
        region.init(*grid, TVec3(0.25f, 0.25f, 0.25f), r, r, r);
        EXPECT_EQ(region.box.min, Int3(1, 1, 1));
        EXPECT_EQ(region.box.max, Int3(3, 3, 3));
        int32_t visited = 0, removed = 0, kept = 0;
        region.carve(grid, 1, 4, visited, removed, kept);
        EXPECT_EQ(visited, 27);
        EXPECT_EQ(removed, 0);
        EXPECT_EQ(grid->countNonEmptyVoxels(), 216);
        destroyVoxelObject(grid);
    }
}

TEST_F(CarveTest, HugeRadiusOrFarCentreOnlyClamps)
{
    VoxelObject* grid = solidGrid(5, 5, 5, kindIndex(MATERIAL_WOOD));
    CarveRegion region;
    region.init(*grid, TVec3(0.25f, 0.25f, 0.25f), 1e30f, 1e30f, 1e30f);
    EXPECT_EQ(region.box.min, Int3(0, 0, 0));
    EXPECT_EQ(region.box.max, Int3(4, 4, 4));
    region.init(*grid, TVec3(1e20f, -3e25f, 0.0f), 1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(region.isEmpty());
    destroyVoxelObject(grid);
}

// Every voxel of a solid block goes exactly when its plain distance is within the soft radius
// and its ragged distance below it; every removed voxel is either in the debris or was in a
// dropped shell, and nothing outside the box moves.
TEST_F(CarveTest, RemovalMatchesTheRaggedSphereOverTheWholeBox)
{
    randomSeed(77);
    CarveDistanceTable table;
    for (int trial = 0; trial < 6; trial++) {
        VoxelObject* grid = solidGrid(24, 20, 22, kindIndex(MATERIAL_WOOD));
        const TVec3 centre(randomFloat(-0.2f, 2.6f), randomFloat(0.0f, 2.0f), randomFloat(0.3f, 2.0f));
        const float r0 = randomFloat(0.3f, 1.6f);
        CarveRegion region;
        region.init(*grid, centre, r0, 0.7f * r0, 0.0f);
        region.debrisGrid = makePieceGrid(*grid, region.box);
        int32_t visited = 0, removed = 0, kept = 0;
        region.carve(grid, region.box.min.z, region.box.max.z + 1, visited, removed, kept);
        EXPECT_EQ(visited, int32_t(region.boxVolume()));
        int32_t expectRemoved = 0, debris = 0;
        for (int32_t z = 0; z < grid->sizeZ; z++)
            for (int32_t y = 0; y < grid->sizeY; y++)
                for (int32_t x = 0; x < grid->sizeX; x++) {
                    const int32_t dx = x - region.centre.x, dy = y - region.centre.y, dz = z - region.centre.z;
                    const float d = std::sqrt(float(dx * dx + dy * dy + dz * dz)) * 0.1f;
                    const bool goes = d <= r0 && carveNoisyDistance(dx, dy, dz, 0.1f) < r0;
                    expectRemoved += goes;
                    ASSERT_EQ(grid->voxels[grid->indexOf(x, y, z)] == 0, goes) << x << " " << y << " " << z;
                    if (goes) {
                        // Kept unless in the inner shell of the soft or the medium radius.
                        const float o = carveNoisyDistance(dx, dy, dz, 0.1f);
                        const float r1 = 0.7f * r0;
                        const bool dropped = o > region.softInner || (region.mediumInner < o && o < r1);
                        const VoxelBox& b = region.box;
                        const bool inDebris =
                            region.debrisGrid->voxels[region.debrisGrid->indexOf(x - b.min.x, y - b.min.y, z - b.min.z)] != 0;
                        ASSERT_EQ(inDebris, !dropped) << x << " " << y << " " << z;
                        debris += inDebris;
                    }
                }
        EXPECT_EQ(removed, expectRemoved);
        EXPECT_EQ(kept, debris);

        // Looked-up distances carve the same voxels.
        VoxelObject* again = solidGrid(24, 20, 22, kindIndex(MATERIAL_WOOD));
        CarveRegion looked;
        looked.init(*again, centre, r0, 0.7f * r0, 0.0f, &table);
        ASSERT_NE(looked.distances, nullptr);
        looked.debrisGrid = makePieceGrid(*again, looked.box);
        int32_t v2 = 0, r2 = 0, k2 = 0;
        looked.carve(again, looked.box.min.z, looked.box.max.z + 1, v2, r2, k2);
        EXPECT_EQ(v2, visited);
        EXPECT_EQ(r2, removed);
        EXPECT_EQ(memcmp(again->voxels, grid->voxels, size_t(grid->getVoxelTotal())), 0);
        EXPECT_EQ(k2, kept);
        EXPECT_EQ(memcmp(looked.debrisGrid->voxels, region.debrisGrid->voxels,
                         size_t(region.debrisGrid->getVoxelTotal())), 0);
        destroyVoxelObject(looked.debrisGrid);
        destroyVoxelObject(again);
        EXPECT_EQ(region.debrisGrid->countNonEmptyVoxels(), kept);
        // Inner shell w = 0.185 .. 0.2 wide: some voxels are dropped for a hole this size.
        EXPECT_LT(kept, removed);
        destroyVoxelObject(region.debrisGrid);
        destroyVoxelObject(grid);
    }
}

TEST_F(CarveTest, LookedUpClassesCarveAsTheRuleDoesForEveryKindAndRadius)
{
    // Grids of every kind, holes with all three radii (one of them 0 now and then): the carve
    // through the looked-up classes leaves the same grid, debris and counts as the rule, in
    // both row forms where the processor has the wide one, and the same crack planes then clear
    // the same debris. Every other trial fills in palette indices of both halves, and reaches
    // rows longer than one 64-voxel step. Every third, a grid of another voxel size takes the
    // shared table between the region's set-up and its carve, as a later shape of the same hole
    // does.
    randomSeed(99);
    CarveDistanceTable table;
    const bool wideBefore = CarveRegion::wideRows;
    int carvingTrials = 0;
    for (int trial = 0; trial < 24; trial++) {
        SCOPED_TRACE(trial);
        CarveRegion::wideRows = trial % 2 == 1 && CarveRegion::wideRowsSupported();
        const int32_t sx = trial % 4 < 2 ? 30 : 150;
        std::vector<uint8_t> fill(size_t(sx * 26 * 28));
        for (uint8_t& v : fill)
            v = randomInt(0, 5) == 0 ? 0
                                     : (trial % 3 == 0 ? uint8_t(randomInt(1, 256))
                                                       : kindIndex(randomInt(0, MATERIAL_KIND_COUNT)));
        auto make = [&] {
            return kindGrid(sx, 26, 28, [&](int32_t x, int32_t y, int32_t z) { return fill[size_t((z * 26 + y) * sx + x)]; });
        };
        const TVec3 centre(randomFloat(-0.3f, 0.1f * float(sx) + 0.3f), randomFloat(-0.3f, 2.9f), randomFloat(-0.3f, 3.1f));
        const float r0 = randomFloat(0.2f, trial % 4 < 2 ? 2.2f : 4.2f);
        const float r1 = trial % 4 == 0 ? 0.0f : randomFloat(0.0f, r0);
        const float r2 = trial % 3 == 0 ? 0.0f : randomFloat(0.0f, r1 + 0.01f);
        VoxelObject* grids[2] = {make(), make()};
        CarveRegion regions[2];
        int32_t counts[2][3] = {};
        for (int i = 0; i < 2; i++) {
            regions[i].init(*grids[i], centre, r0, r1, r2, i ? &table : nullptr);
            ASSERT_EQ(regions[i].distances != nullptr, i == 1);
            regions[i].debrisGrid = makePieceGrid(*grids[i], regions[i].box);
        }
        if (trial % 3 == 2) {
            VoxelObject* finer = kindGrid(40, 40, 40, [](int32_t, int32_t, int32_t) { return kindIndex(MATERIAL_WOOD); });
            finer->voxelSize = 0.05f;
            CarveRegion later;
            later.init(*finer, TVec3(1, 1, 1), r0, r1, r2, &table);
            destroyVoxelObject(finer);
        }
        for (int i = 0; i < 2; i++) {
            regions[i].carve(grids[i], regions[i].box.min.z, regions[i].box.max.z + 1, counts[i][0], counts[i][1],
                             counts[i][2]);
            regions[i].kept = counts[i][2];
        }
        const CrackPlanes planes = CarveRegion::drawCrackPlanes(r0, centre, regions[0].box.min.toVec3() * 0.1f);
        for (CarveRegion& region : regions)
            region.applyCracks(planes);
        EXPECT_EQ(regions[1].kept, regions[0].kept);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(counts[1][c], counts[0][c]) << c;
        carvingTrials += counts[0][1] > 0;
        EXPECT_EQ(memcmp(grids[0]->voxels, grids[1]->voxels, size_t(grids[0]->getVoxelTotal())), 0);
        EXPECT_EQ(memcmp(regions[0].debrisGrid->voxels, regions[1].debrisGrid->voxels,
                         size_t(regions[0].debrisGrid->getVoxelTotal())), 0);
        for (int i = 0; i < 2; i++) {
            destroyVoxelObject(regions[i].debrisGrid);
            destroyVoxelObject(grids[i]);
        }
    }
    CarveRegion::wideRows = wideBefore;
    EXPECT_GE(carvingTrials, 20);
}

TEST_F(CarveTest, RaggedDistanceStaysWithinItsScaleBounds)
{
    // o = (d − 0.05 E) / (A + 0.1 D √|B|): the divisor lies in [0.55, 0.95] and E in [0.1, 1].
    for (int dz = -6; dz <= 6; dz++)
        for (int dy = -6; dy <= 6; dy++)
            for (int dx = -6; dx <= 6; dx++) {
                const float d = std::sqrt(float(dx * dx + dy * dy + dz * dz)) * 0.1f;
                const float o = carveNoisyDistance(dx, dy, dz, 0.1f);
                EXPECT_GE(o, std::max((d - 0.05f) / 0.95f, 0.0f) - 1e-6f);
                EXPECT_LE(o, d / 0.55f + 1e-6f);
            }
    EXPECT_EQ(carveNoisyDistance(0, 0, 0, 0.1f), 0.0f);
}

TEST_F(CarveTest, CrackClearsCentresCloserThanTheHalfWidthOnly)
{
    // Normal (1, −1, 0): the voxels with i = j have u · p = 0, so |u · p + e| = |e|; at a voxel
    // size of 0.5 the others lie 0.5 away, all in exact arithmetic.
    VoxelObject* debris = solidGrid(3, 3, 2, kindIndex(MATERIAL_WOOD));
    debris->voxelSize = 0.5f;
    CarveRegion region;
    region.debrisGrid = debris;
    region.kept = debris->countNonEmptyVoxels();
    for (const auto& [constant, cleared] : {std::pair{0.05f, 0}, std::pair{0.049f, 6}, std::pair{-0.049f, 0}}) {
        CrackPlanes planes;
        planes.count = 1;
        planes.normal[0] = TVec3(1.0f, -1.0f, 0.0f);
        planes.constant[0] = constant;
        const int32_t before = region.kept;
        region.applyCracks(planes);
        EXPECT_EQ(before - region.kept, cleared) << constant;
        EXPECT_EQ(debris->countNonEmptyVoxels(), region.kept);
    }
    // The diagonal went; the voxels off it stay.
    EXPECT_EQ(debris->voxels[debris->indexOf(1, 1, 0)], 0);
    EXPECT_NE(debris->voxels[debris->indexOf(1, 0, 0)], 0);
    destroyVoxelObject(debris);
}

TEST_F(CarveTest, CracksClearExactlyThePlacesTheRuleNames)
{
    // Random planes through random debris, against the rule voxel by voxel; planes along the
    // rows and across them included.
    randomSeed(31);
    for (int trial = 0; trial < 40; trial++) {
        // Rows short and long: short ones are tested voxel by voxel, long ones by interval.
        VoxelObject* debris = solidGrid(trial % 2 ? 17 : 43, 13, 11, kindIndex(MATERIAL_WOOD));
        for (int32_t i = 0; i < debris->getVoxelTotal(); i++)
            if (randomFloat(0.0f, 1.0f) < 0.3f)
                debris->voxels[i] = 0;
        const std::vector<uint8_t> before(debris->voxels, debris->voxels + debris->getVoxelTotal());
        CrackPlanes planes;
        planes.count = 1 + trial % 5;
        for (int k = 0; k < planes.count; k++) {
            planes.normal[k] = trial % 7 == 0 ? TVec3(0.0f, 0.6f, 0.8f) : randomDirection(1.0f);
            planes.constant[k] = -planes.normal[k].dot(TVec3(randomFloat(0.0f, 0.1f * float(debris->sizeX)), randomFloat(0.0f, 1.3f),
                                                             randomFloat(0.0f, 1.1f)));
        }
        CarveRegion region;
        region.debrisGrid = debris;
        region.kept = debris->countNonEmptyVoxels();
        const int32_t keptBefore = region.kept;
        region.applyCracks(planes);
        int32_t cleared = 0;
        for (int32_t l = 0; l < debris->sizeZ; l++)
            for (int32_t j = 0; j < debris->sizeY; j++)
                for (int32_t i = 0; i < debris->sizeX; i++) {
                    const int32_t at = debris->indexOf(i, j, l);
                    const TVec3 p((float(i) + 0.5f) * 0.1f, (float(j) + 0.5f) * 0.1f, (float(l) + 0.5f) * 0.1f);
                    bool cut = false;
                    for (int k = 0; k < planes.count; k++)
                        cut = cut || std::fabs(planes.normal[k].dot(p) + planes.constant[k]) < 0.05f;
                    const uint8_t expect = cut ? 0 : before[size_t(at)];
                    ASSERT_EQ(debris->voxels[at], expect) << trial << ": " << i << " " << j << " " << l;
                    cleared += before[size_t(at)] != 0 && cut;
                }
        EXPECT_EQ(keptBefore - region.kept, cleared);
        destroyVoxelObject(debris);
    }
}

TEST_F(CarveTest, NoCracksAreDrawnWhenNothingWasKept)
{
    CarveRegion region;
    randomSeed(5);
    region.crack(3.0f, TVec3(), TVec3());
    // The sequence was not touched: the next draw is the first of seed 5.
    const int next = randomNext();
    randomSeed(5);
    EXPECT_EQ(next, randomNext());
}

} // namespace
