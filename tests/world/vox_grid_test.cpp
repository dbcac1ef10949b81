/*
 * Exercises VoxelObject against a recording renderer and a real palette manager: the caches
 * derived from the voxel bytes, the 3D texture with its dirty box, and the run-length record.
 * Tests size the grid through the fixture, write palette indices straight into the voxel array,
 * then call a rebuild, because the collision bytes, row spans and counts do not follow such writes
 * by themselves. Results are held against hand-worked bytes, a plain voxel-by-voxel count, or a
 * second route to the same answer. Random fills are seeded first, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../support/recording_renderer.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tstream.h"
#include "vox_test_support.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"

namespace {

// A grid on a stored palette whose entry 254 is unphysical, as in every stored palette.
class VoxelGridTest : public ::testing::Test {
protected:
    // The palette manager has to be installed before the grid is used, since whether an index is
    // solid depends on the palette that paletteId names. init() comes before any other call on the
    // grid.
    void SetUp() override
    {
        palettes = std::make_unique<PaletteManager>(&gpu);
        setPaletteManager(palettes.get());
        setVoxelRendererContext(&gpu);
        Palette p;
        for (int i = 1; i <= 20; i++)
            p.entries[i].color = TColor(0.05f * i, 0.5f, 0.5f, 1);
        paletteId = palettes->addPalette(p);
        grid.init();
    }
    // The grid is released while the renderer and palette manager are still installed. The two
    // globals are cleared afterwards because the objects they point to are fixture members and die
    // with the fixture.
    void TearDown() override
    {
        grid.release();
        setVoxelRendererContext(nullptr);
        setPaletteManager(nullptr);
    }
    // A failed ASSERT here returns from make() only, not from the calling test. With no v given,
    // the tests count on setSize leaving voxels at 0 even when the grid held other contents
    // before.
    void make(int32_t x, int32_t y, int32_t z, const std::vector<uint8_t>& v = {})
    {
        ASSERT_TRUE(grid.setSize(x, y, z));
        grid.paletteId = paletteId;
        if (!v.empty())
            memcpy(grid.voxels, v.data(), v.size());
    }
    void randomFill(uint32_t emptyShare)
    {
        for (int64_t i = 0; i < grid.getVoxelTotal(); i++) {
            // Rolls below emptyShare give an empty voxel, the remaining multiples of 7 give
            // unphysical 254, and the rest give 1 to 5. With emptyShare 40, a roll of 42 becomes
            // 254 and 43 becomes 4.
            int r = randomInt(0, 100);
            grid.voxels[i] = r < int(emptyShare) ? 0 : (r % 7 == 0 ? 254 : uint8_t(1 + r % 5));
        }
    }

    // Declared before palettes so that it is destroyed after the manager that was given its
    // address.
    RecordingRenderer gpu;
    std::unique_ptr<PaletteManager> palettes;
    int32_t paletteId = 0;
    VoxelObject grid;
};

// Copies the bytes out because the stream's buffer does not outlive this function.
std::vector<uint8_t> record(const VoxelObject& g)
{
    TMemoryStream s;
    BinWriter w(s);
    g.write(w);
    return std::vector<uint8_t>(s.getData(), s.getData() + s.getSize());
}

} // namespace

TEST_F(VoxelGridTest, InitGivesTheEmptyState)
{
    EXPECT_TRUE(grid.isEmpty());
    EXPECT_FLOAT_EQ(grid.voxelSize, 0.1f);
    EXPECT_EQ(grid.emissiveGlass[7], 255);
    EXPECT_EQ(grid.voxels, nullptr);
    EXPECT_FALSE(grid.hasAnyVoxel());
    EXPECT_EQ(grid.countVoxels(), 0);
    grid.rebuildCaches(); // nothing to do, nothing to crash on
    EXPECT_EQ(grid.collisionFlags, nullptr);
    // 65536 * 65536 is 2^32 voxels, a product that would wrap to 0 in 32 bits, so the refusal has
    // to come from a wider check.
    EXPECT_FALSE(grid.setSize(1 << 16, 1 << 16, 1));
    EXPECT_FALSE(grid.setSize(-1, 2, 2));
}

TEST_F(VoxelGridTest, CollisionBytesMarkSolidVoxelsAndOpenFaces)
{
    make(1, 1, 1, {3});
    grid.rebuildCaches();
    // 0x80 marks a solid voxel and the low six bits its open faces. A lone voxel has all six open:
    // 0x80 | 0x3F = 0xBF.
    EXPECT_EQ(grid.collisionFlags[0], 0xBF);
    EXPECT_EQ(grid.rowSpans[0], 0);
    EXPECT_EQ(grid.rowSpans[1], 0);
    EXPECT_EQ(grid.rowSpans[2], 0);
    EXPECT_EQ(grid.rowSpans[3], 0);

    grid.voxels[0] = 254;
    grid.rebuildCaches();
    EXPECT_EQ(grid.collisionFlags[0], 0);
    EXPECT_EQ(grid.voxelCount, 1) << "unphysical voxels count";
    EXPECT_FALSE(grid.hasSolidVoxel());
    EXPECT_TRUE(grid.hasAnyVoxel());

    // Solid, solid, unphysical: the face toward the unphysical voxel is open.
    make(3, 1, 1, {1, 2, 254});
    grid.rebuildCaches();
    // 0x01 is the face toward lower x, 0x02 the one toward higher x, and 0x3C the four y and z
    // faces. The first voxel lacks 0x02 because its neighbour at x = 1 is solid.
    EXPECT_EQ(grid.collisionFlags[0], 0x80 | 0x01 | 0x3C);
    EXPECT_EQ(grid.collisionFlags[1], 0x80 | 0x02 | 0x3C);
    EXPECT_EQ(grid.collisionFlags[2], 0);

    // A buried voxel is 0x80; the one-pass box form agrees with solid + face passes.
    make(9, 7, 5);
    memset(grid.voxels, 1, 9 * 7 * 5);
    randomSeed(11);
    for (int i = 0; i < 60; i++)
        grid.voxels[randomInt(0, 9 * 7 * 5)] = randomInt(0, 3) == 0 ? 0 : 254;
    // Sets the centre and its six neighbours solid after the random holes were made, so the centre
    // is buried whatever the seed produced.
    grid.voxels[grid.indexOf(4, 3, 2)] = 1;
    for (int d : {-1, 1}) {
        grid.voxels[grid.indexOf(4 + d, 3, 2)] = 1;
        grid.voxels[grid.indexOf(4, 3 + d, 2)] = 1;
        grid.voxels[grid.indexOf(4, 3, 2 + d)] = 1;
    }
    grid.rebuildCaches();
    EXPECT_EQ(grid.collisionFlags[grid.indexOf(4, 3, 2)], 0x80);
    std::vector<uint8_t> passes(grid.collisionFlags, grid.collisionFlags + 9 * 7 * 5);
    // Overwrites the first result, so a byte the box form fails to write shows up as a mismatch.
    memset(grid.collisionFlags, 0x55, 9 * 7 * 5);
    // The arguments are a z range with an exclusive end, then the lowest x and y, then the highest
    // x and y inclusive: 0 to 5, and 8 and 6 for a 9 x 7 x 5 grid.
    grid.rebuildCollisionFlagsBox(0, 5, 0, 0, 8, 6);
    EXPECT_EQ(memcmp(passes.data(), grid.collisionFlags, passes.size()), 0);

    // Rows longer than the blocks the face pass works in, with and without unphysical voxels.
    for (bool unphysical : {true, false}) {
        make(300, 4, 5);
        randomSeed(12);
        randomFill(40);
        if (!unphysical)
            for (int64_t i = 0; i < grid.getVoxelTotal(); i++)
                grid.voxels[i] = grid.voxels[i] == 254 ? 7 : grid.voxels[i];
        grid.rebuildCaches();
        passes.assign(grid.collisionFlags, grid.collisionFlags + grid.getVoxelTotal());
        memset(grid.collisionFlags, 0x55, passes.size());
        grid.rebuildCollisionFlagsBox(0, 5, 0, 0, 299, 3);
        EXPECT_EQ(memcmp(passes.data(), grid.collisionFlags, passes.size()), 0) << unphysical;
    }
}

TEST_F(VoxelGridTest, RowSpansCapAt255AndNeverHideAVoxel)
{
    // lead and trail are the empty rows before and after the filled part of a slice. Capped values
    // still describe an empty slice: with 300 rows a reader goes from 255 to 299 - 255 = 44, which
    // visits nothing.
    struct Case {
        int32_t x, y;
        uint8_t lead, trail;
    } cases[] = {{4, 10, 10, 10}, {4, 300, 255, 255}};
    for (const Case& c : cases) {
        make(c.x, c.y, 1);
        grid.allocRowSpans();
        // One pair for the single slice, followed by one pair per row.
        size_t bytes = size_t(c.y + 1) * 2;
        memset(grid.rowSpans, 0xEE, bytes);
        grid.updateRowSpansAll(grid.rowSpans);
        EXPECT_EQ(grid.rowSpans[0], c.lead);
        EXPECT_EQ(grid.rowSpans[1], c.trail);
        // Since these row pairs keep their old bytes, a reader must look at the slice pair first
        // and use row pairs only inside the range it gives.
        for (size_t i = 2; i < bytes; i++)
            ASSERT_EQ(grid.rowSpans[i], 0xEE) << "no row pair of an empty slice is written";
    }

    // An empty row between two filled rows of a grid 300 wide.
    make(300, 3, 1);
    grid.voxels[grid.indexOf(5, 0, 0)] = 1;
    grid.voxels[grid.indexOf(290, 2, 0)] = 1;
    grid.rebuildRowSpans();
    // Skips the one slice pair. Row 0 has its voxel at x = 5, so 294 empty voxels follow and are
    // capped to 255. Row 2 has 290 before its voxel, also capped, and 9 after it.
    const uint8_t* row = grid.rowSpans + 2;
    EXPECT_EQ(row[0], 5);
    EXPECT_EQ(row[1], 255);
    EXPECT_EQ(row[2], 255);
    EXPECT_EQ(row[3], 255);
    EXPECT_EQ(row[4], 255);
    EXPECT_EQ(row[5], 9);

    // The narrowing a reader does never skips a filled voxel.
    make(13, 11, 6);
    randomSeed(5);
    randomFill(85);
    // Empties slice 3 completely, so the check also covers a slice whose row pairs may not have
    // been written.
    memset(grid.voxels + grid.indexOf(0, 0, 3), 0, 13 * 11);
    grid.rebuildRowSpans();
    for (int32_t z = 0; z < 6; z++) {
        int32_t y0 = grid.rowSpans[2 * z], y1 = 10 - grid.rowSpans[2 * z + 1];
        for (int32_t y = 0; y < 11; y++)
            for (int32_t x = 0; x < 13; x++) {
                if (!grid.voxels[grid.indexOf(x, y, z)])
                    continue;
                ASSERT_TRUE(y >= y0 && y <= y1);
                // The 12 bytes skipped are the pairs of the 6 slices. Row pairs follow in z, then
                // y order, 11 to a slice.
                const uint8_t* p = grid.rowSpans + 12 + 2 * (z * 11 + y);
                ASSERT_TRUE(x >= p[0] && x <= 12 - p[1]);
            }
    }
}

TEST_F(VoxelGridTest, CountsAndDominantIndexFollowTheirRules)
{
    make(4, 1, 1, {2, 1, 1, 2});
    grid.rebuildCaches();
    // Index 2 leads first with a count of 1, then the second 1 reaches 2 and takes over. The last
    // 2 only ties, and a tie does not displace the leader.
    EXPECT_EQ(grid.dominantIndex, 1);
    EXPECT_EQ(grid.voxelCount, 4);
    grid.dominantIndex = 9;
    grid.recountDominantIndex();
    EXPECT_EQ(grid.dominantIndex, 1);
    int32_t counts[256] = {};
    // The ranges are voxel indices with an exclusive end and add into the same counts, so the two
    // halves together count the 4 voxels once each.
    grid.addIndexHistogram(0, 2, counts);
    grid.addIndexHistogram(2, 4, counts);
    grid.dominantIndex = 2;
    grid.setCountsFromHistogram(counts);
    // A histogram has lost the voxel order. Both indices count 2, so the index already held stays,
    // where the recount above chose 1.
    EXPECT_EQ(grid.dominantIndex, 2);
    EXPECT_EQ(grid.voxelCount, 4);

    make(37, 5, 3);
    randomSeed(3);
    randomFill(60);
    int32_t naive = 0;
    for (int64_t i = 0; i < grid.getVoxelTotal(); i++)
        naive += grid.voxels[i] != 0;
    EXPECT_EQ(grid.countNonEmptyVoxels(), naive);
    EXPECT_EQ(grid.countVoxels(), naive);

    // Runs of a few indices, where ties are common: the index whose count first beats the
    // best voxel by voxel is the dominant one, and an empty grid keeps the one it held.
    for (uint32_t seed : {4u, 5u, 6u, 7u}) {
        make(23, 4, 3);
        randomSeed(seed);
        for (int64_t i = 0; i < grid.getVoxelTotal();) {
            const uint8_t v = uint8_t(randomInt(0, 4));
            for (int n = randomInt(1, 9); n > 0 && i < grid.getVoxelTotal(); n--)
                grid.voxels[i++] = v;
        }
        int32_t counts[256] = {}, best = 0;
        // 99 lies outside the values filled in below, so it survives only if the grid turns out
        // empty. The grid's own index starts at 99 for the same reason.
        uint8_t expected = 99;
        for (int64_t i = 0; i < grid.getVoxelTotal(); i++) {
            const uint8_t v = grid.voxels[i];
            if (v && ++counts[v] > best) {
                best = counts[v];
                expected = v;
            }
        }
        grid.dominantIndex = 99;
        grid.rebuildCaches();
        EXPECT_EQ(grid.dominantIndex, expected) << seed;
    }
}

TEST_F(VoxelGridTest, TextureAndDirtyBoxStayOnWholeBlocks)
{
    make(5, 6, 9, {1});
    grid.createTexture(false);
    ASSERT_NE(grid.texture, nullptr);
    const TTextureDesc& d = gpu.created.back().desc;
    EXPECT_EQ(gpu.created.back().name, "VoxelObject::VoxTexture");
    EXPECT_EQ(d.type, TTextureDesc::kType3D);
    // Sizes round up to multiples of 4: 5 and 6 become 8, and 9 becomes 12.
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(d.height, 8u);
    EXPECT_EQ(d.depth, 12u);
    EXPECT_EQ(d.format, TTextureDesc::kFormatR8Uint);
    EXPECT_EQ(d.mips, 3);
    EXPECT_EQ(d.flags, 0x09);
    EXPECT_EQ(d.address, TTextureDesc::kAddressClampToBorder);
    EXPECT_TRUE(grid.textureDirty);
    EXPECT_EQ(grid.dirtyMax[2], 12u);

    // Clearing the flag makes the next mark start a new box instead of growing the old one. Voxel
    // 5 lies in the block from 4 to 8, with the maximum exclusive.
    grid.textureDirty = 0;
    grid.markDirtyRegion(5, 5, 5, 5, 5, 5);
    EXPECT_EQ(grid.dirtyMin[0], 4u);
    EXPECT_EQ(grid.dirtyMax[0], 8u);
    // x = 9 lies in block 8 to 12 and y = 0 in block 0 to 4. Joined with the earlier box, x runs
    // from 4 to 12 and y from 0 to 8.
    grid.markDirtyRegion(9, 0, 0, 9, 0, 0);
    EXPECT_EQ(grid.dirtyMin[0], 4u);
    EXPECT_EQ(grid.dirtyMax[0], 12u);
    EXPECT_EQ(grid.dirtyMin[1], 0u);
    EXPECT_EQ(grid.dirtyMax[1], 8u);

    grid.markTextureDirty();
    EXPECT_FALSE(grid.textureRecreate);
    EXPECT_EQ(grid.dirtyMax[2], 12u);
    grid.markDirtyRegion(1, 1, 1, 1, 1, 1);
    EXPECT_EQ(grid.dirtyMin[0], 0u);

    // A width of 9 needs 12 texels where the texture has 8, so an upload cannot do and the texture
    // must be remade. A new box for voxel 5 would have ended at 8.
    make(9, 6, 9);
    grid.markTextureDirty();
    EXPECT_TRUE(grid.textureRecreate);
    grid.textureDirty = 0;
    grid.markDirtyRegion(5, 5, 5, 5, 5, 5);
    EXPECT_EQ(grid.dirtyMax[0], 12u) << "left alone while the texture must be remade";

    // Replaced and empty grids hand their textures to the deferred deleter.
    grid.createTexture(false);
    // The replaced texture stays alive until the frame finishes, so two exist for a while.
    EXPECT_EQ(gpu.liveTextures, 2);
    gpu.finishFrame();
    EXPECT_EQ(gpu.liveTextures, 1);
    make(0, 0, 0);
    grid.markTextureDirty();
    EXPECT_EQ(grid.texture, nullptr);
    grid.createTexture(true);
    EXPECT_EQ(grid.texture, nullptr);
    gpu.failCreates = true;
    make(2, 2, 2);
    grid.createTexture(false);
    EXPECT_EQ(grid.texture, nullptr);
    EXPECT_FALSE(grid.textureDirty);
}

TEST_F(VoxelGridTest, RecordUsesRunsOfAtMost256)
{
    make(10, 10, 10);
    memset(grid.voxels, 7, 1000);
    grid.emissiveGlass[2] = 9;
    grid.disconnected = 1;
    std::vector<uint8_t> bytes = record(grid);
    ASSERT_EQ(bytes.size(), 12u + 4 + 8 + 4 + 4 + 8 + 1);
    uint32_t byteCount;
    memcpy(&byteCount, bytes.data() + 12, 4);
    EXPECT_EQ(byteCount, 8u);
    // Each pair is the run length minus one, then the index. 1000 voxels split into 256 * 3 + 232,
    // giving three bytes of 255 and a last one of 231.
    const uint8_t runs[8] = {255, 7, 255, 7, 255, 7, 231, 7};
    EXPECT_EQ(memcmp(bytes.data() + 16, runs, 8), 0);

    VoxelObject empty;
    empty.init();
    EXPECT_EQ(record(empty).size(), 12u + 4 + 4 + 8 + 1);

    // Read back and written again, a mixed grid gives the same bytes: its runs taken in place
    // from a record in memory, and copied out of a stream that is not in memory.
    make(31, 17, 9);
    randomSeed(8);
    randomFill(50);
    memset(grid.voxels + 100, 3, 700);
    std::vector<uint8_t> first = record(grid);
    // Overrides read() alone, which hides from the reader that the bytes are in memory and forces
    // the copying path.
    struct PlainInput : TInputStream {
        TMemoryStream& bytes;
        explicit PlainInput(TMemoryStream& b) : bytes(b) {}
        bool read(void* buffer, uint64_t count) override { return bytes.read(buffer, count); }
    };
    for (bool inPlace : {true, false}) {
        TMemoryStream in;
        in.writeBytes(first.data(), first.size());
        PlainInput plain(in);
        BinReader fromMemory(in), fromStream(plain);
        BinReader& r = inPlace ? fromMemory : fromStream;
        VoxelObject back;
        back.init();
        ASSERT_TRUE(back.read(r)) << inPlace;
        EXPECT_EQ(record(back), first) << inPlace;
        back.release();
    }
}

TEST_F(VoxelGridTest, DamagedRecordsFailWithoutWritingPastTheGrid)
{
    auto header = [](int32_t x, int32_t y, int32_t z) {
        VoxBytes b;
        b.i32(x).i32(y).i32(z);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"negative size", header(-4, 2, 2).content});
    // The product is 2^33, which would wrap to 0 in 32 bits.
    cases.push_back({"size product past 2^31", header(65536, 65536, 2).i32(8).content});
    // The first pair already fills both voxels, so the odd byte count is the only thing wrong.
    cases.push_back({"odd run bytes", header(2, 1, 1).i32(3).bytes("\x01\x05\x00", 3).content});
    // A length byte of 0xFF means 256 voxels, far more than the 4 in the grid. The next case
    // covers 3 of 8.
    cases.push_back({"run past the end", header(2, 2, 1).i32(2).bytes("\xFF\x05", 2).content});
    cases.push_back({"runs short of the end", header(4, 2, 1).i32(2).bytes("\x02\x05", 2).content});
    // The size is acceptable and the byte count is even, so the failure has to come from only two
    // bytes being present.
    cases.push_back({"huge run count, few bytes", header(200, 200, 200).i32(0x7ffffffe).bytes("\xFF\x01", 2).content});
    // The runs are complete here, but only 4 of the 17 bytes that follow them are present.
    cases.push_back({"cut after the runs", header(1, 1, 1).i32(2).bytes("\x00\x05", 2).i32(0).content});
    for (const Case& c : cases) {
        LogCapture log;
        TMemoryStream in;
        in.writeBytes(c.bytes.data(), c.bytes.size());
        BinReader r(in);
        VoxelObject g;
        g.init();
        EXPECT_FALSE(g.read(r)) << c.what;
        // A failed read leaves the grid empty with no voxel array, even when the size, or the runs
        // too, had already been read.
        EXPECT_TRUE(g.isEmpty()) << c.what;
        EXPECT_EQ(g.voxels, nullptr) << c.what;
        EXPECT_TRUE(log.contains("Voxel record")) << c.what;
        g.release();
    }
}
