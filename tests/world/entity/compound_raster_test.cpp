// Compound rasterisation: sources resampled at the voxel centres of the compound's frame, cut
// into tiles and trimmed. Every case is checked by putting the tiles back together: each filled
// tile voxel must show the material of the last source filled at its centre, and the tiles
// must hold exactly the centres some source fills.
#include <cmath>

#include "entity_world.h"
#include "world/entity/compound_raster.h"

namespace {

struct Source {
    VoxelObject* grid;
    TTransform placement;
};

class CompoundTest : public EntityWorld {
protected:
    ~CompoundTest() override
    {
        for (VoxelObject* g : sources)
            destroyVoxelObject(g);
        clearTiles();
    }
    void add(VoxelObject* grid, const TTransform& placement)
    {
        sources.push(grid);
        placements.push(placement);
    }
    void clearTiles()
    {
        for (VoxelObject* g : tiles)
            destroyVoxelObject(g);
        tiles.clear();
        offsets.clear();
    }
    bool rasterize(const TTransform& target, int32_t tileSize, int64_t budget = (int64_t(1) << 31) - 1)
    {
        clearTiles();
        return rasterizeCompound(sources, placements, target, tileSize, tiles, offsets, budget);
    }

    // The material of the last source filled at a point (in the compound's parent frame).
    const Material* sourceAt(const TVec3& p) const
    {
        const Material* found = nullptr;
        for (int32_t i = 0; i < sources.count(); i++) {
            const VoxelObject& g = *sources[i];
            const TVec3 local = placements[i].inverseTransformPoint(p);
            const int32_t x = int32_t(std::floor(local.x / g.voxelSize)), y = int32_t(std::floor(local.y / g.voxelSize)),
                          z = int32_t(std::floor(local.z / g.voxelSize));
            if (x < 0 || y < 0 || z < 0 || x >= g.sizeX || y >= g.sizeY || z >= g.sizeZ)
                continue;
            if (uint8_t v = g.voxels[g.indexOf(x, y, z)])
                found = &g.getMaterial(v);
        }
        return found;
    }

    // Every filled tile voxel matches the sources; returns the number of filled tile voxels.
    int64_t checkTiles(const TTransform& target)
    {
        int64_t filled = 0;
        for (int32_t t = 0; t < tiles.count(); t++) {
            const VoxelObject& g = *tiles[t];
            EXPECT_EQ(g.dropFragments, 1);
            EXPECT_NEAR(g.voxelSize, 0.1f, 1e-6f);
            for (int32_t z = 0; z < g.sizeZ; z++)
                for (int32_t y = 0; y < g.sizeY; y++)
                    for (int32_t x = 0; x < g.sizeX; x++) {
                        const uint8_t v = g.voxels[g.indexOf(x, y, z)];
                        if (!v)
                            continue;
                        filled++;
                        const TVec3 centre = target.pos + offsets[t] +
                                             TQuat::rotate(target.rot, TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * 0.1f);
                        const Material* expected = sourceAt(centre);
                        EXPECT_NE(expected, nullptr) << "tile " << t << " voxel " << x << " " << y << " " << z;
                        if (expected) {
                            EXPECT_TRUE(g.getMaterial(v).isIdentical(*expected)) << "tile " << t;
                        }
                    }
        }
        return filled;
    }

    // The centres of the compound's 0.1 lattice, around the sources, that some source fills.
    int64_t latticeCentres(const TTransform& target, int32_t range) const
    {
        int64_t n = 0;
        for (int32_t z = -range; z < range; z++)
            for (int32_t y = -range; y < range; y++)
                for (int32_t x = -range; x < range; x++)
                    n += sourceAt(target.pos + TQuat::rotate(target.rot, TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * 0.1f))
                             ? 1
                             : 0;
        return n;
    }

    TArray<VoxelObject*> sources;
    TArray<TTransform> placements;
    TArray<VoxelObject*> tiles;
    TArray<TVec3> offsets;
};

TQuat turn(const TVec3& axis, float degrees)
{
    return TQuat::fromAxisAngle(normalize(axis), degrees * 3.14159265f / 180.0f);
}

} // namespace

TEST_F(CompoundTest, OneFullSourceKeepsItsVoxels)
{
    add(makeGrid(10, 10, 10, [](int32_t x, int32_t y, int32_t z) { return uint8_t(1 + (x + y + z) % 3); }),
        TTransform(TVec3(1, 2, 3), TQuat()));
    const TTransform target(TVec3(1, 2, 3), TQuat());
    ASSERT_TRUE(rasterize(target, 32));
    ASSERT_EQ(tiles.count(), 1);
    EXPECT_EQ(Int3(tiles[0]->sizeX, tiles[0]->sizeY, tiles[0]->sizeZ), Int3(10, 10, 10));
    EXPECT_TRUE(vecNear(offsets[0], TVec3(0, 0, 0), 1e-5f));
    EXPECT_EQ(checkTiles(target), 1000);
    EXPECT_EQ(countCompoundTiles(sources, placements, target, 32), 1);

    // Cut at 4: 3 tiles per axis of 4, 4 and 2 voxels, at 0, 0.4 and 0.8.
    ASSERT_TRUE(rasterize(target, 4));
    ASSERT_EQ(tiles.count(), 27);
    EXPECT_EQ(Int3(tiles[26]->sizeX, tiles[26]->sizeY, tiles[26]->sizeZ), Int3(2, 2, 2));
    EXPECT_TRUE(vecNear(offsets[1], TVec3(0.4f, 0, 0), 1e-5f));
    EXPECT_TRUE(vecNear(offsets[26], TVec3(0.8f, 0.8f, 0.8f), 1e-5f));
    EXPECT_EQ(checkTiles(target), 1000);
    EXPECT_EQ(countCompoundTiles(sources, placements, target, 4), 27);
}

// Sparse, scaled, rotated and overlapping sources in a turned compound frame: the tiles always
// give back exactly what the sources fill, trimmed and at the right offsets.
TEST_F(CompoundTest, TilesReassembleTheSources)
{
    struct Case {
        const char* what;
        TTransform target;
        int32_t tile;
    };
    const Case cases[] = {
        {"identity frame, tiles of 5", TTransform(), 5},
        {"turned and moved frame", TTransform(TVec3(0.31f, -0.22f, 0.13f), turn(TVec3(1, 2, 0), 20)), 7},
        {"one big tile", TTransform(), 64},
    };
    // A sparse grid, a grid of voxel size 0.2 (each voxel fills 2 × 2 × 2), a grid turned by
    // 37 degrees about z, and a later grid overlapping the first with another material. (The
    // turned grid is placed so that no compound voxel centre falls on one of its voxel faces,
    // where rounding would decide.)
    add(randomGrid(9, 7, 6, 0.4f), TTransform(TVec3(0, 0, 0), TQuat()));
    VoxelObject* coarse = makeGrid(3, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); });
    coarse->voxelSize = 0.2f;
    add(coarse, TTransform(TVec3(1.2f, 0, 0), TQuat()));
    add(randomGrid(6, 6, 3, 0.7f, {TestIndex::Dirt}), TTransform(TVec3(-0.83f, 0.13f, 0.21f), turn(TVec3(0, 0, 1), 37)));
    add(makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Glass); }),
        TTransform(TVec3(0.2f, 0.2f, 0.2f), TQuat()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rasterize(c.target, c.tile));
        EXPECT_EQ(checkTiles(c.target), latticeCentres(c.target, 30));
        EXPECT_EQ(countCompoundTiles(sources, placements, c.target, c.tile), tiles.count());
        for (VoxelObject* g : tiles) {
            EXPECT_LE(std::max(g->sizeX, std::max(g->sizeY, g->sizeZ)), c.tile);
            const VoxelBox content = g->getContentBounds();
            EXPECT_EQ(content.min, Int3(0, 0, 0)) << "trimmed to its content";
            EXPECT_EQ(content.max, Int3(g->sizeX - 1, g->sizeY - 1, g->sizeZ - 1));
        }
    }
    // The coarse grid fills 2 × 2 × 2 compound voxels per voxel.
    for (int32_t i = sources.count() - 1; i >= 0; i--)
        if (sources[i] != coarse) {
            destroyVoxelObject(sources[i]);
            sources.removeAt(i);
            placements.removeAt(i);
        }
    ASSERT_TRUE(rasterize(TTransform(), 16));
    EXPECT_EQ(checkTiles(TTransform()), 12 * 8);
}

TEST_F(CompoundTest, NothingFilledGivesOneEmptyGrid)
{
    for (bool withSource : {false, true}) {
        if (withSource)
            add(makeGrid(3, 3, 3), TTransform());
        ASSERT_TRUE(rasterize(TTransform(), 8));
        ASSERT_EQ(tiles.count(), 1);
        EXPECT_TRUE(tiles[0]->isEmpty());
        EXPECT_TRUE(vecNear(offsets[0], TVec3(0, 0, 0), 0.0f));
        EXPECT_EQ(countCompoundTiles(sources, placements, TTransform(), 8), 1);
    }
}

// Placements come from level files: sources that would need more sampling than the budget, or
// lie beyond any usable coordinate, fail with an ERROR and leave the compound one empty grid.
TEST_F(CompoundTest, OversizedCompoundsFail)
{
    LogCapture log(LOG_ERROR);
    add(makeGrid(10, 10, 10, [](int32_t, int32_t, int32_t) { return uint8_t(1); }), TTransform());
    EXPECT_FALSE(rasterize(TTransform(), 8, 1000));
    ASSERT_EQ(tiles.count(), 1);
    EXPECT_TRUE(tiles[0]->isEmpty());
    EXPECT_TRUE(log.contains("Compound is too large"));

    add(makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(1); }), TTransform(TVec3(1e30f, 0, 0), TQuat()));
    EXPECT_FALSE(rasterize(TTransform(), 8));
    EXPECT_TRUE(log.contains("too far out"));

    // Far apart but small: the work follows the sources, not the space between them.
    placements[1].pos = TVec3(500, 0, 0);
    ASSERT_TRUE(rasterize(TTransform(), 1 << 20));
    EXPECT_EQ(tiles.count(), 1) << "one tile of up to 2^20 per axis holds both";
    EXPECT_EQ(checkTiles(TTransform()), 1008);
}
