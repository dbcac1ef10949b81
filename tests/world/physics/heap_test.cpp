// Bodies heaped into one another, as a script that spawns hundreds of bodies a tick at one point
// makes them: the step's pairs, contacts and rows grow with the bodies, not with the square of
// their number; every pair with a shape that is not crowded is kept; the heap spreads out and
// stays on the ground; and it ends the same on any number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "physics_world.h"
#include "tlib/base/trandom.h"
#include "world/physics/crowdpairs.h"
#include "world/physics/nearphase.h"

namespace {

// What a mod's script may keep alive, and spawns a tick in the hostile case.
constexpr int kHeapBodies = 5000;
constexpr int kSpawnPerStep = 250;

class HeapTest : public PhysicsWorld {
protected:
    // Spawns kSpawnPerStep one-voxel bodies at one point in each step until `bodies`, then
    // steps on to `steps` in all; `check` sees the heap after every step.
    template <typename Check>
    TArray<Body*> spawnHeap(int bodies, int steps, const Check& check)
    {
        TArray<Body*> heap;
        for (int step = 0; step < steps; step++) {
            for (int i = 0; i < kSpawnPerStep && heap.count() < bodies; i++)
                heap.push(makeBox(TVec3(0.0f, 1.0f, 0.0f), 1));
            stepFrame();
            if (!check(step, heap))
                break;
        }
        return heap;
    }
    int64_t pairCount()
    {
        int64_t pairs = 0;
        for (const Physics::PairList& list : physics().pairLists)
            pairs += list.count();
        return pairs;
    }
};

bool boxesOverlap(const DbvtNode* a, const DbvtNode* b)
{
    return a->max.x > b->min.x && b->max.x > a->min.x && a->max.y > b->min.y && b->max.y > a->min.y &&
           a->max.z > b->min.z && b->max.z > a->min.z;
}

TEST_F(HeapTest, FiveThousandBodiesSpawnedAtOnePointCostWorkInProportionAndSpreadOnTheGround)
{
    // Bounds per body of the step's work. An ordinary pile of one-voxel bodies has some 18
    // pairs and 8 contacts (one row each) per body; a heap at one point had a pair for every
    // two of its bodies (over 120 per body in the first step, 12.5 million at 5,000).
    constexpr int64_t kPairsPerBody = 36, kContactsPerBody = 24, kRowsPerBody = 24;
    ScopedJobManager jobs(0);
    // Two voxels of floor, 8 m wide, its top at 0.
    makeGround(80, 2, 80, 0.0f, -4.0f, -4.0f);
    LogCapture log(LOG_WARNING);
    float lowestCentre = FLT_MAX;
    const TArray<Body*> heap = spawnHeap(kHeapBodies, 80, [&](int step, const TArray<Body*>& bodies) {
        const int64_t n = bodies.count();
        const int64_t pairs = pairCount();
        TArray<VoxelContact> contacts;
        physics().getContacts(contacts);
        EXPECT_LE(pairs, kPairsPerBody * n) << "step " << step;
        EXPECT_LE(contacts.count(), kContactsPerBody * n) << "step " << step;
        EXPECT_LE(solver().getRowCount(), kRowsPerBody * n) << "step " << step;
        for (const Body* b : bodies)
            lowestCentre = std::min(lowestCentre, b->getWorldCenterOfMass().y);
        return !testing::Test::HasFailure();
    });
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(heap.count(), kHeapBodies);
    EXPECT_GE(log.count("heaped into one another"), 1u);
    EXPECT_EQ(log.count("heaped into one another"), 1u) << "once a level";

    // No body went into the two voxels of floor by more than half a voxel, in any step.
    EXPECT_GT(lowestCentre, -0.05f);
    // Spread out: from a column at one point to a heap over metres of ground.
    float widest = 0.0f;
    for (const Body* b : heap) {
        const TVec3 c = b->getWorldCenterOfMass();
        widest = std::max(widest, std::max(fabsf(c.x), fabsf(c.z)));
    }
    EXPECT_GT(widest, 1.5f);
}

TEST_F(HeapTest, ACrowdedHeapEndsTheSameBitForBitOnAnyNumberOfWorkers)
{
    // Past 2,048 awake shapes the broad phase's pairings run as jobs, each with its own crowd
    // walk: the pairs it keeps hang on the shapes' places and handles only.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        makeGround(60, 2, 60, 0.0f, -3.0f, -3.0f);
        const TArray<Body*> heap = spawnHeap(2500, 16, [](int, const TArray<Body*>&) { return true; });
        runs.push_back(finalStates(heap));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "workers run " << i;
}

// Clouds of awake and asleep one-voxel bodies, denser and looser, beside an ordinary pile and
// on the ground: in every pairing the broad phase keeps each pair with a shape that fewer than
// kCrowdedOverlaps shapes of the other side overlap, never a pair that is not there, and hands
// each crowded awake shape at most kCrowdPartners pairs with crowded shapes.
TEST_F(HeapTest, CrowdedPairingsKeepEveryPairWithAShapeThatIsNotCrowded)
{
    struct Case {
        int awake, asleep;
        float size; // the cloud's width
    };
    const Case cases[] = {{900, 0, 0.0f}, {1200, 0, 0.6f}, {700, 700, 0.3f}, {1600, 400, 0.5f}};
    for (uint32_t seed = 1; seed <= 2; seed++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << c.awake << " awake, " << c.asleep
                                            << " asleep in " << c.size << " m");
            scene.reset();
            randomSeed(seed);
            makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f);
            auto inCloud = [&]() {
                return TVec3(randomFloat(0.0f, c.size), 0.1f + randomFloat(0.0f, c.size), randomFloat(0.0f, c.size));
            };
            for (int i = 0; i < c.awake; i++)
                makeBox(inCloud(), 1);
            for (int i = 0; i < c.asleep; i++)
                makeBox(inCloud(), 1)->setInactive();
            // An ordinary pile of 4 × 4 × 2 boxes a metre away, and a box at the cloud's edge.
            for (int i = 0; i < 32; i++)
                makeBox(TVec3(-1.5f + 0.41f * float(i % 4), 0.41f * float(i / 16), 0.41f * float(i / 4 % 4)));
            makeBox(TVec3(c.size + 0.05f, 0.1f, c.size * 0.5f), 2);
            for (Entity* e : scene.kindList(EntityKind::Body))
                physics().updateBodyProxies(static_cast<Body*>(e));

            int crowdWalks = 0;
            for (int k = 0; k < Physics::kTreeCount; k++) {
                const Dbvt& treeA = physics().trees[Physics::kBroadPhaseTrees[k][0]];
                const Dbvt& treeB = physics().trees[Physics::kBroadPhaseTrees[k][1]];
                const bool same = &treeA == &treeB;
                Physics::PairList listed;
                BroadPhaseJob job(&physics(), &listed, &treeA, &treeB);
                job.run();
                crowdWalks += job.crowdedShapes() > 0;

                // What is there: every overlapping pair the broad phase does not reject, and how
                // many shapes of the other side overlap each shape.
                TArray<Shape*> sideA, sideB;
                treeA.collectLeaves(sideA);
                treeB.collectLeaves(sideB);
                std::set<std::pair<Shape*, Shape*>> there;
                std::map<Shape*, int> overlaps;
                for (Shape* a : sideA)
                    for (Shape* b : sideB)
                        if (a != b && boxesOverlap(a->proxy, b->proxy) && !isBroadPhasePairRejected(a, b)) {
                            overlaps[b]++;
                            if (!same)
                                overlaps[a]++;
                            if (!same || a->handle < b->handle)
                                there.insert({a, b});
                        }
                auto crowded = [&](Shape* s) { return overlaps[s] > CrowdPairs::kCrowdedOverlaps; };

                std::set<std::pair<Shape*, Shape*>> found;
                std::map<Shape*, int> crowdPartners;
                for (const ShapePair& p : listed) {
                    ASSERT_TRUE(found.insert({p.a, p.b}).second) << "pairing " << k << ": a pair listed twice";
                    ASSERT_TRUE(there.count({p.a, p.b})) << "pairing " << k << ": a pair that is not there";
                    if (crowded(p.a) && crowded(p.b)) {
                        crowdPartners[p.b]++;
                        if (same)
                            crowdPartners[p.a]++;
                    }
                }
                for (const auto& pair : there) {
                    if (!crowded(pair.first) || !crowded(pair.second)) {
                        ASSERT_TRUE(found.count(pair)) << "pairing " << k << ": a pair with an uncrowded shape lost";
                    }
                }
                // A pairing that kept within its bound was walked as ever: every pair is there.
                if (job.crowdedShapes() == 0) {
                    EXPECT_EQ(found.size(), there.size()) << "pairing " << k;
                }
                for (const auto& partners : crowdPartners)
                    EXPECT_TRUE(job.crowdedShapes() == 0 || partners.second <= CrowdPairs::kCrowdPartners)
                        << "pairing " << k << ": " << partners.second << " crowded partners";
                EXPECT_LE(listed.count(), CrowdPairs::pairBound(treeB)) << "pairing " << k;
            }
            EXPECT_GE(crowdWalks, 1) << "the cloud is crowded enough for the crowd walk";
        }
    }
}

// A heap whose filter rejects its pairs: thousands of bodies at one point whose layers and masks
// (SetShapeCollisionFilter) keep them apart. The crowd walk leaves out the parts of its trees
// whose filters cannot meet, so its tests grow with the bodies, not with their square (4,800 such bodies were tested pair by pair: 0.64 frames a second).
// Filters that reject all pairs, half of them, and classes that each reject the other are
// table cases; the pairs kept are real and the filter's, and the heap ends the same bit for bit
// on any number of workers.
TEST_F(HeapTest, AHeapWhoseFilterRejectsItsPairsIsTestedInWorkInProportion)
{
    constexpr int kBodies = 4800;
    struct Case {
        const char* what;
        uint8_t layer[3], mask[3];  // by body index modulo 3
    };
    const Case cases[] = {
        {"every pair rejected", {2, 2, 2}, {1, 1, 1}},
        {"a third collides among itself", {2, 2, 4}, {1, 1, 4}},
        {"classes rejecting one another", {1, 2, 4}, {2, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f);
        for (int i = 0; i < kBodies; i++) {
            Body* body = makeBox(TVec3(0.0f, 0.1f, 0.0f), 1);
            for (Entity* child = body->firstChild; child; child = child->nextSibling)
                if (child->kind == EntityKind::Shape) {
                    static_cast<Shape*>(child)->collisionLayer = c.layer[i % 3];
                    static_cast<Shape*>(child)->collisionMask = c.mask[i % 3];
                }
        }
        for (Entity* e : scene.kindList(EntityKind::Body))
            physics().updateBodyProxies(static_cast<Body*>(e));
        const Dbvt& awake = physics().trees[Physics::kBroadPhaseTrees[3][0]];  // the awake tree with itself
        ASSERT_GE(awake.leafCount(), kBodies);
        CrowdPairs crowd;
        TArray<ShapePair> pairs;
        crowd.collect(awake, awake, pairs);
        // Each shape: its overlap count and its walk, each stopping at the rejected pairs' bound,
        // and the pairs it keeps.
        EXPECT_LE(crowd.pairsTested(),
                  int64_t(kBodies) * 2 * (CrowdPairs::kRejectedPairs + CrowdPairs::kCrowdedOverlaps + CrowdPairs::kCrowdPartners + 2));
        for (const ShapePair& p : pairs) {
            ASSERT_FALSE(isBroadPhasePairRejected(p.a, p.b));
            ASSERT_TRUE(boxesOverlap(p.a->proxy, p.b->proxy));
        }
    }

    // The same heap stepped ends the same on any number of workers.
    std::vector<std::vector<float>> runs;
    for (int workers : {0, 1, 3, 7}) {
        ScopedJobManager jobs(workers);
        scene.reset();
        makeGround(60, 2, 60, 0.0f, -3.0f, -3.0f);
        int made = 0;
        const TArray<Body*> heap = spawnHeap(2500, 12, [&](int, const TArray<Body*>& bodies) {
            for (; made < bodies.count(); made++)
                for (Entity* child = bodies[made]->firstChild; child; child = child->nextSibling)
                    if (child->kind == EntityKind::Shape) {
                        static_cast<Shape*>(child)->collisionLayer = uint8_t(made % 3 == 0 ? 4 : 2);
                        static_cast<Shape*>(child)->collisionMask = uint8_t(made % 3 == 0 ? 4 : 1);
                    }
            return true;
        });
        runs.push_back(finalStates(heap));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_TRUE(runs[i] == runs[0]) << "workers run " << i;
}

// The same scene steps the same whatever the process ran before it (a quickload, a second
// level, a test after another): a filtered heap where a third collides among itself, run
// first, then after scenes of other kinds (a pile, thrown boxes, a jointed chain, a crowded
// heap), ends with the same crowd walk and the same state bit for bit.
TEST_F(HeapTest, AFilteredHeapStepsTheSameAfterOtherScenes)
{
    ScopedJobManager jobs(0);
    struct Outcome {
        int64_t tested;
        std::vector<float> state;
    };
    auto filteredHeap = [&]() {
        scene.reset();
        makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f);
        TArray<Body*> heap;
        for (int i = 0; i < 1500; i++) {
            Body* body = makeBox(TVec3(0.0f, 0.0f, 0.0f), 1);
            static_cast<Shape*>(body->firstChild)->collisionLayer = uint8_t(i % 3 == 2 ? 4 : 2);
            static_cast<Shape*>(body->firstChild)->collisionMask = uint8_t(i % 3 == 2 ? 4 : 1);
            heap.push(body);
        }
        stepFrame(12);
        const Dbvt& awake = physics().trees[Physics::kBroadPhaseTrees[3][0]];
        CrowdPairs crowd;
        TArray<ShapePair> pairs;
        crowd.collect(awake, awake, pairs);
        return Outcome{crowd.pairsTested(), finalStates(heap)};
    };
    const Outcome first = filteredHeap();
    // Other scenes: a pile of boxes, boxes thrown at one another, a chain on ball joints and
    // a crowded heap without a filter.
    scene.reset();
    makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f);
    for (int i = 0; i < 200; i++)
        makeBox(TVec3(0.41f * float(i % 5), 0.41f * float(i / 25), 0.41f * float(i / 5 % 5)), 4);
    stepFrame(60);
    randomSeed(102);
    scene.reset();
    makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f);
    for (int i = 0; i < 60; i++)
        makeBox(TVec3(randomFloat(-1.0f, 1.0f), randomFloat(0.5f, 3.0f), randomFloat(-1.0f, 1.0f)), randomInt(1, 4),
                TestIndex::Wood, randomRotation())
            ->velocity = randomDirection(randomFloat(0.0f, 20.0f));
    stepFrame(60);
    spawnHeap(1000, 8, [](int, const TArray<Body*>&) { return true; });
    const Outcome second = filteredHeap();
    EXPECT_EQ(second.tested, first.tested);
    EXPECT_TRUE(second.state == first.state);
}

// A crate on a loose slab in a heap of one-voxel bodies spawned around them whose filter lets
// them meet only the static world: neither the crate nor the slab is crowded (no shape their
// filters let meet overlaps them but each other and the ground), so their pair is kept in every
// step and the crate rests on the slab. The heap's rejected pairs once sated both, and the walk
// then dropped the pair: the crate sank through the slab. Table over heap sizes and seeds.
TEST_F(HeapTest, APairOfUncrowdedShapesInAFilteredHeapIsKeptEveryStep)
{
    constexpr uint8_t kHeapLayer = 2, kHeapMask = 1;  // meets the ground's layer only
    constexpr uint8_t kOwnLayer = 4, kOwnMask = 1 | 4; // the crate and the slab: the ground and each other
    auto setFilter = [](Body* body, uint8_t layer, uint8_t mask) {
        for (Entity* child = body->firstChild; child; child = child->nextSibling)
            if (child->kind == EntityKind::Shape) {
                static_cast<Shape*>(child)->collisionLayer = layer;
                static_cast<Shape*>(child)->collisionMask = mask;
            }
    };
    for (int heapBodies : {900, 1600, 2400}) {
        for (uint32_t seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(testing::Message() << heapBodies << " bodies, seed " << seed);
            scene.reset();
            randomSeed(seed);
            makeGround(40, 2, 40, 0.0f, -2.0f, -2.0f);
            // A slab of 10 x 1 x 10 voxels on the ground, a crate of 4 voxels on it.
            Body* slab = makeBody(true, TTransform(TVec3(-0.5f, 0.0f, -0.5f), TQuat()));
            Shape* slabShape = addShape(slab, makeGrid(10, 1, 10, [](int32_t, int32_t, int32_t) { return TestIndex::Wood; }));
            slab->updateMass();
            slab->setTransform(slab->transform);
            setFilter(slab, kOwnLayer, kOwnMask);
            Body* crate = makeBox(TVec3(-0.2f, 0.1f, -0.2f), 4);
            setFilter(crate, kOwnLayer, kOwnMask);
            Shape* crateShape = static_cast<Shape*>(crate->firstChild);
            for (int i = 0; i < heapBodies; i++) {
                const TVec3 at(randomFloat(-0.25f, 0.25f), randomFloat(0.0f, 0.5f), randomFloat(-0.25f, 0.25f));
                setFilter(makeBox(at, 1), kHeapLayer, kHeapMask);
            }
            for (int step = 0; step < 20; step++) {
                stepFrame();
                bool paired = false;
                for (const Physics::PairList& list : physics().pairLists)
                    for (const ShapePair& p : list)
                        paired = paired || (p.a == crateShape && p.b == slabShape) || (p.a == slabShape && p.b == crateShape);
                const bool resting = crate->transform.pos.y - slab->transform.pos.y > 0.08f;
                if (!paired || !resting) {
                    ADD_FAILURE() << "step " << step << (paired ? ": the crate sank" : ": the crate and the slab are not paired");
                    break;
                }
            }
        }
    }
}

} // namespace
