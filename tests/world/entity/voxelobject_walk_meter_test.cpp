// The walks over a whole grid under a GridWalkMeter: spent a step at a time as they go, with the
// same results as without a meter, and ended part-way when a spend is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "entity_world.h"
#include "world/entity/voxelobject_walk_meter.h"

namespace {

using Walk = std::function<bool(VoxelObject&, GridWalkMeter*)>;

struct NamedWalk {
    const char* name;
    Walk walk;
};

const std::vector<NamedWalk>& walks()
{
    static const std::vector<NamedWalk> table = {
        {"findDisconnectedPieces", [](VoxelObject& g, GridWalkMeter* m) { return g.findDisconnectedPieces(m); }},
        {"trimToContent",
         [](VoxelObject& g, GridWalkMeter* m) {
             TVec3 offset;
             return g.trimToContent(offset, m) && !(m && m->stopped());
         }},
        {"rebuildRowSpans", [](VoxelObject& g, GridWalkMeter* m) { return g.rebuildRowSpans(m); }},
        {"rebuildSolidFlagsAndCount",
         [](VoxelObject& g, GridWalkMeter* m) { return g.rebuildSolidFlagsAndCount(m); }},
    };
    return table;
}

class GridWalkMeterTest : public EntityWorld {
protected:
    static constexpr int32_t kSize = 128; // 2 M cells: eight steps and more per walk

    ~GridWalkMeterTest() override
    {
        for (VoxelObject* g : grids)
            destroyVoxelObject(g);
    }
    // A large grid as a model brings: a random solid block with an empty margin (so the trim
    // crops), fragments to drop and rows of two materials.
    VoxelObject* modelGrid()
    {
        randomSeed(99);
        VoxelObject* g = randomGrid(kSize, kSize, kSize, 0.6f);
        for (int32_t z = 0; z < kSize; z++)
            for (int32_t y = 0; y < kSize; y++)
                for (int32_t x = 0; x < kSize; x++)
                    if (x < 3 || y < 5 || z < 2 || x > kSize - 4 || z > kSize - 7)
                        g->voxels[g->indexOf(x, y, z)] = 0;
        g->voxels[g->indexOf(1, 1, 1)] = TestIndex::Wood; // a lone fragment
        g->dropFragments = true;
        grids.push_back(g);
        return g;
    }
    static std::string bytes(const uint8_t* data, int64_t n) { return data ? std::string((const char*)data, size_t(n)) : ""; }
    // The row-span entries in use: each slice's empty rows at either end, and the rows between
    // (the others hold whatever the table's memory held).
    static std::string spansOf(const VoxelObject& g)
    {
        std::string spans;
        for (int32_t z = 0; g.rowSpans && z < g.sizeZ; z++) {
            const uint8_t lead = g.rowSpans[2 * z], trail = g.rowSpans[2 * z + 1];
            spans += std::string({char(lead), char(trail)});
            for (int32_t y = lead; y <= g.sizeY - 1 - trail; y++)
                spans += bytes(g.rowSpans + 2 * int64_t(g.sizeZ) + 2 * (int64_t(z) * g.sizeY + y), 2);
        }
        return spans;
    }
    // Everything a walk may change.
    static std::string stateOf(const VoxelObject& g)
    {
        const int64_t cells = g.getVoxelTotal();
        return std::to_string(g.sizeX) + "x" + std::to_string(g.sizeY) + "x" + std::to_string(g.sizeZ) + " pieces " +
               std::to_string(g.disconnected) + " count " + std::to_string(g.voxelCount) + " dominant " +
               std::to_string(g.dominantIndex) + "|" + bytes(g.voxels, cells) + "|" + spansOf(g) +
               "|" + bytes(g.collisionFlags, cells);
    }

    std::vector<VoxelObject*> grids;
};

TEST_F(GridWalkMeterTest, EachWalkIsSpentInStepsAndGivesTheSameResult)
{
    for (const NamedWalk& walk : walks()) {
        VoxelObject* plain = modelGrid();
        VoxelObject* metered = modelGrid();
        const int64_t cells = plain->getVoxelTotal();
        const int64_t slice = int64_t(plain->sizeX) * plain->sizeY;
        std::vector<int64_t> spends;
        GridWalkMeter meter([&](int64_t walked) {
            spends.push_back(walked);
            return true;
        });
        ASSERT_TRUE(walk.walk(*plain, nullptr) || std::string(walk.name) == "trimToContent") << walk.name;
        walk.walk(*metered, &meter);
        meter.spendPending();
        EXPECT_FALSE(meter.stopped()) << walk.name;
        EXPECT_TRUE(stateOf(*metered) == stateOf(*plain)) << walk.name << ": not the walk's result without a meter";
        // The whole walk is counted, a step of at most the bound (and one slice) at a time.
        int64_t total = 0;
        for (int64_t spent : spends) {
            EXPECT_LE(spent, GridWalkMeter::kCellsPerStep + slice) << walk.name;
            total += spent;
        }
        EXPECT_GE(int64_t(spends.size()), cells / 2 / (GridWalkMeter::kCellsPerStep + slice)) << walk.name;
        EXPECT_GE(total, cells / 2) << walk.name;
    }
}

TEST_F(GridWalkMeterTest, ARefusedSpendEndsTheWalkPartWay)
{
    for (const NamedWalk& walk : walks()) {
        VoxelObject* g = modelGrid();
        int32_t spends = 0;
        GridWalkMeter meter([&](int64_t) { return ++spends < 2; });
        EXPECT_FALSE(walk.walk(*g, &meter)) << walk.name;
        EXPECT_TRUE(meter.stopped()) << walk.name;
        EXPECT_EQ(spends, 2) << walk.name << ": the walk went on past the refusal";
    }
}

} // namespace
