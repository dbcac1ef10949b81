// Holes through real models leave no voxel lost or doubled: right after each call every voxel
// left in a shape or carried off as debris sits where the same material sat before, and what
// left the shapes is what the broken-voxel counter grew by. Every loose part ends on a dynamic
// body of its own. The same scene cut with every stage forced onto jobs, with 0, 1 and 4
// workers, ends exactly as the serial form does. Each runs on a house of our own making, and on
// the real sample house too where the shared models are.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <string>
#include <vector>

#include "../vox_test_support.h"
#include "destruction_world.h"
#include "tlib/base/trandom.h"
#include "world/destruction/destruction_work.h"
#include "world/vox/voxcache.h"

namespace {

class ConservationTest : public DestructionWorld {
protected:
    ConservationTest() { createVoxCache(); }
    ~ConservationTest() override
    {
        scene.reset();
        destroyVoxCache();
    }

    // The houses the tests cut: our own, always, and the real sample model where the shared
    // models are.
    enum class Model { Built, Sample };
    static std::vector<Model> models()
    {
        std::vector<Model> out{Model::Built};
        if (std::ifstream(sampleVoxFolder() + "/obj_house2b.vox").good())
            out.push_back(Model::Sample);
        return out;
    }
    static const char* nameOf(Model m) { return m == Model::Built ? "built house" : "sample house"; }

    Body* house(Model model) { return model == Model::Built ? builtHouse() : sampleHouse(); }

    // A house of one model on a static body, 6.4 x 6.4 x 3.2 m like the sample: a floor slab,
    // walls of masonry below and wood above with glass panes in the windows and a door gap, an
    // inner plaster wall with a doorway, a stepped wooden roof and a metal chimney on it.
    Body* builtHouse()
    {
        VoxelObject* grid = kindGrid(64, 64, 32, [](int32_t x, int32_t y, int32_t z) -> uint8_t {
            if (z < 2)
                return kindIndex(MATERIAL_MASONRY);
            if (z < 22) {
                const int32_t h = z - 2;
                if (x < 2 || x >= 62 || y < 2 || y >= 62) {
                    if (y < 2 && x >= 28 && x < 36 && h < 14)
                        return 0; // the door
                    const int32_t along = (x < 2 || x >= 62) ? y : x;
                    if (h >= 7 && h < 15 && along % 16 >= 5 && along % 16 < 11)
                        return (x == 0 || x == 63 || y == 0 || y == 63) ? kindIndex(MATERIAL_GLASS) : 0;
                    return kindIndex(h < 10 ? MATERIAL_MASONRY : MATERIAL_WOOD);
                }
                if (x >= 30 && x < 32)
                    return (y >= 40 && y < 48 && h < 14) ? 0 : kindIndex(MATERIAL_PLASTER);
                return 0;
            }
            if (z < 26) {
                const int32_t inset = std::min(std::min(x, 63 - x), std::min(y, 63 - y));
                return inset >= 3 * (z - 22) ? kindIndex(MATERIAL_WOOD) : 0;
            }
            const bool chimney = x >= 44 && x < 48 && y >= 44 && y < 48 && (x == 44 || x == 47 || y == 44 || y == 47);
            return chimney ? kindIndex(MATERIAL_METAL) : 0;
        });
        Body* body = makeBody(false);
        addShape(body, grid);
        body->updateMass();
        return body;
    }

    // The models of the sample house as shapes of one static body.
    Body* sampleHouse()
    {
        const std::string path = sampleVoxFolder() + "/obj_house2b.vox";
        TArray<VoxelObject*> grids;
        TArray<TTransform> placements;
        EXPECT_TRUE(loadVoxObjects(path.c_str(), "", grids, placements, nullptr, 1.0f)) << path;
        Body* body = makeBody(false);
        for (int32_t i = 0; i < grids.count(); i++) {
            grids[i]->rebuildCaches();
            addShape(body, grids[i], placements[i]);
        }
        body->updateMass();
        return body;
    }
    // Random holes centred on voxels of the house.
    TArray<HoleRequest> holesOn(const Body* body, int count)
    {
        TArray<Shape*> shapes;
        body->getShapes(shapes);
        TArray<HoleRequest> holes;
        while (holes.count() < count) {
            const Shape* s = shapes[randomInt(0, shapes.count())];
            const VoxelObject* g = s->grid;
            if (!g || g->voxelCount == 0) // a part the holes took away whole
                continue;
            const Int3 v(randomInt(0, g->sizeX), randomInt(0, g->sizeY), randomInt(0, g->sizeZ));
            if (!g->voxels[g->indexOf(v.x, v.y, v.z)])
                continue;
            const float r = randomFloat(0.2f, 1.8f);
            holes.push(HoleRequest{s->getWorldTransform().transformPoint((v.toVec3() + TVec3(0.5f, 0.5f, 0.5f)) * g->voxelSize),
                                   r, 0.8f * r, 0.4f * r});
        }
        return holes;
    }
    // Every shape's caches equal the ones a fresh rebuild gives: the holes refresh only the
    // changed boxes and keep the voxel count from what they took away.
    void expectCachesCurrent()
    {
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            const VoxelObject* g = static_cast<const Shape*>(e)->grid;
            if (!g || g->isEmpty())
                continue;
            VoxelObject fresh;
            fresh.init();
            fresh.setSize(g->sizeX, g->sizeY, g->sizeZ);
            fresh.paletteId = g->paletteId;
            memcpy(fresh.voxels, g->voxels, size_t(g->getVoxelTotal()));
            fresh.rebuildCaches();
            EXPECT_EQ(g->voxelCount, fresh.voxelCount);
            if (g->collisionFlags) {
                EXPECT_EQ(memcmp(g->collisionFlags, fresh.collisionFlags, size_t(g->getVoxelTotal())), 0)
                    << "stale collision bytes";
            }
            ASSERT_NE(g->rowSpans, nullptr);
            bool spansEqual = true;
            for (int32_t z = 0; z < g->sizeZ; z++) {
                const uint8_t* a = g->rowSpans;
                const uint8_t* b = fresh.rowSpans;
                spansEqual = spansEqual && a[2 * z] == b[2 * z] && a[2 * z + 1] == b[2 * z + 1];
                // Rows outside the slice's span hold no entry.
                for (int32_t y = b[2 * z]; y <= g->sizeY - 1 - b[2 * z + 1]; y++) {
                    const int64_t at = 2 * int64_t(g->sizeZ) + 2 * (int64_t(z) * g->sizeY + y);
                    spansEqual = spansEqual && a[at] == b[at] && a[at + 1] == b[at + 1];
                }
            }
            EXPECT_TRUE(spansEqual) << "stale row spans";
            fresh.release();
        }
    }
    // Every shape made by destruction holds one connected part, on a dynamic body, and the
    // shapes of every new body touch one another.
    void expectLooseOnNewBodies()
    {
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            const Shape* s = static_cast<const Shape*>(e);
            if (!s->hasFlag(EntityFlag::destructionMade) || !s->grid || s->grid->voxelCount == 0)
                continue;
            VoxelObject copy;
            copy.init();
            copy.setSize(s->grid->sizeX, s->grid->sizeY, s->grid->sizeZ);
            memcpy(copy.voxels, s->grid->voxels, size_t(s->grid->getVoxelTotal()));
            TArray<SplitPiece> parts;
            splitVoxelComponents(copy, TVec3(), nullptr, parts);
            EXPECT_EQ(parts.count(), 0) << "a destruction-made shape holds separate parts";
            for (SplitPiece& p : parts)
                destroyVoxelObject(p.grid);
            copy.release();
        }
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* b = static_cast<const Body*>(e);
            if (!b->hasFlag(EntityFlag::destructionMade) || !b->firstChild || voxelsOf({const_cast<Body*>(b)}) == 0)
                continue; // emptied by a later hole of the same call: it goes with the frame update
            EXPECT_TRUE(b->dynamic);
            TArray<Shape*> shapes;
            b->getShapes(shapes);
            // Connected through touching.
            std::vector<bool> reached(size_t(shapes.count()), false);
            std::vector<int> stack{0};
            reached[0] = true;
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                for (int j = 0; j < shapes.count(); j++)
                    if (!reached[size_t(j)] && physics().areShapesTouching(shapes[i], shapes[j])) {
                        reached[size_t(j)] = true;
                        stack.push_back(j);
                    }
            }
            for (bool r : reached)
                EXPECT_TRUE(r) << "a new body holds shapes that do not touch";
        }
    }
};

TEST_F(ConservationTest, HolesThroughTheHouseLoseAndDoubleNothing)
{
    for (Model model : models()) {
        SCOPED_TRACE(nameOf(model));
        scene.reset();
        randomSeed(2024);
        Body* body = house(model);
        for (int round = 0; round < 8; round++) {
            SCOPED_TRACE(round);
            const TArray<HoleRequest> holes = holesOn(body, 1 + round % 3);
            const Census before = census();
            const int32_t broken = scene.brokenVoxels;
            TArray<Body*> debris;
            destruction().makeHoles(nullptr, holes, true, &debris);
            expectConserved(before, census(), scene.brokenVoxels - broken, voxelsOf(debris));
            expectLooseOnNewBodies();
            expectCachesCurrent();
            // What the frame update does between frames: emptied shapes and bodies go.
            scene.deleteQueuedEntities();
        }
        EXPECT_GT(scene.brokenVoxels, 1000);
    }
}

// Parts of a bar with no physical voxel - pieces cut off, or the rest that stays in the bar -
// make no shape (nothing that weighs and cannot collide), and their voxels count as broken.
TEST_F(ConservationTest, UnphysicalPartsCutLooseCountAsBrokenAndMakeNothingThatFalls)
{
    const uint8_t wood = kindIndex(MATERIAL_WOOD);
    const uint8_t unphysical = kindIndex(MATERIAL_UNPHYSICAL);
    struct Case {
        const char* what;
        bool dynamic;
        int32_t woodBelowX; // voxels with a smaller x are wood, the rest unphysical
        TVec3 centre;
    };
    const Case cases[] = {
        // The hole parts the wood from the unphysical end, which the split cuts off.
        {"a static bar's unphysical end cut off", false, 20, TVec3(2.05f, 0.15f, 0.15f)},
        {"a dynamic bar's unphysical end cut off", true, 20, TVec3(2.05f, 0.15f, 0.15f)},
        // The hole takes all the wood: what stays in the bar is unphysical.
        {"a dynamic bar left with only its unphysical part", true, 4, TVec3(0.15f, 0.15f, 0.15f)},
        {"a static bar left with only its unphysical part", false, 4, TVec3(0.15f, 0.15f, 0.15f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        randomSeed(5);
        Body* bar = bodyWith(kindGrid(30, 3, 3, [&](int32_t x, int32_t, int32_t) { return x < c.woodBelowX ? wood : unphysical; }),
                             c.dynamic);
        const Census before = census();
        const int32_t broken = scene.brokenVoxels;
        TArray<HoleRequest> holes;
        holes.push(HoleRequest{c.centre, 0.35f, 0.35f, 0.35f});
        TArray<Body*> debris;
        destruction().makeHoles(nullptr, holes, false, &debris);
        expectConserved(before, census(), scene.brokenVoxels - broken, voxelsOf(debris));
        // No shape is left with voxels and none of them physical.
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            const VoxelObject* g = static_cast<const Shape*>(e)->grid;
            if (g && g->countNonEmptyVoxels() > 0) {
                EXPECT_TRUE(g->hasSolidVoxel()) << "a shape of unphysical voxels only";
            }
        }
        scene.deleteQueuedEntities();
        // Two seconds later nothing that is left has fallen far (there is no ground: whatever
        // weighs falls).
        for (int i = 0; i < 120; i++) {
            for (Entity* e : scene.kindList(EntityKind::Body))
                static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
            physics().step(1.0f / 60.0f);
        }
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            Body* b = static_cast<Body*>(e);
            if (b == bar || voxelsOf({b}) == 0)
                continue;
            EXPECT_TRUE(b->dynamic) << "a piece with wood in it falls, as it should";
        }
        if (c.woodBelowX == 4) {
            EXPECT_GT(bar->transform.pos.y, -1.0f) << "the bar's unphysical rest stays where it was";
        }
    }
}

// The state that the comparison looks at.
struct Outcome {
    ConservationTest::Census voxels;
    int32_t broken;
    std::vector<std::tuple<int32_t, bool, int32_t, float>> bodies; // handle, dynamic, voxels, mass
};

class FanOutTest : public ConservationTest {
protected:
    Outcome run(Model model, Destruction::FanOut mode)
    {
        ScopedFanOut fan(mode);
        scene.reset();
        randomSeed(77);
        Body* body = house(model);
        // A loose dynamic object and a beam beside the house, for debris of moving bodies.
        bodyWith(randomGrid(24, 18, 20, 0.7f), true, TTransform(TVec3(2, 1, 1), TQuat()));
        for (int round = 0; round < 3; round++) {
            TArray<HoleRequest> holes = holesOn(body, 2);
            holes.push(HoleRequest{TVec3(3.0f, 1.8f, 2.0f), 0.9f, 0.5f, 0.0f});
            destruction().makeHoles(nullptr, holes, false, nullptr);
        }
        expectCachesCurrent();
        Outcome out;
        out.voxels = census();
        out.broken = scene.brokenVoxels;
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* b = static_cast<const Body*>(e);
            int32_t voxels = 0;
            for (Entity* c = b->firstChild; c; c = c->nextSibling)
                voxels += static_cast<Shape*>(c)->grid ? static_cast<Shape*>(c)->grid->voxelCount : 0;
            out.bodies.emplace_back(b->handle, b->dynamic, voxels, b->invMass > 0.0f ? 1.0f / b->invMass : 0.0f);
        }
        std::sort(out.bodies.begin(), out.bodies.end());
        return out;
    }
};

TEST_F(FanOutTest, JobFormsGiveTheSerialResultWithAnyWorkerCount)
{
    for (Model model : models()) {
        SCOPED_TRACE(nameOf(model));
        Outcome serial;
        {
            ScopedWorkers workers(1);
            serial = run(model, Destruction::FanOut::Serial);
        }
        ASSERT_GT(serial.broken, 0);
        for (int count : {0, 1, 4}) {
            SCOPED_TRACE(count);
            ScopedWorkers workers(count);
            const Outcome jobs = run(model, Destruction::FanOut::Jobs);
            EXPECT_EQ(jobs.broken, serial.broken);
            EXPECT_TRUE(jobs.voxels == serial.voxels);
            ASSERT_EQ(jobs.bodies.size(), serial.bodies.size());
            for (size_t i = 0; i < jobs.bodies.size(); i++) {
                EXPECT_EQ(std::get<0>(jobs.bodies[i]), std::get<0>(serial.bodies[i]));
                EXPECT_EQ(std::get<1>(jobs.bodies[i]), std::get<1>(serial.bodies[i]));
                EXPECT_EQ(std::get<2>(jobs.bodies[i]), std::get<2>(serial.bodies[i]));
                EXPECT_NEAR(std::get<3>(jobs.bodies[i]), std::get<3>(serial.bodies[i]),
                            1e-3f * std::get<3>(serial.bodies[i]));
            }
        }
    }
}

} // namespace
