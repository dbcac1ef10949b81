// Vehicle driving: the driver's controls (or a script's request) become a drive state, a
// smoothed throttle and a steering angle that follows the request at a limited rate; the
// ignition, the engine's sound requests, the brake and reverse lamps, and health from the
// voxels the main body lost. The wheels and the hull act on them inside the physics step
// (vehicle_physics.cpp). Main thread.
#include <cmath>

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/entity/wheel.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// The next drive state of a vehicle with wheels, for the request d and the forward speed v.
int32_t nextGear(int32_t gear, float d, float v)
{
    switch (gear) {
    case Vehicle::GEAR_IDLE:
        return d > 0.0f ? Vehicle::GEAR_FORWARD : (d < 0.0f ? Vehicle::GEAR_REVERSE : Vehicle::GEAR_IDLE);
    case Vehicle::GEAR_FORWARD:
        if (d < 0.0f)
            return v > 5.0f ? Vehicle::GEAR_BRAKING : Vehicle::GEAR_REVERSE;
        return Vehicle::GEAR_FORWARD;
    case Vehicle::GEAR_REVERSE:
        if (d > 0.0f)
            return v < -5.0f ? Vehicle::GEAR_BRAKING : Vehicle::GEAR_FORWARD;
        return Vehicle::GEAR_REVERSE;
    default: // braking
        if (d > 0.0f)
            return v < -5.0f ? Vehicle::GEAR_BRAKING : Vehicle::GEAR_FORWARD;
        if (d < 0.0f)
            return v < 0.5f ? Vehicle::GEAR_REVERSE : Vehicle::GEAR_BRAKING;
        return Vehicle::GEAR_IDLE;
    }
}

void setLampLevel(Entity* root, int32_t index, uint8_t level)
{
    TArray<Entity*> shapes;
    root->getChildrenOfKind(shapes, EntityKind::Shape, true);
    for (Entity* e : shapes)
        if (VoxelObject* g = static_cast<Shape*>(e)->grid)
            g->emissiveGlass[index - 1] = level;
}

} // namespace

void Vehicle::updateLightVoxels()
{
    setLampLevel(this, 7, gear == GEAR_REVERSE ? 255 : 0);
    setLampLevel(this, 6, gear == GEAR_BRAKING || handbrakeInput > 0.0f ? 255 : 0);
}

void Vehicle::updateHealth()
{
    voxelsLost = 0;
    if (hasTag("customhealth"))
        return;
    const int32_t n = countBodyVoxels();
    const int32_t i = initialVoxelCount;
    if (i > 0 && brokenThreshold < 1.0f)
        health = clampf((float(n) / float(i) - brokenThreshold) / (1.0f - brokenThreshold), 0.0f, 1.0f);
    if (lastVoxelCount == -1)
        lastVoxelCount = i;
    voxelsLost = lastVoxelCount > n ? lastVoxelCount - n : 0;
    lastVoxelCount = n;
}

bool Vehicle::updateFrame(float dt, const VehicleControls& controls, bool current, Scene* scene)
{
    SceneEffects* fx = scene && current ? scene->effects : nullptr;
    bool leaveRequested = false;
    // 1. A parked vehicle wakes when what it stands on moves or loses the voxel under a wheel.
    if (body && body->dynamic && body->activeCountdown == 0 && !wheels.isEmpty()) {
        for (Wheel* w : wheels) {
            const Shape* s = w->restingOn;
            if (!s)
                continue;
            const Body* under = s->getBody();
            bool wake = under && under->isAwake();
            if (const VoxelObject* g = s->grid) {
                const int32_t* x = w->restingVoxel;
                const bool inside = x[0] >= 0 && x[1] >= 0 && x[2] >= 0 && x[0] < g->sizeX && x[1] < g->sizeY &&
                                    x[2] < g->sizeZ;
                wake = wake || !inside || g->voxels[g->indexOf(x[0], x[1], x[2])] == 0;
            }
            if (wake) {
                body->wake();
                break;
            }
        }
    }

    // 2. A script drives a vehicle the player does not.
    if (!current) {
        if (!driven && remoteControl)
            enter();
        else if (driven && !remoteControl)
            leave();
    }

    // 3. Health, while it lasts.
    if ((driven || (isBoat() && body && body->isAwake())) && health > 0.0f) {
        updateHealth();
        if (driven && health == 0.0f)
            soundRequests.outOfGas = true;
        // The driver feels the car break up.
        if (fx) {
            if (!isBoat() && health <= 0.25f)
                fx->setHaptic("haptic/vehicle_damage_heavy.xml", true);
            if (voxelsLost > 0)
                fx->restartHaptic(isBoat() ? "haptic/boat_damage.xml" : "haptic/vehicle_damage.xml");
        }
    }

    // 4. Rain and ice take grip away, except under a roof.
    grip = 1.0f;
    if (scene)
        updateGrip(*scene);

    if (driven) {
        const float v = forwardSpeed();
        const int32_t oldGear = gear;
        const float oldHandbrake = handbrakeInput;
        driveInput = steerInput = handbrakeInput = raiseInput = lowerInput = 0.0f;
        actionPressed = false;
        if (remoteControl) {
            driveInput = remoteDrive;
            steerInput = remoteSteer;
            handbrakeInput = remoteHandbrake ? 1.0f : 0.0f;
        }
        bool out = false;
        if (current) {
            steerInput += controls.left - controls.right;
            driveInput += controls.up - controls.down;
            handbrakeInput += controls.handbrake ? 1.0f : 0.0f;
            actionPressed = controls.action;
            raiseInput = controls.raise ? 1.0f : 0.0f;
            lowerInput = controls.lower ? 1.0f : 0.0f;
            // While the engine starts the driver stays in.
            if (controls.interact && ignition < 1.0f && !(hasTag("customhealth") && hasTag("driven"))) {
                leaveRequested = true;
                out = true;
            }
            driveInput = clampf(driveInput, -1.0f, 1.0f);
            steerInput = clampf(steerInput, -1.0f, 1.0f);
            handbrakeInput = clampf(handbrakeInput, 0.0f, 1.0f);
        }
        if (!out) {
            if (isBoat())
                gear = driveInput > 0.0f ? GEAR_FORWARD : (driveInput < 0.0f ? GEAR_REVERSE : gear);
            else
                gear = nextGear(gear, driveInput, v);
            if (fx)
                fx->setHaptic("haptic/vehicle_brake.xml", gear == GEAR_BRAKING);
            // A gear change cuts the throttle for a moment; braking and idling do not count.
            if ((gear == GEAR_FORWARD || gear == GEAR_REVERSE) && gear != lastShiftGear) {
                if (!isPassive()) {
                    soundRequests.gearShift = true;
                    shiftPause = 0.2f;
                }
                lastShiftGear = gear;
            }
            shiftPause = fmaxf(0.0f, shiftPause - dt);
            if (shiftPause > 0.0f)
                driveInput = 0.0f;
            if (driveInput > 0.5f)
                parkingBrake = false;
            if (handbrakeInput > 0.0f || gear == GEAR_REVERSE || gear == GEAR_BRAKING)
                parkingBrake = true;
            if (gear != oldGear || handbrakeInput != oldHandbrake)
                updateLightVoxels();
            brake = gear == GEAR_BRAKING ? 1.0f : 0.0f;
            if ((driveInput > 0.0f && gear != GEAR_FORWARD) || (driveInput < 0.0f && gear != GEAR_REVERSE) ||
                health == 0.0f)
                driveInput = 0.0f;
            for (Body* b : bodies)
                for (Entity* c = b->firstChild; c; c = c->nextSibling)
                    if (c->kind == EntityKind::Shape)
                        static_cast<Shape*>(c)->emissiveScale = 1.0f;
            if (fx && hasTag("tracks"))
                fx->setHaptic("haptic/vehicle_tracks.xml", driveInput != 0.0f);
        }
        if (actionPressed && hasTag("crane"))
            useCraneHook();
    }

    // 7. A script's request lives for one frame.
    remoteControl = false;
    remoteDrive = remoteSteer = 0.0f;
    remoteHandbrake = false;
    return leaveRequested;
}

void Vehicle::update(float dt, Scene* scene)
{
    if (!body)
        return;
    driveAmount = driven ? throttle : 0.0f;
    // 1. Ignition and the lamps' start-up flicker; a driven vehicle never sleeps.
    if (driven) {
        const float old = ignition;
        ignition = fmaxf(0.0f, ignition - 1.2f * dt);
        if (old > 0.0f) {
            if (ignition == 0.0f && health == 0.0f)
                soundRequests.outOfGas = true;
            const float e = ignition > 0.0f
                                ? (cosf(ignition * kTwoPi * 5.0f) * 0.1f + 0.2f) * (1.0f - ignition)
                                : 1.0f;
            setLampLevel(this, 8, uint8_t(e * 255.0f));
        }
        TArray<Body*> connected;
        collectConnectedBodies(connected);
        for (Body* b : connected)
            b->wake();
    }
    if (!isAwake())
        return;

    // 3. The vehicle body turns about the origin the level gives it.
    body->localCenterOfMass = TVec3();
    body->principalRotation = TQuat();

    // 4.-6. Steering follows the request at a limited rate, slower when it would turn the wheels
    // further from the direction the car slides in.
    const float v = forwardSpeed();
    const float target = steerInput * maxSteerAngle;
    float slideAngle = 0.0f;
    if (fabsf(v) > 1.0f) {
        int32_t n = 0;
        for (const Wheel* w : wheels) {
            if (w->steer == 0.0f)
                continue;
            const TVec3 at = transform.transformPoint(w->rest.pos);
            const TVec3 local = TQuat::rotateInverse(body->transform.rot, body->getVelocityAtPoint(at));
            slideAngle += atanf(-local.x / (fabsf(local.z) + 1e-7f));
            n++;
        }
        if (n > 0)
            slideAngle = clampf(slideAngle / float(n), -maxSteerAngle, maxSteerAngle);
    }
    float rate = 0.02f;
    const float q = topSpeed > 0.0f ? clampf(v / topSpeed, 0.0f, 1.0f) : 0.0f;
    if (q > 0.0f && ((steerAngle < slideAngle - 0.1f && target < steerAngle) ||
                     (steerAngle > slideAngle + 0.1f && target > steerAngle)))
        rate = (1.0f - q) * 0.02f + q * 0.008f;
    if (isPassive()) {
        steerAngle = 0.0f;
        throttle = 0.0f;
    }
    steerAngle += clampf(target - steerAngle, -rate, rate);

    // 7. Throttle: quick to let go or turn round, slow to build; capped while the engine starts.
    const float limit = (driveInput >= 0.0f && throttle < 0.0f) || (driveInput <= 0.0f && throttle > 0.0f) ? 0.2f : 0.05f;
    throttle = fminf(throttle + clampf(driveInput - throttle, -limit, limit), 1.0f - ignition);
    engineLoad += clampf(fabsf(throttle) - engineLoad, -0.03f, 0.1f);

    // 8. The engine's sounds: idle falls away as the load rises; drive pitch follows the wheels.
    if (driven) {
        const float L = health == 0.0f ? 0.0f : engineLoad;
        soundRequests.idleVolume = health == 0.0f ? 0.0f : 2.0f * (1.0f - L) * (1.0f - ignition);
        float ratio = 0.0f;
        int32_t n = 0;
        for (const Wheel* w : wheels)
            if (w->drive != 0.0f) {
                ratio += fabsf(w->spinSpeed * w->radius);
                n++;
            }
        if (topSpeed > 0.0f)
            ratio = n > 0 ? ratio / float(n) / topSpeed * engineLoad : body->velocity.length() / topSpeed * engineLoad;
        ratio = clampf(ratio, 0.0f, 1.0f);
        const float pitch = (0.8f + 0.4f * ratio) * soundPitch;
        soundRequests.driveVolume = 2.0f * L;
        soundRequests.drivePitch = pitch;
        const float speed = body->velocity.length();
        soundRequests.brakeVolume =
            !isBoat() && (gear == GEAR_BRAKING || handbrakeInput > 0.0f) && speed > 3.0f && speed < 8.0f ? 1.0f : 0.0f;
        soundRequests.reverseVolume = !isBoat() && throttle < 0.0f ? L : 0.0f;
        soundRequests.reverseBeep = !isBoat() && throttle < 0.0f && hasTag("reversebeep");
        const float limitSpeed = throttle > 0.0f ? topSpeed : reverseSpeed;
        const float sigma = throttle > 0.0f ? 1.0f : (throttle < 0.0f ? -1.0f : 0.0f);
        const float pull = limitSpeed > 0.0f ? clampf(1.0f - sigma * v / limitSpeed, 0.0f, 1.0f) * fabsf(throttle) : 0.0f;
        const float f = 0.85f * pull + 0.1f * fabsf(throttle) + 0.05f;
        exhaustLevel += clampf(f - exhaustLevel, -1.0f, 0.01f);
        const float burst = clampf((f - exhaustLevel) * 1.4f, 0.0f, 1.0f);
        if (scene) {
            if (isBoat() && L >= 0.3f && scene->drivenVehicle == this && scene->effects)
                scene->effects->setHaptic("haptic/boat_ground_water.xml", true);
            emitExhaust(*scene, dt, f, burst);
        }
    } else {
        soundRequests.idleVolume = soundRequests.driveVolume = 0.0f;
        soundRequests.brakeVolume = soundRequests.reverseVolume = 0.0f;
        soundRequests.reverseBeep = false;
    }

    // 9. and 11. A damaged engine smokes; a driver under water gets out.
    if (scene) {
        emitDamageSmoke(*scene);
        checkSinking(*scene, dt);
    }

    updateTools(dt);
}
