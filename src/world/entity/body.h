// Body: a rigid body (entity kind 1). A transform and velocities that the physics step moves,
// and mass properties derived from the voxels of its shapes (its direct children of kind
// Shape). Static bodies never move; a dynamic body is awake while its countdown is above 0, and
// every change between asleep and awake refiles its shapes, because the broad phase keeps
// sleeping and active shapes in different trees. Changed only on the thread that steps or loads
// the scene; the physics step's jobs and destruction's mass jobs work on it in their phases.
//
//   Body* body = new Body(nullptr);              // a root entity of the scene
//   body->transform = placement;
//   Shape* shape = new Shape(body); shape->grid = grid;
//   body->setDynamic(true);                      // wakes it
//   body->updateMass();                          // mass, flags, debris
//   body->setTransform(body->transform);         // boxes and filing
#pragma once

#include <atomic>

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tmat.h"
#include "tlib/base/tquat.h"
#include "world/entity/entity.h"
#include "world/physics/bodyhit.h"
#include "world/physics/geometry.h"

class Shape;

// How two bodies' friction or restitution combine (the solver applies it).
enum CombineMode : uint8_t {
    COMBINE_AVERAGE = 0,
    COMBINE_MINIMUM = 1,
    COMBINE_MULTIPLY = 2,
    COMBINE_MAXIMUM = 3,
};

// The mass record of one shape in its body's frame: 13 floats.
struct MassProperties {
    float mass = 0.0f;
    TVec3 centre;
    TMat3 inertia; // about the centre; identity by default
};

class Body : public Entity {
public:
    // Countdown given on waking; the physics step lowers it while the body rests.
    static constexpr uint8_t kWakeCountdown = 60;
    // Lists of shapes and mass records keep this many entries inline.
    static constexpr int32_t kInlineShapes = 32;
    static constexpr int32_t kInlineQueryShapes = 128;

    using ShapeList = TInlineArray<Shape*, kInlineShapes>;

    TTransform transform;          // world position and rotation
    TTransform frameTransform;     // the transform at the start of the current frame
    TTransform predictedTransform; // where the physics pre-step expects it after the step
    TVec3 velocity;                // m/s, world
    TVec3 angularVelocity;         // rad/s, world
    TVec3 invInertia;              // inverse principal moments
    float invMass = 0.0f;          // 0 for a static body
    TVec3 localCenterOfMass;       // in the body's frame
    TQuat principalRotation;       // principal axes in the body's frame
    TTransform solverTransform;    // handed to and written back by the solver
    // The last place the body was known to be finite (kept by setTransform and by each step's
    // pre-step); a body the solve left not finite is put back here. Not saved.
    TTransform lastFiniteTransform;
    bool dynamic = false;
    int32_t solverIndex = -1;      // this step's solver index, −1 when not taking part
    uint8_t activeCountdown = 0;   // 0 asleep; kWakeCountdown when woken
    uint8_t touching = 0;          // set by contacts during a step, cleared by the next pre-step
    float friction = 0.8f;
    float restitution = 0.1f;
    uint8_t frictionMode = COMBINE_AVERAGE;
    uint8_t restitutionMode = COMBINE_AVERAGE;
    uint8_t inWater = 0;           // set by the water step
    // The change of speed and spin that a steady force other than gravity (the water's lift)
    // gave the body before this step's solve, world; the physics step hands it to the solver
    // and clears it. Not saved.
    TVec3 steadyPush;
    TVec3 steadySpin;
    // Solver state kept between steps: new hits of the last step and the bodies touched.
    TArray<BodyHit> solverCache;
    TArray<int32_t> solverCacheIds;
    // The mass fields a loaded record carried, until restoreSavedMass puts them back.
    struct SavedMass {
        float invMass = 0.0f;
        TVec3 invInertia;
        TVec3 localCenterOfMass;
        TQuat principalRotation;
    };
    SavedMass savedMass;
    bool hasSavedMass = false;

    explicit Body(Entity* parent);
    ~Body() override;

    // The record: the flags word, transform, velocities, dynamic, countdown; friction,
    // restitution and their modes from "1.5.4" on; the touching flag, the frame transform, the
    // solver's anchor frame and the mass, inertia and mass frame it had from "1.5.5" on; the
    // in-water flag from "1.5.6" on. A short record fails with an ERROR line.
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;
    // A loaded body's mass as it was saved, once the load has weighed its voxels again: what a
    // vehicle set on its body (its centre at the origin) is not in the voxels. Nothing for a
    // body whose record did not carry it.
    void restoreSavedMass();

    bool isAwake() const { return dynamic && activeCountdown != 0; }
    // Something hit the body in the last step (a contact of it woke or touched it); true until
    // the next step integrates it. Thrown charges go off by it.
    bool impacted() const { return touching != 0; }

    // ---- Mass ------------------------------------------------------------------------------
    // Collects the shapes and recomputes everything derived from them.
    void updateMass();
    // Motion flags, mass, centre and principal inertia from the shapes, then the debris rule.
    // A dynamic body without shapes or weight becomes static.
    void updateMassProperties(const TArray<Shape*>& shapes);
    // Combines per-shape records (body frame) into the body's mass fields; `scratch` receives
    // the total mass, centre and inertia about the centre.
    void accumulateMassProperties(const TArray<MassProperties>& records, MassProperties& scratch);
    // The mass record of one shape in the body's frame; the default record for a weightless grid.
    MassProperties getShapeMassProperties(const Shape* shape) const;
    // One record per physical shape with a grid, in list order; others are left as they are.
    // `records` must hold one entry per shape.
    void getShapesMassProperties(const TArray<Shape*>& shapes, TArray<MassProperties>& records) const;
    // "static"/"dynamic" on every shape from the body's state; a dynamic body without shapes
    // becomes static and a static body's mass fields are cleared.
    void updateStaticDynamicFlags(const TArray<Shape*>& shapes);
    // "small" (debris) or "large" on the physical shapes: debris when the body is dynamic, every
    // shape's grid is at most 7 on each side with at most 50 voxels, and allowDebris is set.
    void updateDebrisFlags(const TArray<Shape*>& shapes, bool allowDebris);

    // ---- Motion ----------------------------------------------------------------------------
    // Applies an impulse at a world point, limited so that the point's speed along the impulse
    // does not pass maxSpeed, and the spin it adds to 20 rad/s. Dynamic bodies only.
    void applyImpulse(const TVec3& point, const TVec3& impulse, float maxSpeed, bool wake);
    // Countdown to 60; shapes refiled when it was asleep. Dynamic bodies only.
    void wake();
    // Countdown to 0; shapes refiled when it was awake. Dynamic bodies only.
    void setInactive();
    // Sets `dynamic`; turning it on also wakes the body.
    void setDynamic(bool on);
    // Moves the body: both the old and the new boxes of its shapes become changed regions, and
    // every shape's box is recomputed and refiled. A place or rotation that is not finite is
    // refused (false, one WARNING a run, then counted): no box, filing or solve can use it.
    bool setTransform(const TTransform& t);
    // How many such places setTransform refused since the program began.
    static int64_t refusedTransforms();
    void setVelocity(const TVec3& v) { velocity = v; }
    void setAngularVelocity(const TVec3& w) { angularVelocity = w; }

    // ---- Queries ---------------------------------------------------------------------------
    // Appends the direct child shapes in child order.
    void getShapes(TArray<Shape*>& list) const;
    // The union of the shapes' world boxes; the empty box without shapes.
    TAabb getWorldBounds() const;
    void updateShapeBounds(bool coverPredicted, bool refile);
    // World centre of mass of a dynamic body; the position of a static one.
    TVec3 getWorldCenterOfMass() const;
    TVec3 getVelocityAtPoint(const TVec3& p) const;
    // The nearest solid voxel of any shape strictly within maxDistance; outputs written only on
    // a hit.
    bool getClosestPoint(const TVec3& p, float maxDistance, TVec3* point, TVec3* normal, Shape** shape) const;
    bool hasSingleShape() const;
    // Dynamic, made by destruction, with one child: a debris shape made by destruction.
    bool isDebris() const;
    TVec3 rotateVelocityByPrincipal() const { return TQuat::rotate(principalRotation, velocity); }
    TVec3 rotateAngularVelocityByPrincipal() const { return TQuat::rotate(principalRotation, angularVelocity); }

    // ---- Shape merging ---------------------------------------------------------------------
    // Where two shapes overlap, the earlier one in the child list gives way to the later one;
    // voxels of the hole index 255 carve like any other and are then removed. Changed grids
    // get their caches rebuilt and their textures scheduled. Only shapes whose boxes meet are
    // compared (overlappingBoxPairs finds them), so a body of many shapes of any mix of sizes
    // loads in work near its shape count. Returns the box pairs compared (for tests).
    // With `unitsLeft` the carve takes its work from it as it goes, kCarveUnitsPerPair for each
    // pair of shapes that meet (found, held and compared) and one for each kCarveCellsPerUnit
    // voxels it tests, and stops where it runs out (below zero: the carve was not finished).
    // Bodies carved on several threads may share one.
    int64_t removeShapeOverlaps(std::atomic<int64_t>* unitsLeft = nullptr);
    // Measured on a release build: a pair of one-voxel shapes about 0.3 us, a pair of boxes of a
    // thousand voxels piled on one spot 2.2 us (a unit stands for 40 ns).
    static constexpr int64_t kCarveUnitsPerPair = 8;
    static constexpr int64_t kCarveCellsPerUnit = 16;
};
