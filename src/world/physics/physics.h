// Physics: the rigid-body world of one scene. This file holds what the entities need of it: the
// six broad-phase trees in which every shape is filed by its body's state, the filing
// operations that bodies and shapes call when they wake, sleep or move, and the broad-phase job
// that collects and filters shape pairs between two trees. The fixed step, the solver and the
// near phase grow on this class. The scene creates it (64-byte aligned) in its constructor and
// deletes it with itself. No lock on the trees: filing happens on the thread that owns the
// scene; broad-phase jobs only read them.
//
//   Physics* physics = scene.physics();
//   body->wake();                              // refiles the body's shapes into tree 4 or 5
//   physics->updateShapeProxy(shape);          // after the shape's world box changed
//   TArray<Shape*> hits; physics->trees[Physics::kTreeActive].queryAabb(lo, hi, hits);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tjobs.h"
#include "world/physics/dbvt.h"

class Body;
class Scene;
class Shape;

class alignas(64) Physics {
public:
    // The trees, by what they hold.
    static constexpr int32_t kTreeStaticLarge = 0;  // not dynamic, half surface area above 8
    static constexpr int32_t kTreeStaticSmall = 1;  // not dynamic, the rest
    static constexpr int32_t kTreeAsleep = 2;       // dynamic and asleep, not debris
    static constexpr int32_t kTreeAsleepDebris = 3; // dynamic and asleep, debris
    static constexpr int32_t kTreeActive = 4;       // dynamic and awake, not debris
    static constexpr int32_t kTreeActiveDebris = 5; // dynamic and awake, debris
    static constexpr int32_t kTreeCount = 6;
    // The leaf margin of every tree of the world.
    static constexpr float kTreeMargin = 0.02f;
    // Pairs a list keeps before it allocates.
    static constexpr int32_t kInlinePairs = 1024;
    // The six tree pairings of a step, in job order; tree 3 is never paired.
    static constexpr int32_t kBroadPhaseTrees[kTreeCount][2] = {{0, 4}, {1, 4}, {2, 4}, {4, 4}, {0, 5}, {1, 5}};

    using PairList = TInlineArray<ShapePair, kInlinePairs>;

    explicit Physics(Scene* scene);
    ~Physics();
    Physics(const Physics&) = delete;
    Physics& operator=(const Physics&) = delete;

    Scene* scene;
    Dbvt trees[kTreeCount];
    // One list per broad-phase job of a step, in the job order above.
    PairList pairLists[kTreeCount];
    // The float nearest 0.016667 until the first step stores its own argument.
    float stepLength = 0.016667f;

    // The tree the shape belongs in now: −1 for an invalid world box, else by its body's state
    // and its debris flag (see kTree*).
    static int32_t chooseShapeTree(const Shape& shape);
    // Files the shape in the tree it belongs in, moving its leaf when the tree changed, else
    // updating the leaf's box; an invalid box takes the shape out of the broad phase.
    void updateShapeProxy(Shape* shape);
    // updateShapeProxy for every child shape of the body, in child order.
    void updateBodyProxies(Body* body);
    // Takes the shape's leaf out of its tree (if any) and records tree −1.
    void removeShapeProxy(Shape* shape);
    // Empties all six trees; shapes still filed are told they are filed nowhere.
    void clearBroadPhase();

    // ---- The fixed step (being filled in: today these keep their callers' places) -----------
    // One fixed step of the given length; the scene's step calls it once per step.
    void step(float stepLength);
    // Wakes an asleep dynamic body and registers it with the solver during a step.
    void activateBody(Body* body);
    // The frame's tree optimisation: start early in the frame, finish before the fixed steps.
    void startOptimizeDbvt();
    void finishOptimizeDbvt();
    // Wakes the debris bodies whose shapes overlap the box grown by 0.05 on every side.
    void wakeDebrisInBox(const TVec3& min, const TVec3& max);
};

// Collects the overlapping shape pairs of tree A against tree B into one of the world's pair
// lists and drops the pairs that must not collide. The step makes six of them. Reads the trees
// and the shapes; writes only its own list.
class BroadPhaseJob : public TJobManager::Job {
public:
    BroadPhaseJob(Physics* physics, Physics::PairList* pairs, const Dbvt* treeA, const Dbvt* treeB)
        : Job("BroadPhaseJob"), m_physics(physics), m_pairs(pairs), m_treeA(treeA), m_treeB(treeB)
    {
    }
    void run() override;
    Physics* physics() const { return m_physics; }

private:
    Physics* m_physics;
    Physics::PairList* m_pairs;
    const Dbvt* m_treeA;
    const Dbvt* m_treeB;
};

// True when the broad phase drops the pair: same body, a shape without the "physical" flag,
// no dynamic body, a dynamic body without mass, debris against anything but a body that is not
// dynamic, or collision layers that exclude each other. (The joint rule, a connected joint
// between the two that does not let its shapes collide, joins with the joint entity.)
bool isBroadPhasePairRejected(const Shape* p, const Shape* q);

