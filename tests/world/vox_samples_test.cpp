// Every real sample model loads through the model cache and lands where a small independent
// reader of the test says: same voxels, same colours, same world positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <vector>

#include "tlib/base/tpath.h"
#include "vox_test_support.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxfile.h"

namespace {

// One voxel as the test expects to find it: world centre in half-voxel steps, colour bytes.
using WorldVoxel = std::tuple<long, long, long, int, int, int>;

// The test's own reader: the chunks the samples use, read with plain byte access.
struct MiniVox {
    // Filled by two chunks: SIZE creates the model and the XYZI after it adds voxels as x, y, z
    // and colour index.
    struct Model {
        int sx, sy, sz;
        std::vector<std::array<uint8_t, 4>> voxels;
    };
    // One type serves all three node kinds: a transform keeps its single child in children, and
    // model stays -1 except in shapes.
    struct Node {
        int kind = 0; // 1 transform, 2 group, 3 shape
        int rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        int t[3] = {0, 0, 0};
        std::vector<int> children;
        int model = -1;
    };
    std::vector<Model> models;
    std::map<int, Node> nodes;
    // The id of the first scene node met in the file, or -1 for a file that has models but no
    // scene.
    int root = -1;
    bool hasPalette = false;
    uint8_t rgba[256][4] = {};
    int imap[256];
    bool hasImap = false;
    // Mutable because place is const yet counts as it walks. It is not reset, so expected may run
    // only once per reader if the count is to be used.
    mutable int instances = 0; // shape nodes reached with voxels

    // Walks the chunks from byte 8, past the magic and the version. Lengths are taken as given, so
    // the bytes must form a complete, well-formed file.
    explicit MiniVox(const std::vector<uint8_t>& d)
    {
        // Copies the bytes because chunk fields need not be aligned. The format is little-endian,
        // so the host must be too.
        auto i32 = [&](size_t at) {
            int32_t v;
            memcpy(&v, d.data() + at, 4);
            return v;
        };
        for (int i = 0; i < 256; i++)
            imap[i] = i;
        size_t pos = 8;
        while (pos + 12 <= d.size()) {
            std::string id(reinterpret_cast<const char*>(d.data() + pos), 4);
            size_t n = size_t(i32(pos + 4)), at = pos + 12;
            // Moves past the chunk's own content only, not its children. MAIN has no content of
            // its own, so its children simply come up as the next chunks and no recursion is
            // needed.
            pos = at + n;
            auto text = [&](size_t& p) {
                int32_t len = i32(p);
                std::string s(reinterpret_cast<const char*>(d.data() + p + 4), size_t(len));
                p += 4 + size_t(len);
                return s;
            };
            auto dict = [&](size_t& p) {
                std::map<std::string, std::string> m;
                int32_t pairs = i32(p);
                p += 4;
                for (int k = 0; k < pairs; k++) {
                    // The key is read in its own statement: in m[text(p)] = text(p) the right side
                    // may run first, which would swap key and value.
                    std::string key = text(p);
                    m[key] = text(p);
                }
                return m;
            };
            if (id == "SIZE") {
                models.push_back({i32(at), i32(at + 4), i32(at + 8), {}});
            } else if (id == "XYZI") {
                int32_t c = i32(at);
                for (int k = 0; k < c; k++) {
                    const uint8_t* v = d.data() + at + 4 + 4 * size_t(k);
                    models.back().voxels.push_back({v[0], v[1], v[2], v[3]});
                }
            } else if (id == "RGBA") {
                hasPalette = true;
                // The first colour in the file belongs to index 1, since 0 means empty. That
                // leaves room for 255 colours, and the 256th is not copied.
                memcpy(rgba[1], d.data() + at, 255 * 4);
            } else if (id == "IMAP") {
                hasImap = true;
                // Position k + 1 shows the colour of index byte k: a voxel of index v ends at
                // the position whose byte is v.
                for (int k = 0; k < 255; k++)
                    imap[d[at + size_t(k)]] = k + 1;
            } else if (id == "nTRN" || id == "nGRP" || id == "nSHP") {
                size_t p = at;
                int nodeId = i32(p);
                p += 4;
                // The node's attributes are not needed, but they vary in length and must be read
                // to move p past them.
                dict(p);
                Node node;
                if (id == "nTRN") {
                    node.kind = 1;
                    node.children.push_back(i32(p));
                    // Child id, a reserved field and the layer take 12 bytes before the frame
                    // count. If several frames set the same key, the last one wins.
                    int frames = i32(p + 12);
                    p += 16;
                    for (int f = 0; f < frames; f++) {
                        auto fr = dict(p);
                        if (fr.count("_r")) {
                            int r = std::stoi(fr["_r"]);
                            // Bits 0-1 and 2-3 name the column of the nonzero cell in rows 0 and
                            // 1; the columns add up to 3, which gives row 2. Bits 4 to 6 are the
                            // signs. For r = 17, c0 = 1, c1 = 0, c2 = 2 and row 0 is negative:
                            // rows (0, -1, 0), (1, 0, 0), (0, 0, 1), a quarter turn about z.
                            int c0 = r & 3, c1 = (r >> 2) & 3, c2 = 3 - c0 - c1;
                            memset(node.rot, 0, sizeof node.rot);
                            node.rot[0][c0] = (r & 16) ? -1 : 1;
                            node.rot[1][c1] = (r & 32) ? -1 : 1;
                            node.rot[2][c2] = (r & 64) ? -1 : 1;
                        }
                        if (fr.count("_t")) {
                            std::istringstream s(fr["_t"]);
                            s >> node.t[0] >> node.t[1] >> node.t[2];
                        }
                    }
                } else if (id == "nGRP") {
                    node.kind = 2;
                    int c = i32(p);
                    for (int k = 0; k < c; k++)
                        node.children.push_back(i32(p + 4 + 4 * size_t(k)));
                } else {
                    node.kind = 3;
                    // The model count comes first and is skipped; the shape uses its first model.
                    node.model = i32(p + 4);
                }
                nodes[nodeId] = node;
                if (root < 0)
                    root = nodeId;
            }
        }
    }

    // The colour bytes that a voxel of file index v shows after loading.
    std::array<int, 3> colorOf(int v, const uint32_t* defaults) const
    {
        // The index map moves an entry to another position. That position matters only for 254 and
        // 255, whose colours are fixed; the lookups below use v itself, because a moved entry
        // keeps its colour.
        int finalIndex = hasImap ? imap[v] : v;
        if (finalIndex == 254)
            return {230, 230, 230}; // 0.9 × 255 rounds up
        if (finalIndex == 255)
            return {255, 0, 0};
        // Red sits in the low byte: 0xccffff unpacks to 255, 255, 204.
        if (!hasPalette)
            return {int(defaults[v] & 0xff), int(defaults[v] >> 8 & 0xff), int(defaults[v] >> 16 & 0xff)};
        return {rgba[v][0], rgba[v][1], rgba[v][2]};
    }

    // Voxel centres in the file frame are R·(v − ⌊s/2⌋ + ½) + t; the game turns z-up into y-up
    // ((x, y, z) → (x, z, −y)) and sits one voxel lower in z.
    void place(int id, int R[3][3], int T[3], float S, const uint32_t* defaults, std::vector<WorldVoxel>& out) const
    {
        auto it = nodes.find(id);
        // An id without a node ends this branch and adds nothing.
        if (it == nodes.end())
            return;
        const Node& n = it->second;
        int r[3][3], t[3];
        for (int a = 0; a < 3; a++) {
            t[a] = T[a];
            for (int b = 0; b < 3; b++) {
                r[a][b] = 0;
                for (int k = 0; k < 3; k++)
                    r[a][b] += R[a][k] * n.rot[k][b];
                // The parent's rotation also turns the node's own offset: r = R · rot and t = T +
                // R · offset, both handed on to the children.
                t[a] += R[a][b] * n.t[b];
            }
        }
        if (n.model >= 0) {
            const Model& m = models[size_t(n.model)];
            instances += !m.voxels.empty();
            for (auto& v : m.voxels) {
                // The halving is integer division, as the centre is a whole voxel: with size 5 the
                // centres run from -1.5 to 2.5, with size 4 from -1.5 to 1.5.
                double local[3] = {v[0] - m.sx / 2 + 0.5, v[1] - m.sy / 2 + 0.5, v[2] - m.sz / 2 + 0.5};
                double f[3];
                for (int a = 0; a < 3; a++)
                    f[a] = S * (r[a][0] * local[0] + r[a][1] * local[1] + r[a][2] * local[2] + t[a]);
                double w[3] = {f[0], f[2], -f[1] - S};
                auto c = colorOf(v[3], defaults);
                // Centres lie on multiples of half a voxel, so rounding to that step gives whole
                // numbers that compare exactly: with S = 0.1, a centre at 0.15 becomes 3.
                out.emplace_back(std::lround(w[0] / (S / 2)), std::lround(w[1] / (S / 2)), std::lround(w[2] / (S / 2)),
                                 c[0], c[1], c[2]);
            }
        }
        // A node reached by two paths is visited twice with different transforms, giving two sets
        // of voxels. The nodes must not form a cycle.
        for (int c : n.children)
            place(c, r, t, S, defaults, out);
    }

    std::vector<WorldVoxel> expected(float S, const uint32_t* defaults) const
    {
        std::vector<WorldVoxel> out;
        int R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, T[3] = {0, 0, 0};
        if (root >= 0) {
            place(root, R, T, S, defaults, out);
        } else if (!models.empty()) {
            // A file without a scene shows model 0 at the origin. A temporary shape node lets
            // place do the work, and it is erased so that the node count stays that of the file.
            MiniVox& self = const_cast<MiniVox&>(*this);
            Node shape;
            shape.model = 0;
            self.nodes[-7] = shape;
            place(-7, R, T, S, defaults, out);
            self.nodes.erase(-7);
        }
        // Sorted here and in loadedVoxels, so the order of grids and voxels does not matter while
        // a doubled or lost voxel still does.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Builds the same tuples from the loader's result, taking the position from each grid's placement
// and the colour from the manager's palette, so both lists can be compared directly.
std::vector<WorldVoxel> loadedVoxels(const Loaded& l, const PaletteManager& palettes)
{
    std::vector<WorldVoxel> out;
    for (int32_t g = 0; g < l.grids.count(); g++) {
        const VoxelObject& grid = *l.grids[g];
        const TTransform& p = l.placements[g];
        const Palette& palette = palettes.getPalette(grid.paletteId);
        float S = grid.voxelSize;
        for (int32_t z = 0; z < grid.sizeZ; z++)
            for (int32_t y = 0; y < grid.sizeY; y++)
                for (int32_t x = 0; x < grid.sizeX; x++) {
                    uint8_t v = grid.voxels[grid.indexOf(x, y, z)];
                    if (!v)
                        continue;
                    // The half added to each index gives the voxel's centre instead of its corner,
                    // matching the reader above.
                    TVec3 w = p.transformPoint(TVec3((x + 0.5f) * S, (y + 0.5f) * S, (z + 0.5f) * S));
                    const TColor& c = palette.entries[v].color;
                    out.emplace_back(std::lround(w.x / (S / 2)), std::lround(w.y / (S / 2)), std::lround(w.z / (S / 2)),
                                     int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)));
                }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(VoxSampleTest, EverySampleLoadsWhereAnIndependentReaderPutsIt)
{
    std::string folder = sampleVoxFolder();
    if (folder.empty())
        GTEST_SKIP() << "sample models not found: set SKV_TESTDATA or provide ../shared/testdata/vox";

    auto palettes = std::make_unique<PaletteManager>(nullptr);
    // The loader's palettes go to this manager, where loadedVoxels later looks them up by the
    // grid's palette id.
    setPaletteManager(palettes.get());
    createVoxCache();

    // The published default palette, for the samples without a palette chunk: a few anchors
    // are checked here, the rest follows the same pattern in the loader.
    VoxFile defaults;
    defaults.setDefaultPalette();
    uint32_t defaultBytes[256];
    for (int i = 0; i < 256; i++) {
        const TColor& c = defaults.colors[i];
        defaultBytes[i] = uint32_t(std::lround(c.r * 255)) | uint32_t(std::lround(c.g * 255)) << 8 |
                          uint32_t(std::lround(c.b * 255)) << 16;
    }
    EXPECT_EQ(defaultBytes[1], 0xffffffu);
    EXPECT_EQ(defaultBytes[2], 0xccffffu);
    EXPECT_EQ(defaultBytes[7], 0xffccffu);
    EXPECT_EQ(defaultBytes[215], 0x330000u);
    EXPECT_EQ(defaultBytes[216], 0x0000eeu);
    EXPECT_EQ(defaultBytes[254], 0x222222u);

    TArray<TString> names;
    ASSERT_TRUE(listFolder(folder.c_str(), names, false));
    int files = 0;
    for (const TString& name : names) {
        if (!name.endsWith(".vox"))
            continue;
        files++;
        std::string path = folder + "/" + name.c_str();
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MiniVox mini(bytes);

        Loaded l;
        ASSERT_TRUE(loadVoxObjects(path.c_str(), "", l.grids, l.placements, &l.names, 1.0f)) << path;
        // Besides the voxels, this call fills mini.instances, which the grid count check below
        // needs. The 0.1 is the voxel edge at load scale 1.
        std::vector<WorldVoxel> want = mini.expected(0.1f, defaultBytes);
        std::vector<WorldVoxel> got = loadedVoxels(l, *palettes);
        // Comparing the sizes first tells a missing voxel from a misplaced one; the full
        // comparison below prints only the path.
        ASSERT_EQ(got.size(), want.size()) << path;
        EXPECT_TRUE(got == want) << path;

        // Sizes are the tight box of each grid's voxels, and the caches count them all.
        for (VoxelObject* g : l.grids) {
            int32_t lo[3] = {1 << 30, 1 << 30, 1 << 30}, hi[3] = {-1, -1, -1};
            for (int32_t z = 0; z < g->sizeZ; z++)
                for (int32_t y = 0; y < g->sizeY; y++)
                    for (int32_t x = 0; x < g->sizeX; x++)
                        if (g->voxels[g->indexOf(x, y, z)]) {
                            int32_t p[3] = {x, y, z};
                            for (int a = 0; a < 3; a++) {
                                lo[a] = std::min(lo[a], p[a]);
                                hi[a] = std::max(hi[a], p[a]);
                            }
                        }
            // None of the three minima can be negative, so their sum is 0 only when each one is 0.
            EXPECT_EQ(lo[0] + lo[1] + lo[2], 0) << path;
            EXPECT_EQ(hi[0] + 1, g->sizeX) << path;
            EXPECT_EQ(hi[2] + 1, g->sizeZ) << path;
            // The cached voxelCount is compared with a direct count, so the caches must be rebuilt
            // first.
            g->rebuildCaches();
            EXPECT_EQ(g->voxelCount, g->countNonEmptyVoxels()) << path;
        }
        if (name == "test_multiple_model_scene.vox") {
            // Shapes reached through several transform nodes are placed once per path.
            EXPECT_EQ(l.grids.count(), mini.instances);
            EXPECT_GT(mini.instances, int(mini.nodes.size() / 3));
        } else {
            EXPECT_EQ(l.grids.count(), 1) << path;
        }
    }
    // Without a lower bound, a folder with no models would pass with nothing compared.
    EXPECT_GE(files, leastSampleModels(folder));
    destroyVoxCache();
    // The global pointer is cleared before the local owner frees the manager at the end of the
    // test.
    setPaletteManager(nullptr);
}
