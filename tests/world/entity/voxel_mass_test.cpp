/*
 * Checks the mass, centre of mass and inertia tensor computed for a voxel grid under a placement.
 * The model treats a filled voxel as a solid sphere of half a voxel's radius, weighing its volume
 * as a cube times density times a factor for its material kind. Small grids are compared with
 * hand-worked values and larger ones with a plain double-precision sum. The work can also be split
 * over z slices, in a fixed order: mass tables, mass sums, centre, inertia, then clamping.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "entity_world.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tmat.h"

namespace {

class VoxelMassTest : public EntityWorld {
protected:
    ~VoxelMassTest() override { destroyVoxelObject(grid); }
    void use(VoxelObject* g)
    {
        destroyVoxelObject(grid);
        grid = g;
    }
    // Passes the fixture's own fields as outputs, so a test reads the results from mass, centre
    // and inertia until the next call overwrites them.
    void compute(const TTransform& placement, float density)
    {
        grid->computeMassProperties(placement, density, mass, centre, inertia);
    }
    VoxelObject* grid = nullptr;
    // Starts at an impossible value, so a call that wrote nothing could not pass for a weightless
    // grid.
    float mass = -1;
    TVec3 centre;
    TMat3 inertia;
};

TEST_F(VoxelMassTest, SingleMetalVoxel)
{
    use(makeGrid(1, 1, 1, [](int, int, int) { return TestIndex::Metal; }));
    const TTransform placement(TVec3(1, 2, 3), TQuat::fromAxisAngle(kAxisY, 0.7f));
    compute(placement, 1.0f);
    // 0.1 cubed is 0.001, times density 1 and metal's factor 3. The tensor's diagonal follows as
    // 0.4 * 0.003 * 0.05 * 0.05 = 3e-6, and the turn does not alter it because a sphere is the
    // same about every axis.
    EXPECT_NEAR(mass, 0.003f, 1e-9f);
    EXPECT_TRUE(vecNear(centre, placement.transformPoint(TVec3(0.05f, 0.05f, 0.05f)), 1e-6f));
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(inertia.at(r, c), r == c ? 3e-6f : 0.0f, 1e-11f) << r << c;
}

TEST_F(VoxelMassTest, TwoVoxelsSideBySide)
{
    use(makeGrid(2, 1, 1, [](int, int, int) { return TestIndex::None; }));
    compute(TTransform(), 2.0f);
    const float m = 0.001f * 2.0f; // per voxel: s³ · density · factor 1
    // A solid sphere's own inertia, 2/5 m r² with r half a voxel: 0.4 * 0.002 * 0.0025 = 2e-6.
    const float own = 0.4f * m * 0.05f * 0.05f;
    EXPECT_NEAR(mass, 2 * m, 1e-9f);
    EXPECT_TRUE(vecNear(centre, TVec3(0.1f, 0.05f, 0.05f), 1e-7f));
    EXPECT_NEAR(inertia.at(0, 0), 2 * own, 1e-11f);
    // The centres lie 0.05 m either side of x = 0.1, so about y and z the parallel-axis term adds
    // m * 0.05² per voxel, giving 1.4e-5 in all. About x that distance is zero and the spheres'
    // own 4e-6 is the whole.
    EXPECT_NEAR(inertia.at(1, 1), 2 * own + 2 * m * 0.05f * 0.05f, 1e-11f);
    EXPECT_NEAR(inertia.at(2, 2), 2 * own + 2 * m * 0.05f * 0.05f, 1e-11f);
    EXPECT_NEAR(inertia.at(0, 1), 0.0f, 1e-12f);
}

TEST_F(VoxelMassTest, WeightlessAndTinyGrids)
{
    use(makeGrid(3, 3, 3));
    compute(TTransform(TVec3(5, 5, 5), TQuat()), 1.0f);
    EXPECT_EQ(mass, 0.0f);
    // With no mass there is nothing to divide by, so the centre is zero and not the placement's
    // position.
    EXPECT_EQ(centre, TVec3());
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(inertia.m[i], 0.0f); // no clamping
    // Unphysical voxels are never solid, but weigh like kind 0.
    use(makeGrid(10, 10, 10, [](int, int, int) { return TestIndex::Unphysical; }));
    compute(TTransform(), 1.0f);
    float unphysical = mass;
    use(makeGrid(10, 10, 10, [](int, int, int) { return TestIndex::None; }));
    compute(TTransform(), 1.0f);
    EXPECT_FLOAT_EQ(unphysical, mass);
    // A very small positive mass is raised to the float epsilon, and so is the tensor's diagonal.
    use(makeGrid(1, 1, 1, [](int, int, int) { return TestIndex::None; }));
    // The unclamped mass would be 0.001 * 1e-6 = 1e-9, below the float epsilon.
    compute(TTransform(), 1e-6f);
    EXPECT_EQ(mass, kMathEpsilon);
    EXPECT_EQ(inertia.at(1, 1), kMathEpsilon);
}

// The split use: slice ranges on worker jobs, each into its own sums, give the whole answer.
TEST_F(VoxelMassTest, SlicesOnJobsAddUpToTheWhole)
{
    use(randomGrid(20, 17, 40, 0.4f, {TestIndex::Metal, TestIndex::Wood, TestIndex::Dirt}));
    const TTransform placement(TVec3(0.3f, -1, 2), TQuat::fromAxisAngle(normalize(TVec3(1, 1, 0)), 0.4f));
    compute(placement, 500.0f);

    float masses[256], own[256];
    grid->computeIndexMassTables(500.0f, masses, own);
    // Eight parts of five slices cover all 40 z layers. The end of a range must be exclusive, or
    // neighbouring parts would count a shared layer twice.
    const int parts = 8;
    // One row per job, holding the x, y and z moments and the mass, so the jobs never write to the
    // same sum.
    double sums[parts][4] = {};
    ParallelFor(parts, [&](int i) {
        grid->accumulateMass(placement, masses, sums[i][0], sums[i][1], sums[i][2], sums[i][3], i * 5, i * 5 + 5);
    });
    double sx = 0, sy = 0, sz = 0, sm = 0;
    for (auto& s : sums) {
        sx += s[0];
        sy += s[1];
        sz += s[2];
        sm += s[3];
    }
    // The inertia pass measures distances from the final centre, so all the mass sums must be
    // joined before it starts.
    const TVec3 c(float(sx / sm), float(sy / sm), float(sz / sm));
    TMat3 parts3[parts];
    for (TMat3& m : parts3)
        for (float& e : m.m)
            e = 0.0f;
    ParallelFor(parts, [&](int i) { grid->accumulateInertia(placement, masses, own, c, parts3[i], i * 5, i * 5 + 5); });
    TMat3 total;
    for (float& e : total.m)
        e = 0.0f;
    for (const TMat3& m : parts3)
        total += m;
    float m = float(sm);
    // Clamping comes last, on the joined totals; clamping the parts would add the minimum several
    // times over.
    clampMassProperties(m, total);
    EXPECT_NEAR(m, mass, mass * 1e-6f);
    EXPECT_TRUE(vecNear(c, centre, 1e-5f));
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(total.m[i], inertia.m[i], 1e-4f * inertia.at(0, 0)) << i;
}

TEST_F(VoxelMassTest, RowsOfRunsWeighAsTheirVoxelsOneByOne)
{
    // Runs of one index from 1 to 40 voxels with changes of material inside a run of filled
    // voxels, under a turned and moved placement: mass, centre and tensor equal the sums over
    // every voxel as a sphere at its own centre (computed here in double).
    randomSeed(77);
    const uint8_t kinds[] = {TestIndex::Metal, TestIndex::Wood, TestIndex::Dirt};
    use(makeGrid(53, 7, 6, [&](int32_t x, int32_t y, int32_t z) -> uint8_t {
        // Band 0 is a gap and y sets how fast bands change. With y = 0 and z = 0, x 9..44 is one
        // filled run; its last band, x 36..44, is wood up to 40 and dirt from 41, a change in the
        // middle of a band.
        const int32_t band = (x * (1 + y) / 9 + z) % 5;
        return band == 0 ? 0 : kinds[(band + (x > 40 ? 1 : 0)) % 3];
    }));
    const TTransform placement(TVec3(-2, 0.5f, 7), TQuat::fromAxisAngle(normalize(TVec3(1, -2, 3)), 1.1f));
    compute(placement, 300.0f);

    float masses[256], own[256];
    grid->computeIndexMassTables(300.0f, masses, own);
    const double s = grid->voxelSize;
    double m = 0, p[3] = {};
    for (int32_t z = 0; z < grid->sizeZ; z++)
        for (int32_t y = 0; y < grid->sizeY; y++)
            for (int32_t x = 0; x < grid->sizeX; x++)
                if (const uint8_t v = grid->voxels[grid->indexOf(x, y, z)]) {
                    const TVec3 at = placement.transformPoint(TVec3(float((x + 0.5) * s), float((y + 0.5) * s), float((z + 0.5) * s)));
                    m += masses[v];
                    for (int a = 0; a < 3; a++)
                        p[a] += masses[v] * double(at[a]);
                }
    ASSERT_GT(m, 0.0);
    // The tensor is taken about the centre of mass, so the grid has to be walked a second time
    // once the centre is known.
    const double c[3] = {p[0] / m, p[1] / m, p[2] / m};
    double t[3][3] = {};
    for (int32_t z = 0; z < grid->sizeZ; z++)
        for (int32_t y = 0; y < grid->sizeY; y++)
            for (int32_t x = 0; x < grid->sizeX; x++)
                if (const uint8_t v = grid->voxels[grid->indexOf(x, y, z)]) {
                    const TVec3 at = placement.transformPoint(TVec3(float((x + 0.5) * s), float((y + 0.5) * s), float((z + 0.5) * s)));
                    const double r[3] = {at.x - c[0], at.y - c[1], at.z - c[2]};
                    const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
                    for (int i = 0; i < 3; i++)
                        for (int j = 0; j < 3; j++)
                            t[i][j] += (i == j ? own[v] + masses[v] * r2 : 0.0) - masses[v] * r[i] * r[j];
                }
    EXPECT_NEAR(mass, m, m * 1e-6);
    EXPECT_TRUE(vecNear(centre, TVec3(float(c[0]), float(c[1]), float(c[2])), 1e-5f));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(inertia.at(i, j), t[i][j], 1e-5 * t[0][0]) << i << j;
}

TEST_F(VoxelMassTest, DensityFactorsByKind)
{
    const struct {
        int32_t kind;
        float factor;
    } cases[] = {{MATERIAL_NONE, 1.0f},        {MATERIAL_GLASS, 1.5f},       {MATERIAL_WOOD, 0.8f},
                 {MATERIAL_MASONRY, 2.0f},     {MATERIAL_PLASTER, 2.0f},     {MATERIAL_METAL, 3.0f},
                 {MATERIAL_HEAVYMETAL, 3.0f},  {MATERIAL_ROCK, 3.0f},        {MATERIAL_DIRT, 1.5f},
                 {MATERIAL_FOLIAGE, 0.7f},     {MATERIAL_PLASTIC, 0.7f},     {MATERIAL_HARDMETAL, 3.0f},
                 {MATERIAL_HARDMASONRY, 2.0f}, {MATERIAL_ICE, 0.8f},         {MATERIAL_UNPHYSICAL, 1.0f},
                 {15, 1.0f},                   {-1, 1.0f}};
    // The last two rows, 15 and -1, go beyond the named kinds and must fall back to a factor of 1.
    for (const auto& c : cases)
        EXPECT_EQ(materialDensityFactor(c.kind), c.factor) << c.kind;
}

} // namespace
