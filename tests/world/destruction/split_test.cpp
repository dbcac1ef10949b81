// Splitting grids into their 6-connected pieces: which component stays, in which order the
// pieces come, where they lie, and the flood splitter's window that stops early.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "destruction_world.h"
#include "tlib/base/trandom.h"
#include "world/destruction/voxelsplit.h"

namespace {

using Voxel = std::tuple<int, int, int>;
using VoxelSet = std::set<Voxel>;

class SplitTest : public DestructionWorld {
protected:
    ~SplitTest() override
    {
        for (SplitPiece& p : pieces)
            destroyVoxelObject(p.grid);
    }

    VoxelObject* gridOf(int32_t sx, int32_t sy, int32_t sz, const VoxelSet& filled, uint8_t index = 2)
    {
        return makeGrid(sx, sy, sz, [&](int32_t x, int32_t y, int32_t z) -> uint8_t {
            return filled.count({x, y, z}) ? index : 0;
        });
    }
    // The filled voxels of a piece, in the source grid's coordinates.
    static VoxelSet voxelsOf(const SplitPiece& piece, const TVec3& origin = TVec3())
    {
        VoxelSet out;
        const VoxelObject* g = piece.grid;
        const TVec3 o = (piece.offset - origin) / g->voxelSize;
        for (int z = 0; z < g->sizeZ; z++)
            for (int y = 0; y < g->sizeY; y++)
                for (int x = 0; x < g->sizeX; x++)
                    if (g->voxels[g->indexOf(x, y, z)])
                        out.insert({x + int(std::lround(o.x)), y + int(std::lround(o.y)), z + int(std::lround(o.z))});
        return out;
    }
    static VoxelSet voxelsOf(const VoxelObject* g)
    {
        SplitPiece whole{const_cast<VoxelObject*>(g), TVec3()};
        return voxelsOf(whole);
    }
    // The 6-connected components of a set, by a plain flood.
    static std::vector<VoxelSet> components(const VoxelSet& all)
    {
        std::vector<VoxelSet> out;
        VoxelSet left = all;
        while (!left.empty()) {
            VoxelSet part;
            std::vector<Voxel> stack{*left.begin()};
            left.erase(left.begin());
            while (!stack.empty()) {
                auto [x, y, z] = stack.back();
                stack.pop_back();
                part.insert({x, y, z});
                const Voxel next[6] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z}, {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
                for (const Voxel& n : next)
                    if (left.erase(n))
                        stack.push_back(n);
            }
            out.push_back(part);
        }
        return out;
    }
    // Pieces and the rest partition the original into its components.
    void expectPartition(const VoxelSet& original, const VoxelObject* rest)
    {
        std::set<VoxelSet> expected;
        for (const VoxelSet& c : components(original))
            expected.insert(c);
        std::set<VoxelSet> got;
        const VoxelSet remaining = voxelsOf(rest);
        if (!remaining.empty())
            got.insert(remaining);
        for (const SplitPiece& p : pieces)
            got.insert(voxelsOf(p));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.size(), pieces.count() + (remaining.empty() ? 0u : 1u));
    }

    TArray<SplitPiece> pieces;
};

TEST_F(SplitTest, EdgeOrCornerContactDoesNotConnectButUnphysicalVoxelsDo)
{
    const VoxelSet edge{{0, 0, 0}, {1, 1, 0}, {2, 2, 1}};
    VoxelObject* grid = gridOf(3, 3, 2, edge);
    splitVoxelComponents(*grid, TVec3(), nullptr, pieces);
    EXPECT_EQ(pieces.count(), 2);
    expectPartition(edge, grid);
    destroyVoxelObject(grid);

    // A kind-14 voxel between two parts joins them: only palette indices count.
    for (SplitPiece& p : pieces)
        destroyVoxelObject(p.grid);
    pieces.clear();
    VoxelObject* bridged = makeGrid(3, 1, 1, [](int32_t x, int32_t, int32_t) -> uint8_t {
        return x == 1 ? TestIndex::Unphysical : TestIndex::Wood;
    });
    EXPECT_FALSE(splitVoxelComponents(*bridged, TVec3(), nullptr, pieces).isValid());
    EXPECT_EQ(pieces.count(), 0);
    destroyVoxelObject(bridged);
}

TEST_F(SplitTest, LabellerKeepsTheLargestBoxNotTheMostVoxels)
{
    // A hollow frame 5 × 5 (16 voxels, 25 cells) beside a solid 3 × 3 × 2 block (18 voxels).
    VoxelSet frame, block;
    for (int i = 0; i < 5; i++) {
        frame.insert({i, 0, 0});
        frame.insert({i, 4, 0});
        frame.insert({0, i, 0});
        frame.insert({4, i, 0});
    }
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 3; y++)
            for (int x = 7; x < 10; x++)
                block.insert({x, y, z});
    VoxelSet all = frame;
    all.insert(block.begin(), block.end());
    VoxelObject* grid = gridOf(10, 5, 2, all);
    const VoxelBox cut = splitVoxelComponents(*grid, TVec3(1.0f, 2.0f, 3.0f), nullptr, pieces);
    ASSERT_EQ(pieces.count(), 1);
    EXPECT_EQ(voxelsOf(grid), frame);
    EXPECT_EQ(voxelsOf(pieces[0], TVec3(1.0f, 2.0f, 3.0f)), block);
    EXPECT_TRUE(vecNear(pieces[0].offset, TVec3(1.0f, 2.0f, 3.0f) + TVec3(0.7f, 0.0f, 0.0f), 1e-6f));
    EXPECT_EQ(cut.min, Int3(7, 0, 0));
    EXPECT_EQ(cut.max, Int3(9, 2, 1));
    destroyVoxelObject(grid);
}

TEST_F(SplitTest, LabellerOrdersPiecesAroundTheOneThatStays)
{
    // Three components numbered by their first voxel in z, y, x order: 0 at x = 0, 1 at x = 3,
    // 2 at x = 6 (all on row 0). The one with the tallest column stays.
    const struct {
        int stays;
        std::vector<int> order; // components of the pieces, in list order
    } cases[] = {{0, {2, 1}}, {1, {0, 2}}, {2, {0, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stays);
        VoxelSet parts[3];
        for (int k = 0; k < 3; k++) {
            const int height = k == c.stays ? 4 : 1;
            for (int y = 0; y < height; y++)
                parts[k].insert({3 * k, y, 0});
        }
        VoxelSet all;
        for (const VoxelSet& p : parts)
            all.insert(p.begin(), p.end());
        VoxelObject* grid = gridOf(7, 4, 1, all);
        splitVoxelComponents(*grid, TVec3(), nullptr, pieces);
        ASSERT_EQ(pieces.count(), 2);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(voxelsOf(pieces[i]), parts[c.order[size_t(i)]]);
        EXPECT_EQ(voxelsOf(grid), parts[c.stays]);
        destroyVoxelObject(grid);
        for (SplitPiece& p : pieces)
            destroyVoxelObject(p.grid);
        pieces.clear();
    }

    // Equal boxes: the first in raster order stays.
    VoxelObject* tie = gridOf(4, 2, 1, {{3, 0, 0}, {0, 1, 0}});
    splitVoxelComponents(*tie, TVec3(), nullptr, pieces);
    ASSERT_EQ(pieces.count(), 1);
    EXPECT_EQ(voxelsOf(tie), (VoxelSet{{3, 0, 0}}));
    destroyVoxelObject(tie);
}

TEST_F(SplitTest, BothSplittersPartitionRandomGridsIntoComponents)
{
    randomSeed(4242);
    for (int trial = 0; trial < 12; trial++) {
        SCOPED_TRACE(trial);
        const int sx = randomInt(1, 14), sy = randomInt(1, 12), sz = randomInt(1, 10);
        VoxelObject* grid = randomGrid(sx, sy, sz, randomFloat(0.1f, 0.6f));
        const VoxelSet original = voxelsOf(grid);
        const bool flood = trial % 2 == 1;
        const bool spans = trial % 4 == 0; // the labeller clips by the row-span table when there is one
        if (!spans) {
            TFreeFunc(grid->rowSpans);
            grid->rowSpans = nullptr;
        }
        VoxelBox box{Int3(0, 0, 0), Int3(sx - 1, sy - 1, sz - 1)};
        splitVoxelObject(*grid, &box, pieces, flood);
        expectPartition(original, grid);
        destroyVoxelObject(grid);
        for (SplitPiece& p : pieces)
            destroyVoxelObject(p.grid);
        pieces.clear();
    }
}

TEST_F(SplitTest, LabellerNumbersAndKeepsLikeAPlainFloodOnRunsOfEveryLength)
{
    // Rows of runs from 1 to 30 voxels (rows longer than the eight-voxel steps of the run
    // search, runs that touch the rows around them only at an end or a corner), with and
    // without the row-span table. The pieces come exactly as a plain flood and the rule say:
    // components numbered by their first voxel in z, y, x order, the largest box stays (the
    // lower number on a tie), the last piece takes its place in the list.
    randomSeed(9001);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        const int32_t sx = randomInt(1, 72), sy = randomInt(1, 10), sz = randomInt(1, 8);
        const int32_t longest = randomInt(1, 31);
        std::vector<uint8_t> cells(size_t(sx * sy * sz), 0);
        for (int32_t row = 0; row < sy * sz; row++) {
            bool filled = randomInt(0, 2) == 0;
            for (int32_t x = 0; x < sx;) {
                const int32_t n = randomInt(1, longest + 1);
                for (int32_t k = x; k < x + n && k < sx; k++)
                    cells[size_t(row * sx + k)] = filled ? uint8_t(1 + k % 3) : 0;
                x += n;
                filled = !filled;
            }
        }
        VoxelObject* grid = makeGrid(sx, sy, sz, [&](int32_t x, int32_t y, int32_t z) {
            return cells[size_t((z * sy + y) * sx + x)];
        });
        if (trial % 2) {
            TFreeFunc(grid->rowSpans);
            grid->rowSpans = nullptr;
        }
        // The rule, from a plain flood.
        std::vector<VoxelSet> parts = components(voxelsOf(grid));
        auto rasterFirst = [](const VoxelSet& part) {
            Voxel first = *part.begin();
            for (const Voxel& v : part)
                if (std::tie(std::get<2>(v), std::get<1>(v), std::get<0>(v)) <
                    std::tie(std::get<2>(first), std::get<1>(first), std::get<0>(first)))
                    first = v;
            return std::make_tuple(std::get<2>(first), std::get<1>(first), std::get<0>(first));
        };
        std::sort(parts.begin(), parts.end(),
                  [&](const VoxelSet& a, const VoxelSet& b) { return rasterFirst(a) < rasterFirst(b); });
        size_t stays = 0;
        int64_t most = -1;
        for (size_t k = 0; k < parts.size(); k++) {
            int lo[3] = {1 << 20, 1 << 20, 1 << 20}, hi[3] = {-1, -1, -1};
            for (const auto& [x, y, z] : parts[k]) {
                const int c[3] = {x, y, z};
                for (int a = 0; a < 3; a++) {
                    lo[a] = std::min(lo[a], c[a]);
                    hi[a] = std::max(hi[a], c[a]);
                }
            }
            const int64_t cells = int64_t(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
            if (cells > most) {
                most = cells;
                stays = k;
            }
        }
        std::vector<size_t> order;
        for (size_t k = 0; k < parts.size(); k++)
            order.push_back(k);
        if (!order.empty()) {
            order[stays] = order.back();
            order.pop_back();
        }

        splitVoxelComponents(*grid, TVec3(), nullptr, pieces);
        ASSERT_EQ(size_t(pieces.count()), order.size());
        for (size_t i = 0; i < order.size(); i++)
            EXPECT_EQ(voxelsOf(pieces[int32_t(i)]), parts[order[i]]) << "piece " << i;
        EXPECT_EQ(voxelsOf(grid), parts.empty() ? VoxelSet() : parts[stays]);
        destroyVoxelObject(grid);
        for (SplitPiece& p : pieces)
            destroyVoxelObject(p.grid);
        pieces.clear();
    }
}

TEST_F(SplitTest, FloodFromTheWholeGridKeepsTheFirstMetAndCutsInLabelOrder)
{
    // Components met first at (0,0,0), (2,0,0) and (0,2,0) in z, y, x order.
    const VoxelSet a{{0, 0, 0}, {0, 0, 1}}, b{{2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {2, 2, 1}}, c{{0, 2, 0}};
    VoxelSet all = a;
    all.insert(b.begin(), b.end());
    all.insert(c.begin(), c.end());
    VoxelObject* grid = gridOf(3, 3, 2, all);
    VoxelBox box{Int3(0, 0, 0), Int3(2, 2, 1)};
    EXPECT_EQ(splitVoxelRegion(*grid, TVec3(), box, pieces), 2);
    EXPECT_EQ(voxelsOf(grid), a);
    ASSERT_EQ(pieces.count(), 2);
    EXPECT_EQ(voxelsOf(pieces[0]), b);
    EXPECT_EQ(voxelsOf(pieces[1]), c);
    EXPECT_EQ(box.min, Int3(0, 0, 0));
    EXPECT_EQ(box.max, Int3(2, 2, 1));
    destroyVoxelObject(grid);
}

TEST_F(SplitTest, FloodStopsNearASmallHoleThatLeavesOnePiece)
{
    // A solid 60³ block with a small tunnel near one corner: one piece, found without
    // initialising far from the hole.
    VoxelObject* grid = makeGrid(60, 60, 60, [](int32_t x, int32_t y, int32_t z) -> uint8_t {
        return (x >= 3 && x <= 5 && y >= 3 && y <= 5) ? 0 : TestIndex::Wood;
    });
    VoxelBox box{Int3(2, 2, 2), Int3(6, 6, 6)};
    VoxelFloodSplitter& splitter = ShapeSplitWorkspace::instance().floodSplitter();
    EXPECT_EQ(splitter.split(*grid, TVec3(), box), 0);
    const VoxelBox& seen = splitter.initialisedBox();
    EXPECT_LE(seen.max.x, 20);
    EXPECT_LE(seen.max.y, 20);
    EXPECT_LE(seen.max.z, 20);
    EXPECT_EQ(grid->countNonEmptyVoxels(), 60 * 60 * 60 - 9 * 60);
    destroyVoxelObject(grid);
}

TEST_F(SplitTest, FloodCutsComponentsCompleteInsideASmallWindow)
{
    // The completeness test comes before the count test: the only component met, complete
    // inside the first window, is cut out; one far away is never reached.
    const VoxelSet a{{10, 10, 10}, {11, 10, 10}}, far{{30, 30, 30}};
    VoxelSet all = a;
    all.insert(far.begin(), far.end());
    VoxelObject* grid = gridOf(40, 40, 40, all);
    VoxelBox box{Int3(10, 10, 10), Int3(11, 10, 10)};
    EXPECT_EQ(splitVoxelRegion(*grid, TVec3(), box, pieces), 1);
    ASSERT_EQ(pieces.count(), 1);
    EXPECT_EQ(voxelsOf(pieces[0]), a);
    EXPECT_EQ(voxelsOf(grid), far);
    destroyVoxelObject(grid);
    for (SplitPiece& p : pieces)
        destroyVoxelObject(p.grid);
    pieces.clear();

    // Two components complete in the same pass: both go, in label order, and the source is
    // left empty.
    const VoxelSet b{{12, 11, 11}};
    all = a;
    all.insert(b.begin(), b.end());
    grid = gridOf(40, 40, 40, all);
    box = VoxelBox{Int3(10, 10, 10), Int3(12, 11, 11)};
    EXPECT_EQ(splitVoxelRegion(*grid, TVec3(), box, pieces), 2);
    EXPECT_EQ(grid->countNonEmptyVoxels(), 0);
    ASSERT_EQ(pieces.count(), 2);
    EXPECT_EQ(voxelsOf(pieces[0]), a);
    EXPECT_EQ(voxelsOf(pieces[1]), b);
    destroyVoxelObject(grid);
}

TEST_F(SplitTest, LabelLimitsMergeTheRestAndSayItOnce)
{
    // A 3D checkerboard: every filled voxel is a component of its own.
    LogCapture log(LOG_WARNING);
    VoxelObject* grid = makeGrid(64, 64, 33, [](int32_t x, int32_t y, int32_t z) -> uint8_t {
        return (x + y + z) % 2 == 0 ? TestIndex::Wood : 0;
    });
    const int32_t filled = grid->countNonEmptyVoxels();
    ASSERT_GT(filled, 65535);
    VoxelComponentLabeller& labeller = ShapeSplitWorkspace::instance().labeller();
    labeller.split(*grid, TVec3(), pieces);
    EXPECT_EQ(labeller.componentCount(), 65535);
    EXPECT_EQ(log.count("provisional labels"), 1u);
    // All voxels are still somewhere: the stayer holds the merged rest.
    int64_t moved = 0;
    for (const SplitPiece& p : pieces)
        moved += p.grid->countNonEmptyVoxels();
    EXPECT_EQ(moved + grid->countNonEmptyVoxels(), filled);
    destroyVoxelObject(grid);
    for (SplitPiece& p : pieces)
        destroyVoxelObject(p.grid);
    pieces.clear();

    VoxelObject* small = makeGrid(16, 16, 4, [](int32_t x, int32_t y, int32_t z) -> uint8_t {
        return (x + y + z) % 2 == 0 ? TestIndex::Wood : 0;
    });
    VoxelBox box{Int3(0, 0, 0), Int3(15, 15, 3)};
    splitVoxelRegion(*small, TVec3(), box, pieces);
    EXPECT_EQ(log.count("open parts"), 1u);
    int64_t floodMoved = 0;
    for (const SplitPiece& p : pieces)
        floodMoved += p.grid->countNonEmptyVoxels();
    EXPECT_EQ(floodMoved + small->countNonEmptyVoxels(), 512);
    destroyVoxelObject(small);
}

} // namespace

namespace {

// A copy of a grid's size, palette and voxels, caches built.
VoxelObject* copyOf(const VoxelObject& g)
{
    VoxelObject* c = createVoxelObject();
    c->setSize(g.sizeX, g.sizeY, g.sizeZ);
    c->paletteId = g.paletteId;
    c->voxelSize = g.voxelSize;
    memcpy(c->voxels, g.voxels, size_t(g.getVoxelTotal()));
    c->rebuildCaches();
    return c;
}

bool sameGrid(const VoxelObject& a, const VoxelObject& b)
{
    return a.sizeX == b.sizeX && a.sizeY == b.sizeY && a.sizeZ == b.sizeZ &&
           memcmp(a.voxels, b.voxels, size_t(a.getVoxelTotal())) == 0;
}

} // namespace

TEST_F(SplitTest, WindowAroundTheChangesGivesTheWholeGridsPieces)
{
    // Connected shapes (a block, a block with a tunnel, an L) cut by random holes: balls,
    // hollow shells that leave a loose core, and slabs through the whole shape. The row spans
    // are built before the cut, as hole making leaves them. Both splits give the same pieces in
    // the same order, the same box and the same rest, whether the window decided or the whole
    // grid had to.
    randomSeed(4711);
    int decided = 0, wholeGrid = 0;
    for (int round = 0; round < 240; round++) {
        SCOPED_TRACE(round);
        const int32_t sx = randomInt(6, 64), sy = randomInt(6, 64), sz = randomInt(6, 64);
        const int form = round % 3;
        VoxelObject* grid = makeGrid(sx, sy, sz, [&](int32_t x, int32_t y, int32_t z) -> uint8_t {
            if (form == 1 && y > sy / 3 && y < sy / 2 && z > sz / 3 && z < sz / 2)
                return 0; // a tunnel along x
            if (form == 2 && x > sx / 2 && z > sz / 2)
                return 0; // an L
            return uint8_t(1 + (x + y + z) % 3);
        });
        VoxelBox changed = VoxelBox::empty();
        const int holes = randomInt(1, 4);
        for (int h = 0; h < holes; h++) {
            const int kind = randomInt(0, 4);
            // Half the holes near a corner, where a loose core can hold the grid's first voxel.
            const bool corner = randomInt(0, 2) == 0;
            const Int3 c = corner ? Int3(randomInt(0, 4), randomInt(0, 4), randomInt(0, 4))
                                  : Int3(randomInt(0, sx), randomInt(0, sy), randomInt(0, sz));
            const float r = kind == 3 ? 0.0f : randomFloat(1.0f, 7.0f);
            const int axis = randomInt(0, 3);
            VoxelBox box = VoxelBox::empty();
            for (int32_t z = 0; z < sz; z++)
                for (int32_t y = 0; y < sy; y++)
                    for (int32_t x = 0; x < sx; x++) {
                        const float d = std::sqrt(float((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) + (z - c.z) * (z - c.z)));
                        const int along[3] = {x - c.x, y - c.y, z - c.z};
                        bool clear = false;
                        if (kind == 0 || kind == 1)
                            clear = d <= r;
                        else if (kind == 2)
                            clear = d <= r + 1.5f && d > r - 0.5f; // a shell around a core
                        else
                            clear = along[axis] == 0 || along[axis] == 1; // a slab through it all
                        if (clear && grid->voxels[grid->indexOf(x, y, z)]) {
                            grid->voxels[grid->indexOf(x, y, z)] = 0;
                            growVoxelBox(box, Int3(x, y, z));
                        }
                    }
            if (box.isValid())
                growVoxelBox(changed, box);
        }
        if (!changed.isValid()) {
            destroyVoxelObject(grid);
            continue;
        }

        VoxelObject* whole = copyOf(*grid);
        memcpy(whole->rowSpans, grid->rowSpans, size_t(2 * (sz + sz * sy)));
        TArray<SplitPiece> expected, got;
        const VoxelBox expectedBox = splitVoxelComponents(*whole, TVec3(1, 2, 3), nullptr, expected);
        VoxelBox box;
        if (ShapeSplitWorkspace::instance().labeller().splitNear(*grid, TVec3(1, 2, 3), changed, got, box))
            decided++;
        else {
            wholeGrid++;
            box = splitVoxelComponents(*grid, TVec3(1, 2, 3), nullptr, got);
        }
        EXPECT_EQ(box.isValid(), expectedBox.isValid());
        if (box.isValid() && expectedBox.isValid()) {
            EXPECT_EQ(box.min, expectedBox.min);
            EXPECT_EQ(box.max, expectedBox.max);
        }
        EXPECT_TRUE(sameGrid(*grid, *whole));
        ASSERT_EQ(got.count(), expected.count());
        for (int32_t i = 0; i < got.count(); i++) {
            EXPECT_TRUE(sameGrid(*got[i].grid, *expected[i].grid)) << "piece " << i;
            EXPECT_TRUE(vecNear(got[i].offset, expected[i].offset, 0.0f)) << "piece " << i;
        }
        for (SplitPiece& p : expected)
            destroyVoxelObject(p.grid);
        for (SplitPiece& p : got)
            destroyVoxelObject(p.grid);
        destroyVoxelObject(whole);
        destroyVoxelObject(grid);
    }
    EXPECT_GT(decided, 100);
    EXPECT_GT(wholeGrid, 10);
}
