// TSolver: the sequential-impulse constraint solver of the physics world. Each step the world
// registers bodies, producers add rows into batches, and solve splits them into islands that
// jobs solve in parallel (8 iterations, no warm starting, then a pass that stops bodies still
// pressing on others held by static ones; friction holds bodies to anchor frames kept across
// steps; islands where ropes pull are solved in substeps), then integrates. Owned by
// Physics and driven by the thread that steps it; rows may be added from several threads at once
// with one writer per batch.
//
//   solver.begin();  solver.timeStep = dt;  solver.maxCorrection = 0.02f;
//   int a = solver.addBody(...), b = solver.addBody(...);
//   int row = solver.addContactRow(batch, a, b, point, normal, separation, limit, key);
//   solver.solve();
//   solver.getBodyState(a, transform, velocity, angularVelocity, anchor);
//   TVec3 impulses; solver.getContactImpulses(row, impulses);
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"
#include "world/physics/bodyhit.h"
#include "world/physics/connectivitygraph.h"

class Body;
class TSolver;
struct SolverJointWork;

// The kinds of row (1 is not used).
enum SolverRowKind : int32_t {
    SOLVER_ROW_CONTACT = 0,
    SOLVER_ROW_JOINT = 2,
    SOLVER_ROW_LINEAR = 3,
    SOLVER_ROW_ANGULAR = 4,
    SOLVER_ROW_WHEEL = 5,
};

// The mode's name ("average", "minimum", "multiply", "maximum"); "" above 3.
TString combineModeName(uint8_t mode);
// The mode of an exact, case-sensitive name; false (out untouched) for any other text.
bool combineModeFromName(TStringView name, uint8_t& out);
// Two bodies' friction or restitution combined by the larger of their modes (3 or more: maximum).
float combineValues(float a, uint8_t modeA, float b, uint8_t modeB);

// One registered body, as the world hands it over.
struct SolverBody {
    TTransform transform;   // world, at the start of the step
    TTransform massFrame;   // centre of mass and principal axes in body coordinates
    TTransform anchorFrame; // static-friction anchor relative to the body
    TVec3 velocity;
    TVec3 angularVelocity;
    TVec3 invInertia;
    float invMass;
    float friction;
    float restitution;
    int32_t isStatic; // inverse mass exactly 0 and inverse inertia zero
    int32_t handle;
    uint8_t watched;
    uint8_t frictionMode;
    uint8_t restitutionMode;
    Body* body;
    // Of the velocities, what a steady force other than gravity gave the body before the step
    // (world; see setSteadyPush).
    TVec3 steadyPush;
    TVec3 steadySpin;
};

// A body as the islands work on it, in island order.
struct SolverWorkBody {
    enum : int32_t { kStatic = 1, kAnchorHeld = 2, kSliding = 4 };

    TTransform start;
    TTransform anchor;    // world anchor transform
    TTransform massFrame;
    TVec3 centreOfMass;   // world; integrated at the end of the step
    TQuat principal;      // world principal axes; integrated at the end of the step
    TQuat startPrincipal;
    TVec3 velocity;       // in the start principal frame
    TVec3 angularVelocity;
    TVec3 angularMin;     // the angular window per principal axis
    TVec3 angularMax;
    TVec3 invInertia;
    float invMass;
    float friction;
    float restitution;
    int32_t flags;
    float strongestNormalImpulse;
    TVec3 pressed; // world: the pushes it gave other moving bodies in the step, by their impulses
    uint8_t frictionMode;
    uint8_t restitutionMode;
    // Row-major matrices for the preparation of rows: the start principal rotation, and the
    // anchor rotation times the inverse start rotation (start-placed points to anchor-placed).
    float principalMatrix[9];
    float anchorMatrix[9];
};

// Rows as producers add them: a header and the kind's fields (world values unless body-local).
struct SolverRowHeader {
    int32_t kind;
    int32_t bodyA;
    int32_t bodyB;
    uint32_t key; // rows of an island are solved in ascending key order
    uint64_t tie; // then in ascending tie order (contacts: the pair key; other rows 0)
};
struct SolverContactRecord {
    SolverRowHeader h;
    TVec3 point;
    TVec3 normal; // unit, from A towards B
    float separation;
    float maxImpulse;
};
struct SolverJointRecord {
    SolverRowHeader h;
    TVec3 anchorA; // body-local
    TVec3 anchorB;
    float limit;
};
struct SolverLinearRecord {
    SolverRowHeader h;
    TVec3 pointA; // body-local
    TVec3 pointB;
    TVec3 axis;
    float target;
    float minImpulse;
    float maxImpulse;
    float length; // a rope row's rest length; 0 for other linear rows
};
struct SolverAngularRecord {
    SolverRowHeader h;
    TVec3 axis;
    float target;
    float minImpulse;
    float maxImpulse;
};
struct SolverWheelRecord {
    SolverRowHeader h;
    TVec3 pointA;
    TVec3 pointB;
    TVec3 axis;
    float target;
    float errorGain;
    float minImpulse;
    float maxImpulse;
};

// A store of row records: bytes and the offset of each record.
struct SolverBatch {
    static constexpr int32_t kGrowth = 16384;
    TArray<uint8_t> bytes;
    TArray<uint32_t> offsets;

    void clear()
    {
        bytes.clear();
        offsets.clear();
    }
    // Room for one record; returns it and its index in the batch.
    void* append(int32_t size, int32_t& index);
    const SolverRowHeader* row(int32_t i) const
    {
        return reinterpret_cast<const SolverRowHeader*>(bytes.data() + offsets[i]);
    }
};

// One island of the last solve: its rows and bodies as ranges of the sorted orders.
struct SolverIsland {
    int32_t firstRow;
    int32_t rowCount;
    int32_t firstBody;
    int32_t bodyCount;
    bool substepped; // a rope of unbounded strength pulls in it, or joints are chained: solved in substeps
    bool held;       // a joint or a rope of unbounded strength holds bodies in it, and no wheel carries it
};

class TSolver {
public:
    static constexpr int32_t kIterations = 8;
    // Islands where ropes of unbounded strength pull: substeps of the step and passes in each.
    static constexpr int32_t kRopeSubsteps = 8;
    static constexpr int32_t kRopeSubstepPasses = 4;
    // Islands where joints are chained (and no rope pulls): substeps of the step and passes in
    // each.
    static constexpr int32_t kChainSubsteps = 4;
    static constexpr int32_t kChainSubstepPasses = 2;
    // The shock pass after the iterations (solver_shocks.cpp): levels of bodies pressed on
    // through others, and passes over each level's contacts. All that comes above the last
    // level shares it, and a light body there is solved against a heavy one lying on it a mass's
    // share at a time: a row of ten loose walls toppled onto the crates between them stacks
    // twenty bodies one on another, and with eight levels a wall far down the row sank through
    // the crate under it into the wall below.
    static constexpr int32_t kShockLevels = 32;
    static constexpr int32_t kShockPasses = 4;
    static constexpr float kAngularWindow = 5.0f;
    static constexpr int32_t kMinBatches = 16;
    static constexpr int32_t kMaxBatches = 127;
    static constexpr int32_t kWorkGrowth = 1 << 20;
    // Below this many rows and bodies in a step the solve runs on the calling thread.
    static constexpr int64_t kJobLoad = 512;
    // A row handle: batch in the bits above kHandleShift, index within the batch below.
    static constexpr int32_t kHandleShift = 24;
    // Keys that agree above their low kKeyLevelShift bits put contact rows on one level. A level's
    // contact rows are visited in key order in even iterations and in reverse order in odd
    // ones, which keeps the order of the visits from favouring one side of a face.
    static constexpr int32_t kKeyLevelShift = 10;

    TSolver();
    ~TSolver();
    TSolver(const TSolver&) = delete;
    TSolver& operator=(const TSolver&) = delete;

    // Set by the world: the step, gravity, and the bound on position correction and drift.
    float timeStep = 1.0f / 60.0f;
    TVec3 gravity = TVec3(0.0f, -10.0f, 0.0f);
    float maxCorrection = 0.02f;
    // The speed no body leaves the solve with: contacts, joints, motors and the shock pass all
    // add speed after the step began, where the world cut it to its limit, and a body moves by
    // no more than this over the step.
    float maxSpeed = INFINITY;

    // Starts a step: no bodies, empty batches; capacities stay.
    void begin();
    int32_t addBody(const TTransform& transform, const TTransform& massFrame, float invMass,
                    const TVec3& invInertia, const TVec3& velocity, const TVec3& angularVelocity,
                    const TTransform& anchorFrame, float friction, uint8_t frictionMode, float restitution,
                    uint8_t restitutionMode, int32_t handle, Body* body);
    int32_t getBodyCount() const { return m_bodies.count(); }
    int32_t getBatchCount() const { return m_batchCount; }
    void watchBody(int32_t index);
    // The share of the body's velocities (world) that a steady force other than gravity gave
    // it before the step, as one push over the step (the water's lift). The solve takes it back
    // out, so that contacts measure the approach without it, and gives it again with gravity:
    // whole in an island solved in one go, a substep's share at a time in one solved in
    // substeps.
    void setSteadyPush(int32_t index, const TVec3& push, const TVec3& spin);
    const SolverBody& getBody(int32_t index) const { return m_bodies[index]; }

    // ---- Rows (each returns the row's handle) ----------------------------------------------
    int32_t addContactRow(int32_t batch, int32_t a, int32_t b, const TVec3& point, const TVec3& normal,
                          float separation, float maxImpulse, uint32_t key, uint64_t tie = 0);
    int32_t addJointRow(int32_t batch, int32_t a, int32_t b, const TVec3& anchorA, const TVec3& anchorB, float limit,
                        uint32_t key);
    // A rope's row: a linear row that only pulls. A rope with a length (> 0) has its island solved
    // in substeps, is measured again at each, and is also pulled back to its length on the
    // positions after the island has moved (see TSolver::solveSubsteps and projectRopes).
    int32_t addRopeRow(int32_t batch, int32_t a, int32_t b, const TVec3& pointA, const TVec3& pointB,
                       const TVec3& axis, float target, float length, float maxImpulse, uint32_t key);
    int32_t addLinearRow(int32_t batch, int32_t a, int32_t b, const TVec3& pointA, const TVec3& pointB,
                         const TVec3& axis, float target, float minImpulse, float maxImpulse, uint32_t key);
    int32_t addAngularRow(int32_t batch, int32_t a, int32_t b, const TVec3& axis, float target, float minImpulse,
                          float maxImpulse, uint32_t key);
    int32_t addWheelRow(int32_t batch, int32_t a, int32_t b, const TVec3& pointA, const TVec3& pointB,
                        const TVec3& axis, float target, float errorGain, float minImpulse, float maxImpulse,
                        uint32_t key);

    void solve();

    // ---- Reads, valid until the next begin ---------------------------------------------------
    void getBodyState(int32_t index, TTransform& transform, TVec3& velocity, TVec3& angularVelocity,
                      TTransform& anchorFrame, Body** body = nullptr) const;
    // The pushes the body gave other moving bodies in the last solve: world, the contact normals
    // from it towards them weighted by their impulses.
    const TVec3& getPressed(int32_t index) const { return m_work[m_bodyToSorted[index]].pressed; }
    // The new hits of a watched body (partners it did not touch before) and all partners of
    // this step in the touching list, earlier partners first.
    void collectHits(int32_t index, TArray<BodyHit>& hits, TArray<int32_t>& touching) const;
    // (normal, first tangent, second tangent) impulses of a contact row; other kinds leave it.
    void getContactImpulses(int32_t handle, TVec3& out) const;
    // The impulse of a linear, angular or wheel row; other kinds leave it.
    void getRowImpulse(int32_t handle, float& out) const;
    int32_t getIslandCount() const { return m_islands.count(); }
    // Appends the bodies of the island in island order.
    void getIslandBodies(int32_t island, TArray<Body*>& out) const;
    const SolverIsland& getIsland(int32_t island) const { return m_islands[island]; }
    // True when the island was solved in substeps (a rope of unbounded strength pulls in it, or
    // joints are chained in it).
    bool islandSubstepped(int32_t island) const { return m_islands[island].substepped; }
    // True when a joint (ball, hinge) or a rope of unbounded strength holds bodies in the island
    // and no vehicle's wheel carries it.
    bool islandHeld(int32_t island) const { return m_islands[island].held; }
    int32_t rowIndexFromHandle(int32_t handle) const;
    int32_t getRowCount() const { return m_rows.count(); }

    class TSolverJob;

private:
    struct HitList {
        TArray<BodyHit> hits;
    };

    void buildIslands();
    // Solves islands taken from m_nextIsland until none is left; any number of threads at once.
    void solveTakenIslands();
    void solveIsland(int32_t island);
    void prepareBody(int32_t sortedBody);
    void prepareRow(int32_t sortedRow);
    // Links the island's ball-joint rows into chains of joints that share bodies and factors
    // each chain, so that solveRows solves a chain's joints at once (solver_rows.cpp); true
    // when the island holds a chain.
    bool linkJointChains(const SolverIsland& island);
    // The chains' factors from their rows as they are now; true when a chain is left.
    bool factorJointChains(const SolverIsland& island);
    // One exact solve of the chain whose first joint (in sorted order) is `lead`.
    void solveJointChain(SolverJointWork& lead, TVec3* v);
    template <typename Rhs>
    void substituteChain(SolverJointWork& lead, Rhs rhs);
    // One iteration over the island's rows; odd iterations visit each level backwards.
    // `backwards`: every row of the island in the reverse of the even order (odd is then unused).
    void solveRows(const SolverIsland& island, bool odd, bool backwards = false);
    void clampAngularVelocities(const SolverIsland& island);
    // Cuts each body's speed to maxSpeed, keeping its direction.
    void capSpeeds(const SolverIsland& island);
    // Where a contact still closes in faster than it may after the iterations, the contacts
    // solved again level by level up from the bodies pressed against static ones, each level
    // against the ones below held as they are (solver_shocks.cpp).
    void propagateShocks(const SolverIsland& island);
    // Moves the bodies by their velocities over the step unless `moved` (the substeps did).
    void integrateIsland(const SolverIsland& island, bool moved);
    // True when a rope of unbounded strength pulls in the island.
    bool holdsRopes(const SolverIsland& island) const;
    // The island's rows solved in `substeps` parts of the step of `passes` passes each, moving
    // the bodies after each; `chains`: joints are chained in the island.
    void solveSubsteps(const SolverIsland& island, int32_t substeps, int32_t passes, bool chains);
    void projectRopes(const SolverIsland& island);
    void recordHits(const SolverIsland& island);
    // The work record of a merged row index, or null.
    const uint8_t* workRecord(int32_t handle) const;

    TArray<SolverBody> m_bodies;
    SolverBatch m_batches[kMaxBatches];
    int32_t m_batchCount = kMinBatches;
    int32_t m_watchCount = 0;
    // Steps solved: a stack still settling takes the shock pass on every other one.
    uint32_t m_solveCount = 0;

    // The merged rows (batch order, then addition order) and, per batch, its first row index.
    TArray<const SolverRowHeader*> m_rows;
    int32_t m_batchFirstRow[kMaxBatches + 1] = {};

    // Islands and the maps between sorted positions and indices.
    ConnectivityGraph m_graph;
    TArray<SolverIsland> m_islands;
    TArray<int32_t> m_sortedBodyToIndex;
    TArray<int32_t> m_bodyToSorted;
    TArray<int32_t> m_sortedRowToIndex;
    TArray<int32_t> m_rowToSorted;
    // Per sorted position, the position visited there in odd iterations.
    TArray<int32_t> m_oddOrder;
    struct RowOrder {
        uint32_t key;
        int32_t row;
        uint64_t tie;
        bool operator<(const RowOrder& o) const
        {
            return key != o.key ? key < o.key : (tie != o.tie ? tie < o.tie : row < o.row);
        }
    };
    TArray<RowOrder> m_sortScratch;
    // Scratch of the island ordering, kept so that a step allocates only when counts grow.
    TArray<int32_t> m_islandOrder;
    TArray<SolverIsland> m_islandScratch;
    TArray<int32_t> m_islandFill;

    // Solving state, in island order.
    TArray<SolverWorkBody> m_work;
    TArray<TVec3> m_velocities; // per body: linear, angular
    bool m_ropes = false;       // a rope row was added in this step
    TArray<uint8_t> m_workStore;
    TArray<uint32_t> m_workOffsets; // per sorted row

    TArray<int32_t> m_hitSlot; // per body: index into m_hitLists, -1 when not watched
    TArray<HitList> m_hitLists;

    // The next island to be taken by a solving thread, in island order.
    std::atomic<int32_t> m_nextIsland{0};
    // One job per processor (one reference each, kept between steps) and the group of this
    // step's jobs.
    TArray<TSolverJob*> m_islandJobs;
    TJobManager::JobGroup<TSolverJob>* m_jobs;
};
