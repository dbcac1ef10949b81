/*
 * Checks how a voxel grid finds out whether its filled voxels form more than one face-connected
 * piece, and how it erases small fragments when asked to. Hand-made layouts pin down the size
 * threshold, and random grids are compared with a simple flood fill written here as the reference.
 * The fixture owns one grid at a time, and each test builds a grid, sets dropFragments, runs the
 * search and then reads the disconnected flag and the remaining voxels. The search changes the
 * grid in place, so the reference has to be worked out before it runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entity_world.h"

namespace {

class VoxelConnectivityTest : public EntityWorld {
protected:
    ~VoxelConnectivityTest() override { destroyVoxelObject(grid); }
    // Takes ownership of the new grid and destroys the one held before, so a test can go through
    // many grids without freeing them. Passing the grid already held would leave a dangling
    // pointer.
    void use(VoxelObject* g)
    {
        destroyVoxelObject(grid);
        grid = g;
    }
    // A grid with the listed voxels filled.
    void voxels(int sx, int sy, int sz, const std::vector<Int3>& filled, uint8_t index = TestIndex::Wood)
    {
        use(makeGrid(sx, sy, sz));
        for (const Int3& p : filled)
            grid->voxels[grid->indexOf(p.x, p.y, p.z)] = index;
    }
    // Face-connected pieces by a plain flood fill: the size of each piece, per voxel.
    std::vector<int> pieceSizes() const
    {
        const int64_t n = grid->getVoxelTotal();
        // A label of -1 means not reached yet; otherwise it is the piece's index into sizes.
        std::vector<int> label(size_t(n), -1), sizes;
        for (int64_t start = 0; start < n; start++) {
            if (!grid->voxels[start] || label[size_t(start)] >= 0)
                continue;
            const int id = int(sizes.size());
            sizes.push_back(0);
            std::vector<int64_t> todo = {start};
            // Voxels are labelled when they are pushed, not when popped, so none enters the list
            // twice and each is counted once.
            label[size_t(start)] = id;
            while (!todo.empty()) {
                const int64_t i = todo.back();
                todo.pop_back();
                sizes[size_t(id)]++;
                // Undoes indexOf, with x running fastest, then y, then z. In a 4 × 3 × 2 grid,
                // index 17 gives x = 1, y = 4 % 3 = 1 and z = 17 / 12 = 1. The product is taken in
                // 64 bits so that large grids do not overflow.
                const int x = int(i % grid->sizeX), y = int(i / grid->sizeX % grid->sizeY),
                          z = int(i / (int64_t(grid->sizeX) * grid->sizeY));
                const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
                for (auto& o : d) {
                    const int nx = x + o[0], ny = y + o[1], nz = z + o[2];
                    // Has to come before indexOf: an x of -1 would otherwise name the last voxel
                    // of the neighbouring row and join pieces that do not touch.
                    if (nx < 0 || ny < 0 || nz < 0 || nx >= grid->sizeX || ny >= grid->sizeY || nz >= grid->sizeZ)
                        continue;
                    const int64_t j = grid->indexOf(nx, ny, nz);
                    if (grid->voxels[j] && label[size_t(j)] < 0) {
                        label[size_t(j)] = id;
                        todo.push_back(j);
                    }
                }
            }
        }
        // Spreads each piece's size over its voxels, with 0 for empty ones, so callers can judge a
        // voxel without knowing the labels.
        std::vector<int> perVoxel(size_t(n), 0);
        for (int64_t i = 0; i < n; i++)
            perVoxel[size_t(i)] = label[size_t(i)] >= 0 ? sizes[size_t(label[size_t(i)])] : 0;
        return perVoxel;
    }
    VoxelObject* grid = nullptr;
};

// The voxels of a block of sx × sy × sz starting at (x, y, z).
std::vector<Int3> block(int x, int y, int z, int sx, int sy, int sz)
{
    std::vector<Int3> out;
    for (int k = 0; k < sz; k++)
        for (int j = 0; j < sy; j++)
            for (int i = 0; i < sx; i++)
                out.push_back(Int3(x + i, y + j, z + k));
    return out;
}

std::vector<Int3> join(std::initializer_list<std::vector<Int3>> parts)
{
    std::vector<Int3> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(VoxelConnectivityTest, PiecesAndThresholds)
{
    // Threshold t = min(n / 8, 16) with n the filled voxels, only while dropFragments is set.
    struct Case {
        const char* name;
        std::vector<Int3> filled;
        bool drop;
        // Expected flag after any dropping: 100 voxels and three singles end as one piece, so it
        // is 0.
        uint8_t disconnected;
        int erased;
    } cases[] = {
        {"edge contact only", {{0, 0, 0}, {1, 1, 0}}, false, 1, 0},
        {"corner contact, n = 2: t = 0", {{0, 0, 0}, {1, 1, 1}}, true, 1, 0},
        {"one piece", block(0, 0, 0, 5, 1, 1), true, 0, 0},
        {"100 and three singles: t = 12",
         join({block(0, 0, 0, 10, 10, 1), {{15, 0, 5}}, {{15, 5, 5}}, {{15, 10, 5}}}), true, 0, 3},
        {"400 voxels, t = 16: 15 goes, 16 stays",
         join({block(0, 0, 0, 41, 3, 3), block(0, 6, 6, 15, 1, 1), block(0, 9, 9, 16, 1, 1)}), true, 1, 15},
        {"nothing dropped without the flag",
         join({block(0, 0, 0, 41, 3, 3), block(0, 6, 6, 15, 1, 1), block(0, 9, 9, 16, 1, 1)}), false, 1, 0},
        {"empty", {}, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        voxels(45, 12, 12, c.filled);
        const int before = grid->countNonEmptyVoxels();
        // Catches a layout that lists a voxel twice, which would make n smaller than the case
        // says.
        ASSERT_EQ(before, int(c.filled.size()));
        // Set after the grid is built, since each case gets a new one.
        grid->dropFragments = c.drop;
        grid->findDisconnectedPieces();
        EXPECT_EQ(grid->disconnected, c.disconnected);
        EXPECT_EQ(before - grid->countNonEmptyVoxels(), c.erased);
        EXPECT_EQ(grid->dropFragments, c.drop ? 1 : 0); // left as the caller set it
    }
    // A grid with no cells at all must come through as connected.
    use(makeGrid(0, 0, 0));
    grid->findDisconnectedPieces();
    EXPECT_EQ(grid->disconnected, 0);
}

TEST_F(VoxelConnectivityTest, UnphysicalVoxelsConnect)
{
    // Two voxels with an empty cell between them, at index 1; filling it with unphysical material
    // is enough to make one piece.
    voxels(3, 1, 1, {{0, 0, 0}, {2, 0, 0}});
    grid->findDisconnectedPieces();
    EXPECT_EQ(grid->disconnected, 1);
    grid->voxels[1] = TestIndex::Unphysical;
    grid->findDisconnectedPieces();
    EXPECT_EQ(grid->disconnected, 0);
}

// Random grids against a plain flood fill, with and without dropping fragments.
TEST_F(VoxelConnectivityTest, MatchesFloodFill)
{
    for (int trial = 0; trial < 150; trial++) {
        use(randomGrid(randomInt(1, 14), randomInt(1, 14), randomInt(1, 14), randomFloat(0.1f, 0.6f)));
        // Must be taken while the grid is untouched, as must the copy of the voxels below, because
        // the search may erase some of them.
        const std::vector<int> sizes = pieceSizes();
        const int64_t n = grid->countNonEmptyVoxels();
        const bool drop = trial % 2 == 0;
        // Without dropping, the threshold is 0 and no piece is smaller than that, so nothing is
        // expected to go.
        const int threshold = drop ? int(std::min<int64_t>(n / 8, 16)) : 0;
        std::vector<uint8_t> expected(grid->voxels, grid->voxels + grid->getVoxelTotal());
        double pieces = 0; // each kept voxel adds 1 / (its piece's size): each piece counts once
        for (size_t i = 0; i < expected.size(); i++) {
            // Strictly smaller: a piece of exactly the threshold's size stays.
            if (expected[i] && sizes[i] < threshold)
                expected[i] = 0;
            if (expected[i])
                pieces += 1.0 / sizes[i];
        }
        // Rounds to the nearest whole number, since sums of fractions such as 1/3 can end slightly
        // below it and would be cut to one piece too few.
        const int64_t piecesKept = int64_t(pieces + 0.5);
        grid->dropFragments = drop;
        grid->findDisconnectedPieces();
        EXPECT_EQ(grid->disconnected, piecesKept > 1 ? 1 : 0) << trial;
        EXPECT_EQ(std::vector<uint8_t>(grid->voxels, grid->voxels + grid->getVoxelTotal()), expected) << trial;
    }
}

// A grid wider than 65,535 voxels labels right: no coordinate wraps.
TEST_F(VoxelConnectivityTest, WideGridsDoNotWrap)
{
    use(makeGrid(70000, 1, 2));
    // One run across x = 65,535 and a single voxel at x = 0, whose 16-bit twin would be 65,536.
    for (int x = 65530; x < 65545; x++)
        grid->voxels[grid->indexOf(x, 0, 0)] = TestIndex::Wood;
    grid->voxels[grid->indexOf(0, 0, 1)] = TestIndex::Wood;
    grid->voxels[grid->indexOf(65536, 0, 1)] = TestIndex::Wood; // joined to the run from above
    // The first search runs without dropping and sees two pieces: the 15-voxel run with the voxel
    // joined to it, 16 in all, and the single at x = 0.
    grid->findDisconnectedPieces();
    EXPECT_EQ(grid->disconnected, 1);
    grid->dropFragments = 1; // n = 17: threshold 2, the single at x = 0 goes
    grid->findDisconnectedPieces();
    EXPECT_EQ(grid->disconnected, 0);
    EXPECT_EQ(grid->voxels[grid->indexOf(0, 0, 1)], 0);
    EXPECT_EQ(grid->voxels[grid->indexOf(65536, 0, 1)], TestIndex::Wood);
    EXPECT_EQ(grid->countNonEmptyVoxels(), 16);
}

} // namespace
