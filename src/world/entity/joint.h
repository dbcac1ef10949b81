// Joint: a link between two shapes (kind 6): ball, hinge, prismatic slider or rope. It records
// its two shapes, where it holds each (in the frame of each shape's body), its axis, limits,
// motor and friction settings and whether it still holds. Every fixed step the physics step asks
// it for its solver rows (joint_rows.cpp); a rope joint also owns a simulated rope (rope.h).
// Each shape keeps the head of a singly linked list threaded through the joints attached to it
// (nextOnA on A's side, nextOnB on B's). A joint is in the list of every shape it names, so that
// a shape going away can clear every reference to itself.
// Owned like every entity by its parent (the level loader makes them as roots); touched by the
// thread that owns the scene.
//
//   Joint* joint = new Joint(nullptr);
//   joint->attachHinge(placement, 0.1f, 0.0f, 0.0f, false, -1.0f, 1.0f, nullptr);
//   if (joint->shapeA) joint->motorVelocity = 1.0f, joint->motorStrength = 100.0f;
//   for (Joint* j = shape->firstJoint; j; j = j->nextOn(shape)) ...
#pragma once

#include <cfloat>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tvec.h"
#include "world/entity/entity.h"

class Body;
class Physics;
class SceneEffects;
class Shape;
class TSolver;
struct Rope;

class Joint : public Entity {
public:
    enum Type : int32_t {
        TYPE_NONE = 0, // not attached yet
        TYPE_BALL = 1,
        TYPE_HINGE = 2,
        TYPE_PRISMATIC = 3,
        TYPE_ROPE = 4,
    };

    // Either may be null.
    Shape* shapeA = nullptr;
    Shape* shapeB = nullptr;
    // The next joint in A's list and in B's.
    Joint* nextOnA = nullptr;
    Joint* nextOnB = nullptr;
    int32_t type = TYPE_NONE;
    // Search radius when attaching (metres); for a rope, the search radius of its ends.
    float size = 0.1f;
    // 1 lets the two shapes collide with each other.
    uint8_t collide = 0;
    // 0 once the joint has come loose (broken or detached); it then adds no rows.
    uint8_t connected = 1;
    // Rotational friction strength, and the blend from friction (0) to a spring toward the
    // rest orientation (1); ball and hinge.
    float rotStrength = 0.5f;
    float rotSpring = 0.5f;
    // Smoothed relative angular velocity, for the creak sound.
    TVec3 creakVelocity;
    // Where the joint holds each side, in that side's body coordinates.
    TVec3 anchorA;
    TVec3 anchorB;
    // The joint axis in each body's coordinates (hinge, prismatic); zero for a ball.
    TVec3 axisA;
    TVec3 axisB;
    // conj(qA) · qB of the two bodies at which the joint is at rest.
    TQuat restRotation;
    // Hinge: radians; prismatic: metres; both 0: no limits.
    float limitMin = 0.0f;
    float limitMax = 0.0f;
    // Target angle or offset (FLT_MAX: none), the speed (or largest correcting speed with a
    // target) and the largest impulse (0: no motor).
    float motorTarget = FLT_MAX;
    float motorVelocity = 0.0f;
    float motorStrength = 0.0f;
    // The rope of a rope joint; owned.
    Rope* rope = nullptr;
    // Break sound, creak and slide loops.
    uint8_t sound = 0;
    // Prismatic: comes loose when it slides out of both shapes.
    uint8_t autoDisable = 0;
    // The largest impulse of the anchor rows of ball and hinge joints.
    float pointStrength = FLT_MAX;
    // Anchor separation at which a ball or hinge joint breaks; FLT_MAX never.
    float breakDistance = FLT_MAX;

    explicit Joint(Entity* parent);
    // Frees the rope and leaves both shapes' lists.
    ~Joint() override;

    // The record: type, shape references, anchors, axes, flags, settings, the rope's record for
    // a rope joint, and from "1.5.6" on the motor's target. Unlike other kinds it carries no flags word. A load leaves the
    // joint out of the shapes' lists until linkToShapes (after references resolve).
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;

    // ---- Shape lists -----------------------------------------------------------------------
    // The next joint in the list of `shape` (one of the joint's two shapes).
    Joint* nextOn(const Shape* shape) const { return shape == shapeA ? nextOnA : nextOnB; }
    // The joint's shape on the other side from `shape`.
    Shape* otherShape(const Shape* shape) const { return shape == shapeA ? shapeB : shapeA; }
    // Moves the joint from its old shapes' lists to those of a and b (either may be null) and
    // marks it connected (tests and tools that link shapes directly).
    void attach(Shape* a, Shape* b);
    // Puts the joint at the front of its shapes' lists (after a load or a clone).
    void linkToShapes();
    // Leaves both shapes' lists (the shapes stay recorded) and is no longer connected.
    void unlinkFromShapes();
    // Forgets a shape that is going away: leaves its list and clears that side.
    void forgetShape(Shape* shape);
    // Moves the joint onto new shapes (destruction: an anchor now lies on a new piece);
    // anchors, axes and connected stay; the rope wakes.
    void reattach(Shape* newA, Shape* newB);
    // Wakes both bodies, comes loose, and lets go of `shape` (null: only the first two).
    void detach(Shape* shape);

    // ---- Attaching -------------------------------------------------------------------------
    // Each looks for the two nearest shapes of different bodies within `size` of the
    // placement's position (only shapes of `candidates` when given) and holds them there; a
    // hinge or slider acts about or along the placement's Z axis. Without a pair the joint
    // keeps no shapes and does nothing.
    void attachBall(const TVec3& position, float size, float rotStrength, float rotSpring, bool collide,
                    const TArray<Shape*>* candidates);
    void attachHinge(const TTransform& placement, float size, float rotStrength, float rotSpring, bool collide,
                     float limitMin, float limitMax, const TArray<Shape*>* candidates);
    void attachPrismatic(const TTransform& placement, float size, bool collide, float limitMin, float limitMax,
                         const TArray<Shape*>* candidates);
    // Explicit shapes (both non-null) and points in each shape's own frame (tools, vehicles).
    void attach(Shape* a, Shape* b, const TVec3& pointA, const TVec3& pointB);
    // The nearest shapes of two bodies within `size` of the point; the one with the larger
    // handle becomes `a`. False when fewer than two bodies have a voxel within reach.
    static bool findShapePair(const TVec3& point, float size, Shape*& a, Shape*& b,
                              const TArray<Shape*>* candidates);
    // restRotation = conj(qA) · qB of the bodies now (both shapes needed).
    void captureRestRotation();

    // ---- Measurements (0 when a shape is missing) --------------------------------------------
    // The signed rotation about the hinge axis that brings body B back to rest.
    float getAngle() const;
    // (world anchor A − world anchor B) along A's axis.
    float getOffset() const;
    float getAngularSpeed() const;
    float getLinearSpeed() const;
    // Wakes asleep dynamic bodies on both sides and what rests on them (a motor changed).
    void wakeMotorBodies(Physics& physics);

    // World anchors (the body transforms applied to the anchors); the anchor itself without
    // a shape.
    TVec3 worldAnchorA() const;
    TVec3 worldAnchorB() const;
    Body* bodyA() const;
    Body* bodyB() const;

    // ---- Solver rows (world/physics/joint_rows.cpp) -----------------------------------------
    // The joint's rows for this step (nothing when not connected). `dt` is the step length.
    void addSolverRows(Physics& physics, TSolver& solver, float dt);
    // A joint with sound creaks as its bodies turn against each other (ball, hinge) or slides
    // (prismatic), louder the faster; the loop sounds at `at` for this step.
    void playMotionSound(SceneEffects* effects, const Body& a, const Body& b, const TVec3& at);

    // ---- Ropes (world/entity/rope.cpp) ------------------------------------------------------
    // Turns the joint into a rope between two world points, each end held by the nearest
    // shape within `size` (only shapes of `candidates` when given).
    void createRope(const TVec3& pointA, const TVec3& pointB, float size, const TColor& color, float slack,
                    float strength, float maxStretch, const TArray<Shape*>* candidates);
    // Lays the rope out again between its current anchors; false without both ends.
    bool setRopeSlack(float slack);
    // The rope's per-step update; `windCamera` is the camera position while the wind blows, else
    // null.
    void updateRope(float dt, const TVec3* windCamera);
    bool isRopeAwake() const;
    void simulateRope(float dt);
    // 200 simulations, then at rest.
    void settleRope(float dt);
    // Cuts the rope at its point nearest to the world point.
    void breakRopeAt(const TVec3& point);
    bool raycastRope(float radius, const TVec3& origin, const TVec3& direction, float maxDistance,
                     float* distance) const;
    int32_t ropeSegmentCount() const;
    // The rope's ribbon mesh: 4 vertices and 6 indices a segment.
    int32_t ropeVertexCount() const;
    int32_t ropeIndexCount() const;
    // Meshes one rope's ribbon into its range of the renderer's shared rope mesh (rope_mesh.h).
    class MeshGenerationJob;

private:
    // The shape references of a load until linkToShapes takes them over (the reader fills
    // them when every entity exists).
    Entity* m_loadedShapes[2] = {nullptr, nullptr};
};

// The type's name ("ball", "hinge", "prismatic", "rope"; "" for none), and its number.
const char* jointTypeName(int32_t type);
int32_t jointTypeFromName(const char* name);
