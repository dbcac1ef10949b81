// A hole through the demo house's wooden front wall: the pieces it frees fall and come to rest
// (on the ground, or on the rim of the hole), and the voxels the wall lost are the voxels the scene counts as broken.
#include <algorithm>
#include <vector>

#include "game/input/gameinput.h"
#include "level_test_support.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/destruction/destruction.h"

namespace {

// The height of the centre of the body's lowest filled voxel.
float lowestVoxelCentre(Body* body)
{
    float low = 1e30f;
    TArray<Shape*> shapes;
    body->getShapes(shapes);
    for (const Shape* shape : shapes) {
        const VoxelObject* g = shape->grid;
        const TTransform world = shape->getWorldTransform();
        for (int32_t z = 0; z < g->sizeZ; z++)
            for (int32_t y = 0; y < g->sizeY; y++)
                for (int32_t x = 0; x < g->sizeX; x++)
                    if (g->voxels[g->indexOf(x, y, z)])
                        low = std::min(low, world.transformPoint((TVec3(float(x), float(y), float(z)) +
                                                                  TVec3(0.5f, 0.5f, 0.5f)) * g->voxelSize).y);
    }
    return low;
}

TEST_F(LevelFixture, DemoWallHoleFreesPiecesThatFallAndRest)
{
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    randomSeed(11);
    // The front wall spans x −2.5 .. 2.5, y 0 .. 3 and z 5 .. 5.3.
    const TVec3 centre(0.0f, 1.6f, 5.15f);
    const int64_t before = voxelTotal();
    const int32_t broken = scene.brokenVoxels;
    TArray<Body*> debris;
    scene.destruction()->makeHole(nullptr, centre, 0.9f, 0.6f, 0.0f, false, &debris);
    ASSERT_GT(debris.count(), 0);
    // Debris carries some of the removed voxels; the rest are gone.
    int64_t carried = 0;
    for (Body* body : debris) {
        EXPECT_TRUE(body->dynamic);
        TArray<Shape*> shapes;
        body->getShapes(shapes);
        for (Shape* s : shapes)
            carried += s->grid->countNonEmptyVoxels();
    }
    EXPECT_EQ(before - voxelTotal() + carried, int64_t(scene.brokenVoxels - broken));

    std::vector<float> startHeights;
    for (Body* body : debris)
        startHeights.push_back(body->getWorldCenterOfMass().y);
    GameInput input;
    for (int i = 0; i < 300; i++) {
        if (i % 2 == 0)
            scene.updateFrame(1.0f / 30.0f, input);
        scene.update(1.0f / 60.0f);
    }
    // The pieces come down into the bottom of the hole or out onto the ground; either way they
    // end asleep.
    int32_t fallen = 0;
    for (int32_t i = 0; i < debris.count(); i++) {
        Body* body = debris[i];
        const float low = lowestVoxelCentre(body);
        SCOPED_TRACE(testing::Message() << "piece with its lowest voxel at " << low);
        EXPECT_GT(low, 0.0f) << "it did not sink into the ground";
        EXPECT_LT(body->velocity.length(), 0.1f);
        EXPECT_FALSE(body->isAwake());
        fallen += body->getWorldCenterOfMass().y < startHeights[size_t(i)] - 0.05f;
    }
    EXPECT_GT(fallen, 0) << "pieces fell from where they were cut";
}

TEST_F(LevelFixture, DemoHoleEndsTheSameOnAnyNumberOfWorkers)
{
    // Two holes through the demo house and 200 steps of what follows: every body ends where it
    // ends with 0, 1, 3 and 7 workers, bit for bit.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        SCOPED_TRACE(workers);
        ASSERT_TRUE(TJobManager::create(workers));
        scene.reset();
        ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
        randomSeed(11);
        scene.destruction()->makeHole(nullptr, TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, false, nullptr);
        scene.destruction()->makeHole(nullptr, TVec3(-1.5f, 0.4f, 5.15f), 0.7f, 0.5f, 0.0f, false, nullptr);
        GameInput input;
        for (int i = 0; i < 200; i++) {
            if (i % 2 == 0)
                scene.updateFrame(1.0f / 30.0f, input);
            scene.update(1.0f / 60.0f);
        }
        std::vector<float> state;
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* b = static_cast<const Body*>(e);
            state.push_back(float(b->handle));
            for (float f : {b->transform.pos.x, b->transform.pos.y, b->transform.pos.z, b->transform.rot.x,
                            b->transform.rot.y, b->transform.rot.z, b->transform.rot.w})
                state.push_back(f);
        }
        runs.push_back(state);
        scene.reset();
        TJobManager::destroy();
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "workers run " << i;
}

} // namespace
