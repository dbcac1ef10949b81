// Vehicle: turns a group of bodies and shapes from the level (a car, a boat) into something that
// can be driven (entity kind 7). Its bodies are its direct children, its wheels (wheel.h) hang
// below them, and locations tagged "player", "camera", "exit", "exhaust", "propeller" and
// "vital" give its points. The scene sets it up once the level exists; per rendered frame
// updateFrame turns the driver's controls into drive state, per fixed step update smooths
// throttle and steering, and inside the physics step addSolverRows/afterSolve make the wheels
// and the boat hull push on the world (vehicle_physics.cpp). Owned like every entity by the
// scene; main thread only (the physics parts run on the thread that steps the physics).
//
//   vehicle->setup();                  // after the level loaded: wheels, points, size
//   scene->enterVehicle(vehicle);      // the player drives it
//   per frame: vehicle->updateFrame(dt, controls, true);  per step: vehicle->update(dt);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "world/entity/entity.h"
#include "world/entity/interpolatedtransform.h"

class Body;
class Joint;
class Scene;
class Shape;
class TSolver;
class Wheel;

// What the driver asks of a vehicle this frame: the game fills it from its input settings'
// actions ("left", "right", "up", "down", "handbrake", "vehicle_action", "vehicle_raise",
// "vehicle_lower", "interact"), so that the world never reads the game's input itself.
struct VehicleControls {
    float left = 0.0f, right = 0.0f, up = 0.0f, down = 0.0f;  // action values, 0..1
    bool handbrake = false;       // held
    bool action = false;          // pressed this frame
    bool raise = false, lower = false;  // held
    bool interact = false;        // pressed this frame: the driver gets out
};

// An exhaust outlet in the vehicle's frame (smoke leaves along its local +z).
struct VehicleExhaust {
    TTransform local;
    float strength = 0.0f;
    float emitTime = 0.0f;
};

// An engine point that smokes once the engine is damaged.
struct VehicleVital {
    Body* body = nullptr;
    TVec3 point;        // in body's frame
    float radius = 0.5f;
    int32_t voxelCount = 0;
    // The voxels of body within radius of point.
    int32_t countVoxels() const;
};

class Vehicle : public Entity {
public:
    // Drive states (gear).
    enum Gear : int32_t { GEAR_IDLE = 0, GEAR_FORWARD = 1, GEAR_REVERSE = 2, GEAR_BRAKING = 3 };
    // 30 km/h: the reverse limit of a vehicle without backwards-driven wheels.
    static constexpr float kReverseLimit = 8.333334f;

    Body* body = nullptr;            // the main body: the first direct child body
    TTransform transform;            // world; follows body after every physics step
    TTransform bodyOffset;           // body's transform in the vehicle's frame
    InterpolatedTransform interpolated;
    TInlineArray<Wheel*, 8> wheels;
    int32_t gear = GEAR_IDLE;
    float topSpeed = 20.0f;          // m/s (the level gives km/h)
    float reverseSpeed = 10.0f;
    float spring = 1.0f;             // suspension stiffness; a boat's lift
    float damping = 1.0f;
    float acceleration = 1.0f;
    float strength = 1.0f;
    float friction = 1.3f;
    float maxSteerAngle = 1.0f;      // 30 degrees once set up
    bool driven = false;             // has an occupant (player or script)
    float antispin = 0.0f;
    float steerAssist = 0.0f;        // a boat's rudder strength
    float steerAssistRate = 1.5f;
    float antiroll = 0.0f;
    float difflock = 0.0f;
    TString soundName;
    float soundPitch = 1.0f;
    TVec3 cameraPos, driverPos, exitPos, propellerPos;  // vehicle frame
    float smokeScale = 1.0f;
    // This frame's requests, −1..1 (forward and left positive), and the tool controls.
    float driveInput = 0.0f, steerInput = 0.0f, handbrakeInput = 0.0f;
    float raiseInput = 0.0f, lowerInput = 0.0f;
    bool actionPressed = false;
    float ignition = 0.0f;           // 1 on entering, falls to 0 over 1/1.2 s
    float steerAngle = 0.0f;
    float throttle = 0.0f;           // smoothed, −1..1
    float brake = 1.0f;              // 1 while every wheel is braked
    float engineLoad = 0.0f;
    float exhaustLevel = 0.0f;
    float health = 1.0f;
    float engineCondition = 1.0f;
    float submergedTime = 0.0f;
    float size = 0.0f;               // diagonal of the box round all its bodies
    TInlineArray<Body*, 2> bodies;   // direct child bodies; bodies[0] is body
    TInlineArray<VehicleExhaust, 2> exhausts;
    TInlineArray<VehicleVital, 2> vitals;
    // Where each tool joint (by handle) was last left: released, the motor drives it back there.
    // Kept by handle, so that a joint made later at a freed joint's address inherits nothing.
    THashMap<int32_t, float> heldJoints;
    int32_t initialVoxelCount = 0;
    int32_t lastVoxelCount = -1;
    bool parkingBrake = true;
    float grip = 1.0f;               // weather grip
    int32_t lastShiftGear = 0;
    float shiftPause = 0.0f;
    float toolInput = 0.0f;
    bool remoteControl = false;      // a script drives it this frame
    float remoteDrive = 0.0f, remoteSteer = 0.0f;
    bool remoteHandbrake = false;
    bool noRoll = false;
    // How hard the engine pulls this step (the smoothed throttle, 0 while parked); thrusters
    // fixed on the vehicle push by its positive part.
    float driveAmount = 0.0f;
    // A thruster of the vehicle burned this step (cleared by the scene before every step).
    bool turboActive = false;
    // Voxels the main body lost at the last health measurement.
    int32_t voxelsLost = 0;
    float brokenThreshold = 0.5f;    // fraction of voxels lost at which health reaches 0
    // The sounds of the vehicle's set asked for since the sound layer above the world last
    // took them (loops by this step's volume, banks once): engine, gears, brakes and skids.
    struct SoundRequests {
        bool ignition = false, turnOff = false, gearShift = false, outOfGas = false;
        float idleVolume = 0.0f, driveVolume = 0.0f, drivePitch = 1.0f;
        float brakeVolume = 0.0f, reverseVolume = 0.0f;
        bool reverseBeep = false;  // "reversebeep" vehicles backing up
    } soundRequests;

    explicit Vehicle(Entity* parent);
    ~Vehicle() override;

    // The record of the binary scene file and clones; the loaded one needs linkLoaded once the
    // references resolved.
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;
    // Turns the resolved references of a loaded record into the vehicle's lists.
    void linkLoaded();

    // ---- Set-up and occupancy ---------------------------------------------------------------
    // Once the level exists: bodies, wheels (each gets its wheel body), points, size.
    void setup();
    // One WARNING, from setup, when a wheeled vehicle can never move itself: no driven wheel,
    // or wheels that hang no lower than the body.
    void warnWhenItCannotDrive() const;
    void enter();
    void leave();
    bool isBoat() const;
    bool isAwake() const;
    bool isPassive() const { return hasTag("passive"); }
    // The dynamic bodies joined to body (not through "hook", "plank" or "wire" joints), body
    // included, ordered by address.
    void collectConnectedBodies(TArray<Body*>& out) const;
    int32_t countBodyVoxels() const;
    // The transform to draw, blended between the last two fixed steps by the step clock.
    TTransform getInterpolatedTransform();
    // The forward speed: the main body's velocity in the vehicle frame, −z.
    float forwardSpeed() const;

    // ---- Driving (vehicle_drive.cpp) ---------------------------------------------------------
    // Per rendered frame: controls (when current, the one the player drives), drive state,
    // lights. Returns true when the driver asked to get out.
    // With a scene: the weather grip, the driving and damage rumble.
    bool updateFrame(float dt, const VehicleControls& controls, bool current, Scene* scene = nullptr);
    // Per fixed step before the physics: ignition, steering, throttle, engine sounds; with a
    // scene also the exhaust and damage smoke and a sinking driver put out (vehicle_smoke.cpp).
    void update(float dt, Scene* scene = nullptr);
    // Brake and reverse lamps.
    void updateLightVoxels();
    // Health from the voxels the main body lost (vehicle_health.cpp).
    void updateHealth();
    float getHealth() const { return health; }

    // ---- Tools (vehicle_tools.cpp) ------------------------------------------------------------
    // Per fixed step: the tool joints the vehicle's tags name follow the driver's controls or
    // hold where they were left; the crane's drag rumble.
    void updateTools(float dt);
    // The action control of a driven crane: the hook grabs what lies next to it, or lets go.
    void useCraneHook();
    // The first shape tagged "hook" below the vehicle; null without one.
    Shape* findHook() const;

    // ---- Physics (vehicle_physics.cpp) -------------------------------------------------------
    void addSolverRows(Scene& scene, TSolver& solver);
    void afterSolve(TSolver& solver);

private:
    void addBoatRows(Scene& scene, TSolver& solver);
    // The sky above: no grip lost to the weather under a roof.
    void updateGrip(Scene& scene);
    // Puffs from the exhaust outlets at the level f of the engine's pull and burst b.
    void emitExhaust(Scene& scene, float dt, float f, float burst);
    void emitDamageSmoke(Scene& scene);
    // The driver of the scene's current vehicle is put out when he has been under water too long.
    void checkSinking(Scene& scene, float dt);
    void driveToolFamily(int32_t family, float dt);
    void setEmissive(int32_t firstIndex, int32_t lastIndex, uint8_t level, bool skipExplosive);

    // References read from a record, resolved by the binary loader before linkLoaded.
    TArray<Entity*> m_loadedRefs;
    // The held tool joints of a record and their positions, until linkLoaded files them.
    TArray<Entity*> m_loadedHeldJoints;
    TArray<float> m_loadedHeldPositions;
};

// The tyre friction curve: rises to 1 at x = a, stays to a + b, falls to f at a + b + c.
float gripCurve(float x, float a, float b, float c, float f);
