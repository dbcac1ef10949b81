// The 1,000-box pile: boxes of 4 × 4 × 4 voxels of 0.1 m in a 10 × 10 × 10 lattice (centres at
// x·0.5 + 0.05·(y mod 2), 0.3 + y·0.5, z·0.5) fall onto a static ground for 600 steps of
// 1/60 s, friction 0.8, restitution 0.1, gravity −10, the same masses. Peer: Bullet with one
// thread on the same scene (boxes and a static box ground). Reported, each over all 600 steps:
// ms per step for Bullet, and for ours with 1, 2, 4 and all threads with the ratio to Bullet
// (wall clock, and processor time for one thread); and how the pile stands at the end, for both:
// the bodies asleep, the mean height of the boxes' centres, the boxes whose centre left its
// column by more than half a box, the deepest penetration of a box below the ground's top during
// the run and at its end (by the boxes' corners, and for ours by their voxels too).
// Goals: ours at most 3 × Bullet by processor time with one thread; all threads never slower
// than one and, on an idle machine, at least twice as fast.
//
// Allocations: a pile of 125 boxes, stepped until its contacts stop growing; then the heap
// allocations of the steps whose body, contact and asleep counts did not grow (goal: none),
// with 0 workers and with all of them.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "../audio/alloc_counter.h"
#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/scene.h"
#include "bench_scene.h"

namespace {

constexpr int kSide = 10;
constexpr int kSteps = 600;
constexpr float kStep = 1.0f / 60.0f;
constexpr int kBoxVoxels = 4;
constexpr float kVoxel = 0.1f;
constexpr float kHalf = 0.5f * kBoxVoxels * kVoxel;
// The ground: 300 × 2 × 300 voxels with its top at 0: wide enough for boxes that topple off
// the lattice's columns to stay on it.
constexpr int kGroundSide = 300;
constexpr int kGroundDepth = 2;
constexpr float kGroundCorner = -12.5f;

TVec3 boxCentre(int x, int y, int z)
{
    return TVec3(float(x) * 0.5f + 0.05f * float(y % 2), 0.3f + float(y) * 0.5f, float(z) * 0.5f);
}

// Box i of the lattice, in the order both piles build them.
TVec3 boxCentre(int i)
{
    return boxCentre(i % kSide, i / (kSide * kSide), i / kSide % kSide);
}

struct PileResult {
    double msPerStep = 0.0;
    double cpuMsPerStep = 0.0; // processor time of the whole process: fair on a busy machine

    int asleep = 0;
    float meanHeight = 0.0f; // of the boxes' centres at the end
    int offColumn = 0;       // boxes whose centre ended more than half a box from its column
    float deepest = 0.0f;    // lowest point of any box below the ground's top during the run (≤ 0)
    float lowestAtEnd = 0.0f; // the same after the last step
    // Ours only: the lowest voxel of any box as the contacts see it (its centre less half a
    // voxel), which a tilted box's cube corners reach below by up to 0.037.
    float voxelDeepest = 0.0f;
    float voxelLowestAtEnd = 0.0f;
    float boxMass = 0.0f;
};

// Folds the end positions of the boxes' centres into the result.
void standing(PileResult& r, const std::vector<TVec3>& centres)
{
    double height = 0.0;
    for (size_t i = 0; i < centres.size(); i++) {
        const TVec3 start = boxCentre(int(i));
        height += centres[i].y;
        r.offColumn += TVec3(centres[i].x - start.x, 0.0f, centres[i].z - start.z).length() > kHalf;
    }
    r.meanHeight = float(height / double(centres.size()));
}

// Wall-clock and processor time of the timed steps, per step.
struct StepClock {
    double seconds = 0.0;
    std::clock_t cpu = 0;
    template <typename Step>
    void time(Step step)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        step();
        cpu += std::clock() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double msPerStep() const { return seconds * 1000.0 / kSteps; }
    double cpuMsPerStep() const { return double(cpu) * 1000.0 / CLOCKS_PER_SEC / kSteps; }
};

// ---- Ours ---------------------------------------------------------------------------------

struct OurPile {
    OwnPalettes palettes;
    Scene scene{nullptr};
    TArray<Body*> boxes;

    OurPile()
    {
        setGameScene(&scene);
        scene.reset();
        Body* ground = new Body(nullptr);
        ground->transform.pos = TVec3(kGroundCorner, -kVoxel * kGroundDepth, kGroundCorner);
        Shape* floor = new Shape(ground);
        floor->grid = filledGrid(kGroundSide, kGroundDepth, kGroundSide);
        floor->updateWorldBounds(false, true);
        ground->updateMass();
        for (int y = 0; y < kSide; y++)
            for (int z = 0; z < kSide; z++)
                for (int x = 0; x < kSide; x++) {
                    Body* body = new Body(nullptr);
                    body->transform.pos = boxCentre(x, y, z) - TVec3(kHalf, kHalf, kHalf);
                    body->frameTransform = body->transform;
                    body->setTag("unbreakable");
                    Shape* shape = new Shape(body);
                    shape->grid = filledGrid(kBoxVoxels, kBoxVoxels, kBoxVoxels);
                    body->setDynamic(true);
                    body->updateMass();
                    body->friction = 0.8f;
                    body->restitution = 0.1f;
                    body->setTransform(body->transform);
                    boxes.push(body);
                }
    }
    ~OurPile()
    {
        scene.reset();
        setGameScene(nullptr);
    }

    void step()
    {
        for (Entity* e : scene.kindList(EntityKind::Body))
            static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
        scene.physics()->step(kStep);
    }
    float deepest() const
    {
        float low = 0.0f;
        for (const Body* b : boxes) {
            const Shape* s = static_cast<const Shape*>(b->firstChild);
            TVec3 corners[8];
            s->grid->getLocalBounds().getCorners(corners);
            for (const TVec3& c : corners)
                low = std::min(low, s->getWorldTransform().transformPoint(c).y);
        }
        return low;
    }
    float deepestVoxel() const
    {
        // A box's lowest voxel is one of its eight corner voxels.
        const float lo = 0.5f * kVoxel, hi = (kBoxVoxels - 0.5f) * kVoxel;
        float low = 0.0f;
        for (const Body* b : boxes) {
            const TTransform t = static_cast<const Shape*>(b->firstChild)->getWorldTransform();
            for (int k = 0; k < 8; k++) {
                const TVec3 c((k & 1) ? hi : lo, (k & 2) ? hi : lo, (k & 4) ? hi : lo);
                low = std::min(low, t.transformPoint(c).y - 0.5f * kVoxel);
            }
        }
        return low;
    }
};

PileResult runOurs(int threads)
{
    TJobManager::create(threads - 1);
    PileResult r;
    {
        OurPile pile;
        r.boxMass = 1.0f / pile.boxes[0]->invMass;
        float low = 0.0f, voxelLow = 0.0f;
        StepClock clock;
        for (int i = 0; i < kSteps; i++) {
            clock.time([&] { pile.step(); });
            low = std::min(low, pile.deepest());
            voxelLow = std::min(voxelLow, pile.deepestVoxel());
        }
        r.msPerStep = clock.msPerStep();
        r.cpuMsPerStep = clock.cpuMsPerStep();
        r.voxelDeepest = voxelLow;
        r.voxelLowestAtEnd = pile.deepestVoxel();
        std::vector<TVec3> centres;
        for (const Body* b : pile.boxes) {
            r.asleep += b->activeCountdown == 0;
            centres.push_back(b->getWorldCenterOfMass());
        }
        standing(r, centres);
        r.deepest = low;
        r.lowestAtEnd = pile.deepest();
    }
    TJobManager::destroy();
    return r;
}

// ---- Bullet -------------------------------------------------------------------------------

PileResult runBullet(float boxMass)
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setGravity(btVector3(0, -10, 0));

    const float groundHalf = 0.5f * kGroundSide * kVoxel;
    const float groundHalfDepth = 0.5f * kGroundDepth * kVoxel;
    btBoxShape groundShape(btVector3(groundHalf, groundHalfDepth, groundHalf));
    btTransform groundAt;
    groundAt.setIdentity();
    groundAt.setOrigin(btVector3(kGroundCorner + groundHalf, -groundHalfDepth, kGroundCorner + groundHalf));
    btDefaultMotionState groundMotion(groundAt);
    btRigidBody ground(btRigidBody::btRigidBodyConstructionInfo(0.0f, &groundMotion, &groundShape));
    ground.setFriction(0.8f);
    ground.setRestitution(0.1f);
    world.addRigidBody(&ground);

    btBoxShape boxShape(btVector3(kHalf, kHalf, kHalf));
    btVector3 inertia;
    boxShape.calculateLocalInertia(boxMass, inertia);
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (int y = 0; y < kSide; y++)
        for (int z = 0; z < kSide; z++)
            for (int x = 0; x < kSide; x++) {
                const TVec3 c = boxCentre(x, y, z);
                btTransform at;
                at.setIdentity();
                at.setOrigin(btVector3(c.x, c.y, c.z));
                motions.push_back(std::make_unique<btDefaultMotionState>(at));
                btRigidBody::btRigidBodyConstructionInfo info(boxMass, motions.back().get(), &boxShape, inertia);
                info.m_friction = 0.8f;
                info.m_restitution = 0.1f;
                bodies.push_back(std::make_unique<btRigidBody>(info));
                world.addRigidBody(bodies.back().get());
            }

    PileResult r;
    r.boxMass = boxMass;
    // The lowest corner of any box (its own corners, not Bullet's margin-grown box).
    auto lowest = [&] {
        float low = 0.0f;
        for (auto& b : bodies) {
            const btTransform& t = b->getWorldTransform();
            for (int k = 0; k < 8; k++) {
                const btVector3 corner((k & 1) ? kHalf : -kHalf, (k & 2) ? kHalf : -kHalf, (k & 4) ? kHalf : -kHalf);
                low = std::min(low, float((t * corner).y()));
            }
        }
        return low;
    };
    float low = 0.0f;
    StepClock clock;
    for (int i = 0; i < kSteps; i++) {
        clock.time([&] { world.stepSimulation(kStep, 0); });
        low = std::min(low, lowest());
    }
    r.msPerStep = clock.msPerStep();
    r.cpuMsPerStep = clock.cpuMsPerStep();
    std::vector<TVec3> centres;
    for (auto& b : bodies) {
        r.asleep += !b->isActive();
        const btVector3& c = b->getWorldTransform().getOrigin();
        centres.push_back(TVec3(float(c.x()), float(c.y()), float(c.z())));
    }
    standing(r, centres);
    r.deepest = low;
    r.lowestAtEnd = lowest();
    for (auto& b : bodies)
        world.removeRigidBody(b.get());
    world.removeRigidBody(&ground);
    return r;
}

// The box mass ours gives a box of 4 × 4 × 4 default voxels, so that Bullet's boxes weigh the same.
float ourBoxMass()
{
    static float mass = 0.0f;
    if (mass == 0.0f) {
        OwnPalettes palettes;
        Scene scene(nullptr);
        setGameScene(&scene);
        scene.reset();
        Body* body = new Body(nullptr);
        Shape* shape = new Shape(body);
        shape->grid = filledGrid(kBoxVoxels, kBoxVoxels, kBoxVoxels);
        body->setDynamic(true);
        body->updateMass();
        mass = 1.0f / body->invMass;
        scene.reset();
        setGameScene(nullptr);
    }
    return mass;
}

// Bullet's figures of this run: the Bullet benchmark's, or measured here when it was filtered out.
PileResult sBullet;
const PileResult& bullet()
{
    if (sBullet.msPerStep == 0.0)
        sBullet = runBullet(ourBoxMass());
    return sBullet;
}

void report(benchmark::State& state, const PileResult& r)
{
    state.counters["ms_per_step"] = r.msPerStep;
    state.counters["cpu_ms_per_step"] = r.cpuMsPerStep;
    state.counters["asleep"] = r.asleep;
    state.counters["mean_height_m"] = r.meanHeight;
    state.counters["off_column"] = r.offColumn;
    state.counters["deepest_mm"] = r.deepest * 1000.0f;
    state.counters["lowest_at_end_mm"] = r.lowestAtEnd * 1000.0f;
}

void BM_PileBullet(benchmark::State& state)
{
    PileResult r;
    for (auto _ : state)
        r = runBullet(ourBoxMass());
    sBullet = r;
    report(state, r);
}
BENCHMARK(BM_PileBullet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PileOurs(benchmark::State& state)
{
    const int threads = state.range(0) > 0 ? int(state.range(0)) : TJobManager::processorCount();
    state.SetLabel(std::to_string(threads) + " threads");
    PileResult r;
    for (auto _ : state)
        r = runOurs(threads);
    report(state, r);
    state.counters["voxel_deepest_mm"] = r.voxelDeepest * 1000.0f;
    state.counters["voxel_lowest_at_end_mm"] = r.voxelLowestAtEnd * 1000.0f;
    state.counters["vs_bullet"] = r.msPerStep / bullet().msPerStep;
    // With one thread both figures are one thread's work, so the processor-time ratio holds
    // even when other programs share the machine.
    if (threads == 1)
        state.counters["cpu_vs_bullet"] = r.cpuMsPerStep / bullet().cpuMsPerStep;
}
// 0 stands for every processor of the machine.
BENCHMARK(BM_PileOurs)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PileStepAllocations(benchmark::State& state)
{
    const int workers = int(state.range(0)) >= 0 ? int(state.range(0)) : TJobManager::processorCount() - 1;
    TJobManager::create(workers);
    state.SetLabel(std::to_string(workers) + " workers");
    int64_t allocations = 0, counted = 0;
    for (auto _ : state) {
        OwnPalettes palettes;
        Scene scene{nullptr};
        setGameScene(&scene);
        scene.reset();
        Body* ground = new Body(nullptr);
        ground->transform.pos = TVec3(-5.0f, -kVoxel * kGroundDepth, -5.0f);
        Shape* floor = new Shape(ground);
        floor->grid = filledGrid(100, kGroundDepth, 100);
        floor->updateWorldBounds(false, true);
        ground->updateMass();
        for (int i = 0; i < 125; i++) {
            Body* body = new Body(nullptr);
            body->transform.pos = boxCentre(i % 5, i / 25, i / 5 % 5) - TVec3(kHalf, kHalf, kHalf);
            body->frameTransform = body->transform;
            Shape* shape = new Shape(body);
            shape->grid = filledGrid(kBoxVoxels, kBoxVoxels, kBoxVoxels);
            body->setDynamic(true);
            body->updateMass();
            body->setTransform(body->transform);
        }
        TArray<VoxelContact> contacts;
        int32_t mostContacts = 0, mostBodies = 0, mostAsleep = 0;
        for (int s = 0; s < 360; s++) {
            for (Entity* e : scene.kindList(EntityKind::Body))
                static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
            const int64_t before = gAllocations.load();
            scene.physics()->step(kStep);
            const int64_t made = gAllocations.load() - before;
            contacts.clear();
            scene.physics()->getContacts(contacts);
            const int32_t bodies = scene.physics()->solver().getBodyCount();
            // A body that falls asleep moves into the asleep bodies' tree, which takes a block
            // of nodes when it reaches a new size: that is growth too.
            int32_t asleep = 0;
            for (Entity* e : scene.kindList(EntityKind::Body))
                asleep += static_cast<Body*>(e)->activeCountdown == 0;
            const bool grew = contacts.count() > mostContacts || bodies > mostBodies || asleep > mostAsleep;
            mostContacts = std::max(mostContacts, contacts.count());
            mostBodies = std::max(mostBodies, bodies);
            mostAsleep = std::max(mostAsleep, asleep);
            if (s >= 60 && !grew) {
                allocations += made;
                counted++;
            }
        }
        scene.reset();
        setGameScene(nullptr);
    }
    TJobManager::destroy();
    state.counters["steps_counted"] = double(counted);
    state.counters["allocs_per_step"] = counted > 0 ? double(allocations) / double(counted) : 0.0;
}
// 0 workers (the calling thread and the extra worker), and one per processor but ours.
BENCHMARK(BM_PileStepAllocations)->Arg(0)->Arg(-1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The hanging chain --------------------------------------------------------------------
// 100 boxes of 2 × 2 × 2 voxels (0.2 m), 0.3 m apart along x, each held to the next by a ball
// joint halfway between them and the first to a static block: let go level, the chain swings
// down for 600 steps of 1/60 s. Peer: Bullet's btPoint2PointConstraint chain of the same
// masses and inertias in the same run, set up so that it holds too (below). Reported: ms per
// step on one thread, wall and processor time, the ratio to Bullet by processor time (goal at
// most 2), and for both solvers the largest gap between two held anchors at the end and during
// the run, and how far the last link hangs below the anchor.
//
// Bullet with one solve per 1/60 s step does not hold this chain. With its default 10
// iterations the chain stretches from the first steps (an iteration carries an impulse a few
// links along, and all 100 hang on the first); once the free end whips round, its links turn
// faster than the eighth of a turn a step that Bullet's integration applies at most, and no
// count of iterations mends that (with 10, 100 and 1,000 its anchors ended metres apart and its
// last link some 210 m down). In kBulletSubsteps substeps of kBulletIterations iterations each
// it holds within centimetres: that is the peer timed.

constexpr int kChainLinks = 100;
constexpr float kChainSpacing = 0.3f;
constexpr float kChainHalf = 0.1f;
constexpr float kChainHeight = 40.0f;

TVec3 linkCentre(int i)
{
    return TVec3(float(i + 1) * kChainSpacing, kChainHeight, 0.0f);
}

constexpr int kBulletSubsteps = 4;
constexpr int kBulletIterations = 10;  // Bullet's default

struct ChainResult {
    double msPerStep = 0.0;
    double cpuMsPerStep = 0.0;
    float largestGap = 0.0f;        // at the end
    float largestGapDuring = 0.0f;  // after any step
    float lowest = 0.0f;
};

ChainResult runOurChain()
{
    TJobManager::create(0);
    ChainResult r;
    {
        OwnPalettes palettes;
        Scene scene{nullptr};
        setGameScene(&scene);
        scene.reset();
        Body* anchor = new Body(nullptr);
        anchor->transform.pos = TVec3(-kChainHalf, kChainHeight - kChainHalf, -kChainHalf);
        Shape* block = new Shape(anchor);
        block->grid = filledGrid(2, 2, 2);
        block->updateWorldBounds(false, true);
        anchor->updateMass();
        TArray<Body*> links;
        TArray<Joint*> joints;
        Body* previous = anchor;
        for (int i = 0; i < kChainLinks; i++) {
            Body* body = new Body(nullptr);
            body->transform.pos = linkCentre(i) - TVec3(kChainHalf, kChainHalf, kChainHalf);
            body->frameTransform = body->transform;
            Shape* shape = new Shape(body);
            shape->grid = filledGrid(2, 2, 2);
            body->setDynamic(true);
            body->updateMass();
            body->setTransform(body->transform);
            const TVec3 at = linkCentre(i) - TVec3(0.5f * kChainSpacing, 0.0f, 0.0f);
            Joint* joint = new Joint(nullptr);
            joint->attach(static_cast<Shape*>(previous->firstChild), shape,
                          previous->transform.inverseTransformPoint(at), body->transform.inverseTransformPoint(at));
            joint->rotStrength = 0.0f;
            joints.push(joint);
            links.push(body);
            previous = body;
        }
        auto largestGap = [&] {
            float gap = 0.0f;
            for (const Joint* j : joints)
                gap = std::max(gap, (j->worldAnchorA() - j->worldAnchorB()).length());
            return gap;
        };
        StepClock clock;
        for (int i = 0; i < kSteps; i++) {
            for (Body* b : links)
                b->frameTransform = b->transform;
            clock.time([&] { scene.physics()->step(kStep); });
            r.largestGapDuring = std::max(r.largestGapDuring, largestGap());
        }
        r.msPerStep = clock.msPerStep();
        r.cpuMsPerStep = clock.cpuMsPerStep();
        r.largestGap = largestGap();
        r.lowest = links.last()->getWorldCenterOfMass().y - kChainHeight;
        scene.reset();
        setGameScene(nullptr);
    }
    TJobManager::destroy();
    return r;
}

ChainResult runBulletChain(float mass, const TVec3& inertia)
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setGravity(btVector3(0, -10, 0));
    world.getSolverInfo().m_numIterations = kBulletIterations;
    btBoxShape shape(btVector3(kChainHalf, kChainHalf, kChainHalf));
    btTransform anchorAt;
    anchorAt.setIdentity();
    anchorAt.setOrigin(btVector3(0, kChainHeight, 0));
    btDefaultMotionState anchorMotion(anchorAt);
    btRigidBody anchor(btRigidBody::btRigidBodyConstructionInfo(0.0f, &anchorMotion, &shape));
    world.addRigidBody(&anchor);
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btPoint2PointConstraint>> joints;
    btRigidBody* previous = &anchor;
    const btVector3 half(0.5f * kChainSpacing, 0, 0);
    for (int i = 0; i < kChainLinks; i++) {
        const TVec3 c = linkCentre(i);
        btTransform at;
        at.setIdentity();
        at.setOrigin(btVector3(c.x, c.y, c.z));
        motions.push_back(std::make_unique<btDefaultMotionState>(at));
        btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), &shape,
                                                      btVector3(inertia.x, inertia.y, inertia.z));
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(bodies.back().get());
        joints.push_back(std::make_unique<btPoint2PointConstraint>(*previous, *bodies.back(), half, -half));
        world.addConstraint(joints.back().get(), true);
        previous = bodies.back().get();
    }
    auto largestGap = [&] {
        float gap = 0.0f;
        for (auto& j : joints) {
            const btVector3 a = j->getRigidBodyA().getWorldTransform() * j->getPivotInA();
            const btVector3 b = j->getRigidBodyB().getWorldTransform() * j->getPivotInB();
            gap = std::max(gap, float((a - b).length()));
        }
        return gap;
    };
    ChainResult r;
    StepClock clock;
    for (int i = 0; i < kSteps; i++) {
        // Substeps of exactly a share of the step each (Bullet's own fixed substeps would carry
        // rounding from step to step).
        clock.time([&] {
            for (int k = 0; k < kBulletSubsteps; k++)
                world.stepSimulation(kStep / float(kBulletSubsteps), 0);
        });
        r.largestGapDuring = std::max(r.largestGapDuring, largestGap());
    }
    r.msPerStep = clock.msPerStep();
    r.cpuMsPerStep = clock.cpuMsPerStep();
    r.largestGap = largestGap();
    r.lowest = float(bodies.back()->getWorldTransform().getOrigin().y()) - kChainHeight;
    for (auto& j : joints)
        world.removeConstraint(j.get());
    for (auto& b : bodies)
        world.removeRigidBody(b.get());
    world.removeRigidBody(&anchor);
    return r;
}

// The mass and principal inertia ours gives a link, so that Bullet's links weigh the same.
void ourLinkMass(float& mass, TVec3& inertia)
{
    OwnPalettes palettes;
    Scene scene(nullptr);
    setGameScene(&scene);
    scene.reset();
    Body* body = new Body(nullptr);
    Shape* shape = new Shape(body);
    shape->grid = filledGrid(2, 2, 2);
    body->setDynamic(true);
    body->updateMass();
    mass = 1.0f / body->invMass;
    inertia = TVec3(1.0f / body->invInertia.x, 1.0f / body->invInertia.y, 1.0f / body->invInertia.z);
    scene.reset();
    setGameScene(nullptr);
}

ChainResult sBulletChain;

void reportChain(benchmark::State& state, const ChainResult& r)
{
    state.counters["ms_per_step"] = r.msPerStep;
    state.counters["cpu_ms_per_step"] = r.cpuMsPerStep;
    state.counters["largest_gap_mm"] = r.largestGap * 1000.0f;
    state.counters["largest_gap_during_mm"] = r.largestGapDuring * 1000.0f;
    state.counters["last_link_drop_m"] = -r.lowest;
}

void BM_ChainBullet(benchmark::State& state)
{
    float mass;
    TVec3 inertia;
    ourLinkMass(mass, inertia);
    ChainResult r;
    for (auto _ : state)
        r = runBulletChain(mass, inertia);
    sBulletChain = r;
    state.counters["link_mass"] = mass;
    state.counters["link_inertia"] = inertia.x;
    state.counters["substeps"] = kBulletSubsteps;
    state.counters["iterations"] = kBulletIterations;
    reportChain(state, r);
}
// Processor time: both run on one thread, and on a busy machine wall time swings with the load.
BENCHMARK(BM_ChainBullet)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChainOurs(benchmark::State& state)
{
    if (sBulletChain.msPerStep == 0.0) {
        float mass;
        TVec3 inertia;
        ourLinkMass(mass, inertia);
        sBulletChain = runBulletChain(mass, inertia);
    }
    ChainResult r;
    for (auto _ : state)
        r = runOurChain();
    reportChain(state, r);
    state.counters["vs_bullet"] = r.msPerStep / sBulletChain.msPerStep;
    state.counters["cpu_vs_bullet"] = r.cpuMsPerStep / sBulletChain.cpuMsPerStep;
    state.counters["bullet_largest_gap_mm"] = sBulletChain.largestGap * 1000.0f;
    state.counters["bullet_largest_gap_during_mm"] = sBulletChain.largestGapDuring * 1000.0f;
}
BENCHMARK(BM_ChainOurs)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
