// Physics: the rigid-body world of one scene: the six broad-phase trees in which every shape is
// filed by its body's state, the fixed step (pre-step, registration, broad and near phase, the
// solve, write-back, sleep) and the joint-graph and touching queries. The scene creates it
// (64-byte aligned) and deletes it. Only the scene's thread calls it; the step fans out to jobs,
// and nothing may touch the trees between startOptimizeDbvt and finishOptimizeDbvt.
//
//   Physics* physics = scene.physics();
//   body->wake();                              // refiles the body's shapes into tree 4 or 5
//   physics->step(1.0f / 60.0f);               // the scene's fixed step
//   TArray<Shape*> hits; physics->trees[Physics::kTreeActive].queryAabb(lo, hi, hits);
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tthread.h"
#include "world/physics/contacts.h"
#include "world/physics/crowdpairs.h"
#include "world/physics/dbvt.h"

struct TAabb;
class Body;
class Joint;
class NearPhaseAddContactJob;
class NearPhaseCollectJob;
class PreStepJob;
class BroadPhaseJob;
class Scene;
class Shape;
class StepParticipant;
class TSolver;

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
    // Empties all six trees (shapes still filed are told they are filed nowhere) and forgets
    // what the last step left: its bodies, contacts, impacts and solver state.
    void clearBroadPhase();

    // The game's fixed step (not the world's step length): predicted positions lead by it, and
    // it decides which pairs count as fast.
    static constexpr float kGameFixedStep = 1.0f / 60.0f;
    // The bound on position correction and anchor drift handed to the solver every step.
    static constexpr float kMaxCorrection = 0.02f;
    // What a body can hold. No level reaches further from the origin than kMaxBodyCoordinate on
    // any axis (there a float still resolves a millimetre); nothing in the game moves faster
    // than kMaxBodySpeed, and the pre-step caps each axis of a body's spin at kMaxBodySpin. A
    // number past these from a script is clamped to them, and a body's speed past
    // kMaxBodySpeed is cut to it when a step begins and again as the solve ends (joints, motors
    // and contacts add speed within the step); the step leaves no body past kMaxBodyCoordinate.
    static constexpr float kMaxBodyCoordinate = 10000.0f;
    static constexpr float kMaxBodySpeed = 500.0f;
    static constexpr float kMaxBodySpin = 40.0f;
    // Inverse inertia above which a body counts as light (a piece a few voxels long): the sleep
    // pass lets such a body rest rocking in place, and the near phase sets it on the rim it leans
    // to (nearphase.cpp).
    static constexpr float kLightInertia = 100.0f;

    // The constraint solver; its gravity is the world's.
    TSolver& solver() { return *m_solver; }
    const TSolver& solver() const { return *m_solver; }
    // The dynamic bodies that were awake at the start of the last step, in registration order.
    const TArray<Body*>& registeredBodies() const { return m_registeredBodies; }
    // How many times since the level began a body's state was not finite after a step, or its
    // speed when one began, and the body was put back at rest (see putBackNonFiniteBodies).
    int32_t nonFiniteCount() const { return m_nonFiniteCount; }
    // The strongest impact per shape pair and direction of the last step.
    const TArray<ImpactRecord>& impacts() const { return m_impacts; }
    // Contacts of this step whose impulse was capped for breaking; empty between steps.
    const TArray<BreakCandidate>& breakCandidates() const { return m_breakCandidates; }

    // While the scene's wind flag is set the pre-step samples the scene's wind
    // (Scene::getWindVelocity, scaled by the listener's enclosure); a sampler set here takes
    // its place (tests use a steady wind).
    using WindSampler = TVec3 (*)(const Scene& scene, const TVec3& point);
    WindSampler windSampler = nullptr;
    // The player's body in the step (the game hands it in); null: none.
    StepParticipant* participant = nullptr;

    // ---- The fixed step ------------------------------------------------------------------
    // One fixed step of the given length; the scene's step calls it once per step.
    void step(float stepLength);
    // Wakes an asleep dynamic body and registers it with the solver during a step; nothing
    // for a body that is not dynamic or already awake. Safe from several threads at once.
    void activateBody(Body* body);
    // 0 ≤ index < the number of bodies registered with the solver in this step.
    bool isValidSolverIndex(int32_t index) const;
    // The per-body pre-step over bodies [first, last] of the scene's body list (range tasks).
    void preStepBody(int32_t first, int32_t last);
    // The share of the wind a body takes per step: 0 without voxels or from 1.5 mass per
    // voxel on, 0.01 at 0.5 or less.
    static float windWeight(const Body& body);
    // The frame's tree optimisation: start early in the frame, finish before the fixed steps.
    void startOptimizeDbvt();
    void finishOptimizeDbvt();
    // Wakes the debris bodies whose shapes overlap the box grown by 0.05 on every side.
    void wakeDebrisInBox(const TVec3& min, const TVec3& max);
    // The sleep test's record of where a body last moved, for the quicksave: false when the
    // last step did not test the body (it then rests where it is when it is next tested).
    bool getRestPlace(const Body& body, TTransform& place) const;
    // Gives the body the record getRestPlace read, as if the last step had tested it.
    void setRestPlace(const Body& body, const TTransform& place);

    // ---- Near phase ------------------------------------------------------------------------
    // Contacts of the step's pair lists, rows for them, impacts and break candidates.
    void nearPhase(int32_t listCount);
    // Collect jobs of a step: min(2 × workers, batches), at least one.
    static int32_t collectJobCount(int32_t workers, int32_t batches);
    // Add-contact jobs for `total` contacts from `collectJobs` collect jobs: none below 256
    // contacts (the step's thread adds them), else min(collect jobs, workers), fewer for fewer
    // than 1,024 contacts, at least one.
    static int32_t addContactJobCount(int32_t total, int32_t collectJobs, int32_t workers);
    // Appends the voxel contacts of the last step, collect job by collect job.
    void getContacts(TArray<VoxelContact>& out) const;
    // The asleep bodies that contacts woke in the last step's near phase, in handle order.
    const TArray<Body*>& contactWokenBodies() const { return m_contactWoken; }
    // Contacts of the bodies the near phase woke (`woken`, in handle order) with the static
    // bodies, the asleep ones and each other, which the broad phase did not pair; the asleep
    // bodies those contacts touch are woken in turn and met the same way (nearphase.cpp).
    void collideWokenBodies(const TArray<Body*>& woken);
    // Adds the contact's row to the solver (its normal impulse capped by what the touching
    // materials withstand) and lists it as a break candidate when it may break something.
    void addContact(int32_t batch, Shape* shapeA, Shape* shapeB, int32_t voxelA, int32_t voxelB,
                    const TVec3& point, const TVec3& normal, float separation, uint32_t sortKey,
                    TArray<BreakCandidate>& candidates, uint64_t pairKey = 0);

    // ---- Joint-graph and touching queries (between steps, on the scene's thread) ----------
    // Appends the shape's joints in list order.
    void getShapeJoints(const Shape* shape, TArray<Joint*>& out) const;
    // Appends the dynamic bodies reachable from a dynamic body through joints (itself
    // included), ordered by handle; without followAll, plank and wire joints are not followed.
    void getJointedBodies(Body* body, TArray<Body*>& out, bool followAll) const;
    // A joint path (through any bodies) links the two.
    bool areBodiesConnected(Body* a, Body* b) const;
    // A joint path leads from the body to one that is not dynamic (or it is not dynamic).
    bool isJointedToStatic(Body* body) const;
    // Non-empty voxels of the two shapes lie within half a voxel of each other plus 0.04
    // (face neighbours touch; voxels meeting only along an edge do not).
    bool areShapesTouching(const Shape* a, const Shape* b) const;
    // Wakes the dynamic bodies whose shapes touch the body's shapes: asleep ones, and awake
    // ones as well with includeAwake.
    void wakeTouchingBodies(Body* body, bool includeAwake);
    // Adds to `out` (ordered by handle, no repeats) the dynamic bodies other than the shape's
    // own with a shape that overlaps `box` and touches the shape: asleep ones, and awake ones
    // as well with includeAwake. Lets a caller note what rests on a shape before changing it.
    void findTouchingBodies(const Shape* shape, const TAabb& box, bool includeAwake, TArray<Body*>& out) const;

private:
    // Where a body last moved, for the sleep test; kept per body handle.
    struct RestRecord {
        TTransform place;
        uint32_t step = 0; // the step that last tested the body
    };
    RestRecord& restRecord(const Body& body);

    void registerBody(Body* body);
    // One WARNING a level when the broad phase first meets shapes heaped into one another.
    void warnOfCrowds();
    // Every script's queued constraint rows, taken once (the lists are emptied).
    void addScriptRows();
    // The rows of every connected joint one of whose bodies is awake (joint_rows.cpp).
    void addJointRows(float length);
    void runCollectJobs(int32_t listCount, int32_t jobCount);
    void startAddContactJobs();
    void gatherImpacts();
    void gatherBreakCandidates();
    // The candidates whose impulse reached a limit become holes; the list is emptied.
    void breakAfterSolve();
    void sleepPass();
    // Bodies whose solved state holds a number that is not finite are put back where they were
    // when the step began, at rest, with a WARNING once a level; what the step hands on (to the
    // broad phase, the scene, the next step) is finite.
    void putBackNonFiniteBodies();
    // Holds the bodies that moved in the step to the world's bound and speed limit.
    void holdBodiesToWorldLimits();
    void warnOfNonFinite(int32_t handle);
    // After the write-back: bodies that closed a gap within the step are moved to where they
    // met, and from there along their solved velocity (meetings.cpp).
    void placeMeetingBodies();
    // Then bodies whose solved motion left the motion the near phase swept are swept again
    // along it, with the bodies jointed to them, and stopped where they would first go into a
    // shape of another body (meetings.cpp).
    void stopStrayBodies();
    // Groups the registered bodies that joints or ropes hold together (m_strayGroup: each
    // body's first in registration order, m_strayNext: the next of its group); false, and
    // nothing grouped, when no registered body is jointed.
    bool findJointedGroups();
    // How far any point of the body's shapes ends from where the near phase expected it.
    float strayOf(const Body& body) const;
    // The earliest share of the body's solved motion at which it goes into a shape of a body
    // that does not move or, with amongMoving, of any body outside its group (−1: none); 1
    // when it goes into none.
    float firstStop(const Body& body, int32_t group, bool amongMoving);
    // Marks in m_strayNearStop the moving bodies (outside `group`) whose boxes meet the box of
    // the body's motion after the sweep stopped it short.
    void markNearStopped(const Body& body, int32_t group);

    TSolver* m_solver;
    TMutex m_bodyLock;
    TArray<Body*> m_registeredBodies;
    // stopStrayBodies' lists, kept for their capacity: each solver body's place in
    // m_registeredBodies (−1: none), and per registered body its jointed group.
    TArray<int32_t> m_registeredAt;
    TArray<int32_t> m_strayGroup;
    TArray<int32_t> m_strayNext;
    TArray<int32_t> m_strayLast;
    TArray<Shape*> m_strayFound;
    TArray<uint8_t> m_strayNearStop;
    TArray<BreakCandidate> m_breakCandidates;
    TMutex m_candidateLock;
    TArray<ImpactRecord> m_impacts;
    TArray<RestRecord> m_rest;
    uint32_t m_stepNumber = 0;
    // The near phase's list of the asleep bodies its contacts touched (kept for its capacity).
    TArray<Body*> m_contactWoken;
    // collideWokenBodies' lists, kept for their capacity.
    TArray<Body*> m_wokenRound;
    TArray<Body*> m_wokenNext;
    TArray<ShapePair> m_wokenPairs;
    TArray<Shape*> m_wokenFound;
    // The near phase's jobs, kept between steps (each holds one reference of ours) so that
    // their lists keep their capacity.
    TArray<NearPhaseCollectJob*> m_collectJobs;
    int32_t m_collectCount = 0;
    TArray<NearPhaseAddContactJob*> m_addJobs;
    TJobManager::JobGroup<NearPhaseCollectJob>* m_collectGroup;
    TJobManager::JobGroup<NearPhaseAddContactJob>* m_addGroup;
    // The pre-step's range jobs and the broad phase's six tree jobs, kept and run again every
    // step, so that a step whose counts did not grow allocates nothing.
    TJobManager::JobGroup<PreStepJob>* m_preStepGroup;
    TJobManager::JobGroup<BroadPhaseJob>* m_broadGroup;
    bool m_broadGroupRan = false;
    bool m_crowdWarned = false;
    bool m_nonFiniteWarned = false;
    int32_t m_nonFiniteCount = 0;
    // Awake bodies that came to the pre-step with a speed or spin that is not finite (set by a
    // caller), counted by the pre-step jobs and warned of by the step.
    std::atomic<int32_t> m_nonFiniteSpeeds{0};
    std::atomic<int32_t> m_nonFiniteSpeedHandle{0};
};

// The pre-step of bodies [first, last] of the scene's body list.
class PreStepJob : public TJobManager::Job {
public:
    PreStepJob(Physics* physics, int32_t first, int32_t last) : Job("PreStepJob"), m_physics(physics), first(first), last(last) {}
    void run() override { m_physics->preStepBody(first, last); }

private:
    Physics* m_physics;

public:
    int32_t first, last;
};

// Collects the overlapping shape pairs of tree A against tree B (tree B: an awake one) into one
// of the world's pair lists and drops the pairs that must not collide; a pairing that finds more
// pairs than CrowdPairs::pairBound is collected by CrowdPairs instead. The step makes six of
// them. Reads the trees and the shapes; writes only its own list and crowd state.
class BroadPhaseJob : public TJobManager::Job {
public:
    BroadPhaseJob(Physics* physics, Physics::PairList* pairs, const Dbvt* treeA, const Dbvt* treeB)
        : Job("BroadPhaseJob"), m_physics(physics), m_pairs(pairs), m_treeA(treeA), m_treeB(treeB)
    {
    }
    void run() override;
    Physics* physics() const { return m_physics; }
    // The shapes of tree B that the last run found crowded (see CrowdPairs); 0 when its
    // ordinary walk kept within its bound.
    int32_t crowdedShapes() const { return m_crowdedShapes; }

private:
    Physics* m_physics;
    Physics::PairList* m_pairs;
    const Dbvt* m_treeA;
    const Dbvt* m_treeB;
    CrowdPairs m_crowd;
    int32_t m_crowdedShapes = 0;
};

// True when the broad phase drops the pair: same body, a shape without the "physical" flag,
// no dynamic body, a dynamic body without mass, debris against anything but a body that is not
// dynamic, collision layers that exclude each other, or a connected joint between the two that
// does not let its shapes collide.
bool isBroadPhasePairRejected(const Shape* p, const Shape* q);
// What that filter reads of one shape besides its body and joints (its flags, layer and mask,
// and its body's motion), and whether two such keys let their shapes meet: shapes whose keys do
// not meet are rejected whatever their bodies, so a walk over many shapes can leave out whole
// groups of them at once.
uint32_t broadPhaseFilterKey(const Shape* s);
bool broadPhaseFilterKeysMeet(uint32_t p, uint32_t q);

