// A fire of more than five runs its stages as jobs, five or fewer on the calling thread; either
// way the stages draw from their own random sequences, so a burning scene comes out bit for bit
// the same on any number of workers: fires, lights, particles and burnt voxels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../entity/entity_world.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tregistry.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"

namespace {

class FireJobsTest : public EntityWorld {
protected:
    ~FireJobsTest() override { scene.setRegistry(nullptr); }

    // An empty scene with grids over the play area; the job manager is the caller's.
    void startScene()
    {
        scene.reset();
        const TAabb bounds(TVec3(-20, -5, -20), TVec3(20, 20, 20));
        scene.particles->setup(bounds);
        scene.fire->setup(bounds);
        scene.setRegistry(&registry);
        scene.fire->setSeed(77);
        randomSeed(5);
    }
    Shape* woodSlab(int sx, int sy, int sz, const TVec3& at)
    {
        Body* body = makeBody(false, TTransform(at, TQuat()));
        return addShape(body, makeGrid(sx, sy, sz, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    }
    void stepFire(int n)
    {
        for (int i = 0; i < n; i++) {
            scene.fire->update(1.0f / 60.0f);
            scene.particles->addTime(1.0f / 60.0f);
            scene.particles->update(&scene, TVec3(0, -10, 0));
        }
    }
    template <typename T>
    static void append(std::vector<uint8_t>& out, const T& value)
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }

    // A wooden wall and roof set alight in eight places and burnt for 7 s (past the holes) with
    // a given number of workers: everything the fire step writes, as bytes.
    std::vector<uint8_t> burn(int workers, int32_t* jobSteps)
    {
        TJobManager::create(workers);
        startScene();
        std::vector<Shape*> shapes = {woodSlab(40, 30, 2, TVec3(0, 0, 0)), woodSlab(40, 2, 20, TVec3(0, 3, 0))};
        for (int i = 0; i < 8; i++)
            EXPECT_TRUE(scene.fire->spawnFire(TVec3(0.3f + 0.55f * float(i), 0.4f + 0.2f * float(i % 3), 0.25f)));
        stepFire(7 * 60);
        std::vector<uint8_t> out;
        for (const Fire& f : scene.fire->fires()) {
            append(out, int32_t(std::find(shapes.begin(), shapes.end(), f.shape) - shapes.begin()));
            append(out, f.localPosition);
            append(out, f.worldPosition);
            for (float v : {f.age, f.heat, f.boost, f.smokeTimer, f.flameTimer, f.sparkTimer})
                append(out, v);
            append(out, f.spreadCount);
            append(out, int32_t(f.painted) * 2 + f.holed);
        }
        for (const FireLight& l : scene.fire->lights()) {
            append(out, l.position);
            append(out, l.color);
            append(out, l.lightRadius);
        }
        for (int key = 0; key < 3; key++)
            for (const Particle& p : scene.particles->getSystem(key)->particles())
                append(out, p);
        for (const Shape* s : shapes)
            out.insert(out.end(), s->grid->voxels, s->grid->voxels + s->grid->getVoxelTotal());
        append(out, scene.brokenVoxels);
        append(out, scene.fire->scorchCount);
        append(out, scene.fire->holeCount);
        *jobSteps = scene.fire->jobSteps;
        scene.reset();
        TJobManager::destroy();
        return out;
    }

    Registry registry;
};

TEST_F(FireJobsTest, ABurningSceneComesOutTheSameOnAnyNumberOfWorkers)
{
    int32_t jobSteps = 0;
    const std::vector<uint8_t> reference = burn(0, &jobSteps);
    EXPECT_GT(jobSteps, 7 * 60 / 2) << "most steps had more than five fires";
    for (int workers : {1, 3, 7}) {
        int32_t steps = 0;
        const std::vector<uint8_t> result = burn(workers, &steps);
        EXPECT_EQ(steps, jobSteps) << workers << " workers";
        ASSERT_EQ(result.size(), reference.size()) << workers << " workers";
        EXPECT_EQ(0, memcmp(result.data(), reference.data(), reference.size())) << workers << " workers";
    }
}

// Six fires take the job path, five stay on the calling thread; the step's rules hold either way
// (every fire ages by one step and keeps burning).
TEST_F(FireJobsTest, SixFiresRunAsJobsAndFiveSerially)
{
    TJobManager::create(3);
    for (int fires : {5, 6}) {
        startScene();
        woodSlab(40, 2, 4, TVec3(0, 0, 0));
        for (int i = 0; i < fires; i++)
            ASSERT_TRUE(scene.fire->spawnFire(TVec3(0.5f + 0.6f * float(i), 0.25f, 0.1f)));
        stepFire(1);
        EXPECT_EQ(scene.fire->jobSteps, fires > 5 ? 1 : 0) << fires << " fires";
        EXPECT_EQ(scene.fire->serialSteps, fires > 5 ? 0 : 1) << fires << " fires";
        ASSERT_EQ(scene.fire->count(), fires);
        for (const Fire& f : scene.fire->fires()) {
            EXPECT_FLOAT_EQ(f.age, 1.0f / 60.0f);
            EXPECT_GT(f.heat, 0.0f);
        }
        EXPECT_FALSE(scene.fire->lights().isEmpty());
    }
    scene.reset();
    TJobManager::destroy();
}

} // namespace
