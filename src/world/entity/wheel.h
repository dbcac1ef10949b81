// Wheel: one wheel of a vehicle (entity kind 8). Its shape (the first child in the level) is
// moved by init onto a body of its own that is never simulated: each fixed step the wheel
// sweeps a sphere of its radius down its suspension travel and, where it meets ground, adds a
// spring, a damper, an end stop, a drive row and a side-friction row between the ground and the
// vehicle body (vehicle_physics.cpp); the wheel body only shows where the wheel is. Owned like
// every entity by its parent (a body of the vehicle); touched by the thread that owns the scene.
//
//   wheel->init();                        // from Vehicle::setup
//   TTransform t = wheel->getSteeredTransform();
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"
#include "tlib/base/tvec.h"
#include "world/entity/entity.h"

class Body;
class Scene;
class Shape;
class TSolver;
class Vehicle;

// What the wheel's sweep found under it this step, for the tyre effects.
struct WheelGround {
    Shape* shape = nullptr;   // the ground shape
    Body* ground = nullptr;   // its body
    TVec3 H;                  // hit point on the ground
    TVec3 C;                  // contact point at the tyre's edge
    TVec3 Q;                  // where the spring acts
    TVec3 n;                  // hit normal
    TVec3 l;                  // ground-relative velocity in the steered frame (+z backwards)
    TVec3 bodyVelocity;       // the vehicle body's velocity
    float slide = 0.0f;       // sideways plus longitudinal slip speed
    float surface = 1.0f;     // material factor times the weather grip
    int32_t material = 0;     // MaterialKind under the tyre
};

class Wheel : public Entity {
public:
    Vehicle* vehicle = nullptr;      // nearest vehicle ancestor
    Body* body = nullptr;            // nearest body ancestor: what the wheel hangs on
    Body* wheelBody = nullptr;       // made by init, a child of the wheel
    Shape* shape = nullptr;          // the wheel's voxels
    Shape* restingOn = nullptr;      // the ground shape while parked or on voxels
    int32_t restingVoxel[3] = {0, 0, 0};
    bool restProbed = false;
    // Before init: the world transform from the level; after: the rest transform in body's frame.
    TTransform rest;
    TTransform spare;
    float steer = 0.0f;              // steering factor: 1 front, 0 rear, negative rear steering
    float drive = 0.0f;              // share of engine power
    TVec2 travel;                    // suspension travel along body's y from rest: min, max
    float radius = 0.0f;
    float width = 0.0f;
    float sideOffset = 0.0f;         // contact point moved to the tyre's outer edge
    float compression = 0.0f;        // 0 at travel min to 1 at travel max
    float spinAngle = 0.0f;
    bool inContact = false;
    float spinSpeed = 0.0f;          // rad/s
    float targetSpinSpeed = 0.0f;
    int32_t hubRow = -1, springRow = -1, damperRow = -1, stopRow = -1, driveRow = -1;
    float driveImpulse = 0.0f;
    float loadImpulse = 0.0f;        // normal impulse of the last step
    float groundSpinSpeed = 0.0f;
    float hangDepth = 0.0f;
    float driveMin = 0.0f, driveMax = 0.0f;
    float longGrip = 0.0f, latGrip = 0.0f;
    float smoke = 0.0f;              // tyre smoke level, 0..1
    float slide = 0.0f;              // sliding speed of the last step, for skid sounds and marks
    // The tyre's loops asked for in the last step (volume 0: silent), played and cleared by the
    // sound layer above the world.
    struct Sounds {
        float suspension = 0.0f, skid = 0.0f, skidGravel = 0.0f, gravel = 0.0f;
        TVec3 suspensionAt, contactAt;
    } sounds;

    explicit Wheel(Entity* parent);
    // Leaves its vehicle's wheel list (the last wheel takes its place).
    ~Wheel() override;

    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;

    // Moves the wheel's shape onto a new wheel body and measures radius and width. False (and
    // nothing made) when the wheel has no shape with voxels or no body to hang on.
    bool init();
    // A shape leaves the scene (only its Entity part is left, so it is compared, never used).
    void forgetShape(const Entity* s);
    TTransform getSteeredTransform() const;

    // One wheel's rows of a fixed step (vehicle_physics.cpp).
    void step(Scene& scene, TSolver& solver);
    void readRowImpulses(TSolver& solver);

    // Tyre effects (vehicle_wheel_effects.cpp). Every awake step: the smoke fades, faster at
    // speed, and puffs while any is left.
    void fadeSmoke(Scene& scene, const TVec3& bodyVelocity, float dt);
    // A step in contact: slip rumble, suspension and skid loops, skid stains, snow tracks, the
    // smoke's build-up, dust and clods, and the ground rumble.
    void groundEffects(Scene& scene, const WheelGround& ground, float dt);
};
