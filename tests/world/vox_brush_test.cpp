// Brushes, voxel boxes and voxprisms: sizes and cuts, fills, the brush pattern and its offset
// along each axis, palettes, and requests too large to build.
#include <gtest/gtest.h>

#include <memory>

#include "../support/log_capture.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tresource.h"
#include "vox_test_support.h"
#include "world/entity/voxelobject.h"
#include "world/vox/brushcache.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

// The brush voxel value that tells its coordinates apart: 1 + x + sx·y + sx·sy·z.
uint8_t brushValue(int x, int y, int z, int sx, int sy)
{
    // With sides 4, 3 and 5 the last voxel (3, 2, 4) gets 1 + 3 + 8 + 48 = 60. The leading 1 keeps
    // 0, the empty value, out of the brush. Values stay distinct only while sx·sy·sz is at most
    // 255, because the result is cut to a byte.
    return uint8_t(1 + x + sx * y + sx * sy * z);
}

// Installs the voxel cache and palette manager the builders draw on and collects their output. The
// builders append to objects and placements, so a test that loops over cases calls clearOutput
// before each build.
class BrushTest : public testing::Test {
protected:
    BrushTest()
    {
        createVoxCache();
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        // Brush files of the tests are reached as "LEVEL" paths of the scratch folder.
        ResourceManager::get().setLevelFolder(voxScratchFolder().c_str());
    }
    ~BrushTest() override
    {
        // Teardown runs backwards: the grids and the brush cache go while the palette manager and
        // voxel cache are still in place. The manager is uninstalled here, before the unique_ptr
        // member frees it after this body.
        for (VoxelObject* g : objects)
            destroyVoxelObject(g);
        brushes.clear();
        setPaletteManager(nullptr);
        destroyVoxCache();
        ResourceManager::get().setLevelFolder(TString());
    }

    // A brush file of sx × sy × sz voxels, each holding brushValue; its name for the cache.
    TString brushFile(const std::string& name, int sx, int sy, int sz)
    {
        VoxBytes b;
        std::vector<std::array<uint8_t, 4>> voxels;
        for (int z = 0; z < sz; z++)
            for (int y = 0; y < sy; y++)
                for (int x = 0; x < sx; x++)
                    voxels.push_back({uint8_t(x), uint8_t(y), uint8_t(z), brushValue(x, y, z, sx, sy)});
        b.size(sx, sy, sz).xyzi(voxels);
        writeScratchFile(name, b.file());
        return TString("LEVEL/") + name.c_str();
    }

    void clearOutput()
    {
        // The fixture owns these raw pointers, so the grids are destroyed before the array is
        // emptied. Both arrays are emptied together to keep placements[i] paired with objects[i].
        for (VoxelObject* g : objects)
            destroyVoxelObject(g);
        objects.clear();
        placements.clear();
    }

    Material plain(int32_t kind = MATERIAL_WOOD) const
    {
        Material m;
        m.kind = kind;
        m.color = TColor(0.5f, 0.25f, 0.125f, 1.0f);
        return m;
    }

    std::unique_ptr<PaletteManager> palettes;
    BrushCache brushes;
    TArray<VoxelObject*> objects;
    TArray<TTransform> placements;
};

} // namespace

TEST_F(BrushTest, BoxSizesAndCuts)
{
    struct Case {
        int32_t sx, sy, sz;
        std::vector<Int3> sizes;  // of the objects, in order
        std::vector<float> xs;    // their placements along x
    };
    // Zero and negative sizes come out as 1. A side of 3000 is cut at 2048, which leaves 952, and
    // the second piece sits at 2048 × 0.1 = 204.8 because a voxel is 0.1 units wide.
    const Case cases[] = {
        {0, 5, -3, {Int3(1, 5, 1)}, {0.0f}},
        {3000, 10, 10, {Int3(2048, 10, 10), Int3(952, 10, 10)}, {0.0f, 204.8f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << " x " << c.sy << " x " << c.sz);
        clearOutput();
        buildVoxBox(brushes, c.sx, c.sy, c.sz, "", TVec3(), plain(), objects, placements);
        ASSERT_EQ(size_t(objects.count()), c.sizes.size());
        for (int32_t i = 0; i < objects.count(); i++) {
            EXPECT_EQ(Int3(objects[i]->sizeX, objects[i]->sizeY, objects[i]->sizeZ), c.sizes[size_t(i)]);
            EXPECT_NEAR(placements[i].pos.x, c.xs[size_t(i)], 1e-3f);
            EXPECT_EQ(objects[i]->countNonEmptyVoxels(), objects[i]->getVoxelTotal()) << "a plain box is full";
            EXPECT_EQ(objects[i]->voxels[0], 1);
        }
        const Material& fill = palettes->getPalette(objects[0]->paletteId).entries[1];
        EXPECT_EQ(fill.kind, MATERIAL_WOOD);
        EXPECT_EQ(fill.color.g, 0.25f);
    }
}

TEST_F(BrushTest, HoleBoxIsAllHoleIndex)
{
    // Here "hole" acts as a special brush: all 3 × 2 × 2 = 12 voxels take index 255 and count as
    // non-empty, although plain() asks for wood.
    buildVoxBox(brushes, 3, 2, 2, "hole", TVec3(), plain(), objects, placements);
    ASSERT_EQ(objects.count(), 1);
    EXPECT_EQ(objects[0]->countNonEmptyVoxels(), 12);
    for (int64_t i = 0; i < objects[0]->getVoxelTotal(); i++)
        ASSERT_EQ(objects[0]->voxels[i], 255);
    const Palette& p = palettes->getPalette(objects[0]->paletteId);
    EXPECT_EQ(p.entries[255].color.r, 1.0f);
    EXPECT_EQ(p.entries[255].color.a, 0.5f);
    EXPECT_EQ(p.entries[254].kind, MATERIAL_UNPHYSICAL);
}

// The box's x runs along the brush's x, its y (up) along the brush's z, its z along the brush's
// y; the offset's y picks the start along the brush's z and its z along the brush's y.
TEST_F(BrushTest, BrushPatternTilesWithItsOffset)
{
    // The sides differ and share no common factor, so swapped axes give other values, and a box of
    // 10 holds at least two full repeats of each side.
    const TString brush = brushFile("tile.vox", 4, 3, 5);
    struct Case {
        TVec3 offset;
        int ox, oy, oz; // start in brush x, y, z
    };
    const Case cases[] = {
        {TVec3(0, 0, 0), 0, 0, 0},
        {TVec3(-1, 0, 0), 3, 0, 0},
        {TVec3(1.4f, 2.6f, -2), 1, 3, 1}, // rounded, and −2 wraps to 1 on the brush y of 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset.x << " " << c.offset.y << " " << c.offset.z);
        clearOutput();
        buildVoxBox(brushes, 10, 10, 10, brush, c.offset, Material(), objects, placements);
        ASSERT_EQ(objects.count(), 1);
        const VoxelObject& g = *objects[0];
        // In the third case, box voxel (9, 9, 9) reads brush x (1 + 9) % 4 = 2, brush y (1 + 9) %
        // 3 = 1 and brush z (3 + 9) % 5 = 2, which gives 1 + 2 + 4 + 24 = 31.
        for (int z = 0; z < 10; z++)
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 10; x++)
                    ASSERT_EQ(g.voxels[g.indexOf(x, y, z)], brushValue((c.ox + x) % 4, (c.oz + z) % 3, (c.oy + y) % 5, 4, 3))
                        << x << " " << y << " " << z;
    }
}

TEST_F(BrushTest, MaterialTintsAndAddsToTheBrushPalette)
{
    const TString brush = brushFile("tint.vox", 2, 2, 2);
    const Palette& original = palettes->getPalette(brushes.get(brush)->paletteId);
    const Material before = original.entries[3];

    Material unchanged;
    unchanged.color = TColor(1, 1, 1, 1);
    buildVoxBox(brushes, 2, 2, 2, brush, TVec3(), unchanged, objects, placements);
    EXPECT_EQ(objects[0]->paletteId, brushes.get(brush)->paletteId) << "an untouched copy is the same palette";

    Material tint;
    tint.color = TColor(0.5f, 0.5f, 0.5f, 1.0f);
    tint.emissive = 2.0f;
    buildVoxBox(brushes, 2, 2, 2, brush, TVec3(), tint, objects, placements);
    const Material& after = palettes->getPalette(objects[1]->paletteId).entries[3];
    // Colour is multiplied by the tint while emission is added to it; the tint's alpha of 1 leaves
    // alpha as it was. The tinted box is objects[1] because the output of the first build was not
    // cleared.
    EXPECT_FLOAT_EQ(after.color.r, before.color.r * 0.5f);
    EXPECT_FLOAT_EQ(after.color.a, before.color.a);
    EXPECT_FLOAT_EQ(after.emissive, before.emissive + 2.0f);
}

TEST_F(BrushTest, VoxprismShapes)
{
    struct Case {
        const char* what;
        std::vector<TVec2> polygon;
        int32_t extrude;
        int count;          // objects made
        Int3 size;          // of the first
        float y;            // its placement's y
        int64_t filled;     // voxels
    };
    // A unit is ten voxels, so the unit square gives 10 × 10, and an extrusion of 5 makes 500
    // voxels. Extruding by −4 keeps the height at 4 and puts the object 0.4 lower. The sliver from
    // 0.06 to 0.09 lies between the voxel centres at 0.05 and 0.15 and makes nothing. In the
    // triangle, voxel (i, j) is filled when (i + j + 1) / 10 < 1.08, so i + j is at most 9 and the
    // count is 10 + 9 + … + 1 = 55.
    const Case cases[] = {
        {"unit square up", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 5, 1, Int3(10, 5, 10), 0.0f, 500},
        {"downward", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, -4, 1, Int3(10, 4, 10), -0.4f, 400},
        {"no width", {{0.06f, 0}, {0.09f, 0}, {0.09f, 1}}, 5, 0, Int3(), 0.0f, 0},
        {"no height", {{0, 0}, {1, 0}, {1, 1}}, 0, 0, Int3(), 0.0f, 0},
        {"triangle", {{0, 0}, {1.08f, 0}, {0, 1.08f}}, 1, 1, Int3(11, 1, 11), 0.0f, 55}, // centres with x + y < 1.08
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearOutput();
        TArray<TVec2> polygon;
        for (const TVec2& p : c.polygon)
            polygon.push(p);
        buildVoxprism(brushes, 2, polygon, "", TVec3(), c.extrude, plain(), objects, placements);
        ASSERT_EQ(objects.count(), c.count);
        if (c.count == 0)
            continue;
        EXPECT_EQ(Int3(objects[0]->sizeX, objects[0]->sizeY, objects[0]->sizeZ), c.size);
        EXPECT_NEAR(placements[0].pos.y, c.y, 1e-5f);
        EXPECT_EQ(objects[0]->countNonEmptyVoxels(), c.filled);
    }
}

// Which brush axis each voxprism axis runs along: X the polygon's x, Y the extrusion, Z the
// polygon's y.
TEST_F(BrushTest, VoxprismBrushAxes)
{
    // Sides of 3, 4 and 5 tell the axes apart, and the 6 × 6 × 6 prism is longer than each of
    // them, so the pattern also wraps on every axis.
    const TString brush = brushFile("axes.vox", 3, 4, 5);
    TArray<TVec2> square;
    for (TVec2 p : {TVec2(0, 0), TVec2(0.6f, 0), TVec2(0.6f, 0.6f), TVec2(0, 0.6f)})
        square.push(p);
    for (int axis = 0; axis < 3; axis++) {
        SCOPED_TRACE(axis);
        clearOutput();
        buildVoxprism(brushes, axis, square, brush, TVec3(), 6, Material(), objects, placements);
        ASSERT_EQ(objects.count(), 1);
        const VoxelObject& g = *objects[0];
        for (int Z = 0; Z < 6; Z++)
            for (int Y = 0; Y < 6; Y++)
                for (int X = 0; X < 6; X++) {
                    // The axis number names the brush axis that the extrusion Y follows: b[axis]
                    // is Y in each branch. For axis 0, voxel (5, 4, 3) maps to (4, 5, 3), wraps to
                    // (1, 1, 3) and must hold 1 + 1 + 3 + 36 = 41.
                    int b[3];
                    if (axis == 0)
                        b[0] = Y, b[1] = X, b[2] = Z;
                    else if (axis == 1)
                        b[0] = X, b[1] = Y, b[2] = Z;
                    else
                        b[0] = X, b[1] = Z, b[2] = Y;
                    ASSERT_EQ(g.voxels[g.indexOf(X, Y, Z)], brushValue(b[0] % 3, b[1] % 4, b[2] % 5, 3, 4));
                }
    }
}

TEST_F(BrushTest, BrushNamesAndMissingBrushes)
{
    VoxBytes two;
    two.size(1, 1, 1).xyzi({{0, 0, 0, 7}}).size(2, 1, 1).xyzi({{0, 0, 0, 9}, {1, 0, 0, 9}});
    // Transform 0 leads to group 1, which holds transforms 2 and 4; their shapes 3 and 5 show
    // models 0 and 1. The names sit on the transforms, and the models differ in width so that x
    // shows which one was picked.
    two.transform(0, 1, "", "", "").group(1, {2, 4});
    two.transform(2, 3, "small", "", "").shape(3, 0).transform(4, 5, "wide", "", "").shape(5, 1);
    writeScratchFile("named.vox", two.file());
    const TString file = "LEVEL/named.vox";

    int32_t x = 0, y = 0, z = 0;
    ASSERT_TRUE(brushes.getSize(file + ":wide", x, y, z));
    EXPECT_EQ(x, 2);
    ASSERT_TRUE(brushes.getSize(file + ":small", x, y, z));
    EXPECT_EQ(x, 1);
    ASSERT_TRUE(brushes.getSize(file, x, y, z)) << "without a name the first model";

    LogCapture log(LOG_ERROR);
    buildVoxBox(brushes, 2, 2, 2, "missing.vox", TVec3(), Material(), objects, placements);
    // Asking twice shows whether the failure was remembered: a cached one would log a single
    // error.
    buildVoxBox(brushes, 2, 2, 2, "missing.vox", TVec3(), Material(), objects, placements);
    EXPECT_TRUE(objects.isEmpty());
    EXPECT_EQ(log.count("Could not load brush missing.vox"), 2u) << "a failure is not cached";
    EXPECT_FALSE(brushes.getSize(file + ":nobody", x, y, z));
}

// Sizes come from level files and mods: a box or prism too large for one grid's voxel count,
// or whose voxel count overflows, is refused with an ERROR instead of exhausting memory.
TEST_F(BrushTest, OversizedRequestsAreRefused)
{
    LogCapture log(LOG_ERROR);
    // The product, 8 · 10²⁷, does not fit in 64 bits. The next request, 2³³ voxels, fits there but
    // would wrap to 0 in 32 bits.
    buildVoxBox(brushes, 2000000000, 2000000000, 2000000000, "", TVec3(), plain(), objects, placements);
    buildVoxBox(brushes, 65536, 65536, 2, "", TVec3(), plain(), objects, placements);
    TArray<TVec2> huge;
    for (TVec2 p : {TVec2(-1e8f, -1e8f), TVec2(1e8f, -1e8f), TVec2(1e8f, 1e8f)})
        huge.push(p);
    buildVoxprism(brushes, 2, huge, "", TVec3(), 100, plain(), objects, placements);
    TArray<TVec2> nan;
    for (TVec2 p : {TVec2(0, 0), TVec2(NAN, 0), TVec2(1, 1)})
        nan.push(p);
    buildVoxprism(brushes, 2, nan, "", TVec3(), 1, plain(), objects, placements);
    EXPECT_TRUE(objects.isEmpty());
    EXPECT_EQ(log.count("too large"), 3u);
    EXPECT_EQ(log.count("not a finite number"), 1u);

    // A smaller budget refuses what the default would build.
    buildVoxBox(brushes, 10, 10, 10, "", TVec3(), plain(), objects, placements, 999);
    // The box has 10 × 10 × 10 = 1000 voxels: a budget of 999 refuses it, and exactly 1000, tried
    // next, accepts it.
    EXPECT_TRUE(objects.isEmpty());
    buildVoxBox(brushes, 10, 10, 10, "", TVec3(), plain(), objects, placements, 1000);
    EXPECT_EQ(objects.count(), 1);
}

TEST(MaterialType, NamesAreExact)
{
    // An unknown name gives 0, the same as "none", so a caller can't tell them apart. A capital
    // letter or a trailing space is enough to make a name unknown.
    const std::pair<const char*, int32_t> cases[] = {
        {"none", 0}, {"glass", 1}, {"wood", 2}, {"masonry", 3}, {"unphysical", 14}, {"Wood", 0}, {"", 0}, {"metal ", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(materialTypeFromName(c.first), c.second) << c.first;
}
