// The proximity grid against a brute-force loop over every pair, and its border rules: what
// falls outside, which neighbour a ghost copy reaches, and a rebuild after clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "tlib/base/trandom.h"
#include "world/particles/proximitygrid.h"

namespace {

struct Sphere {
    TVec3 p;
    float r;
};

std::vector<Sphere> randomSpheres(int n, const TAabb& box, float rMin, float rMax, uint32_t seed)
{
    randomSeed(seed);
    std::vector<Sphere> out;
    for (int i = 0; i < n; i++)
        out.push_back({TVec3(randomFloat(box.min.x, box.max.x), randomFloat(box.min.y, box.max.y),
                             randomFloat(box.min.z, box.max.z)),
                       randomFloat(rMin, rMax)});
    return out;
}

} // namespace

TEST(ProximityGrid, PairsMatchBruteForce)
{
    const TAabb bounds(TVec3(-10, 0, -10), TVec3(10, 8, 10));
    const std::vector<Sphere> spheres = randomSpheres(3000, bounds, 0.05f, 0.4f, 5);
    std::set<std::pair<int, int>> truth;
    for (int a = 0; a < int(spheres.size()); a++)
        for (int b = a + 1; b < int(spheres.size()); b++) {
            const float r = spheres[a].r + spheres[b].r;
            if (r * r > (spheres[a].p - spheres[b].p).lengthSquared())
                truth.insert({a, b});
        }
    ASSERT_GT(truth.size(), 100u);

    for (const bool ghosts : {false, true}) {
        ProximityGrid grid(bounds, 1.0f, ghosts);
        // Built twice: the second build after clear must answer the same.
        for (int build = 0; build < 2; build++) {
            grid.clear();
            for (int i = 0; i < int(spheres.size()); i++)
                grid.insert(spheres[i].p, spheres[i].r, i);
            grid.finalize();
            TArray<int32_t> pairs;
            grid.collectAllPairs(pairs);
            std::set<std::pair<int, int>> ordered, found;
            for (int32_t i = 0; i < pairs.count(); i += 2) {
                EXPECT_TRUE(ordered.insert({pairs[i], pairs[i + 1]}).second) << "an ordered pair twice";
                found.insert({std::min(pairs[i], pairs[i + 1]), std::max(pairs[i], pairs[i + 1])});
            }
            for (const auto& p : found)
                EXPECT_TRUE(truth.count(p)) << "a pair that does not overlap: " << p.first << ", " << p.second;
            // Pairs in one cell are always found; with ghosts nearly all across borders too
            // (only two spheres reaching a third cell diagonally from both sides are missed).
            int sameCell = 0, sameFound = 0;
            for (const auto& p : truth)
                if (grid.cellOf(spheres[p.first].p) == grid.cellOf(spheres[p.second].p)) {
                    sameCell++;
                    sameFound += int(found.count(p));
                }
            EXPECT_EQ(sameFound, sameCell);
            if (ghosts) {
                EXPECT_GE(double(found.size()), 0.98 * double(truth.size()));
            }
        }
        // Box queries return every centre inside the box.
        const TAabb query(TVec3(-3.3f, 1.1f, 2.2f), TVec3(0.7f, 4.5f, 5.9f));
        TArray<int32_t> inBox;
        grid.queryBox(query, inBox);
        std::set<int> got(inBox.begin(), inBox.end());
        for (int i = 0; i < int(spheres.size()); i++)
            if (query.contains(spheres[i].p)) {
                EXPECT_TRUE(got.count(i)) << i;
            }
        EXPECT_LT(got.size(), spheres.size() / 4);
    }
}

TEST(ProximityGrid, BordersGhostsAndEmptyBuilds)
{
    // 4 m with edge 2 makes two cells; the maximum face lies outside, the minimum inside.
    ProximityGrid grid(TAabb(TVec3(0, 0, 0), TVec3(4, 4, 4)), 1.0f, true);
    EXPECT_EQ(grid.cellCount(), 8);
    EXPECT_EQ(grid.cellOf(TVec3(4, 1, 1)), -1);
    EXPECT_EQ(grid.cellOf(TVec3(0, 1, 1)), 0);

    // Radius 0.3 in a 2 m cell: a ghost below at x fraction 0.1, above at 0.9, none at 0.5.
    struct Case {
        float x;
        int ghostsBelow, ghostsAbove;
    };
    for (const Case c : {Case{2.2f, 1, 0}, Case{1.8f, 0, 1}, Case{3.0f, 0, 0}}) {
        grid.clear();
        grid.insert(TVec3(c.x, 1, 1), 0.3f, 7);
        grid.finalize();
        EXPECT_EQ(int(grid.cell(0).ghostCount), c.ghostsBelow) << c.x;
        EXPECT_EQ(int(grid.cell(1).ghostCount), c.ghostsAbove) << c.x;
        EXPECT_EQ(grid.ghostItems().count(), c.ghostsBelow + c.ghostsAbove);
    }

    // Both orders of an overlapping pair in one cell; none across cells without ghosts.
    ProximityGrid plain(TAabb(TVec3(0, 0, 0), TVec3(4, 4, 4)), 1.0f, false);
    plain.insert(TVec3(1.0f, 1, 1), 0.3f, 1);
    plain.insert(TVec3(1.4f, 1, 1), 0.3f, 2);
    plain.insert(TVec3(2.1f, 1, 1), 0.3f, 3);
    plain.finalize();
    TArray<int32_t> pairs;
    plain.collectAllPairs(pairs);
    EXPECT_EQ(std::vector<int32_t>(pairs.begin(), pairs.end()), (std::vector<int32_t>{1, 2, 2, 1}));

    // After clear an empty build answers nothing, and a box below the origin reads layer 0.
    plain.clear();
    plain.finalize();
    pairs.clear();
    plain.collectAllPairs(pairs);
    TArray<int32_t> found;
    plain.queryBox(TAabb(TVec3(-9, -9, -9), TVec3(9, 9, 9)), found);
    EXPECT_TRUE(pairs.isEmpty());
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(plain.items().isEmpty());
    plain.insert(TVec3(0.5f, 0.5f, 0.5f), 0.1f, 4);
    plain.insert(TVec3(0.5f, 2.5f, 0.5f), 0.1f, 5);
    plain.finalize();
    plain.queryBox(TAabb(TVec3(-9, -9, -9), TVec3(-5, -5, -5)), found);
    EXPECT_EQ(std::vector<int32_t>(found.begin(), found.end()), (std::vector<int32_t>{4}));
    // Zero-size bounds make no cells and drop everything.
    ProximityGrid none(TAabb(TVec3(0, 0, 0), TVec3(0, 0, 0)), 1.0f, true);
    none.insert(TVec3(0, 0, 0), 1.0f, 0);
    none.finalize();
    none.queryBox(TAabb(TVec3(-1, -1, -1), TVec3(1, 1, 1)), found);
    EXPECT_EQ(found.count(), 1);
}
