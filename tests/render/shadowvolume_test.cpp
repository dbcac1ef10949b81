// The shadow volume on the CPU: the octant bits of every counting voxel against a plain
// computation, glass and invisible shapes left out, the coarser levels, the size rules and the
// regions a dirty box rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "../support/log_capture.h"
#include "render/shadowvolume.h"
#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"
#include "../support/recording_renderer.h"

namespace {

class ShadowVolumeTest : public ::testing::Test {
protected:
    ShadowVolumeTest() : scene(nullptr)
    {
        if (!TJobManager::instanceSlot()) {
            TJobManager::create(3);
            ownsJobs = true;
        }
        palettes = new PaletteManager(nullptr);
        setPaletteManager(palettes);
        setGameScene(&scene);
        scene.reset();
        Palette p;
        for (int i = 1; i < 8; i++) {
            p.entries[i].kind = MATERIAL_MASONRY;
            p.entries[i].color = TColor(0.5f, 0.5f, 0.5f, 1.0f);
        }
        p.entries[kGlass].color.a = 0.5f;
        paletteId = palettes->addPalette(p);
    }
    ~ShadowVolumeTest() override
    {
        scene.reset();
        setGameScene(nullptr);
        setPaletteManager(nullptr);
        delete palettes;
        if (ownsJobs)
            TJobManager::destroy();
    }

    static constexpr uint8_t kGlass = 4;

    // A static shape of the given voxels (x fastest) at a placement.
    Shape* addShape(int sx, int sy, int sz, const std::vector<uint8_t>& voxels, const TTransform& at)
    {
        VoxelObject* grid = createVoxelObject();
        EXPECT_TRUE(grid->setSize(sx, sy, sz));
        grid->paletteId = paletteId;
        for (size_t i = 0; i < voxels.size(); i++)
            grid->voxels[i] = voxels[i];
        grid->rebuildCaches();
        Body* body = new Body(nullptr);
        body->transform = at;
        Shape* shape = new Shape(body);
        shape->grid = grid;
        shape->updateWorldBounds(false, true);
        return shape;
    }

    // Level 0 of the whole volume, assembled from the images of the last update.
    std::vector<uint8_t> assemble(const ShadowVolume& volume, int level = 0)
    {
        int32_t size[3];
        volume.getSize(size);
        const int w = ShadowVolume::levelSide(size[0], level), h = ShadowVolume::levelSide(size[1], level),
                  d = ShadowVolume::levelSide(size[2], level);
        std::vector<uint8_t> out(size_t(w) * h * d, 0);
        for (int32_t t = 0; t < volume.taskCount(); t++) {
            const ShadowVolume::ShadowTask& task = volume.task(t);
            if (!task.ownsImage)
                continue;
            const ShadowVolume::Box& r = task.region;
            const int rw = ShadowVolume::levelSide(r.width, level), rh = ShadowVolume::levelSide(r.height, level),
                      rd = ShadowVolume::levelSide(r.depth, level);
            const uint8_t* src = task.image->pixels.data() + task.image->mipOffsets[level];
            for (int z = 0; z < rd; z++)
                for (int y = 0; y < rh; y++)
                    for (int x = 0; x < rw; x++)
                        out[size_t((r.x >> level) + x) + size_t(w) * (size_t((r.y >> level) + y) + size_t(h) * size_t((r.z >> level) + z))] =
                            src[size_t(x) + size_t(rw) * (size_t(y) + size_t(rh) * size_t(z))];
        }
        return out;
    }

    // What the volume should hold: each counting voxel's centre sets its octant bit.
    std::vector<uint8_t> expected(const ShadowVolume& volume)
    {
        int32_t size[3];
        volume.getSize(size);
        std::vector<uint8_t> out(size_t(size[0]) * size[1] * size[2], 0);
        const float s = volume.getTexelSize();
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            const Shape* shape = static_cast<const Shape*>(e);
            if (shape->hasFlag(EntityFlag::invisible))
                continue;
            const VoxelObject& g = *shape->grid;
            const TTransform t = shape->getWorldTransform();
            for (int z = 0; z < g.sizeZ; z++)
                for (int y = 0; y < g.sizeY; y++)
                    for (int x = 0; x < g.sizeX; x++) {
                        const uint8_t v = g.voxels[g.indexOf(x, y, z)];
                        if (!v || g.getPalette().entries[v].color.a != 1.0f)
                            continue;
                        const TVec3 c = (t.transformPoint(TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * g.voxelSize) -
                                         volume.getOrigin()) / s;
                        const int tx = int(std::floor(c.x)), ty = int(std::floor(c.y)), tz = int(std::floor(c.z));
                        if (tx < 0 || ty < 0 || tz < 0 || tx >= size[0] || ty >= size[1] || tz >= size[2])
                            continue;
                        const int bit = (int(2 * c.x) - 2 * tx) + 2 * (int(2 * c.y) - 2 * ty) + 4 * (int(2 * c.z) - 2 * tz);
                        out[size_t(tx) + size_t(size[0]) * (size_t(ty) + size_t(size[1]) * size_t(tz))] |= uint8_t(1 << bit);
                    }
        }
        return out;
    }

    LogCapture log;
    bool ownsJobs = false;
    PaletteManager* palettes;
    int paletteId = 0;
    Scene scene;
};

std::vector<uint8_t> filled(int n, uint8_t v)
{
    return std::vector<uint8_t>(size_t(n), v);
}

} // namespace

// Shapes of every kind of placement (aligned, offset by half a cell, rotated, reaching out of
// the volume) set exactly the octant bits of their counting voxels; glass voxels and an
// invisible shape set none; level 1 and 2 texels are non-zero exactly where a child is.
TEST_F(ShadowVolumeTest, FullUpdateSetsTheOctantBitsOfCountingVoxelsAndTheirLevels)
{
    std::vector<uint8_t> mixed(6 * 5 * 4);
    for (size_t i = 0; i < mixed.size(); i++)
        mixed[i] = uint8_t(i % 3 == 0 ? 0 : (i % 5 == 0 ? kGlass : 1 + i % 3));
    addShape(6, 5, 4, mixed, TTransform(TVec3(0.0f, 0.0f, 0.0f), TQuat()));
    addShape(4, 4, 4, filled(64, 2), TTransform(TVec3(-2.03f, 1.01f, 0.33f), TQuat()));
    addShape(7, 3, 5, filled(105, 1), TTransform(TVec3(1.0f, 0.5f, -1.0f), TQuat::fromAxisAngle(normalize(TVec3(1, 2, 3)), 0.7f)));
    addShape(20, 2, 20, filled(800, 3), TTransform(TVec3(3.0f, 0.0f, 3.0f), TQuat()));  // partly outside
    Shape* hidden = addShape(4, 4, 4, filled(64, 1), TTransform(TVec3(-3.0f, 0.0f, -3.0f), TQuat()));
    hidden->setTag("invisible");

    ShadowVolume* volume = ShadowVolume::create(nullptr, 40, 20, 60, 0.2f);
    ASSERT_NE(volume, nullptr);
    volume->updateAll(&scene);
    volume->generateMips();
    EXPECT_TRUE(volume->isFullUpdate());
    // 60 texels of depth in slices of 40.
    EXPECT_EQ(volume->taskCount(), 2);

    const std::vector<uint8_t> level0 = assemble(*volume);
    const std::vector<uint8_t> want = expected(*volume);
    int set = 0;
    for (uint8_t b : want)
        set += b != 0;
    EXPECT_GT(set, 100);
    int got = 0, diff = 0;
    for (size_t i = 0; i < want.size(); i++) {
        got += level0[i] != 0;
        if (level0[i] != want[i] && diff++ < 5)
            ADD_FAILURE() << "texel " << i % 40 << ", " << (i / 40) % 20 << ", " << i / 800 << ": " << int(level0[i]) << " vs " << int(want[i]);
    }
    EXPECT_EQ(diff, 0) << got << " set, want " << set;

    // Each coarser texel has bit (dx + 2 dy + 4 dz) exactly when that child is non-zero.
    std::vector<uint8_t> finer = level0;
    int w = 40, h = 20, d = 60;
    for (int level = 1; level < 3; level++) {
        const std::vector<uint8_t> coarse = assemble(*volume, level);
        const int w2 = ShadowVolume::levelSide(w, 1), h2 = ShadowVolume::levelSide(h, 1), d2 = ShadowVolume::levelSide(d, 1);
        for (int z = 0; z < d2; z++)
            for (int y = 0; y < h2; y++)
                for (int x = 0; x < w2; x++) {
                    uint8_t bits = 0;
                    for (int k = 0; k < 8; k++) {
                        const int cx = 2 * x + (k & 1), cy = 2 * y + ((k >> 1) & 1), cz = 2 * z + (k >> 2);
                        if (finer[size_t(cx) + size_t(w) * (size_t(cy) + size_t(h) * size_t(cz))])
                            bits |= uint8_t(1 << k);
                    }
                    ASSERT_EQ(coarse[size_t(x) + size_t(w2) * (size_t(y) + size_t(h2) * size_t(z))], bits)
                        << "level " << level << " at " << x << ", " << y << ", " << z;
                }
        finer = coarse;
        w = w2;
        h = h2;
        d = d2;
    }
    delete volume;
}

// Sides are clamped to the largest 3D texture with a WARNING naming the request and the limit,
// raised to at least 1 and then to a multiple of 4; a volume larger than the machine can hold
// is refused with an ERROR instead of being allocated.
TEST_F(ShadowVolumeTest, SizesAreClampedRoundedAndRefusedWhenTooLarge)
{
    RecordingRenderer gpu;  // largest 3D texture: 2048
    struct Case {
        int x, y, z;
        int wx, wy, wz;
    };
    for (const Case& k : {Case{0, 1, 5, 4, 4, 8}, Case{500, 125, 500, 500, 128, 500}, Case{3000, 10, 9, 2048, 12, 12}}) {
        ShadowVolume* volume = ShadowVolume::create(&gpu, k.x, k.y, k.z, 0.2f);
        ASSERT_NE(volume, nullptr);
        int32_t size[3];
        volume->getSize(size);
        EXPECT_EQ(size[0], k.wx);
        EXPECT_EQ(size[1], k.wy);
        EXPECT_EQ(size[2], k.wz);
        EXPECT_EQ(volume->getOrigin(), TVec3(-k.wx * 0.1f, 0.0f, -k.wz * 0.1f));
        delete volume;
    }
    EXPECT_TRUE(log.contains("Shadow volume of size (3000, 10, 9) is too large. Maximum dimension limit is 2048."));

    // 2048³ texels are 9.6 GB of images: more than this machine spares, or any real machine.
    struct HugeCaps : RecordingRenderer {
        HugeCaps() { mCaps.maxTextureSize3D = 1u << 20; }
    } huge;
    EXPECT_EQ(ShadowVolume::create(&huge, 60000, 60000, 60000, 0.2f), nullptr);
    EXPECT_TRUE(log.contains("needs"));
    gpu.finishFrame();
}

// A dirty box touching one texel rebuilds the 4-aligned region around it with a texel of
// margin, cut into chunks of 4 m that share the region's image; a box outside is dropped.
TEST_F(ShadowVolumeTest, DirtyBoxesRebuildAlignedRegionsInChunks)
{
    addShape(4, 4, 4, filled(64, 1), TTransform(TVec3(0.33f, 0.11f, 0.27f), TQuat()));
    ShadowVolume* volume = ShadowVolume::create(nullptr, 100, 40, 100, 0.2f);
    ASSERT_NE(volume, nullptr);
    volume->updateAll(&scene);
    volume->generateMips();
    const std::vector<uint8_t> whole = assemble(*volume);

    // Texels (52, 2, 51..52) of world (0.4..0.6, 0.4..0.6, 0.2..0.4).
    scene.addDirtyRegion(TAabb(TVec3(0.45f, 0.45f, 0.25f), TVec3(0.5f, 0.5f, 0.3f)));
    scene.addDirtyRegion(TAabb(TVec3(-100, -100, -100), TVec3(-90, -90, -90)));
    scene.renderShadowVolumePrepare(volume->getBounds());
    volume->updateDirty(&scene);
    volume->generateMips();
    EXPECT_FALSE(volume->isFullUpdate());
    ASSERT_EQ(volume->taskCount(), 1);
    const ShadowVolume::ShadowTask& task = volume->task(0);
    EXPECT_EQ(task.region.x, 48);
    EXPECT_EQ(task.region.width, 8);
    EXPECT_EQ(task.region.y, 0);
    EXPECT_EQ(task.region.height, 4);
    EXPECT_EQ(task.region.z, 48);  // texels 50..52 with the margin
    EXPECT_EQ(task.region.depth, 8);
    // The rebuilt region holds what the full update put there.
    const std::vector<uint8_t> part = assemble(*volume);
    for (int z = 48; z < 56; z++)
        for (int y = 0; y < 4; y++)
            for (int x = 48; x < 56; x++) {
                const size_t i = size_t(x) + 100 * (size_t(y) + 40 * size_t(z));
                ASSERT_EQ(part[i], whole[i]) << x << ", " << y << ", " << z;
            }

    // A large box is cut into 20-texel chunks writing one image.
    scene.addDirtyRegion(TAabb(TVec3(-5.0f, 0.0f, -1.0f), TVec3(5.0f, 1.0f, 1.0f)));
    scene.renderShadowVolumePrepare(volume->getBounds());
    volume->updateDirty(&scene);
    volume->generateMips();
    EXPECT_EQ(volume->taskCount(), 3 * 1 * 1);  // 52 x 8 x 12 texels
    EXPECT_TRUE(volume->task(0).ownsImage);
    EXPECT_FALSE(volume->task(1).ownsImage);
    EXPECT_EQ(volume->task(1).image, volume->task(0).image);
    delete volume;
}

namespace {

// The empty-space distance of every level-2 texel by searching all occupied ones.
std::vector<uint8_t> bruteForceSkip(const std::vector<uint8_t>& level2, int w, int h, int d)
{
    std::vector<uint8_t> out(level2.size());
    for (int z = 0; z < d; z++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int best = ShadowSkip::kCap;
                for (int oz = 0; oz < d; oz++)
                    for (int oy = 0; oy < h; oy++)
                        for (int ox = 0; ox < w; ox++)
                            if (level2[size_t(ox) + size_t(w) * (size_t(oy) + size_t(h) * size_t(oz))])
                                best = std::min(best, std::max({std::abs(ox - x), std::abs(oy - y), std::abs(oz - z)}));
                out[size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z))] = uint8_t(best);
            }
    return out;
}

} // namespace

// The skip distances over level 2 equal a search over every occupied texel after the full
// update, after a dirty update that adds a shape far from the others and after one that takes
// a shape away (its neighbourhood empties again) — also beyond the rebuilt regions.
TEST_F(ShadowVolumeTest, SkipDistancesFollowFullAndDirtyUpdates)
{
    addShape(4, 4, 4, filled(64, 1), TTransform(TVec3(0.33f, 0.11f, 0.27f), TQuat()));
    addShape(30, 1, 2, filled(60, 2), TTransform(TVec3(-4.0f, 3.0f, -3.0f), TQuat()));
    Shape* leaving = addShape(2, 2, 2, filled(8, 1), TTransform(TVec3(5.0f, 1.0f, 5.0f), TQuat()));
    ShadowVolume* volume = ShadowVolume::create(nullptr, 80, 32, 80, 0.2f);
    ASSERT_NE(volume, nullptr);
    const int w = 20, h = 8, d = 20;

    const auto check = [&](const char* when) {
        // The whole level 2 as a fresh volume builds it from the scene as it is now.
        ShadowVolume* fresh = ShadowVolume::create(nullptr, 80, 32, 80, 0.2f);
        fresh->updateAll(&scene);
        fresh->generateMips();
        const std::vector<uint8_t> want = bruteForceSkip(assemble(*fresh, 2), w, h, d);
        delete fresh;
        int wrong = 0, capped = 0, zero = 0;
        for (int z = 0; z < d; z++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const uint8_t got = volume->getSkip().distance(x, y, z);
                    const uint8_t expect = want[size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z))];
                    capped += expect == ShadowSkip::kCap;
                    zero += expect == 0;
                    if (got != expect && wrong++ < 5)
                        ADD_FAILURE() << when << ": texel " << x << ", " << y << ", " << z << ": " << int(got) << " vs "
                                      << int(expect);
                }
        EXPECT_EQ(wrong, 0) << when;
        EXPECT_GT(capped, 0) << when;
        EXPECT_GT(zero, 0) << when;
    };

    volume->updateAll(&scene);
    volume->generateMips();
    check("full update");

    addShape(3, 3, 3, filled(27, 3), TTransform(TVec3(-6.0f, 5.0f, 6.0f), TQuat()));
    scene.addDirtyRegion(TAabb(TVec3(-6.0f, 5.0f, 6.0f), TVec3(-5.7f, 5.3f, 6.3f)));
    scene.renderShadowVolumePrepare(volume->getBounds());
    volume->updateDirty(&scene);
    volume->generateMips();
    check("a shape added");

    leaving->setTag("invisible");
    scene.addDirtyRegion(TAabb(TVec3(5.0f, 1.0f, 5.0f), TVec3(5.2f, 1.2f, 5.2f)));
    scene.renderShadowVolumePrepare(volume->getBounds());
    volume->updateDirty(&scene);
    volume->generateMips();
    check("a shape taken away");
    delete volume;
}
