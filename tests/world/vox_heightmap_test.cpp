// Heightmap voxel fill: column heights and depths, top and cover materials, both source forms,
// and the regions and heights that are refused.
#include <gtest/gtest.h>

#include <vector>

#include "../support/log_capture.h"
#include "tlib/base/trandom.h"
#include "world/entity/voxelobject.h"
#include "world/vox/heightmap.h"

namespace {

// An RGBA source of w × h cells, all zero.
struct Image {
    int32_t w, h;
    std::vector<uint8_t> px;
    Image(int32_t w_, int32_t h_) : w(w_), h(h_), px(size_t(w_) * h_ * 4, 0) {}
    uint8_t* at(int32_t i, int32_t j) { return &px[(size_t(i) + size_t(w) * j) * 4]; }
    std::vector<float> asFloats() const { return std::vector<float>(px.begin(), px.end()); }
};

struct Grid {
    VoxelObject g;
    Grid() { g.init(); }
    ~Grid() { g.release(); }
    // The filled heights of one column, bottom to top, as (height, index) pairs.
    std::vector<std::pair<int32_t, uint8_t>> column(int32_t x, int32_t z, int32_t base) const
    {
        std::vector<std::pair<int32_t, uint8_t>> out;
        for (int32_t y = 0; y < g.sizeY; y++)
            if (uint8_t v = g.voxels[g.indexOf(x, y, z)])
                out.push_back({y + base, v});
        return out;
    }
};

// Bottom height, body count, top material of a column as the fill lays it out.
void expectColumn(const Grid& grid, int32_t x, int32_t z, int32_t base, int32_t bottom, int32_t body, uint8_t top)
{
    const auto c = grid.column(x, z, base);
    ASSERT_EQ(c.size(), size_t(body + 1)) << "column " << x << " " << z;
    for (int32_t k = 0; k < body; k++)
        EXPECT_EQ(c[size_t(k)], std::make_pair(bottom + k, uint8_t(1)));
    EXPECT_EQ(c.back(), std::make_pair(bottom + body, top));
}

} // namespace

TEST(Heightmap, EmptyRegionAndHeights)
{
    Image img(4, 3);
    Grid grid;
    EXPECT_EQ(fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 4, 3, 0, 0, 4, 3, 63, false), 0);
    EXPECT_EQ(Int3(grid.g.sizeX, grid.g.sizeY, grid.g.sizeZ), Int3(4, 1, 3));
    EXPECT_EQ(grid.g.countNonEmptyVoxels(), 0);

    // maxHeight 63: channel 255 tops out at 63, 128 at 31. Each column reaches 3 below its
    // lowest neighbour; the region's bottom is the base.
    Image one(1, 1);
    for (const auto& c : {std::make_pair(255, 63), std::make_pair(128, 31)}) {
        one.at(0, 0)[0] = uint8_t(c.first);
        const int32_t base = fillHeightmapVoxelsFromImage(grid.g, one.px.data(), nullptr, 1, 1, 0, 0, 1, 1, 63, false);
        EXPECT_EQ(base, c.second - 3);
        expectColumn(grid, 0, 0, base, c.second - 3, 3, 2);
        EXPECT_EQ(grid.g.sizeY, 5) << "one layer more than the content";
    }
}

TEST(Heightmap, NeighboursSetTheDepth)
{
    // maxHeight 255 makes channel 0 the height itself.
    Image img(5, 1);
    img.at(2, 0)[0] = 10;
    Grid grid;
    int32_t base = fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 5, 1, 0, 0, 5, 1, 255, false);
    expectColumn(grid, 2, 0, base, 0, 10, 2); // empty neighbours count as height 0: down to 0

    base = fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 5, 1, 0, 0, 5, 1, 255, true);
    EXPECT_EQ(base, 7);
    expectColumn(grid, 2, 0, base, 7, 3, 2);

    img.at(3, 0)[0] = 20;
    base = fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 5, 1, 0, 0, 5, 1, 255, true);
    expectColumn(grid, 3, 0, base, 7, 13, 2); // follows its lower neighbour, so no side gap shows

    // A neighbour outside the region but inside the source still counts.
    base = fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 5, 1, 3, 0, 4, 1, 255, true);
    EXPECT_EQ(grid.g.sizeX, 1);
    expectColumn(grid, 0, 0, base, 7, 13, 2);
}

TEST(Heightmap, TopAndCoverMaterials)
{
    const std::pair<uint8_t, uint8_t> tops[] = {{0, 2}, {20, 6}, {10, 7}, {33, 5}};
    Image img(4, 1);
    for (int i = 0; i < 4; i++) {
        img.at(i, 0)[0] = 100;
        img.at(i, 0)[2] = tops[i].first;
    }
    Grid grid;
    int32_t base = fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 4, 1, 0, 0, 4, 1, 255, false);
    for (int i = 0; i < 4; i++)
        expectColumn(grid, i, 0, base, 97, 3, tops[i].second);

    // Cover: channel 1 at 24 draws the material but never lays a voxel; at 255 up to 10 voxels
    // of 3 or 4, or of 8..15 with a cover image. Channel 1 at 0 draws nothing.
    img.at(0, 0)[1] = 24;
    img.at(1, 0)[1] = 255;
    Image coverImg(4, 1);
    coverImg.at(1, 0)[0] = 255;
    for (const bool withCover : {false, true}) {
        randomSeed(77);
        base = fillHeightmapVoxelsFromImage(grid.g, img.px.data(), withCover ? coverImg.px.data() : nullptr, 4, 1, 0,
                                            0, 4, 1, 255, false);
        expectColumn(grid, 0, 0, base, 97, 3, 2);
        const auto c = grid.column(1, 0, base);
        ASSERT_GE(c.size(), 4u);
        EXPECT_LE(c.size(), 14u);
        for (size_t k = 4; k < c.size(); k++) {
            if (withCover)
                EXPECT_TRUE(c[k].second == 14 || c[k].second == 15) << int(c[k].second); // 8 + round((1 ± 0.3) · 8), at most 7
            else
                EXPECT_TRUE(c[k].second == 3 || c[k].second == 4) << int(c[k].second);
        }
        // The draws happen per covered cell only: two cells, two or three draws each.
        randomSeed(77);
        randomInt(3, 5), randomInt(0, 24);
        if (withCover)
            randomFloat(-0.3f, 0.3f);
        randomInt(3, 5);
        const int32_t count = randomInt(0, 255) / 25;
        EXPECT_EQ(c.size(), size_t(4 + count));
    }
}

TEST(Heightmap, FloatFormMatchesTheImageForm)
{
    Image img(6, 5);
    for (int j = 0; j < 5; j++)
        for (int i = 0; i < 6; i++) {
            img.at(i, j)[0] = uint8_t((i * 37 + j * 11) % 200);
            img.at(i, j)[2] = uint8_t(i == 2 ? 20 : 0);
        }
    const std::vector<float> floats = img.asFloats();
    Grid a, b;
    const int32_t baseA = fillHeightmapVoxelsFromImage(a.g, img.px.data(), nullptr, 6, 5, 1, 1, 5, 4, 100, true);
    const int32_t baseB = fillHeightmapVoxels(b.g, floats.data(), nullptr, 6, 5, 1, 1, 5, 4, 100, true);
    EXPECT_EQ(baseA, baseB);
    ASSERT_EQ(a.g.getVoxelTotal(), b.g.getVoxelTotal());
    EXPECT_EQ(0, memcmp(a.g.voxels, b.g.voxels, size_t(a.g.getVoxelTotal())));

    // Values beyond the channel range count as its ends instead of overflowing.
    std::vector<float> wild(4, 0.0f);
    wild[0] = 1e30f;
    EXPECT_EQ(fillHeightmapVoxels(b.g, wild.data(), nullptr, 1, 1, 0, 0, 1, 1, 255, false), 252);
    wild[0] = NAN;
    EXPECT_EQ(fillHeightmapVoxels(b.g, wild.data(), nullptr, 1, 1, 0, 0, 1, 1, 255, false), 0);
    EXPECT_EQ(b.g.countNonEmptyVoxels(), 0);
}

// A region outside the source grid and a maxHeight of 0 or below used to read out of bounds;
// they are refused with an ERROR and leave the grid alone.
TEST(Heightmap, BadRegionsAndHeightsAreRefused)
{
    Image img(4, 4);
    img.at(1, 1)[0] = 50;
    Grid grid;
    ASSERT_GE(fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 4, 4, 0, 0, 4, 4, 63, false), 0);
    const int64_t before = grid.g.getVoxelTotal();
    LogCapture log(LOG_ERROR);
    struct Case {
        int32_t x0, y0, x1, y1, maxHeight;
    };
    const Case cases[] = {{-1, 0, 2, 2, 63}, {0, 0, 5, 4, 63}, {2, 2, 4, 9, 63}, {0, 0, 4, 4, 0}, {0, 0, 4, 4, -8}};
    for (const Case& c : cases) {
        EXPECT_EQ(fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 4, 4, c.x0, c.y0, c.x1, c.y1, c.maxHeight,
                                               false),
                  -1);
        EXPECT_EQ(grid.g.getVoxelTotal(), before);
    }
    EXPECT_EQ(log.lines().size(), 5u);
    // An empty region is not an error: it makes an empty grid.
    EXPECT_EQ(fillHeightmapVoxelsFromImage(grid.g, img.px.data(), nullptr, 4, 4, 3, 0, 3, 4, 63, false), 0);
    EXPECT_TRUE(grid.g.isEmpty());
}
