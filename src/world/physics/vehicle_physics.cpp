// The vehicles' part of the physics step. Wheels are not rolling bodies: each step a wheel sweeps
// a sphere of its radius down its suspension travel and, where it meets ground, adds rows
// between the ground body and the vehicle body - spring, damper, end stop, a drive row along
// the rolling direction and side friction across it, and a hub row that keeps the wheel's top
// out of kerbs and walls. The engine and the brakes only set the drive row's target and limits.
// After the solve the row impulses drive the wheels' spin, the visible wheel bodies and the next
// step's friction. A boat gets lift, drag, propeller and rudder rows instead. Runs on the thread
// that steps the physics, between the near phase and the solve, and after the solve.
#include <cfloat>
#include <cmath>

#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/water.h"
#include "world/entity/voxelobject.h"
#include "world/entity/water.h"
#include "world/entity/wheel.h"
#include "world/particles/particlesystem.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
const TVec3 kUp(0.0f, 1.0f, 0.0f);

// The material's share of the tyre's grip: loose ground and ice hold less.
float surfaceFactor(int32_t kind)
{
    switch (kind) {
    case MATERIAL_DIRT:
    case MATERIAL_FOLIAGE:
        return 0.8f;
    case MATERIAL_ICE:
        return 0.3f;
    default:
        return 1.0f;
    }
}

TVec3 bodyLocal(const Body* b, const TVec3& world)
{
    return b->transform.inverseTransformPoint(world);
}

float signOf(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

// The wheels' sweep and closest-point filter: large physical shapes on the wheel's layers, never
// the vehicle's own bodies.
void wheelFilter(Filter& f, const Vehicle& v, const Shape* wheelShape)
{
    f.mMask = Filter::kDefaultMask;
    f.mRequire = SHAPE_QUERY_PHYSICAL | SHAPE_QUERY_LARGE;
    f.mExclude = 0;
    f.mLayers = wheelShape ? wheelShape->collisionMask : 0xff;
    for (Body* b : v.bodies)
        f.rejectBody(b);
}

} // namespace

float gripCurve(float x, float a, float b, float c, float f)
{
    if (x <= a)
        return a > 0.0f ? x / a : 1.0f;
    if (x <= a + b)
        return 1.0f;
    if (x < a + b + c) {
        const float u = (x - a - b) / c;
        return 1.0f - u + u * f;
    }
    return f;
}

// ---- Before the solve ---------------------------------------------------------------------

void Vehicle::addSolverRows(Scene& scene, TSolver& solver)
{
    if (!body || !isAwake())
        return;
    if (isBoat()) {
        addBoatRows(scene, solver);
        return;
    }
    if (wheels.isEmpty())
        return;

    const float dt = solver.timeStep;
    const float m = body->invMass > 0.0f ? 1.0f / body->invMass : 0.0f;
    // The wheels spin toward the top speed along their own headings, but in a turn the steered
    // wheels cover a wider arc than the others and the body slides out: the crane's body went at
    // 3.5 m/s turning at full throttle with a 2.78 m/s top speed. While the body moves faster
    // than the limit, every driven wheel aims lower by the same share, so the drive pushes no
    // further and the body slows back to the limit however it steers.
    const float bodySpeed = body->velocity.length();
    const auto governor = [bodySpeed](float limit) {
        return bodySpeed > limit && limit > 0.0f ? limit / bodySpeed : 1.0f;
    };
    // In a turn a wheel on the inside of the arc moves slower than the body, one on the outside
    // faster; each aims at the speed its place moves at when the body is at the limit (the
    // outer ones no faster than the limit), so the inner wheels no longer drive the body past it.
    // Going straight every wheel moves with the body and aims at the limit itself.
    const auto arcShare = [this, bodySpeed](const Wheel& w) {
        if (bodySpeed < 1.0f)
            return 1.0f;
        const TVec3 at = body->transform.transformPoint(w.rest.pos);
        const TQuat heading = body->transform.rot * w.rest.rot * TQuat::fromAxisAngle(kUp, steerAngle * w.steer);
        const float along = fabsf(body->getVelocityAtPoint(at).dot(TQuat::rotate(heading, TVec3(0.0f, 0.0f, -1.0f))));
        return clampf(along / bodySpeed, 0.0f, 1.0f);
    };

    // 3. The open differential gives the wheel with less grip more power; a driven wheel
    // without grip (in the air) takes all of it away.
    int32_t k = 0;
    bool negDrive = false, zeroGrip = false;
    float inverseSum = 0.0f;
    for (const Wheel* w : wheels) {
        if (w->drive == 0.0f)
            continue;
        k++;
        negDrive = negDrive || w->drive < 0.0f;
        if (w->longGrip == 0.0f)
            zeroGrip = true;
        else
            inverseSum += 1.0f / w->longGrip;
    }
    // 4. A vehicle with a backwards-driven wheel reverses as fast as it drives forward.
    if (negDrive && reverseSpeed != topSpeed)
        reverseSpeed = topSpeed;
    else if (!negDrive && reverseSpeed == topSpeed)
        reverseSpeed = topSpeed < kReverseLimit ? topSpeed : kReverseLimit;
    // 5. A wrecked engine keeps half its power and half its speed.
    if (!hasTag("customhealth"))
        engineCondition = health;
    const float hf = 0.5f + 0.5f * engineCondition;

    for (Wheel* w : wheels) {
        const float r = w->radius;
        const float d = w->drive;
        float P = fabsf(throttle) * 6.0f * strength * m;
        if (k > 0) {
            float share = 1.0f;
            if (!negDrive)
                share = (zeroGrip || d == 0.0f || inverseSum <= 0.0f) ? 0.0f : (1.0f / w->longGrip) / inverseSum;
            P *= (1.0f - difflock) * share + difflock / float(k);
        }
        P *= hf;
        const float limit = throttle > 0.0f ? topSpeed : reverseSpeed;
        const float target = r > 0.0f ? limit / r * throttle * d * hf * governor(limit * hf) * arcShare(*w) : 0.0f;
        const float acc = r > 0.0f ? fabsf(acceleration * 12.0f / r * d * dt) : 0.0f;
        float brakeLimit = fabsf(0.6f * m * d * d * (1.0f - fabsf(throttle)) * dt);
        const float impulse = throttle * P * d * dt;
        if (noRoll)
            brakeLimit = fmaxf(fabsf(impulse), brakeLimit);
        w->driveMin = fminf(impulse, -brakeLimit);
        w->driveMax = fmaxf(impulse, brakeLimit);
        w->targetSpinSpeed = w->spinSpeed + clampf(target - w->spinSpeed, -acc, acc);
        if (antispin > 0.0f && w->inContact && r > 0.0f) {
            const float a = (1.0f - antispin) + 0.15f * antispin;
            const float band = fabsf(w->groundSpinSpeed) * a + 1.0f / r;
            w->targetSpinSpeed = w->groundSpinSpeed + clampf(w->targetSpinSpeed - w->groundSpinSpeed, -band, band);
        }
        // The handbrake holds only the wheels that do not steer.
        if ((!negDrive && brake != 0.0f) || (handbrakeInput != 0.0f && w->steer == 0.0f)) {
            w->targetSpinSpeed = 0.9f * w->spinSpeed;
            w->driveMin = -5.0f * m;
            w->driveMax = 5.0f * m;
        }
    }
    for (Wheel* w : wheels)
        w->step(scene, solver);
}

void Wheel::step(Scene& scene, TSolver& solver)
{
    if (!body || !vehicle || !shape || body->activeCountdown == 0)
        return;
    Physics& physics = *scene.physics();
    const Vehicle& v = *vehicle;
    const float dt = solver.timeStep;
    const float m = body->invMass > 0.0f ? 1.0f / body->invMass : 0.0f;
    const float range = travel.y - travel.x;

    // The steered frame of the previous compression.
    const TVec3 Pw = body->transform.transformPoint(rest.pos + TVec3(0.0f, travel.x + range * compression, 0.0f));
    const TQuat Rw =
        body->transform.rot * rest.rot * TQuat::fromAxisAngle(kUp, v.steerAngle * steer);
    const TVec3 up = TQuat::rotate(Rw, kUp);
    const TVec3 side = TQuat::rotate(Rw, TVec3(1.0f, 0.0f, 0.0f));
    const TVec3 top = body->transform.transformPoint(rest.pos + TVec3(0.0f, travel.y, 0.0f));
    const TVec3 down = TQuat::rotate(body->transform.rot * rest.rot, TVec3(0.0f, -1.0f, 0.0f));

    // 2.-4. The sweep: from 0.1 above the top point down the travel.
    Filter filter;
    wheelFilter(filter, v, shape);
    const TVec3 start = top - down * 0.1f;
    const float length = range + 0.1f;
    const TVec3 end = start + down * length;
    TAabb box = TAabb::empty();
    box.include(start);
    box.include(end);
    box = box.grown(radius);
    TInlineArray<Shape*, 32> candidates;
    scene.queryAabbShapes(&candidates, box.min, box.max, filter);
    inContact = false;
    Shape* hitShape = nullptr;
    float hitDistance = length;
    TVec3 hitPoint, hitNormal;
    Material hitMaterial;
    Int3 hitVoxel{0, 0, 0};
    bool positive = false;
    for (Shape* c : candidates) {
        if (!(c->collisionLayer & shape->collisionMask) || !(c->collisionMask & shape->collisionLayer))
            continue;
        float dist = 0.0f;
        TVec3 point, normal;
        Material material;
        Int3 voxel{0, 0, 0};
        if (!c->sphereCast(radius, start, down, length, &dist, &point, &normal, false, &material, &voxel))
            continue;
        bool better;
        if (dist > 0.0f) {
            better = !positive || dist < hitDistance;
        } else if (positive) {
            better = false;
        } else if (!hitShape) {
            better = true;
        } else {
            // Both start inside the sphere: the ground over a plank, the heavier of two planks.
            const Body* cb = c->getBody();
            const Body* hb = hitShape->getBody();
            const bool cStatic = !cb || !cb->dynamic;
            const bool hStatic = !hb || !hb->dynamic;
            if (cStatic)
                better = true; // among bodies that do not move, the later one tested
            else if (hStatic)
                better = false;
            else
                better = cb->invMass < hb->invMass;
        }
        if (!better)
            continue;
        hitShape = c;
        hitDistance = dist;
        hitPoint = point;
        hitNormal = normal;
        hitMaterial = material;
        hitVoxel = voxel;
        positive = positive || dist > 0.0f;
    }
    inContact = hitShape != nullptr;
    const TVec3 n = inContact ? hitNormal : TVec3();

    // 5. Compression follows the hit only as far as the ground faces up.
    float cosUp = 0.0f;
    if (inContact && range > 0.0f) {
        const float dtop = hitDistance - 0.1f;
        const float cnew = clampf(1.0f - dtop / range, 0.0f, 1.0f);
        cosUp = clampf(n.dot(up), 0.0f, 1.0f);
        compression = (1.0f - cosUp) * compression + cosUp * cnew;
    } else if (inContact) {
        cosUp = clampf(n.dot(up), 0.0f, 1.0f);
    }

    const int32_t b = body->solverIndex;
    // 6. The hub row keeps the room the wheel needs at full compression free.
    {
        TVec3 p, nh;
        Shape* s = nullptr;
        if (scene.queryClosestPoint(top, radius - 0.05f, filter, &p, &nh, &s, nullptr, nullptr) && s) {
            Body* a = s->getBody();
            if (a) {
                physics.activateBody(a);
                physics.activateBody(body);
                const float pen = clampf((radius - 0.05f) - (top - p).dot(nh), 0.0f, 0.3f * radius);
                if (physics.isValidSolverIndex(a->solverIndex) && physics.isValidSolverIndex(b))
                    hubRow = solver.addLinearRow(0, a->solverIndex, b, bodyLocal(a, p), bodyLocal(body, p), nh,
                                                 5.0f * pen, 0.0f, 3.0f * pen * m, 0);
            }
        }
    }

    // 7. Smoke fades (and puffs while any is left); the ground is noted again below.
    fadeSmoke(scene, body->velocity, dt);
    restingOn = nullptr;
    slide = 0.0f;
    sounds = Sounds();

    // 8.
    if (!inContact) {
        longGrip = latGrip = 0.0f;
        return;
    }

    // 9.
    Body* A = hitShape->getBody();
    if (!A)
        return;
    physics.activateBody(A);
    physics.activateBody(body);
    const int32_t a = A->solverIndex;
    if (!physics.isValidSolverIndex(a) || !physics.isValidSolverIndex(b))
        return;

    // 9.1 The material under the wheel, and the ground the parked vehicle watches.
    int32_t kind = MATERIAL_ROCK;
    if (const VoxelObject* g = hitShape->grid) {
        kind = MATERIAL_NONE;
        const Int3& x = hitVoxel;
        if (x.x >= 0 && x.y >= 0 && x.z >= 0 && x.x < g->sizeX && x.y < g->sizeY && x.z < g->sizeZ) {
            const uint8_t index = g->voxels[g->indexOf(x.x, x.y, x.z)];
            if (index != 0) {
                restingOn = hitShape;
                restingVoxel[0] = x.x;
                restingVoxel[1] = x.y;
                restingVoxel[2] = x.z;
                kind = g->getMaterial(index).kind;
            }
        }
    }
    const float surface = surfaceFactor(kind) * v.grip;

    // 9.2 and 9.3 The contact at the tyre's outer edge; with antiroll the spring acts higher.
    TVec3 q = TQuat::rotateInverse(Rw, hitPoint - Pw);
    q.x = sideOffset;
    const TVec3 C = Pw + TQuat::rotate(Rw, q);
    TVec3 Q = C;
    if (v.antiroll > 0.0f) {
        const float h = bodyLocal(body, C).y;
        q.y -= h * v.antiroll;
        Q = Pw + TQuat::rotate(Rw, q);
    }
    // The ground takes the rows' push where the tyre touches it. C lies half a tyre's width
    // beyond the tyre's outer face on a wheel away from the middle, off the ground altogether
    // where the tyre runs onto the end of a plank: pressed there, a loose plank lying on the road
    // is levered about that end, and its far end leaps up within the step, faster than the
    // step's contacts foresee, into the floor of the car above it. Ground that does not move
    // feels no difference.
    const TVec3 cA = bodyLocal(A, hitPoint);
    const TVec3 qB = bodyLocal(body, Q);

    // 9.5-9.7 Spring, damper and end stop.
    const float x = range * compression;
    springRow = solver.addLinearRow(0, a, b, cA, qB, n, 10.0f * x, 0.0f, 40.0f * x * m * v.spring * cosUp * dt, 0);
    damperRow = solver.addWheelRow(0, a, b, cA, qB, n, 0.0f, 3.0f * m * v.damping * cosUp * dt, 0.0f, FLT_MAX, 0);
    if (compression == 1.0f)
        stopRow = solver.addLinearRow(0, a, b, cA, qB, up, 0.0f, 0.0f, FLT_MAX, 0);

    // 9.8 Slip, in the steered frame (+z backwards).
    const TVec3 w = body->getVelocityAtPoint(C) - A->getVelocityAtPoint(C);
    const TVec3 l = TQuat::rotateInverse(Rw, w);
    groundSpinSpeed = radius > 0.0f ? -l.z / radius : 0.0f;
    const float longSlip = fabsf(radius * spinSpeed + l.z);
    const float slipRatio = longSlip / (fabsf(l.z) + 1e-7f);
    const float slipAngle = clampf(atanf(fabsf(l.x) / (fabsf(l.z) + 1e-7f)) * (180.0f / kPi), 0.0f, 90.0f);
    slide = fabsf(l.x) + longSlip;

    // 9.10 Friction from the curve, inside the friction circle; full grip when slow.
    float fl = gripCurve(slipRatio, 0.1f, 0.1f, 0.6f, 0.85f);
    float ft = gripCurve(slipAngle, 10.0f, 20.0f, 50.0f, 0.85f);
    const float circle = sqrtf(fl * fl + ft * ft);
    if (circle > 1.0f) {
        fl /= circle;
        ft /= circle;
    }
    const float speed = sqrtf(l.x * l.x + l.z * l.z);
    const float blend = clampf(1.0f - speed / 10.0f, 0.0f, 1.0f) * clampf(1.0f - longSlip * 0.25f, 0.0f, 1.0f);
    fl = fl * (1.0f - blend) + blend;
    ft = ft * (1.0f - blend) + blend;
    const float G = surface * v.friction * loadImpulse;
    longGrip = fl * G;
    latGrip = ft * G;

    // 9.11 Directions in the contact surface.
    const TVec3 latRaw = side - n * n.dot(side);
    const TVec3 lat = normalize(latRaw);
    TVec3 fwd = n.cross(lat);
    fwd = fwd.lengthSquared() > 0.0f ? normalize(fwd) : TVec3(0.0f, 0.0f, 1.0f);

    // 9.12 and 9.14 Drive and side friction.
    driveRow = solver.addLinearRow(0, a, b, cA, bodyLocal(body, C), fwd, targetSpinSpeed * radius,
                                   fmaxf(-longGrip, driveMin), fminf(longGrip, driveMax), 0);
    solver.addLinearRow(0, a, b, cA, bodyLocal(body, C), lat, 0.0f, -latGrip, latGrip, 0);

    // What the tyre shows, sounds and feels like on this ground.
    WheelGround ground;
    ground.shape = hitShape;
    ground.ground = A;
    ground.H = hitPoint;
    ground.C = C;
    ground.Q = Q;
    ground.n = n;
    ground.l = l;
    ground.bodyVelocity = body->velocity;
    ground.slide = slide;
    ground.surface = surface;
    ground.material = kind;
    groundEffects(scene, ground, dt);
}

// ---- After the solve ----------------------------------------------------------------------

void Wheel::readRowImpulses(TSolver& solver)
{
    if (!body || body->activeCountdown == 0)
        return;
    auto impulse = [&](int32_t& handle) {
        float v = 0.0f;
        if (handle >= 0)
            solver.getRowImpulse(handle, v);
        handle = -1;
        return v;
    };
    driveImpulse = impulse(driveRow);
    loadImpulse = impulse(springRow) + impulse(damperRow) + impulse(stopRow) + impulse(hubRow);
}

void Vehicle::afterSolve(TSolver& solver)
{
    if (!body || !isAwake())
        return;
    const float dt = solver.timeStep;
    transform = body->transform.toParent(bodyOffset.toLocal(TTransform()));

    for (Wheel* w : wheels)
        w->readRowImpulses(solver);
    for (Wheel* w : wheels) {
        if (w->inContact) {
            const float L = fmaxf(-w->driveMin, w->driveMax);
            const float i = fabsf(w->driveImpulse);
            if (w->longGrip > i) {
                const float f = clampf(L / (w->longGrip + 1e-7f), 0.0f, 1.0f);
                w->spinSpeed = (1.0f - f) * w->groundSpinSpeed + f * w->targetSpinSpeed;
            } else {
                const float f = clampf(i / (L + 1e-7f), 0.0f, 1.0f);
                w->spinSpeed = (1.0f - f) * w->targetSpinSpeed + f * w->groundSpinSpeed;
            }
        } else {
            w->spinSpeed = w->targetSpinSpeed;
        }
    }
    for (Wheel* w : wheels) {
        w->spinAngle = fmodf(w->spinAngle - dt * w->spinSpeed, kTwoPi);
        if (!w->wheelBody || !w->body)
            continue;
        const float range = w->travel.y - w->travel.x;
        TTransform t;
        t.pos = w->body->transform.transformPoint(w->rest.pos + TVec3(0.0f, w->travel.x + range * w->compression, 0.0f));
        t.rot = w->body->transform.rot * w->rest.rot * TQuat::fromAxisAngle(kUp, steerAngle * w->steer) *
                TQuat::fromAxisAngle(TVec3(1.0f, 0.0f, 0.0f), w->spinAngle);
        w->wheelBody->setTransform(t);
    }

    // Steering assist pulls the yaw rate toward what the steering asks, faster with speed.
    if (body->activeCountdown > 0 && topSpeed > 0.0f) {
        const float F = clampf(body->velocity.length() / topSpeed, 0.0f, 1.0f) * steerAssist;
        if (F != 0.0f) {
            const float s = signOf(forwardSpeed());
            const float target = steerInput * steerAssistRate * s;
            body->angularVelocity.y = (1.0f - 0.07f * F) * body->angularVelocity.y + 0.07f * F * target;
        }
    }
}

// ---- Boats --------------------------------------------------------------------------------

void Vehicle::addBoatRows(Scene& scene, TSolver& solver)
{
    // The water keeps a boat afloat; only a driven boat's propeller and rudder add rows.
    if (!driven)
        return;
    Body* world = static_cast<Body*>(scene.worldBody);
    if (!world || !scene.physics()->isValidSolverIndex(world->solverIndex) ||
        !scene.physics()->isValidSolverIndex(body->solverIndex))
        return;
    const int32_t a = world->solverIndex, b = body->solverIndex;
    const float m = body->invMass > 0.0f ? 1.0f / body->invMass : 0.0f;
    const TVec3 x = TQuat::rotate(transform.rot, TVec3(1.0f, 0.0f, 0.0f));
    const TVec3 z = TQuat::rotate(transform.rot, TVec3(0.0f, 0.0f, 1.0f));
    const TVec3 fwd = normalize(-z);
    const float fs = fwd.dot(body->velocity);
    const TVec3 P = transform.transformPoint(propellerPos);

    float depth = 0.0f;
    const bool inWater = propellerInWater(scene, P, &depth);
    if (throttle != 0.0f && inWater) {
        const float d = clampf(depth / 0.2f, 0.0f, 1.0f);
        const float impulse = throttle * strength * 0.1f * m * d * ((1.0f - health) * 0.7f + health);
        const float limit = throttle < 0.0f ? fminf(topSpeed, 8.0f) : topSpeed;
        const float target = ((1.0f - health) * 0.6f + health) * limit * throttle;
        const TVec3 axis = -normalize(z - x * (0.5f * steerAngle));
        solver.addLinearRow(0, a, b, bodyLocal(world, P), bodyLocal(body, P), axis, target, fminf(0.0f, impulse),
                            fmaxf(0.0f, impulse), 0);
        throwPropellerWake(scene, transform.rot, P, axis, throttle, strength, topSpeed, d);
    }
    if (steerAngle != 0.0f) {
        const float range = clampf(fabsf(fs) * 0.25f, 0.0f, 1.0f) * steerAssist * 0.3f * m;
        solver.addAngularRow(0, a, b, kUp, clampf(fs * 0.25f, -1.0f, 1.0f) * steerAngle * 2.0f, -range, range, 0);
    }
}

