// The shadow volume's changed regions: a piece moved by the physics step is found by the
// scene's moved-shape check and rebuilt where it lands, overlapping boxes are merged before the
// volume rebuilds them, and the merge covers every box it was given.
#include <gtest/gtest.h>

#include <vector>

#include "../world/physics/physics_world.h"
#include "render/shadowvolume.h"
#include "tlib/base/trandom.h"
#include "world/scene/dirty_regions.h"

namespace {

class ShadowRegionsTest : public PhysicsWorld {
protected:
    ShadowRegionsTest() : jobs(2) {}

    // Overlays the images of the volume's last update onto a copy of level 0.
    static void overlayUpdate(const ShadowVolume& volume, std::vector<uint8_t>& level0)
    {
        int32_t size[3];
        volume.getSize(size);
        level0.resize(size_t(size[0]) * size[1] * size[2], 0);
        for (int32_t t = 0; t < volume.taskCount(); t++) {
            const ShadowVolume::ShadowTask& task = volume.task(t);
            if (!task.ownsImage || task.image->pixels.isEmpty())
                continue;
            const ShadowVolume::Box& r = task.region;
            for (int z = 0; z < r.depth; z++)
                for (int y = 0; y < r.height; y++)
                    for (int x = 0; x < r.width; x++)
                        level0[size_t(r.x + x) + size_t(size[0]) * (size_t(r.y + y) + size_t(size[1]) * size_t(r.z + z))] =
                            task.image->pixels[x + r.width * (y + r.height * z)];
        }
    }

    // Texels of level 0 inside a world box that hold any bit.
    static int countSet(const ShadowVolume& volume, const std::vector<uint8_t>& level0, const TAabb& box)
    {
        int32_t size[3];
        volume.getSize(size);
        const float s = volume.getTexelSize();
        const TVec3 lo = (box.min - volume.getOrigin()) / s, hi = (box.max - volume.getOrigin()) / s;
        int n = 0;
        for (int z = std::max(0, int(lo.z)); z < std::min(size[2], int(hi.z)); z++)
            for (int y = std::max(0, int(lo.y)); y < std::min(size[1], int(hi.y)); y++)
                for (int x = std::max(0, int(lo.x)); x < std::min(size[0], int(hi.x)); x++)
                    n += level0[size_t(x) + size_t(size[0]) * (size_t(y) + size_t(size[1]) * size_t(z))] != 0;
        return n;
    }

    ScopedJobManager jobs;
};

} // namespace

// The physics step moves bodies without reporting regions; the frame's moved-shape check must
// rebuild both where a falling piece was and where it lands.
TEST_F(ShadowRegionsTest, AFallingPieceIsRebuiltWhereItLands)
{
    makeGround(60, 2, 60, 0.0f, -3.0f, -3.0f);
    Body* piece = makeBox(TVec3(0.0f, 3.0f, 0.0f), 6);
    const TAabb start = piece->getWorldBounds();
    ShadowVolume* volume = ShadowVolume::create(nullptr, 60, 40, 60, 0.2f);
    ASSERT_NE(volume, nullptr);
    std::vector<uint8_t> level0;
    volume->updateAll(&scene);
    volume->generateMips();
    overlayUpdate(*volume, level0);
    ASSERT_GT(countSet(*volume, level0, start.grown(-0.1f)), 0);

    for (int frame = 0; frame < 120; frame++) {
        stepFrame();
        scene.renderShadowVolumePrepare(volume->getBounds());
        volume->updateDirty(&scene);
        volume->generateMips();
        overlayUpdate(*volume, level0);
    }
    const TAabb landed = piece->getWorldBounds();
    ASSERT_LT(landed.max.y, start.min.y) << "the piece did not fall clear of where it started";
    EXPECT_EQ(countSet(*volume, level0, start.grown(-0.1f)), 0) << "the volume still holds the piece where it was";
    // 6 voxels of 0.1 m: 3 texels a side, less the grown-in margin on the landing ground.
    EXPECT_GE(countSet(*volume, level0, landed.grown(-0.1f)), 4) << "the volume misses the piece where it landed";
    delete volume;
}

// A volley's pellet boxes overlap: merged first, their texels are rasterised once.
TEST_F(ShadowRegionsTest, OverlappingBoxesAreRebuiltOnce)
{
    ShadowVolume* volume = ShadowVolume::create(nullptr, 60, 40, 60, 0.2f);
    ASSERT_NE(volume, nullptr);
    randomSeed(7);
    TAabb all = TAabb::empty();
    for (int i = 0; i < 24; i++) {
        const TVec3 c(randomFloat(-0.4f, 0.4f), 2.0f + randomFloat(-0.4f, 0.4f), randomFloat(-0.4f, 0.4f));
        const TAabb box(c - TVec3(0.3f, 0.3f, 0.3f), c + TVec3(0.3f, 0.3f, 0.3f));
        scene.addDirtyRegion(box);
        all.merge(box);
    }
    scene.renderShadowVolumePrepare(volume->getBounds());
    ASSERT_EQ(scene.mergedDirtyRegions().count(), 1);
    EXPECT_EQ(scene.mergedDirtyRegions()[0], all);
    EXPECT_TRUE(scene.dirtyRegions().isEmpty());
    volume->updateDirty(&scene);
    volume->generateMips();
    EXPECT_EQ(volume->taskCount(), 1);

    // The next frame starts from nothing.
    scene.renderShadowVolumePrepare(volume->getBounds());
    EXPECT_TRUE(scene.mergedDirtyRegions().isEmpty());
    delete volume;
}

TEST(DirtyBoxMerge, JoinsOnlyWhatAddsLittleVolume)
{
    struct Case {
        const char* name;
        TAabb a, b;
        int32_t expected;
    };
    const TVec3 o(0, 0, 0);
    const Case cases[] = {
        {"contained", {o, TVec3(4, 4, 4)}, {TVec3(1, 1, 1), TVec3(2, 2, 2)}, 1},
        {"small neighbours", {o, TVec3(1, 1, 1)}, {TVec3(1, 0, 0), TVec3(2, 1, 1)}, 1},
        {"small boxes far apart", {o, TVec3(1, 1, 1)}, {TVec3(5, 0, 0), TVec3(6, 1, 1)}, 2},
        {"large neighbours with a gap", {o, TVec3(3, 3, 3)}, {TVec3(4, 0, 0), TVec3(7, 3, 3)}, 2},
        {"large, overlapping almost whole", {o, TVec3(3, 3, 3)}, {TVec3(0.01f, 0, 0), TVec3(3.01f, 3, 3)}, 1},
    };
    for (const Case& c : cases) {
        TArray<TAabb> boxes{c.a, c.b};
        mergeDirtyRegionList(boxes);
        EXPECT_EQ(boxes.count(), c.expected) << c.name;
    }
}

// Above 32 boxes per worker the merge runs as staged jobs; whatever it joins, every input box
// stays covered and the list shrinks.
TEST_F(ShadowRegionsTest, StagedMergeKeepsEveryBoxCovered)
{
    randomSeed(11);
    TArray<TAabb> boxes;
    for (int i = 0; i < 200; i++) {
        const TVec3 c(randomFloat(-6, 6), randomFloat(0, 3), randomFloat(-6, 6));
        const float r = randomFloat(0.1f, 0.6f);
        boxes.push(TAabb(c - TVec3(r, r, r), c + TVec3(r, r, r)));
    }
    TArray<TAabb> merged = boxes;
    mergeDirtyRegionList(merged);
    EXPECT_LT(merged.count(), boxes.count());
    for (const TAabb& b : boxes) {
        bool covered = false;
        for (const TAabb& m : merged)
            covered = covered || m.contains(b);
        EXPECT_TRUE(covered);
    }
}
