// Voxel contacts between shape pairs: which voxels take part, swept contacts of fast pairs,
// impact records, the job counts of the near phase and contacts that do not depend on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "physics_world.h"
#include "world/physics/nearphase.h"

namespace {

class NearPhaseTest : public PhysicsWorld {
protected:
    // A static floor of sx × 1 × sz voxels whose top face is at height 0, its corner at the origin.
    Shape* floorShape(int32_t sx, int32_t sz)
    {
        Body* body = makeBody(false, TTransform(TVec3(0, -0.1f, 0), TQuat()));
        return addShape(body, makeGrid(sx, 1, sz, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    }
    // A dynamic body with one shape of sx × sy × sz wood voxels, corner at `corner`.
    Shape* boxShape(const TVec3& corner, int32_t sx, int32_t sy, int32_t sz, const TVec3& velocity = TVec3())
    {
        Body* body = makeBody(true, TTransform(corner, TQuat()));
        Shape* shape = addShape(body, makeGrid(sx, sy, sz, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        body->updateMass();
        body->velocity = velocity;
        body->predictedTransform = TTransform(corner + velocity * Physics::kGameFixedStep, TQuat());
        return shape;
    }
    int32_t collide(Shape* a, Shape* b)
    {
        contacts.clear();
        impacts.clear();
        return collideShapePair(a, b, impacts, 0, contacts, TVec3(0.0f, -1.0f, 0.0f));
    }
    static int32_t classOf(const Shape* shape, int32_t voxel) { return voxelFaceClass(shape->grid->collisionFlags[voxel]); }

    TArray<VoxelContact> contacts;
    TArray<ImpactRecord> impacts;
};

TEST_F(NearPhaseTest, ShapesApartMakeNoContactsAndNoImpact)
{
    Shape* floor = floorShape(10, 10);
    // 0.05 above the floor: the boxes grown by 0.02 each do not meet.
    Shape* box = boxShape(TVec3(0.3f, 0.05f, 0.3f), 4, 4, 4, TVec3(0, -0.2f, 0));
    EXPECT_EQ(collide(floor, box), 0);
    EXPECT_EQ(impacts.count(), 0);
}

TEST_F(NearPhaseTest, ASlabTouchesAFloorThroughTheCornersOfItsRim)
{
    Shape* floor = floorShape(12, 12);
    Shape* slab = boxShape(TVec3(0.3f, 0.0f, 0.3f), 6, 1, 6);
    // Both orders of the pair: the floor's voxels under the slab are face voxels and take no
    // part; the slab's edge voxels meet only edge cells, which the floor has only at its rim.
    for (int order = 0; order < 2; order++) {
        const int32_t n = order == 0 ? collide(floor, slab) : collide(slab, floor);
        ASSERT_EQ(n, 4) << order;
        for (const VoxelContact& c : contacts) {
            EXPECT_EQ(c.shapeA, slab);
            EXPECT_EQ(classOf(slab, c.voxelA), 3);
            EXPECT_TRUE(vecNear(c.normal, TVec3(0, -1, 0), 1e-5f));
            EXPECT_NEAR(c.separation, 0.0f, 1e-4f);
            // At the slab's corners on the floor's face, not at its corner voxels' centres.
            EXPECT_NEAR(c.point.y, 0.0f, 1e-5f);
            EXPECT_NEAR(fabsf(c.point.x - 0.6f), 0.3f, 1e-5f);
            EXPECT_NEAR(fabsf(c.point.z - 0.6f), 0.3f, 1e-5f);
        }
        EXPECT_EQ(contacts[0].wake, 1);
        EXPECT_EQ(contacts[1].wake, 0);
    }
}

TEST_F(NearPhaseTest, ALightBodyLeaningOnTheGroundStandsOnTheRimItLeansTo)
{
    // A light plank one voxel wide, leaning 2 degrees about its length on a static floor, meets
    // it at the rim it leans to where the floor lies along gravity, and at the middle of its
    // face where it does not: under gravity along x, or none.
    struct Case {
        const char* name;
        TVec3 down;
        float rim; // where the contacts lie across the plank, from its middle (it leans to -x)
    };
    const Case cases[] = {
        {"gravity downwards", TVec3(0, -1, 0), -0.05f},
        {"gravity along x", TVec3(1, 0, 0), 0.0f},
        {"no gravity", TVec3(), 0.0f},
    };
    Shape* floor = floorShape(12, 12);
    const TQuat lean = TQuat::fromAxisAngle(TVec3(0, 0, 1), 2.0f * 3.14159265f / 180.0f);
    Body* body = makeBody(true, TTransform(TVec3(0.5f, 0.0f, 0.3f), lean));
    Shape* plank = addShape(body, makeGrid(1, 1, 4, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    body->updateMass();
    body->predictedTransform = body->transform;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        contacts.clear();
        impacts.clear();
        ASSERT_GT(collideShapePair(floor, plank, impacts, 0, contacts, c.down), 0);
        for (const VoxelContact& contact : contacts)
            EXPECT_NEAR(body->transform.inverseTransformPoint(contact.point).x - 0.05f, c.rim, 2e-3f);
    }
}

TEST_F(NearPhaseTest, EdgeVoxelsMeetEdgeCellsInTheFirstDirectionOnly)
{
    // Two cubes stacked exactly: the lower one's top rim meets the upper one's bottom rim.
    Shape* lower = boxShape(TVec3(0, 0, 0), 4, 4, 4);
    Shape* upper = boxShape(TVec3(0, 0.4f, 0), 4, 4, 4);
    collide(lower, upper);
    int32_t edges = 0, corners[2] = {0, 0};
    for (const VoxelContact& c : contacts) {
        const int32_t cls = classOf(c.shapeA, c.voxelA);
        if (cls == 1) {
            EXPECT_EQ(c.shapeA, lower) << "edges only in the pair's first direction";
            EXPECT_EQ(classOf(c.shapeB, c.voxelB), 1);
            edges++;
        } else {
            ASSERT_EQ(cls, 3);
            corners[c.shapeA == upper]++;
        }
    }
    EXPECT_EQ(edges, 8);
    EXPECT_EQ(corners[0], 4);
    EXPECT_EQ(corners[1], 4);
}

TEST_F(NearPhaseTest, AFastPairGetsSweptContactsBeforeItOverlaps)
{
    Shape* floor = floorShape(10, 10);
    // 0.15 above the floor, beyond the reach of the neighbourhood test, falling 0.2 per step:
    // one contact per bottom corner, on the floor's face, with the true gap, so that the row
    // lets the box close it and no more.
    Shape* box = boxShape(TVec3(0.3f, 0.15f, 0.3f), 4, 4, 4, TVec3(0, -12, 0));
    ASSERT_EQ(collide(floor, box), 4);
    for (const VoxelContact& c : contacts) {
        EXPECT_EQ(c.shapeA, box);
        EXPECT_NEAR(c.separation, 0.15f, 1e-5f);
        EXPECT_TRUE(vecNear(c.normal, TVec3(0, -1, 0), 1e-5f));
        EXPECT_NEAR(c.point.y, 0.075f, 1e-5f); // halfway across the gap
    }
    // A cube of one voxel falling 0.29 m in a step passes a whole 0.2 m slab between two steps:
    // it meets the slab's top face all the same.
    Body* slab = makeBody(false, TTransform(TVec3(0, -0.2f, 0), TQuat()));
    slab->predictedTransform = slab->transform;
    Shape* thin = addShape(slab, makeGrid(10, 2, 10, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    Shape* cube = boxShape(TVec3(0.45f, 0.1f, 0.45f), 1, 1, 1, TVec3(0, -17.3f, 0));
    ASSERT_EQ(collide(thin, cube), 1);
    EXPECT_NEAR(contacts[0].separation, 0.1f, 1e-5f);
    EXPECT_TRUE(vecNear(contacts[0].normal, TVec3(0, -1, 0), 1e-5f));
    // At rest there the pair makes nothing.
    box->getBody()->velocity = TVec3();
    box->getBody()->predictedTransform = box->getBody()->transform;
    EXPECT_EQ(collide(floor, box), 0);
}

TEST_F(NearPhaseTest, ImpactsNeedSpeedAndNameOnlyTheDynamicSide)
{
    Shape* floor = floorShape(10, 10);
    Shape* box = boxShape(TVec3(0.3f, 0.0f, 0.3f), 4, 4, 4);
    struct Case {
        float speed;
        bool impact;
    };
    for (const Case& c : {Case{0.4f, false}, Case{2.0f, true}}) {
        box->getBody()->velocity = TVec3(0, -c.speed, 0);
        ASSERT_GT(collide(floor, box), 0);
        ASSERT_EQ(impacts.count(), c.impact ? 1 : 0) << c.speed;
        if (c.impact) {
            EXPECT_EQ(impacts[0].shapeA, box);
            EXPECT_EQ(impacts[0].materialA, MATERIAL_WOOD);
            EXPECT_EQ(impacts[0].materialB, 0);
            EXPECT_NEAR(impacts[0].normalSpeed, 2.0f, 1e-5f);
            EXPECT_NEAR(impacts[0].slidingSpeed, 0.0f, 1e-5f);
        }
    }
}

TEST(NearPhaseJobs, JobCountsNeverFallToZero)
{
    // Collect jobs: min(2 × workers, batches), at least one (no worker: one job, not zero).
    EXPECT_EQ(Physics::collectJobCount(0, 16), 1);
    EXPECT_EQ(Physics::collectJobCount(1, 16), 2);
    EXPECT_EQ(Physics::collectJobCount(4, 32), 8);
    EXPECT_EQ(Physics::collectJobCount(100, 127), 127);
    struct Case {
        int32_t total, collect, workers, expected;
    };
    const Case cases[] = {
        {255, 8, 4, 0},   // the step's thread adds them
        {256, 8, 4, 1},   // fewer than 1,024: one job per 256 contacts
        {1023, 8, 4, 3},
        {1024, 8, 4, 4},  // one per worker
        {5000, 2, 7, 2},  // never more than the collect jobs
        {256, 1, 0, 1},   // no worker: still one
        {5000, 8, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Physics::addContactJobCount(c.total, c.collect, c.workers), c.expected)
            << c.total << " contacts, " << c.workers << " workers";
}

class NearPhaseWorkers : public PhysicsWorld {};

TEST_F(NearPhaseWorkers, ContactsDoNotDependOnTheWorkerCount)
{
    using Key = std::tuple<int32_t, int32_t, int32_t, int32_t, float, float, float, float, uint32_t>;
    std::vector<std::vector<Key>> runs;
    for (int workers : {0, 1, 4}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        makeGround(30, 2, 30, 0.0f, -0.5f, -0.5f);
        // Stacks of two touching cubes side by side: over 256 contacts in the first step.
        for (int x = 0; x < 4; x++)
            for (int z = 0; z < 4; z++)
                for (int y = 0; y < 2; y++)
                    makeBox(TVec3(x * 0.4f, y * 0.4f, z * 0.4f));
        physics().step(1.0f / 60.0f);
        TArray<VoxelContact> contacts;
        physics().getContacts(contacts);
        std::vector<Key> keys;
        for (const VoxelContact& c : contacts)
            keys.emplace_back(c.shapeA->handle, c.shapeB->handle, c.voxelA, c.voxelB, c.normal.x, c.normal.y,
                              c.normal.z, c.separation, c.sortKey);
        std::sort(keys.begin(), keys.end());
        EXPECT_GE(keys.size(), 256u);
        runs.push_back(keys);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
}

TEST_F(NearPhaseWorkers, AHeapAtOnePointWakesEachBodyOnce)
{
    // 5,000 one-voxel bodies heaped at one point (as a script spawning at one spot makes them),
    // asleep, and one more dropped into the heap: it touches every one of them, and each of those
    // pairs makes contacts in both directions. The near phase's list of bodies to wake grew by
    // one entry per contact and was sorted whole every step; it must hold each body once, so
    // that its work grows with the bodies and not with their contacts.
    for (int workers : {0, 3}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        ScopedJobManager jobs(workers);
        scene.reset();
        makeGround(20, 2, 20, 0.0f, -1.0f, -1.0f);
        randomSeed(83);
        std::vector<Body*> heap;
        for (int32_t i = 0; i < 5000; i++) {
            const TVec3 jitter(randomFloat(-0.03f, 0.03f), randomFloat(0.0f, 0.03f), randomFloat(-0.03f, 0.03f));
            Body* b = makeBox(TVec3(0.0f, 0.0f, 0.0f) + jitter, 1);
            b->setInactive();
            heap.push_back(b);
        }
        Body* dropped = makeBox(TVec3(0.0f, 0.04f, 0.0f), 1);
        dropped->velocity = TVec3(0.0f, -1.0f, 0.0f);
        stepFrame();

        TArray<VoxelContact> contacts;
        physics().getContacts(contacts);
        EXPECT_GT(contacts.count(), 8000) << "the dropped body meets the heap";
        const TArray<Body*>& woken = physics().contactWokenBodies();
        int32_t awake = 0;
        for (const Body* b : heap)
            awake += b->isAwake() ? 1 : 0;
        EXPECT_EQ(woken.count(), awake) << "one entry per body woken";
        EXPECT_GT(awake, 4000);
        for (int32_t i = 1; i < woken.count(); i++)
            ASSERT_LT(woken[i - 1]->handle, woken[i]->handle) << "in handle order, each once";
    }
}

} // namespace
