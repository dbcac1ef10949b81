// Voxel queries against brute-force walks over small random grids, plus the cases the walks
// would only meet by chance: ties, faces, starts inside, the hole index, parallel rays.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "entity_world.h"
#include "tlib/base/tjobs.h"
#include "world/vox/palette.h"

namespace {

// Holds the grid under test and the helpers that the brute-force answers are built from. The
// helpers work in the grid's local space and read voxelSize at the time of the call, so a test
// that changes the voxel size has to do so before using them.
class VoxelQueryTest : public EntityWorld {
protected:
    ~VoxelQueryTest() override { destroyVoxelObject(grid); }
    void use(VoxelObject* g)
    {
        destroyVoxelObject(grid);
        grid = g;
    }
    TVec3 centre(int x, int y, int z) const
    {
        return TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * grid->voxelSize;
    }
    TAabb voxelBox(int x, int y, int z) const
    {
        const float s = grid->voxelSize;
        return {TVec3(float(x), float(y), float(z)) * s, TVec3(float(x + 1), float(y + 1), float(z + 1)) * s};
    }
    // Visits voxels with z outermost and x innermost. A search that accepts strictly better
    // candidates therefore settles ties on the lowest z, then y, then x, which is the order the
    // closest-point query must follow too.
    template <typename F>
    void forEachVoxel(F f) const
    {
        for (int z = 0; z < grid->sizeZ; z++)
            for (int y = 0; y < grid->sizeY; y++)
                for (int x = 0; x < grid->sizeX; x++)
                    f(x, y, z, grid->voxels[grid->indexOf(x, y, z)]);
    }
    // A margin of zero stays within the grid's bounds; a larger one also gives points outside, up
    // to that many metres from a face.
    TVec3 randomPoint(float margin) const
    {
        const TAabb b = grid->getLocalBounds().grown(margin);
        return TVec3(randomFloat(b.min.x, b.max.x), randomFloat(b.min.y, b.max.y), randomFloat(b.min.z, b.max.z));
    }

    VoxelObject* grid = nullptr;
};

TEST_F(VoxelQueryTest, VoxelRangeOfBoxes)
{
    use(makeGrid(4, 5, 6)); // 0.4 × 0.5 × 0.6 m
    // The expected range is inclusive at both ends and cut to the grid. Touching a low face
    // counts, since 0 gives index 0, but touching the high x face does not: 0.4 gives index 4, one
    // past the last column.
    struct Case {
        TVec3 lo, hi;
        bool overlaps;
        Int3 min, max;
    } cases[] = {
        {{-1, -1, -1}, {9, 9, 9}, true, {0, 0, 0}, {3, 4, 5}},           // encloses the grid
        {{0.15f, 0.25f, 0.05f}, {0.25f, 0.3f, 0.05f}, true, {1, 2, 0}, {2, 3, 0}},
        {{-1, -1, -1}, {0, 0, 0}, true, {0, 0, 0}, {0, 0, 0}},           // high corner on the low faces
        {{0.4f, 0, 0}, {1, 1, 1}, false, {}, {}},                         // low corner on the high x face
        {{-1, -1, -1}, {-0.01f, 1, 1}, false, {}, {}},                    // beyond -x
        {{0, 0, 0.7f}, {1, 1, 1}, false, {}, {}},                         // beyond +z
        {{-0.1f, 0, 0}, {-0.1f, 1, 1}, false, {}, {}},                    // -0.1 is voxel -2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo.x << " " << c.hi.x);
        VoxelBox range;
        ASSERT_EQ(grid->getVoxelRange(c.lo, c.hi, range), c.overlaps);
        if (c.overlaps) {
            EXPECT_EQ(range.min, c.min);
            EXPECT_EQ(range.max, c.max);
        }
    }
    // Below zero, a coordinate exactly on a voxel boundary goes to the voxel under it: -0.1 gives
    // -2, where rounding -1 down would give -1. Values between boundaries round down as usual, so
    // -0.05 gives -1.
    EXPECT_EQ(grid->voxelIndexOf(-0.1f), -2);
    EXPECT_EQ(grid->voxelIndexOf(-0.05f), -1);
    // Huge coordinates are held at 2^30 so that they still fit an int, and a NaN gets a negative
    // index, which lies outside the grid.
    EXPECT_EQ(grid->voxelIndexOf(1e30f), 1 << 30);
    EXPECT_LT(grid->voxelIndexOf(NAN), 0);
}

TEST_F(VoxelQueryTest, ClosestPointMatchesBruteForce)
{
    for (int trial = 0; trial < 60; trial++) {
        use(randomGrid(randomInt(1, 9), randomInt(1, 9), randomInt(1, 9), randomFloat(0.05f, 0.6f),
                       {TestIndex::Metal, TestIndex::Glass, TestIndex::Unphysical}));
        for (int q = 0; q < 30; q++) {
            const TVec3 p = randomPoint(0.5f);
            const float maxDistance = randomFloat(0.05f, 1.0f);
            for (int mode = 0; mode < 3; mode++) {
                // Mode 0 searches solid voxels, mode 1 takes any filled voxel including unphysical
                // ones, and mode 2 searches solid voxels but passes over glass.
                const bool anyVoxel = mode == 1, opaqueOnly = mode == 2;
                // Starting from the squared limit with a strict comparison means a voxel exactly
                // at maxDistance is not found. If nothing comes closer, expected keeps its -1s,
                // which stands for a miss.
                float best = maxDistance * maxDistance;
                Int3 expected(-1, -1, -1);
                forEachVoxel([&](int x, int y, int z, uint8_t v) {
                    bool candidate = anyVoxel ? v != 0 : (v != 0 && v != TestIndex::Unphysical);
                    if (opaqueOnly && v == TestIndex::Glass)
                        candidate = false;
                    float d2 = (centre(x, y, z) - p).lengthSquared();
                    if (candidate && d2 < best) {
                        best = d2;
                        expected = Int3(x, y, z);
                    }
                });
                float distance = -1;
                TVec3 closest, normal;
                Int3 voxel(-1, -1, -1);
                Material material;
                bool hit = anyVoxel ? grid->getClosestPointAnyVoxel(p, maxDistance, &distance, &closest, &normal,
                                                                    false, &material, &voxel)
                                    : grid->getClosestPoint(p, maxDistance, &distance, &closest, &normal,
                                                            opaqueOnly, &material, &voxel);
                ASSERT_EQ(hit, expected.x >= 0) << trial << " " << q << " mode " << mode;
                if (!hit) {
                    EXPECT_EQ(distance, -1.0f); // outputs untouched without a hit
                    continue;
                }
                EXPECT_EQ(voxel, expected);
                // The distance runs to the voxel's centre and not to its surface, and the closest
                // point reported is that same centre.
                EXPECT_NEAR(distance, sqrtf(best), 1e-5f);
                EXPECT_EQ(closest, centre(voxel.x, voxel.y, voxel.z));
                EXPECT_EQ(material.color, getPaletteManager()->getPalette(paletteId).entries[grid->voxels[grid->indexOf(voxel.x, voxel.y, voxel.z)]].color);
                // The normal depends on where the query point lies, so the direction from the
                // voxel's centre to the point is passed along.
                EXPECT_EQ(normal, grid->getVoxelNormal(voxel.x, voxel.y, voxel.z, p - closest));
            }
        }
    }
}

TEST_F(VoxelQueryTest, ClosestPointEdges)
{
    // Three voxels at the same distance from the point between them (half-metre voxels keep
    // the distances exact): the lowest z wins, then y.
    use(makeGrid(3, 3, 3, [](int x, int y, int z) -> uint8_t {
        return (x == 1 && y == 1 && (z == 0 || z == 2)) || (x == 1 && y == 2 && z == 1) ? TestIndex::Metal : 0;
    }));
    // The size is changed after the grid is built and before centre() is called, so the query
    // point and the voxels share the same scale. The neighbours then lie exactly 0.5 m from the
    // middle.
    grid->voxelSize = 0.5f;
    Int3 voxel;
    ASSERT_TRUE(grid->getClosestPoint(centre(1, 1, 1), 2.0f, nullptr, nullptr, nullptr, false, nullptr, &voxel));
    EXPECT_EQ(voxel, Int3(1, 1, 0));
    use(makeGrid(3, 3, 3, [](int x, int y, int z) -> uint8_t {
        return (x == 1 && y == 2 && z == 1) || (x == 2 && y == 1 && z == 1) ? TestIndex::Metal : 0;
    }));
    grid->voxelSize = 0.5f;
    ASSERT_TRUE(grid->getClosestPoint(centre(1, 1, 1), 2.0f, nullptr, nullptr, nullptr, false, nullptr, &voxel));
    // Both voxels have z = 1, so the lower y decides: (2, 1, 1) comes before (1, 2, 1).
    EXPECT_EQ(voxel, Int3(2, 1, 1));
    // Exactly at maxDistance: not found (strictly closer only).
    EXPECT_FALSE(grid->getClosestPoint(centre(1, 1, 1), 0.5f, nullptr, nullptr, nullptr, false, nullptr, nullptr));

    // 0.3 m outside one face with a 0.2 m limit: rejected at once.
    use(makeGrid(2, 2, 2, [](int, int, int) { return TestIndex::Metal; }));
    EXPECT_FALSE(grid->getClosestPoint(TVec3(0.5f, 0.1f, 0.1f), 0.2f, nullptr, nullptr, nullptr, false, nullptr,
                                       nullptr));
    // A voxel's normal points from its open faces toward the point; buried faces give nothing.
    TVec3 normal;
    ASSERT_TRUE(grid->getClosestPoint(TVec3(0.5f, 0.15f, 0.15f), 1.0f, nullptr, nullptr, &normal, false, nullptr,
                                      nullptr));
    // The nearest voxel is (1, 1, 1), centred at (0.15, 0.15, 0.15) with its three high faces
    // open. The point lies straight along x from there, so the y and z faces contribute nothing.
    EXPECT_EQ(normal, TVec3(1, 0, 0));

    // Only an unphysical voxel: the solid search finds nothing, the any-voxel search finds it
    // with a zero normal.
    use(makeGrid(2, 2, 2, [](int x, int y, int z) -> uint8_t { return x + y + z == 0 ? TestIndex::Unphysical : 0; }));
    EXPECT_FALSE(grid->getClosestPoint(TVec3(0, 0, 0), 1.0f, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    ASSERT_TRUE(grid->getClosestPointAnyVoxel(TVec3(0, 0, 0), 1.0f, nullptr, nullptr, &normal, false, nullptr, nullptr));
    EXPECT_EQ(normal, TVec3(0, 0, 0));
}

// The first filled voxel a ray enters, by slab tests against every voxel.
struct RayTruth {
    bool hit = false;
    // Starts at the largest float, so the first voxel entered within range replaces it.
    float distance = FLT_MAX;
    Int3 voxel;
    TVec3 normal;
};

TEST_F(VoxelQueryTest, RaycastMatchesBruteForce)
{
    int hits = 0;
    for (int trial = 0; trial < 80; trial++) {
        use(randomGrid(randomInt(1, 12), randomInt(1, 12), randomInt(1, 12), randomFloat(0.02f, 0.4f),
                       {TestIndex::Metal, TestIndex::Hole}));
        for (int q = 0; q < 40; q++) {
            // Odd queries start inside the grid's bounds, often within a filled voxel, and even
            // ones start anywhere up to 1 m around it.
            const TVec3 origin = randomPoint(q % 2 ? 0.0f : 1.0f);
            const TVec3 direction = randomDirection(1.0f);
            const float maxDistance = randomFloat(0.1f, 3.0f);
            // Every third query passes through the hole index, so both settings are tried on the
            // same grid.
            const bool skip = q % 3 == 0;
            RayTruth truth;
            forEachVoxel([&](int x, int y, int z, uint8_t v) {
                if (!v || (skip && v == TestIndex::Hole))
                    return;
                float entry, exit;
                const TAabb b = voxelBox(x, y, z);
                // A box whose exit lies at or behind the origin cannot be entered by moving
                // forward.
                if (!rayIntersectsAabb(b, origin, direction, &entry, &exit) || exit <= 0.0f)
                    return;
                // If the ray starts inside the box the entry is negative, and the hit counts as
                // distance 0.
                const float t = fmaxf(entry, 0.0f);
                if (t >= maxDistance || t >= truth.distance)
                    return;
                truth = {true, t, Int3(x, y, z), TVec3()};
                // The ray is inside the box once it has crossed the near plane on every axis, so
                // the plane crossed last is the face it enters through. With crossings at 0.4, 0.9
                // and 0.2 for x, y and z, the face is on y.
                int axis = 0;
                float nearest = -FLT_MAX;
                for (int a = 0; a < 3; a++) {
                    // A ray parallel to an axis never crosses that axis's planes, and the division
                    // below would be by zero.
                    if (direction[a] == 0.0f)
                        continue;
                    float face = direction[a] > 0.0f ? b.min[a] : b.max[a];
                    float ta = (face - origin[a]) / direction[a];
                    if (ta > nearest) {
                        nearest = ta;
                        axis = a;
                    }
                }
                if (entry <= 0.0f)
                    axis = 0; // the start voxel reports the x axis
                // The normal faces back along the ray on the chosen axis. A direction component of
                // exactly 0 gives +1, which can arise only for a ray starting inside a voxel and
                // is tried in RaycastEdges.
                truth.normal[axis] = direction[axis] > 0.0f ? -1.0f : 1.0f;
            });
            float distance = -1;
            TVec3 normal;
            Int3 voxel(-1, -1, -1);
            const bool hit = grid->raycast(origin, direction, maxDistance, &distance, &normal, false, nullptr,
                                           &voxel, skip);
            ASSERT_EQ(hit, truth.hit) << trial << " " << q;
            if (!hit)
                continue;
            hits++;
            EXPECT_EQ(voxel, truth.voxel) << trial << " " << q;
            EXPECT_NEAR(distance, truth.distance, 1e-4f) << trial << " " << q;
            EXPECT_EQ(normal, truth.normal) << trial << " " << q;
        }
    }
    // Out of 80 * 40 = 3200 rays, enough must hit for the comparisons of voxel, distance and
    // normal to mean something; a setup where nearly all rays missed would otherwise pass.
    EXPECT_GT(hits, 500);
}

TEST_F(VoxelQueryTest, RaycastEdges)
{
    // A column of three voxels along x: hole, glass (translucent), metal.
    use(makeGrid(3, 1, 1, [](int x, int, int) -> uint8_t {
        const uint8_t row[3] = {TestIndex::Hole, TestIndex::Glass, TestIndex::Metal};
        return row[x];
    }));
    // The voxels span x 0 to 0.1, 0.1 to 0.2 and 0.2 to 0.3. From x = -1 their near faces are
    // therefore 1.0, 1.1 and 1.2 away; from x = 2 the far face is 1.7 away, and from y = 2 the top
    // face is 1.9 away.
    struct Case {
        const char* name;
        TVec3 origin, direction;
        bool opaqueOnly, skip255;
        int voxelX;
        float distance;
        TVec3 normal;
    } cases[] = {
        {"from outside", {-1, 0.05f, 0.05f}, {1, 0, 0}, false, false, 0, 1.0f, {-1, 0, 0}},
        {"through the hole index", {-1, 0.05f, 0.05f}, {1, 0, 0}, false, true, 1, 1.1f, {-1, 0, 0}},
        {"opaque only", {-1, 0.05f, 0.05f}, {1, 0, 0}, true, true, 2, 1.2f, {-1, 0, 0}},
        {"from inside a filled voxel", {0.25f, 0.05f, 0.05f}, {0, 0, 1}, false, false, 2, 0.0f, {1, 0, 0}},
        {"backwards from the far side", {2, 0.05f, 0.05f}, {-1, 0, 0}, false, false, 2, 1.7f, {1, 0, 0}},
        {"parallel to the y faces, inside them", {-1, 0.0f, 0.05f}, {1, 0, 0}, false, false, 0, 1.0f, {-1, 0, 0}},
        {"down onto the top face", {0.15f, 2, 0.05f}, {0, -1, 0}, false, false, 1, 1.9f, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float distance;
        TVec3 normal;
        Int3 voxel;
        // All of these cases must hit, and the limit of 10 m is far beyond the longest of them.
        ASSERT_TRUE(grid->raycast(c.origin, c.direction, 10.0f, &distance, &normal, c.opaqueOnly, nullptr, &voxel,
                                  c.skip255));
        EXPECT_EQ(voxel.x, c.voxelX);
        EXPECT_NEAR(distance, c.distance, 1e-5f);
        EXPECT_EQ(normal, c.normal);
    }
    // Too short, and past the grid.
    EXPECT_FALSE(grid->raycast(TVec3(-1, 0.05f, 0.05f), TVec3(1, 0, 0), 0.99f, nullptr, nullptr, false, nullptr,
                               nullptr, false));
    // The row is only 0.1 m high, so a ray along x at y = 0.5 passes above it.
    EXPECT_FALSE(grid->raycast(TVec3(-1, 0.5f, 0.05f), TVec3(1, 0, 0), 10.0f, nullptr, nullptr, false, nullptr,
                               nullptr, false));
}

TEST_F(VoxelQueryTest, SphereCastMatchesBruteForce)
{
    for (int trial = 0; trial < 40; trial++) {
        use(randomGrid(randomInt(1, 8), randomInt(1, 8), randomInt(1, 8), randomFloat(0.05f, 0.3f),
                       {TestIndex::Metal, TestIndex::Unphysical}));
        for (int q = 0; q < 30; q++) {
            const TVec3 origin = randomPoint(0.6f);
            const TVec3 direction = randomDirection(1.0f);
            const float radius = randomFloat(0.0f, 0.3f);
            const float length = randomFloat(0.0f, 1.5f);
            // Smallest t in [0, length] at which the moving sphere touches a solid voxel's sphere.
            double best = DBL_MAX;
            Int3 expected;
            forEachVoxel([&](int x, int y, int z, uint8_t v) {
                if (!v || v == TestIndex::Unphysical)
                    return;
                const TVec3 c = centre(x, y, z);
                // Filled voxels act as spheres of half a voxel's radius here. Adding the two radii
                // turns the moving sphere into a point and the question into a ray against one
                // larger sphere.
                const double R = radius + grid->voxelSize * 0.5;
                const double ox = origin.x - c.x, oy = origin.y - c.y, oz = origin.z - c.z;
                // With a unit direction, contact solves t² + 2bt + cc = 0, where b is the offset
                // along the motion and cc the squared offset minus R². The leading factor is 1
                // only because the direction has length 1.
                const double b = ox * direction.x + oy * direction.y + oz * direction.z;
                const double cc = ox * ox + oy * oy + oz * oz - R * R;
                double t;
                // The spheres already overlap at the start, so contact is at 0 whichever way the
                // sphere moves.
                if (cc < 0)
                    t = 0;
                else if (b * b - cc < 0 || b > 0)
                    return;
                else
                    t = -b - sqrt(b * b - cc);
                if (t <= length && t < best) {
                    best = t;
                    expected = Int3(x, y, z);
                }
            });
            float distance = -1;
            TVec3 point, normal;
            Int3 voxel;
            const bool hit = grid->sphereCast(radius, origin, direction, length, &distance, &point, &normal, false,
                                              nullptr, &voxel);
            // Grazing contacts sit within rounding of the limit; leave them out.
            if (best < DBL_MAX && fabs(best - length) < 1e-4)
                continue;
            ASSERT_EQ(hit, best < DBL_MAX) << trial << " " << q;
            if (!hit) {
                // On a miss sphereCast writes the largest float, whereas getClosestPoint leaves
                // its distance untouched.
                EXPECT_EQ(distance, FLT_MAX);
                continue;
            }
            EXPECT_NEAR(distance, best, 2e-4) << trial << " " << q;
            // When two voxels are touched at almost the same moment, rounding may favour either
            // one, so the voxel itself is compared only if the distances agree closely.
            if (fabs(distance - best) < 1e-6) {
                EXPECT_EQ(voxel, expected);
            }
            // The contact point has to lie on the surface of the reported voxel's sphere.
            EXPECT_NEAR((point - centre(voxel.x, voxel.y, voxel.z)).length(), grid->voxelSize * 0.5f, 1e-5f);
        }
    }
}

TEST_F(VoxelQueryTest, SphereCastStartingInOverlap)
{
    use(makeGrid(1, 1, 1, [](int, int, int) { return TestIndex::Metal; }));
    float distance = -1;
    TVec3 point, normal;
    // The centres are 0.18 - 0.05 = 0.13 m apart and the radii add up to 0.15, so they overlap at
    // once. The contact point sits on the voxel's sphere on the side facing the moving one, at z =
    // 0.05 + 0.05.
    ASSERT_TRUE(grid->sphereCast(0.1f, TVec3(0.05f, 0.05f, 0.18f), TVec3(1, 0, 0), 1.0f, &distance, &point, &normal,
                                 false, nullptr, nullptr));
    EXPECT_EQ(distance, 0.0f);
    EXPECT_TRUE(vecNear(point, TVec3(0.05f, 0.05f, 0.1f), 1e-6f));
    EXPECT_TRUE(vecNear(normal, TVec3(0, 0, 1), 1e-6f));
    // Moving away from a voxel it does not touch: nothing.
    EXPECT_FALSE(grid->sphereCast(0.1f, TVec3(0.05f, 0.05f, 0.3f), TVec3(0, 0, 1), 1.0f, &distance, nullptr, nullptr,
                                  false, nullptr, nullptr));
    // Translucent voxels are skipped when asked.
    use(makeGrid(1, 1, 1, [](int, int, int) { return TestIndex::Glass; }));
    // The same cast is made twice and differs only in the opaque-only flag, so the flag alone
    // explains the miss that follows.
    EXPECT_TRUE(grid->sphereCast(0.1f, TVec3(-1, 0.05f, 0.05f), TVec3(1, 0, 0), 2.0f, nullptr, nullptr, nullptr, false,
                                 nullptr, nullptr));
    EXPECT_FALSE(grid->sphereCast(0.1f, TVec3(-1, 0.05f, 0.05f), TVec3(1, 0, 0), 2.0f, nullptr, nullptr, nullptr, true,
                                  nullptr, nullptr));
}

// Counts in spheres, including on grids of voxels smaller than 0.1 m.
TEST_F(VoxelQueryTest, CountVoxelsInSphere)
{
    for (float voxelSize : {0.1f, 0.05f, 0.25f}) {
        for (int trial = 0; trial < 20; trial++) {
            use(randomGrid(randomInt(1, 10), randomInt(1, 10), randomInt(1, 10), 0.5f,
                           {TestIndex::Metal, TestIndex::Unphysical}));
            // Set before the random point is drawn, because the grid's bounds and the voxel
            // centres both scale with it.
            grid->voxelSize = voxelSize;
            const TVec3 p = randomPoint(0.3f);
            const float r = randomFloat(0.0f, 0.5f);
            int expected = 0;
            forEachVoxel([&](int x, int y, int z, uint8_t v) {
                // A voxel counts when its centre is strictly inside the sphere, however much of
                // the cube reaches in or out.
                if (v && (centre(x, y, z) - p).lengthSquared() < r * r)
                    expected++;
            });
            EXPECT_EQ(grid->countVoxelsInSphere(p, r), expected) << voxelSize << " " << trial;
        }
    }
    // With a zero radius no centre can be strictly inside, so the count is 0 wherever the point
    // lies.
    EXPECT_EQ(grid->countVoxelsInSphere(TVec3(0.05f, 0.05f, 0.05f), 0.0f), 0);
}

TEST_F(VoxelQueryTest, SweptSphereAndLineDistance)
{
    float t = -1;
    // The centres start 3 apart and touch when 0.5 + 0.5 = 1 apart, so contact comes after
    // travelling 2.
    EXPECT_TRUE(sweptSphereHit(TVec3(0, 0, 0), TVec3(1, 0, 0), 0.5f, TVec3(3, 0, 0), 0.5f, t));
    EXPECT_NEAR(t, 2.0f, 1e-5f);
    // The path passes exactly 1 from the other centre, equal to the sum of the radii, so a mere
    // graze is not a hit.
    EXPECT_FALSE(sweptSphereHit(TVec3(0, 0, 0), TVec3(1, 0, 0), 0.5f, TVec3(3, 1, 0), 0.5f, t)); // passes by
    EXPECT_FALSE(sweptSphereHit(TVec3(0, 0, 0), TVec3(1, 0, 0), 0.5f, TVec3(-3, 0, 0), 0.5f, t)); // behind
    // The other sphere lies behind the motion too, but its centre is 0.5 away, less than the
    // radii's sum of 1. Overlap is therefore decided before direction, and contact is at 0.
    EXPECT_TRUE(sweptSphereHit(TVec3(0, 0, 0), TVec3(1, 0, 0), 0.5f, TVec3(-0.5f, 0, 0), 0.5f, t)); // overlapping
    EXPECT_EQ(t, 0.0f);
    // The line runs along z, so the point's z of 9 drops out and the square root of 3² + 4²
    // remains.
    EXPECT_FLOAT_EQ(pointLineDistance(TVec3(0, 0, 0), TVec3(0, 0, 1), TVec3(3, 4, 9)), 5.0f);
}

// The queries only read the grid: jobs may ask them of one grid at once and get the answers a
// single thread gets.
TEST_F(VoxelQueryTest, QueriesRunOnJobsAtOnce)
{
    use(randomGrid(24, 24, 24, 0.2f, {TestIndex::Metal, TestIndex::Glass}));
    const int n = 512;
    std::vector<TVec3> origins(n), directions(n);
    // All random inputs are drawn on this thread beforehand, so both runs ask the same questions
    // and no job touches the random generator.
    for (int i = 0; i < n; i++) {
        origins[i] = randomPoint(1.0f);
        directions[i] = randomDirection(1.0f);
    }
    // Locals start at -1, so a query that leaves its output unwritten on a miss still yields the
    // same value in both runs.
    auto ask = [&](int i) {
        float ray = -1, sphere = -1, closest = -1;
        grid->raycast(origins[i], directions[i], 10, &ray, nullptr, true, nullptr, nullptr, false);
        grid->sphereCast(0.1f, origins[i], directions[i], 3, &sphere, nullptr, nullptr, false, nullptr, nullptr);
        grid->getClosestPoint(origins[i], 1, &closest, nullptr, nullptr, true, nullptr, nullptr);
        return ray + 10 * sphere + 100 * closest + float(grid->countVoxelsInSphere(origins[i], 0.3f));
    };
    std::vector<float> serial(n), parallel(n);
    for (int i = 0; i < n; i++)
        serial[size_t(i)] = ask(i);
    // A job writes just the element of its own index, and the vector was sized in advance, so no
    // lock is needed.
    ParallelFor(n, [&](int i) { parallel[size_t(i)] = ask(i); });
    // Exact equality is meant: the same queries on an unchanged grid have no reason to round
    // differently between threads.
    EXPECT_EQ(serial, parallel);
}

} // namespace
