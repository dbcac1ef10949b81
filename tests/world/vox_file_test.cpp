#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/recording_renderer.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstream.h"
#include "vox_test_support.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxfile.h"

namespace {

using Voxels = std::vector<std::array<uint8_t, 4>>;

std::unique_ptr<VoxFile> loadBytes(const std::vector<uint8_t>& bytes, float scale = 1.0f)
{
    auto f = std::make_unique<VoxFile>();
    EXPECT_TRUE(f->loadFromMemory(bytes.data(), bytes.size(), scale, "test.vox"));
    return f;
}

// The program's own compressed chunk: the dense grid deflated with sync flushes only.
std::vector<uint8_t> ownCompressed(const std::vector<uint8_t>& grid)
{
    TMemoryStream in, out;
    in.writeBytes(grid.data(), grid.size());
    TDeflater deflater(9, false);
    EXPECT_TRUE(deflater.compress(in, out, int32_t(grid.size())));
    return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
}

// A model cache and palette manager for the test's life.
class VoxCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        createVoxCache();
    }
    void TearDown() override
    {
        destroyVoxCache();
        setPaletteManager(nullptr);
    }
    std::unique_ptr<PaletteManager> palettes;
};

} // namespace

TEST(VoxFileTest, WithoutSceneGraphOnlyTheFirstModelShows)
{
    VoxBytes b;
    b.size(4, 5, 6).xyzi({{1, 2, 3, 9}, {3, 4, 5, 10}});
    b.size(2, 2, 2).xyzi({{0, 0, 0, 1}});
    b.size(2, 2, 2).xyzi({{1, 1, 1, 1}});
    auto f = loadBytes(b.file());
    EXPECT_EQ(f->models.count(), 3);
    ASSERT_EQ(f->getModelCount(), 1);
    TTransform t;
    const VoxModel* m = f->getModel(0, &t);
    EXPECT_TRUE(m->name.isEmpty());
    EXPECT_EQ(m->sizeX, 3);
    EXPECT_EQ(m->sizeY, 3);
    EXPECT_EQ(m->sizeZ, 3);
    EXPECT_EQ(m->voxels[1].x, 2);
    EXPECT_EQ(m->voxels[1].index, 10);
}

TEST(VoxFileTest, PaletteNotesChooseKindsByRowsFromTheEnd)
{
    struct Case {
        std::vector<std::string> notes;
        int index;
        uint8_t kind;
    } cases[] = {
        {{"$SK_metal"}, 249, MATERIAL_METAL},
        {{"$SK_metal"}, 255, MATERIAL_METAL},
        {{"$SK_metal"}, 248, 0},
        {{"$SK_Metal"}, 250, 0},
        {{"metal"}, 250, 0},
        {{"$SK_none"}, 250, 0},
        {{"x", "$SK_ice"}, 241, MATERIAL_ICE},
        {std::vector<std::string>(31, "") , 1, 0},
    };
    for (const Case& c : cases) {
        VoxBytes b;
        b.i32(int32_t(c.notes.size()));
        for (auto& s : c.notes)
            b.str(s);
        b.chunk("NOTE");
        auto f = loadBytes(b.file());
        EXPECT_EQ(f->kinds[c.index], c.kind) << c.notes.back() << " " << c.index;
    }
    std::vector<std::string> far(31, "");
    far.push_back("$SK_glass");
    VoxBytes b;
    b.i32(32);
    for (auto& s : far)
        b.str(s);
    auto f = loadBytes(b.chunk("NOTE").file());
    EXPECT_EQ(f->kinds[1], MATERIAL_GLASS);
    EXPECT_EQ(f->kinds[8], MATERIAL_GLASS);
    EXPECT_EQ(f->kinds[9], 0);
}

TEST(VoxFileTest, SceneGraphPlacesEveryShapeWithItsTransform)
{
    VoxBytes b;
    b.size(3, 1, 1).xyzi({{0, 0, 0, 1}, {2, 0, 0, 2}});
    b.transform(0, 1, "", "", "");
    b.group(1, {2, 4});
    b.transform(2, 3, "left", "4", "");
    b.shape(3, 0);
    b.transform(4, 5, "right", "20", "10 0 0");
    b.shape(5, 0);
    auto f = loadBytes(b.file());
    ASSERT_EQ(f->getModelCount(), 2);
    TTransform a, c;
    const VoxModel* left = f->getModel(0, &a);
    const VoxModel* right = f->getModel(1, &c);
    EXPECT_EQ(left->name, "left");
    EXPECT_EQ(right->name, "right");
    // Identity: voxel x = 0 and 2 around the centre 1 stay in order; mirrored in x they swap.
    EXPECT_EQ(left->voxels[0].x, 0);
    EXPECT_EQ(left->voxels[0].index, 1);
    EXPECT_EQ(right->voxels[0].x, 2);
    EXPECT_EQ(right->voxels[0].index, 1);
    // World centre of the voxel of index 1: in the file it spans [-1, 0) around the model
    // centre, so -0.05 m; mirrored and moved by 10 voxels it spans [10, 11).
    EXPECT_NEAR(a.pos.x + 0.5f * 0.1f, -0.05f, 1e-5f);
    EXPECT_NEAR(c.pos.x + 2.5f * 0.1f, 1.05f, 1e-5f);
    EXPECT_NEAR(a.rot.x, -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(a.rot.w, std::sqrt(0.5f), 1e-6f);
}

// The placed voxels of every rotation byte (valid or not), nested under a second turn, against
// p = M × (v − size / 2) computed here from the matrices; the placement that moves nothing
// shares the source's records, and a parent that scales (no scene file makes one) still places.
TEST(VoxFileTest, PlacedVoxelsFollowTheMatrixForEveryRotation)
{
    using Mat = std::array<int64_t, 16>;
    auto rotation = [](int r) {
        Mat m{};
        m[15] = 1;
        int c0 = r & 3, c1 = (r >> 2) & 3;
        int c2 = (c0 != c1 && c0 < 3 && c1 < 3) ? 3 - c0 - c1 : 0;
        if (c0 < 3)
            m[4 * c0 + 0] = (r & 0x10) ? -1 : 1;
        if (c1 < 3)
            m[4 * c1 + 1] = (r & 0x20) ? -1 : 1;
        m[4 * c2 + 2] = (r & 0x40) ? -1 : 1;
        return m;
    };
    auto multiply = [](const Mat& a, const Mat& b) {
        Mat m{};
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++)
                for (int k = 0; k < 4; k++)
                    m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
        return m;
    };
    auto check = [](const VoxModel* placed, const Mat& M, const std::vector<std::array<uint8_t, 4>>& src,
                    const int sizes[3], const std::string& what) {
        std::vector<std::array<int64_t, 3>> p;
        int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
        for (auto& v : src) {
            std::array<int64_t, 3> q{};
            for (int a = 0; a < 3; a++) {
                q[a] = M[12 + a];
                for (int j = 0; j < 3; j++)
                    q[a] += M[4 * j + a] * (v[j] - sizes[j] / 2);
                lo[a] = std::min(lo[a], q[a]);
                hi[a] = std::max(hi[a], q[a]);
            }
            p.push_back(q);
        }
        ASSERT_EQ(placed->voxels.count(), int32_t(src.size())) << what;
        EXPECT_EQ(placed->sizeX, hi[0] - lo[0] + 1) << what;
        EXPECT_EQ(placed->sizeY, hi[1] - lo[1] + 1) << what;
        EXPECT_EQ(placed->sizeZ, hi[2] - lo[2] + 1) << what;
        for (size_t i = 0; i < src.size(); i++) {
            const VoxVoxel& v = placed->voxels[int32_t(i)];
            ASSERT_TRUE(v.x == p[i][0] - lo[0] && v.y == p[i][1] - lo[1] && v.z == p[i][2] - lo[2] &&
                        v.index == src[i][3])
                << what << " voxel " << i;
        }
    };

    const int sizes[3] = {7, 4, 5};
    const std::vector<std::vector<std::array<uint8_t, 4>>> sets = {
        {{0, 0, 0, 1}, {6, 1, 2, 2}, {3, 3, 4, 3}, {1, 2, 0, 4}, {5, 0, 1, 5}},  // touches every low face
        {{2, 1, 1, 1}, {6, 3, 4, 2}, {4, 2, 3, 3}},                             // does not
    };
    for (size_t set = 0; set < sets.size(); set++) {
        for (int outer : {4, 0x59}) {
            for (int r = 0; r < 128; r++) {
                VoxBytes b;
                b.size(sizes[0], sizes[1], sizes[2]).xyzi(sets[set]);
                b.transform(0, 1, "", std::to_string(outer), "3 -2 7");
                b.group(1, {2});
                b.transform(2, 3, "m", std::to_string(r), "-5 1 300");
                b.shape(3, 0);
                auto f = loadBytes(b.file());
                ASSERT_EQ(f->getModelCount(), 1);
                Mat t0 = rotation(outer), t1 = rotation(r);
                t0[12] = 3, t0[13] = -2, t0[14] = 7;
                t1[12] = -5, t1[13] = 1, t1[14] = 300;
                std::string what = "set " + std::to_string(set) + " outer " + std::to_string(outer) + " r " + std::to_string(r);
                Mat M = multiply(t0, t1);
                check(f->getModel(0, nullptr), M, sets[set], sizes, what);
                // Unturned and touching every low face: the placed records equal the source's.
                bool unturned = true;
                for (int c = 0; c < 3; c++)
                    for (int row = 0; row < 3; row++)
                        unturned = unturned && M[4 * c + row] == (c == row ? 1 : 0);
                EXPECT_EQ(f->getModel(0, nullptr)->voxels.isShared(), unturned && set == 0) << what;
            }
        }
    }

    VoxBytes b;
    b.size(sizes[0], sizes[1], sizes[2]).xyzi(sets[0]);
    auto f = loadBytes(b.file());
    int32_t parent[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, -3, 0, 4, 0, 0, 1};
    f->walkNode(0, parent, TString());
    ASSERT_EQ(f->getModelCount(), 2);
    Mat M;
    for (int i = 0; i < 16; i++)
        M[i] = parent[i];
    check(f->getModel(1, nullptr), M, sets[0], sizes, "scaling parent");
}

TEST(VoxFileTest, MaterialsSetAlphaAndValues)
{
    VoxBytes b;
    b.i32(5).dict({{"_type", "_glass"}}).chunk("MATL");
    b.i32(6).dict({{"_type", "_emit"}, {"_emit", "2"}, {"_flux", "1"}}).chunk("MATL");
    b.i32(7).dict({{"_type", "_metal"}, {"_metal", "0.7"}, {"_rough", "0.25"}}).chunk("MATL");
    b.i32(8).dict({{"_type", "_plastic"}, {"_weight", "0.5"}, {"_spec", "0.4"}}).chunk("MATL");
    b.i32(300).dict({{"_type", "_glass"}}).chunk("MATL");
    b.i32(9).dict({{"_type", "_glass"}, {"_alpha", "1"}}).chunk("MATL");
    auto f = loadBytes(b.file());
    EXPECT_FLOAT_EQ(f->colors[5].a, 0.5f);
    EXPECT_FLOAT_EQ(f->materialValues[5].reflectivity, 0.1f);
    EXPECT_FLOAT_EQ(f->materialValues[5].shininess, 1.0f);
    EXPECT_FLOAT_EQ(f->materialValues[6].emissive, 2.0f);
    EXPECT_FLOAT_EQ(f->materialValues[7].metallic, 0.7f);
    EXPECT_FLOAT_EQ(f->materialValues[7].reflectivity, 0.7f);
    EXPECT_FLOAT_EQ(f->materialValues[7].shininess, 0.75f);
    EXPECT_FLOAT_EQ(f->materialValues[8].reflectivity, 0.2f);
    EXPECT_FLOAT_EQ(f->materialValues[8].shininess, 0.0f);
    EXPECT_FLOAT_EQ(f->colors[9].a, 1.0f);

    // A palette after the materials makes every colour opaque again.
    std::vector<uint8_t> rgba(1024, 200);
    b.bytes(rgba.data(), rgba.size()).chunk("RGBA");
    auto g = loadBytes(b.file());
    EXPECT_FLOAT_EQ(g->colors[5].a, 1.0f);
    EXPECT_FLOAT_EQ(g->colors[5].r, 200.0f / 255.0f);
}

TEST(VoxFileTest, IndexMapReordersColoursAndVoxelsButNotKinds)
{
    VoxBytes b;
    b.size(2, 1, 1).xyzi({{0, 0, 0, 3}, {1, 0, 0, 4}});
    std::vector<uint8_t> rgba(1020);
    for (int k = 0; k < 255; k++)
        rgba[4 * k] = uint8_t(k + 1); // red byte = palette index
    b.bytes(rgba.data(), rgba.size()).chunk("RGBA");
    std::vector<uint8_t> imap(256);
    for (int k = 0; k < 255; k++)
        imap[k] = uint8_t(k + 1);
    std::swap(imap[2], imap[3]); // positions 3 and 4 show indices 4 and 3
    b.bytes(imap.data(), imap.size()).chunk("IMAP");
    b.i32(1).str("$SK_rock").chunk("NOTE");
    auto f = loadBytes(b.file());
    EXPECT_FLOAT_EQ(f->colors[3].r * 255.0f, 4.0f);
    EXPECT_FLOAT_EQ(f->colors[4].r * 255.0f, 3.0f);
    const VoxModel* m = f->getModel(0, nullptr);
    EXPECT_EQ(m->voxels[0].index, 4);
    EXPECT_EQ(m->voxels[1].index, 3);
    EXPECT_EQ(f->kinds[250], MATERIAL_ROCK);
}

TEST(VoxFileTest, OwnCompressedChunkReadsBackOnlyWhenSyncFlushed)
{
    std::vector<uint8_t> grid(3 * 4 * 5, 0);
    grid[0] = 7;
    grid[2 + 3 * (1 + 4 * 4)] = 9;
    std::vector<uint8_t> own = ownCompressed(grid);
    VoxBytes b;
    b.size(3, 4, 5).i32(3).i32(4).i32(5).bytes(own.data(), own.size()).chunk("SKCZ");
    auto f = loadBytes(b.file());
    const VoxModel* m = f->getModel(0, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->voxels.count(), 2);
    EXPECT_EQ(m->voxels[1].x, 2);
    EXPECT_EQ(m->voxels[1].y, 1);
    EXPECT_EQ(m->voxels[1].z, 4);
    EXPECT_EQ(m->voxels[1].index, 9);

    // A finished stream (last block and checksum) is not the program's form: no voxels.
    std::vector<uint8_t> finished(compressBound(uLong(grid.size())));
    uLongf n = uLongf(finished.size());
    ASSERT_EQ(compress(finished.data(), &n, grid.data(), uLong(grid.size())), Z_OK);
    VoxBytes c;
    c.size(3, 4, 5).i32(3).i32(4).i32(5).bytes(finished.data(), n).chunk("SKCZ");
    EXPECT_EQ(loadBytes(c.file())->models[0]->voxels.count(), 0);
}

TEST(VoxFileTest, TruncatedFileKeepsWhatCameBefore)
{
    VoxBytes b;
    b.size(2, 2, 2).xyzi({{0, 0, 0, 1}, {1, 1, 1, 2}});
    b.size(2, 2, 2).xyzi({{0, 0, 0, 3}, {1, 0, 0, 3}, {0, 1, 0, 3}});
    std::vector<uint8_t> bytes = b.file();
    for (size_t cut : {bytes.size() - 5, bytes.size() - 14, size_t(20), size_t(8), size_t(4)}) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        auto f = loadBytes(part);
        if (cut > 60) {
            ASSERT_EQ(f->getModelCount(), 1) << cut;
            EXPECT_EQ(f->getModel(0, nullptr)->voxels.count(), 2) << cut;
        } else {
            EXPECT_EQ(f->getModelCount(), 0) << cut;
        }
    }
    VoxFile f;
    LogCapture log;
    EXPECT_FALSE(f.loadFromMemory(reinterpret_cast<const uint8_t*>("VOY "), 4, 1.0f, "x"));
    EXPECT_TRUE(log.contains("FourCC not VOX"));
}

TEST(VoxFileTest, HostileFilesFailCleanly)
{
    auto cycle = [] {
        VoxBytes b;
        b.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
        b.transform(0, 1, "a", "", "").group(1, {2, 0}).transform(2, 3, "", "", "").shape(3, 0);
        return b.file();
    };
    auto explosion = [] {
        VoxBytes b;
        b.size(16, 16, 16);
        Voxels v;
        for (int i = 0; i < 4096; i++)
            v.push_back({uint8_t(i % 16), uint8_t(i / 16 % 16), uint8_t(i / 256), 1});
        b.xyzi(v);
        // Forty levels, each listing the next one twice: 2^40 paths through a tiny file.
        for (int i = 0; i < 40; i++)
            b.group(i, {i + 1, i + 1});
        b.shape(40, 0);
        return b.file();
    };
    // Levels of groups that each list the next level twice over one single-voxel shape: a file
    // of a few hundred bytes asks for 2^levels instances. Without shapes, only the visits grow.
    auto diamond = [](int levels, bool withShape) {
        VoxBytes b;
        b.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
        for (int i = 0; i < levels; i++)
            b.group(i, {i + 1, i + 1});
        if (withShape)
            b.shape(levels, 0);
        else
            b.group(levels, {});
        return b.file();
    };
    auto longName = [] {
        VoxBytes b;
        b.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
        b.transform(0, 1, std::string(300, 'n'), "", "").shape(1, 0);
        return b.file();
    };
    auto raw = [](const char* id, const std::vector<uint8_t>& content, int32_t claimed) {
        VoxBytes b;
        b.size(4, 4, 4).xyzi({{0, 0, 0, 1}});
        std::vector<uint8_t> file = b.file();
        file.insert(file.end(), id, id + 4);
        file.insert(file.end(), reinterpret_cast<uint8_t*>(&claimed), reinterpret_cast<uint8_t*>(&claimed) + 4);
        file.insert(file.end(), 4, 0);
        file.insert(file.end(), content.begin(), content.end());
        return file;
    };
    auto ints = [](std::initializer_list<int32_t> v) {
        VoxBytes b;
        for (int32_t i : v)
            b.i32(i);
        return b.content;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t models;  // placed models expected
        const char* log; // a line that must appear
    };
    std::vector<Case> cases = {
        {"cycle", cycle(), 1, "cycle"},
        {"shared children", explosion(), 0, "the file is refused"},
        {"diamond of shapes", diamond(30, true), 0, "the file is refused"},
        {"diamond of groups", diamond(30, false), 0, "the file is refused"},
        {"diamond within the caps", diamond(10, true), 1024, ""},
        {"long name", longName(), 1, "dropped"},
        {"negative size", raw("XYZI", ints({1, 0}), -8), 1, "negative size"},
        {"size past the end", raw("RGBA", ints({1, 2}), 1 << 30), 1, "past the end"},
        {"huge voxel count", raw("XYZI", ints({0x7fffffff, 0x01010101}), 8), 1, "more voxels"},
        {"voxels outside", raw("XYZI", ints({2, 0x01090909, 0x01000000}), 12), 1, "outside its model"},
        {"huge model size", raw("SIZE", ints({100000, 1, 1}), 12), 1, "clamped"},
        {"huge compressed size", raw("SKCZ", ints({1000, 1000, 1000, 0}), 16), 1, "outside 1..256"},
        {"huge pair count", raw("nTRN", ints({0, 0x7fffffff}), 8), 1, "dropped"},
        {"huge child count", raw("nGRP", ints({0, 0, 0x40000000}), 12), 1, "dropped"},
        {"negative string", raw("NOTE", ints({1, -5}), 8), 1, "damaged string"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        VoxFile f;
        // A scene graph past its caps refuses the whole file; damage elsewhere keeps what came before.
        const bool refused = std::string(c.log) == "the file is refused";
        EXPECT_EQ(f.loadFromMemory(c.bytes.data(), c.bytes.size(), 1.0f, c.what), !refused) << c.what;
        if (c.models >= 0) {
            EXPECT_EQ(f.getModelCount(), c.models) << c.what;
        }
        int64_t placed = 0;
        for (int32_t i = 0; i < f.getModelCount(); i++) {
            const VoxModel* m = f.getModel(i, nullptr);
            placed += m->voxels.count();
            ASSERT_LE(m->sizeX, 256);
            for (const VoxVoxel& v : m->voxels)
                ASSERT_TRUE(v.x < m->sizeX && v.y < m->sizeY && v.z < m->sizeZ) << c.what;
        }
        EXPECT_LE(placed, VoxFile::kMaxPlacedVoxels) << c.what;
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what;
        }
    }
}

// The scene walk's caps are judged from what each node places, counted once per node: a graph
// past them is refused in steps linear in its nodes and edges, however many paths run through
// it, and a graph within them is placed as a walk of every path places it. The file that once
// held the fuzz run past its time limit (a diamond of 30 levels over an empty model: 2^31 paths,
// no placement) is one of the cases; a seeded sweep of graphs with shared children, cycles,
// missing children and empty, small and large models is checked against a plain recursive walk.
TEST(VoxFileTest, SceneGraphCapsAreJudgedInStepsLinearInTheGraph)
{
    struct Node {
        int kind = 0; // 0 group, 1 transform, 2 shape
        std::vector<int32_t> children;
        int32_t model = -1;
    };
    struct Graph {
        std::vector<int32_t> modelVoxels; // -1: a SIZE without voxels
        std::vector<Node> nodes;          // node i has id i; node 0 is written first, the root
        int32_t edges() const
        {
            int32_t n = 0;
            for (const Node& node : nodes)
                n += int32_t(node.children.size());
            return n;
        }
        std::vector<uint8_t> file() const
        {
            VoxBytes b;
            for (int32_t n : modelVoxels) {
                b.size(16, 16, 16);
                Voxels v;
                for (int32_t i = 0; i < n; i++)
                    v.push_back({uint8_t(i % 16), uint8_t(i / 16 % 16), uint8_t(i / 256 % 16), 1});
                if (n >= 0)
                    b.xyzi(v);
            }
            for (size_t i = 0; i < nodes.size(); i++) {
                const Node& node = nodes[i];
                if (node.kind == 2)
                    b.shape(int32_t(i), node.model);
                else if (node.kind == 1)
                    b.transform(int32_t(i), node.children.empty() ? 999 : node.children[0], "", "", "");
                else
                    b.group(int32_t(i), node.children);
            }
            return b.file();
        }
    };
    // What a walk of every path visits and places; it stops once past a cap.
    struct Walk {
        int64_t visits = 0, models = 0, voxels = 0;
        bool over() const
        {
            return visits > VoxFile::kMaxNodeVisits || models > VoxFile::kMaxPlacedModels ||
                   voxels > VoxFile::kMaxPlacedVoxels;
        }
    };
    std::function<void(const Graph&, int32_t, std::vector<bool>&, Walk&)> walk =
        [&](const Graph& g, int32_t id, std::vector<bool>& onPath, Walk& w) {
            if (id < 0 || id >= int32_t(g.nodes.size()) || onPath[size_t(id)] || w.over())
                return;
            const Node& node = g.nodes[size_t(id)];
            w.visits++;
            if (node.kind == 2 && node.model >= 0 && node.model < int32_t(g.modelVoxels.size())) {
                const int32_t n = g.modelVoxels[size_t(node.model)];
                if (n <= 0)
                    return;
                w.models++;
                w.voxels += n;
            }
            onPath[size_t(id)] = true;
            for (int32_t c : node.children)
                walk(g, c, onPath, w);
            onPath[size_t(id)] = false;
        };
    // Levels of groups that each list the next level twice, over a shape of `model`.
    auto diamond = [](int levels, std::vector<int32_t> models) {
        Graph g;
        g.modelVoxels = std::move(models);
        for (int i = 0; i < levels; i++)
            g.nodes.push_back({0, {i + 1, i + 1}, -1});
        g.nodes.push_back({2, {}, 0});
        return g;
    };
    LogCapture log; // one for the whole test: each starts the log anew, which is slow
    // The log lines since the last call that contain `part`.
    auto logged = [&](const char* part) {
        int n = 0;
        for (const std::string& line : log.take())
            n += line.find(part) != std::string::npos;
        return n;
    };
    int cyclicRefused = 0, cyclicChecked = 0;
    auto check = [&](const std::string& what, const std::vector<uint8_t>& bytes, const Graph& g, bool acyclic) {
        SCOPED_TRACE(what);
        Walk expected;
        std::vector<bool> onPath(g.nodes.size(), false);
        walk(g, 0, onPath, expected);
        VoxFile f;
        const bool loaded = f.loadFromMemory(bytes.data(), bytes.size(), 1.0f, what.c_str());
        const std::vector<std::string> lines = log.take();
        auto hasLine = [&](const char* part) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
        };
        // A graph whose cycles make the count take too long is refused whatever it places.
        const bool cyclesRefused = hasLine("cycles through more paths");
        EXPECT_TRUE(!cyclesRefused || !acyclic);
        cyclicChecked += !acyclic;
        cyclicRefused += cyclesRefused;
        EXPECT_EQ(loaded, !expected.over() && !cyclesRefused);
        EXPECT_EQ(f.getModelCount(), loaded ? expected.models : 0);
        EXPECT_EQ(hasLine("the file is refused"), !loaded);
        // Counting takes at most two steps an edge (through it, into the child), and more only
        // where it counts again below a cut cycle; placing takes a step per node on the way to
        // each placed model, none where nothing below is placed.
        const int64_t nodes = int64_t(g.nodes.size()), edges = g.edges();
        if (acyclic) {
            EXPECT_LE(f.walkSteps, 2 * edges + 1 + (loaded ? expected.models * nodes : 0));
        } else {
            EXPECT_LE(f.walkSteps, 2 * edges + 3 + VoxFile::kMaxCycleSteps + (loaded ? expected.visits : 0));
        }
    };

    // The fuzz run's slow input, kept with the fuzz target's seeds.
    const std::string slow = std::string(SKV_SOURCE_DIR) + "/fuzz/corpus/vox/vox-scene-graph-slow.vox";
    std::ifstream in(slow, std::ios::binary);
    ASSERT_TRUE(in.good()) << slow;
    const std::vector<uint8_t> slowBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        VoxFile f;
        EXPECT_FALSE(f.loadFromMemory(slowBytes.data(), slowBytes.size(), 1.0f, "slow"));
        EXPECT_EQ(logged("the file is refused"), 1);
        EXPECT_EQ(f.getModelCount(), 0);
        EXPECT_LE(f.walkSteps, 2 * 61 + 1); // a transform, 30 groups of two children, a shape
    }
    // Within the caps and past them; 19 levels over no model visit 2^20 - 1 nodes, the most the
    // walk may, and place nothing. With a cycle from the bottom back to the top, no node's count
    // holds on another path.
    for (int levels : {10, 13, 14, 19, 20, 30, 200}) {
        for (std::vector<int32_t> models : {std::vector<int32_t>{-1}, {0}, {1}, {9000}, {}}) {
            const std::string over = models.empty() ? std::string("no model") : std::to_string(models[0]) + " voxels";
            const Graph g = diamond(levels, models);
            check("diamond " + std::to_string(levels) + " over " + over, g.file(), g, true);
            Graph cyclic = g;
            cyclic.nodes.back() = {0, {0, levels + 1}, -1};
            cyclic.nodes.push_back({2, {}, 0});
            check("cyclic diamond " + std::to_string(levels) + " over " + over, cyclic.file(), cyclic, false);
        }
    }

    std::mt19937 random(86);
    for (int round = 0; round < 300; round++) {
        Graph g;
        std::uniform_int_distribution<int> modelCount(0, 3), nodeCount(2, 40), pick(0, 99);
        const int32_t voxelChoices[] = {-1, 0, 1, 3, 9000};
        for (int m = modelCount(random); m > 0; m--)
            g.modelVoxels.push_back(voxelChoices[pick(random) % 5]);
        const int n = nodeCount(random);
        bool acyclic = true;
        for (int i = 0; i < n; i++) {
            Node node;
            const int kind = pick(random);
            node.kind = kind < 45 ? 0 : kind < 65 ? 1 : 2;
            if (node.kind == 2) {
                node.model = pick(random) < 90 ? int32_t(pick(random) % 4) : -1;
            } else {
                const int children = node.kind == 1 ? 1 : pick(random) % 5;
                for (int c = 0; c < children; c++) {
                    const int how = pick(random);
                    if (how < 4) {
                        node.children.push_back(n + 7); // names no node
                    } else if (how < 10 || i + 1 >= n) {
                        node.children.push_back(int32_t(pick(random) % (i + 1))); // back to itself or above
                        acyclic = false;
                    } else {
                        node.children.push_back(i + 1 + pick(random) % std::min(n - i - 1, 4));
                    }
                }
            }
            g.nodes.push_back(node);
        }
        check("random graph " + std::to_string(round), g.file(), g, acyclic);
    }
    // The sweep's cyclic graphs were mostly judged by their count, not refused for their cycles.
    EXPECT_GT(cyclicChecked, 100);
    EXPECT_LT(cyclicRefused, cyclicChecked / 4);
}

TEST_F(VoxCacheTest, ReadsEachPathAndScaleOnce)
{
    VoxBytes b;
    b.size(2, 2, 2).xyzi({{0, 0, 0, 1}});
    std::string path = writeScratchFile("once.vox", b.file());
    EXPECT_EQ(VoxCache::makeKey("a.vox", 1.0f), "a.vox1.0");
    VoxFile* one = getVoxCache()->get(path.c_str(), 1.0f);
    VoxFile* two = getVoxCache()->get(path.c_str(), 2.0f);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two);
    EXPECT_FLOAT_EQ(one->voxelSize, 0.1f);
    EXPECT_FLOAT_EQ(two->voxelSize, 0.2f);
    remove(path.c_str()); // served from memory from now on
    EXPECT_EQ(getVoxCache()->get(path.c_str(), 1.0f), one);
    EXPECT_EQ(getVoxCache()->count(), 2);

    LogCapture log;
    EXPECT_FALSE(getVoxFile((path + ".missing").c_str(), 1.0f));
    EXPECT_TRUE(log.contains("File not found"));
    size_t lines = log.lines().size();
    EXPECT_FALSE(getVoxFile((path + ".missing").c_str(), 1.0f));
    EXPECT_EQ(log.lines().size(), lines) << "a failed file is not tried again";
    clearVoxCache();
    EXPECT_EQ(getVoxCache()->count(), 0);
    EXPECT_FALSE(getVoxFile((path + ".missing").c_str(), 1.0f));
    EXPECT_GT(log.lines().size(), lines);

    Loaded none;
    EXPECT_FALSE(loadVoxObjects((path + ".missing").c_str(), "", none.grids, none.placements, nullptr, 1.0f));
    EXPECT_EQ(palettes->getCount(), 0);
}

TEST_F(VoxCacheTest, ObjectsGetGridsPlacementsAndOnePalette)
{
    VoxBytes b;
    b.size(5, 4, 3).xyzi({{0, 0, 0, 200}, {4, 3, 2, 230}, {1, 1, 1, 255}, {2, 1, 1, 1}});
    b.size(1, 1, 1).xyzi({{0, 0, 0, 9}});
    b.i32(2).str("").str("$SK_wood").chunk("NOTE"); // 241..248
    b.transform(0, 1, "", "", "").group(1, {2, 4, 6});
    b.transform(2, 3, "box", "", "").shape(3, 0);
    b.transform(4, 5, "dot", "", "0 0 9").shape(5, 1);
    b.transform(6, 7, "box", "", "0 9 0").shape(7, 0);
    std::string path = writeScratchFile("objects.vox", b.file());

    Loaded all;
    ASSERT_TRUE(loadVoxObjects(path.c_str(), "", all.grids, all.placements, &all.names, 2.0f));
    ASSERT_EQ(all.grids.count(), 3);
    EXPECT_EQ(all.names[1], "dot");
    VoxelObject* box = all.grids[0];
    EXPECT_EQ(box->sizeX, 5);
    EXPECT_EQ(box->sizeZ, 3);
    EXPECT_FLOAT_EQ(box->voxelSize, 0.2f);
    EXPECT_EQ(box->voxels[box->indexOf(4, 3, 2)], 230);
    EXPECT_EQ(box->paletteId, all.grids[1]->paletteId);
    const Palette& p = palettes->getPalette(box->paletteId);
    EXPECT_EQ(p.entries[200].kind, MATERIAL_NONE);
    EXPECT_EQ(p.entries[230].kind, MATERIAL_UNPHYSICAL);
    EXPECT_EQ(p.entries[9].kind, MATERIAL_FOLIAGE);
    EXPECT_EQ(p.entries[1].kind, MATERIAL_GLASS);
    EXPECT_EQ(p.entries[255].color, TColor(1, 0, 0, 0.5f));
    EXPECT_NEAR(all.placements[2].pos.z - all.placements[0].pos.z, -1.8f, 1e-5f) << "y 9 in the file is -z in the game";

    Loaded named;
    ASSERT_TRUE(loadVoxObjects(path.c_str(), "box", named.grids, named.placements, nullptr, 1.0f));
    ASSERT_EQ(named.grids.count(), 2);
    EXPECT_NEAR(named.placements[0].pos.x, -0.2f, 1e-6f);
    EXPECT_NEAR(named.placements[0].pos.y, 0.0f, 1e-6f);
    EXPECT_NEAR(named.placements[0].pos.z, 0.2f, 1e-6f);

    palettes->clear();
    Loaded nothing;
    EXPECT_TRUE(loadVoxObjects(path.c_str(), "nobody", nothing.grids, nothing.placements, nullptr, 1.0f));
    EXPECT_EQ(nothing.grids.count(), 0);
    EXPECT_EQ(palettes->getCount(), 1) << "the file's palette is still added";

    VoxelObject* first = loadVoxObject(path.c_str(), "dot", 1.0f);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->voxels[0], 9);
    destroyVoxelObject(first);

    TArray<TString> names;
    ASSERT_TRUE(listVoxObjectNames(path.c_str(), names));
    ASSERT_EQ(names.count(), 3);
    EXPECT_EQ(names[2], "box");
}

TEST(VoxBlockPoolTest, TakesTheSmallestFitAndDropsTheSmallestBeyondItsLimits)
{
    VoxBlockPool pool;
    VoxBlock first[] = {pool.take(100), pool.take(10), pool.take(1000)};
    for (VoxBlock& f : first)
        pool.give(f);
    VoxBlock b = pool.take(50);
    EXPECT_EQ(b.capacity, 100u);
    VoxBlock big = pool.take(5000); // nothing fits: a new block
    EXPECT_EQ(big.capacity, 5000u);
    EXPECT_EQ(pool.count(), 2);
    pool.give(b);
    pool.give(big);
    EXPECT_EQ(pool.keptBytes(), 6110u);

    // Larger than every spare, so each is a new block; the smallest make room.
    for (int i = 0; i < VoxBlockPool::kMaxBlocks; i++)
        pool.give(pool.take(6000 + i));
    EXPECT_EQ(pool.count(), VoxBlockPool::kMaxBlocks);
    // A spare more than twice the request is left for a request of its own size.
    b = pool.take(5);
    EXPECT_EQ(b.capacity, 5u);
    pool.give(b);
    b = pool.take(3000);
    EXPECT_EQ(b.capacity, 6000u);
    pool.give(b);

    pool.give(pool.take(VoxBlockPool::kMaxBytes + 1)); // too large to keep
    EXPECT_EQ(pool.count(), VoxBlockPool::kMaxBlocks);
    pool.give(pool.take(VoxBlockPool::kMaxBytes - 100)); // keeping it drops the rest
    EXPECT_EQ(pool.count(), 1);
    EXPECT_EQ(pool.keptBytes(), VoxBlockPool::kMaxBytes - 100);
}

// A file's models point into the block its bytes were read into; the file keeps that block only
// while voxel records fill most of it, and hands it back when it loads again.
TEST(VoxFileTest, FileKeepsItsBlockOnlyWhileMostOfItIsVoxelRecords)
{
    std::vector<std::array<uint8_t, 4>> many;
    for (int i = 0; i < 600; i++)
        many.push_back({uint8_t(i % 8), uint8_t(i / 8 % 8), uint8_t(i / 64), uint8_t(1 + i % 200)});
    VoxBytes plain, turned, imap, outside, sparse;
    plain.size(8, 8, 10).xyzi(many);
    turned.size(8, 8, 10).xyzi(many).size(3, 1, 1).xyzi({{2, 0, 0, 5}});
    turned.transform(0, 1, "", "", "").group(1, {2, 4});
    turned.transform(2, 3, "a", "", "").shape(3, 0); // unturned: shares the file's records
    turned.transform(4, 5, "b", "17", "1 2 3").shape(5, 1);
    std::vector<uint8_t> map(256);
    for (int k = 0; k < 256; k++)
        map[k] = uint8_t(k == 255 ? 0 : k + 1);
    std::swap(map[0], map[4]);
    imap.size(8, 8, 10).xyzi(many).bytes(map.data(), map.size()).chunk("IMAP");
    std::vector<std::array<uint8_t, 4>> some = many;
    some[10] = {9, 0, 0, 1};
    outside.size(8, 8, 10).xyzi(some);
    std::vector<uint8_t> rgba(1024, 7);
    sparse.size(2, 2, 2).xyzi({{1, 1, 1, 3}}).bytes(rgba.data(), rgba.size()).chunk("RGBA");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool kept;
        int32_t voxels; // of the first placed model
    } cases[] = {
        {"plain", plain.file(), true, 600},
        {"turned", turned.file(), true, 600},
        {"index map", imap.file(), false, 600}, // remapped records are copies
        {"outside", outside.file(), false, 599}, // filtered records are copies
        {"sparse", sparse.file(), false, 1},     // a few records in a larger block
    };
    for (const Case& c : cases) {
        LogCapture log;
        VoxFile f;
        ASSERT_TRUE(f.loadFromMemory(c.bytes.data(), c.bytes.size(), 1.0f, c.what)) << c.what;
        EXPECT_EQ(f.keepsStorage(), c.kept) << c.what;
        ASSERT_GE(f.getModelCount(), 1) << c.what;
        const VoxModel* m = f.getModel(0, nullptr);
        EXPECT_EQ(m->voxels.count(), c.voxels) << c.what;
        EXPECT_EQ(f.models[0]->voxels.isShared(), c.kept) << c.what;
        if (c.kept) {
            EXPECT_EQ(memcmp(m->voxels.data(), many.data(), 4 * many.size()), 0) << c.what;
        }

        // Loading again (here, bytes that are no .vox file) hands the kept block back first.
        VoxBlockPool pool;
        EXPECT_FALSE(f.loadFromBlock(pool.take(c.bytes.size()), 0, 1.0f, c.what, &pool));
        EXPECT_FALSE(f.keepsStorage());
        EXPECT_EQ(f.getModelCount(), 0);
        EXPECT_EQ(pool.count(), c.kept ? 2 : 1) << c.what;
    }
}

TEST_F(VoxCacheTest, ClearedFilesHandTheirBlocksOnAndReloadTheSameGrids)
{
    std::vector<std::array<uint8_t, 4>> many;
    for (int i = 0; i < 500; i++)
        many.push_back({uint8_t(i % 10), uint8_t(i / 10 % 10), uint8_t(i / 100), uint8_t(1 + i % 100)});
    VoxBytes a, b;
    a.size(10, 10, 5).xyzi(many);
    b.size(10, 10, 5).xyzi(std::vector<std::array<uint8_t, 4>>(many.rbegin(), many.rend()));
    b.transform(0, 1, "", "", "").group(1, {2, 4});
    b.transform(2, 3, "", "", "").shape(3, 0);
    b.transform(4, 5, "", "82", "5 0 0").shape(5, 0);
    std::string paths[] = {writeScratchFile("kept_a.vox", a.file()), writeScratchFile("kept_b.vox", b.file())};
    auto snapshot = [&] {
        std::vector<std::vector<uint8_t>> grids;
        for (const std::string& p : paths) {
            Loaded l;
            EXPECT_TRUE(loadVoxObjects(p.c_str(), "", l.grids, l.placements, nullptr, 1.0f));
            for (VoxelObject* g : l.grids)
                grids.emplace_back(g->voxels, g->voxels + g->getVoxelTotal());
        }
        return grids;
    };
    std::vector<std::vector<uint8_t>> first = snapshot();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(getVoxCache()->get(paths[0].c_str(), 1.0f)->keepsStorage());
    // Each round reads the files into the blocks the last round's files gave back.
    for (int round = 0; round < 3; round++) {
        clearVoxCache();
        EXPECT_TRUE(snapshot() == first) << round;
    }
}

namespace {

// A file of `count` models, each declaring `size`³ and holding two voxels in opposite corners,
// each shown by a shape under one group, turned by the rotation byte given.
std::vector<uint8_t> cornerModels(int count, int size, const std::string& rotation = "")
{
    VoxBytes b;
    for (int i = 0; i < count; i++)
        b.size(size, size, size).xyzi({{0, 0, 0, 1}, {uint8_t(size - 1), uint8_t(size - 1), uint8_t(size - 1), 2}});
    std::vector<int32_t> children;
    for (int i = 0; i < count; i++)
        children.push_back(2 + 2 * i);
    b.transform(0, 1, "", "", "").group(1, children);
    for (int i = 0; i < count; i++)
        b.transform(2 + 2 * i, 3 + 2 * i, "", rotation, "").shape(3 + 2 * i, i);
    return b.file();
}

int64_t placedCells(const VoxFile& f)
{
    int64_t cells = 0;
    for (int32_t i = 0; i < f.getModelCount(); i++) {
        const VoxModel* m = f.getModel(i, nullptr);
        cells += int64_t(m->sizeX) * m->sizeY * m->sizeZ;
    }
    return cells;
}

} // namespace

// A model's grid is the box of its voxels, whatever few it holds: 20 models of 256³ with two
// voxels each (2.9 KB) once made 650 MB of grids. The grids a scene makes are counted from the
// models' boxes before anything is placed, and a scene past kMaxPlacedGridCells is refused; a
// seeded sweep of model sizes, corners, counts and turns holds the placed grids to the bound.
TEST(VoxFileTest, PlacedGridsAreBoundedByTheirBoxesBeforeTheyAreMade)
{
    const int64_t full = int64_t(256) * 256 * 256;
    struct Case {
        int count, size;
        const char* rotation;
        bool refused;
    } cases[] = {
        {1, 256, "", false},
        {int(VoxFile::kMaxPlacedGridCells / full), 256, "", false},
        {int(VoxFile::kMaxPlacedGridCells / full) + 1, 256, "", true},
        {20, 256, "", true},
        {100, 256, "", true},
        {20, 256, "6", true},  // turned: the same box on other axes
        {400, 16, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " models of " << c.size << " turned " << c.rotation);
        const std::vector<uint8_t> bytes = cornerModels(c.count, c.size, c.rotation);
        LogCapture log;
        VoxFile f;
        EXPECT_EQ(f.loadFromMemory(bytes.data(), bytes.size(), 1.0f, "corners.vox"), !c.refused);
        EXPECT_EQ(f.getModelCount(), c.refused ? 0 : c.count);
        EXPECT_LE(placedCells(f), VoxFile::kMaxPlacedGridCells);
        EXPECT_EQ(log.contains("makes grids of more than"), c.refused);
    }

    std::mt19937 rng(93);
    for (int round = 0; round < 60; round++) {
        VoxBytes b;
        const int count = 1 + int(rng() % 12);
        int64_t cells = 0;
        for (int i = 0; i < count; i++) {
            uint8_t lo[3], hi[3];
            int size[3];
            for (int a = 0; a < 3; a++) {
                size[a] = 1 + int(rng() % 256);
                lo[a] = uint8_t(rng() % uint32_t(size[a]));
                hi[a] = uint8_t(lo[a] + rng() % uint32_t(size[a] - lo[a]));
            }
            b.size(size[0], size[1], size[2]).xyzi({{lo[0], lo[1], lo[2], 1}, {hi[0], hi[1], hi[2], 1}});
            cells += int64_t(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
        }
        std::vector<int32_t> children;
        for (int i = 0; i < count; i++)
            children.push_back(2 + 2 * i);
        b.transform(0, 1, "", "", "").group(1, children);
        for (int i = 0; i < count; i++) {
            // A signed permutation: the first two rows' columns (differing), then three signs.
            const uint32_t first = rng() % 3, second = (first + 1 + rng() % 2) % 3;
            const uint32_t rotation = first | second << 2 | (rng() % 8) << 4;
            b.transform(2 + 2 * i, 3 + 2 * i, "", std::to_string(rotation), "1 2 3").shape(3 + 2 * i, i);
        }
        const std::vector<uint8_t> bytes = b.file();
        LogCapture log;
        VoxFile f;
        const bool refused = cells > VoxFile::kMaxPlacedGridCells;
        EXPECT_EQ(f.loadFromMemory(bytes.data(), bytes.size(), 1.0f, "sweep.vox"), !refused) << round;
        EXPECT_EQ(placedCells(f), refused ? 0 : cells) << round;
    }
}

// Compressed grids ("SKCZ") cost their cells to inflate and scan, and their filled cells as
// records: 16 full-size grids in one model once held 1.05 GB before the file was refused, and
// each chunk rescanned every record the model held. The cells a file inflates and the records
// its models hold are bounded before the work; a grid past either is left out with a WARNING.
TEST(VoxFileTest, CompressedGridsAreBoundedBeforeTheirWork)
{
    const int32_t n = 256;
    const std::vector<uint8_t> empty = ownCompressed(std::vector<uint8_t>(size_t(n) * n * n, 0));
    std::vector<uint8_t> filledGrid(size_t(n) * n * n / 2, 3);
    const std::vector<uint8_t> filled = ownCompressed(filledGrid);
    struct Case {
        const char* what;
        int chunks;
        bool full;  // half the cells filled, else none
        int64_t records;
    } cases[] = {
        {"one empty grid", 1, false, 0},
        {"forty empty grids", 40, false, 0},
        {"one half-full grid", 1, true, int64_t(n) * n * n / 2},
        {"six half-full grids", 6, true, VoxFile::kMaxFileVoxels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoxBytes b;
        b.size(n, n, n);
        const std::vector<uint8_t>& grid = c.full ? filled : empty;
        for (int i = 0; i < c.chunks; i++)
            b.i32(n).i32(n).i32(c.full ? n / 2 : n).bytes(grid.data(), grid.size()).chunk("SKCZ");
        const std::vector<uint8_t> bytes = b.file();
        LogCapture log(LOG_WARNING);
        VoxFile f;
        ASSERT_TRUE(f.loadFromMemory(bytes.data(), bytes.size(), 1.0f, "grids.vox"));
        EXPECT_LE(f.gridCellsInflated, VoxFile::kMaxFileGridCells);
        ASSERT_EQ(f.models.count(), 1);
        EXPECT_EQ(f.models[0]->voxels.count(), c.records);
        const bool cut = int64_t(c.chunks) * n * n * (c.full ? n / 2 : n) > VoxFile::kMaxFileGridCells ||
                         c.records < int64_t(c.chunks) * (c.full ? int64_t(n) * n * n / 2 : 0);
        EXPECT_EQ(log.contains("left out"), cut);
        if (c.records > 0) {
            EXPECT_EQ(f.models[0]->hi[2], n / 2 - 1);
            EXPECT_EQ(f.models[0]->lo[0], 0);
        }
    }
}

// A file is read from the work allowance of the load it runs in: its chunks, node records,
// compressed grids and the scene walk spend it as they go, and a file that spends it all is
// dropped whole with one WARNING naming it. A transform chain deeper than any scene nests is
// refused before it is walked. The same files outside any account (the game's own) load.
TEST(VoxFileTest, ReadingSpendsTheLoadsAllowanceAndDeepChainsAreRefused)
{
    const auto chain = [](int depth) {
        VoxBytes b;
        b.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
        for (int i = 0; i < depth; i++)
            b.transform(i, i + 1, "", "", "");
        b.shape(depth, 0);
        return b.file();
    };
    const auto wide = [](int shapes) {
        VoxBytes b;
        b.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
        std::vector<int32_t> children;
        for (int i = 0; i < shapes; i++)
            children.push_back(2 + i);
        b.transform(0, 1, "", "", "").group(1, children);
        for (int i = 0; i < shapes; i++)
            b.shape(2 + i, 0);
        return b.file();
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t allowance;  // 0: outside any account
        bool loads;
        const char* warning;
    } cases[] = {
        {"chain-900.vox", chain(900), TCostAccount::kDefaultWorkUnits, true, nullptr},
        {"chain-1500.vox", chain(1500), TCostAccount::kDefaultWorkUnits, false, "deeper than 1024 nodes"},
        {"chain-200000.vox", chain(200000), 0, false, "deeper than 1024 nodes"},
        {"wide.vox", wide(8000), TCostAccount::kDefaultWorkUnits, true, nullptr},
        {"wide-small-allowance.vox", wide(8000), 20000, false, "wide-small-allowance.vox stopped"},
        {"wide-own.vox", wide(8000), 0, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCostAccount::setWorkAllowance(c.allowance, 0);
        LogCapture log(LOG_WARNING);
        VoxFile f;
        bool loaded;
        {
            TChargeTo charge(c.allowance > 0 ? &TCostAccount::of("vox-work-test") : nullptr);
            loaded = f.loadFromMemory(c.bytes.data(), c.bytes.size(), 1.0f, c.name);
            EXPECT_LE(TCostAccount::workSpent(), c.allowance + 1024 * 4);
        }
        EXPECT_EQ(loaded, c.loads) << log.text();
        EXPECT_EQ(f.getModelCount(), c.loads ? (c.name[0] == 'c' ? 1 : 8000) : 0);
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1u) << log.text();
        }
    }
    TCostAccount::setWorkAllowance(0, 0);
}

// A file whose chunks are left out again and again (the file's totals passed) says so once,
// with the count, not in a line a chunk.
TEST(VoxFileTest, ChunksLeftOutByOneFileAreOneWarningWithACount)
{
    const int32_t n = 256;
    const std::vector<uint8_t> empty = ownCompressed(std::vector<uint8_t>(size_t(n) * n * 64, 0));
    VoxBytes b;
    b.size(n, n, n);
    for (int i = 0; i < 100; i++)
        b.i32(n).i32(n).i32(64).bytes(empty.data(), empty.size()).chunk("SKCZ");
    const std::vector<uint8_t> bytes = b.file();
    LogCapture log(LOG_WARNING);
    VoxFile f;
    ASSERT_TRUE(f.loadFromMemory(bytes.data(), bytes.size(), 1.0f, "flood.vox"));
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("flood.vox: 84 chunks of 352321536 voxels in all left out: compressed grids of more than"))
        << log.text();
}

// Node ids are the file's choice: ids picked so that a map of plain Fibonacci hashing gives them
// one run of slots (every id's home among the first few) made 200,000 nodes take 25 s to index;
// here 8,000 of them, whose homes in a plain map lie in the first 1,000 of its slots.
// The file's node map is seeded; the same ids land in short runs, and the scene still places
// every shape.
TEST(VoxFileTest, NodeIdsChosenToShareSlotsIndexInShortRuns)
{
    constexpr int kShapes = 4000;
    // The capacity the map reaches for this many nodes (a transform and a shape per model).
    THashMap<int32_t, int> sized;
    for (int i = 0; i < 2 * kShapes + 2; i++)
        sized.insert(i, 0);
    const int32_t capacity = sized.capacity();
    std::vector<int32_t> ids;
    for (int64_t k = 2; int(ids.size()) < 2 * kShapes; k++)
        if (THashMap<int32_t, int>::homeSlotOf(uint64_t(uint32_t(k)), capacity) < kShapes / 4)
            ids.push_back(int32_t(k));
    VoxBytes b;
    b.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
    std::vector<int32_t> children;
    for (int i = 0; i < kShapes; i++)
        children.push_back(ids[size_t(2 * i)]);
    b.transform(0, 1, "", "", "").group(1, children);
    for (int i = 0; i < kShapes; i++)
        b.transform(ids[size_t(2 * i)], ids[size_t(2 * i + 1)], "", "", "").shape(ids[size_t(2 * i + 1)], 0);
    const std::vector<uint8_t> bytes = b.file();
    LogCapture log(LOG_WARNING);
    VoxFile f;
    ASSERT_TRUE(f.loadFromMemory(bytes.data(), bytes.size(), 1.0f, "ids.vox"));
    EXPECT_EQ(f.getModelCount(), kShapes);
    EXPECT_TRUE(f.nodes.isSeeded());
    int32_t run = 0, longest = 0;
    for (int32_t i = 0; i < f.nodes.capacity(); i++) {
        run = f.nodes.slotState(i) == THashMap<int32_t, VoxNode*>::kUsed ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 100);
    EXPECT_FALSE(log.contains("more than 100 jumps"));
}

// A mod's models are charged to its account before their grids are made, and each grid gives its
// charge back when it goes: a file whose grids would pass the account makes none and is named in
// a WARNING. Spawned again and again, a file of a few KB holds the account's limit at most.
TEST_F(VoxCacheTest, GridsAreChargedToTheRunningAccountBeforeTheyAreMade)
{
    const std::string path = writeScratchFile("corners.vox", cornerModels(2, 256));
    const int64_t perFile = 2 * int64_t(256) * 256 * 256 * kVoxGridBytesPerVoxel;
    TCostAccount::setOwnerLimit(5 * perFile / 2);
    TCostAccount& account = TCostAccount::of("vox-test-mod");
    const int64_t before = account.held();
    {
        TChargeTo charge(account);
        LogCapture log(LOG_WARNING);
        Loaded first, second, third;
        ASSERT_TRUE(loadVoxObjects(path.c_str(), "", first.grids, first.placements, nullptr, 1.0f));
        ASSERT_TRUE(loadVoxObjects(path.c_str(), "", second.grids, second.placements, nullptr, 1.0f));
        EXPECT_EQ(account.held() - before, 2 * perFile);
        EXPECT_FALSE(loadVoxObjects(path.c_str(), "", third.grids, third.placements, nullptr, 1.0f));
        EXPECT_EQ(third.grids.count(), 0);
        EXPECT_TRUE(log.contains("corners.vox refused"));
        EXPECT_EQ(account.held() - before, 2 * perFile);
    }
    EXPECT_EQ(account.held(), before);
    // The game's own work (no account running) is not charged.
    Loaded own;
    ASSERT_TRUE(loadVoxObjects(path.c_str(), "", own.grids, own.placements, nullptr, 1.0f));
    EXPECT_EQ(account.held(), before);
    TCostAccount::setOwnerLimit(0);
}
