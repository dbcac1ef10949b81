// The solver rows of a joint for one fixed step: the break test, the anchor rows of ball and
// hinge joints, the axis locks, friction and spring, limits and motors of hinges and sliders,
// and the pull of a stretched rope. Runs on the step's thread, one joint after the other.
#include <cfloat>
#include <cmath>

#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/material_sound.h"

namespace {

constexpr float kLockGain = 0.8f;   // correction share per step of locks and limits
constexpr float kMotorGain = 0.5f;  // correction share per step of a motor's target
// A stretched rope takes back most of its stretch each step, as locks do. The solver starts every
// step from zero impulses, so a heavy body hung through lighter ones (a bridge of planks) gets
// only part of its pull through in a step; with a gentle correction that shortfall piled up
// until short ropes stretched to twice their length and let a 100 kg load through.
constexpr float kRopeGain = 0.8f;
constexpr float kRopePull = 50.0f;  // the rope's impulse bound per unit of strength and stretch
constexpr float kHingeMargin = 0.01f;
constexpr float kSlideMargin = 0.02f;
// A joint found far outside its limits (spawned there, or limits set far from its pose) is
// brought back at no more than these: taking back kLockGain of a 100 m or 3 rad miss in one step
// flung the body at thousands of metres a second, and everything it met with it.
constexpr float kLimitReturnSpeed = 2.0f; // m/s, sliders
constexpr float kLimitReturnSpin = 2.0f;  // rad/s, hinges
constexpr float kRestFollow = 0.3f; // a ball joint turned further adopts its new rest
constexpr float kTiltEpsilon = 1.1920929e-7f;

// A limit row's target rate: the share of the miss taken back this step, at most `bound` fast.
float limitReturn(float rate, float bound)
{
    return clampf(rate, -bound, bound);
}

TVec3 unitOrZ(const TVec3& v)
{
    const float l = v.length();
    return l > 0.0f ? v * (1.0f / l) : TVec3(0.0f, 0.0f, 1.0f);
}

// Two axes perpendicular to a.
void perpendicularAxes(const TVec3& a, TVec3& t1, TVec3& t2)
{
    t1 = fabsf(a.z) > 0.5f ? unitOrZ(TVec3(0.0f, -a.z, a.y)) : unitOrZ(TVec3(-a.y, a.x, 0.0f));
    t2 = unitOrZ(a.cross(t1));
}

TQuat scaled(const TQuat& q, float s)
{
    return TQuat(q.x * s, q.y * s, q.z * s, q.w * s);
}

// The rotation that brings body B back to its rest orientation relative to A, in world space.
void restDeviation(const TQuat& qA, const TQuat& qB, const TQuat& rest, TQuat& rel, TVec3& axisW, float& angle)
{
    rel = qA.conjugate() * qB;
    TQuat d = rel.conjugate() * rest;
    if (rel.dot(rest) < 0.0f)
        d = -d;
    TVec3 axisL;
    d.toAxisAngle(axisL, angle);
    axisW = qA * axisL;
}

// The world velocity of the body's point at world point p.
TVec3 anchorVelocity(const Body& body, const TVec3& p)
{
    return body.velocity + body.angularVelocity.cross(p - body.getWorldCenterOfMass());
}

// Rows numbered down from the joint's key base.
struct RowKeys {
    uint32_t next;
    uint32_t take() { return next--; }
};

} // namespace

void Joint::playMotionSound(SceneEffects* effects, const Body& a, const Body& b, const TVec3& at)
{
    // Metal joints creak and slide like metal; everything else like wood.
    const bool metal = shapeA->getSoundMaterial() == SOUND_MATERIAL_METAL ||
                       shapeB->getSoundMaterial() == SOUND_MATERIAL_METAL;
    const int32_t group = metal ? SOUND_MATERIAL_METAL : SOUND_MATERIAL_WOOD;
    if (type != TYPE_PRISMATIC) {
        creakVelocity = (a.angularVelocity - b.angularVelocity) * 0.3f + creakVelocity * 0.7f;
        // A free joint turns in silence: only a stiff one creaks.
        const float volume = clampf(0.1f * creakVelocity.length() - 0.1f, 0.0f, 1.0f);
        if (effects && rotStrength > 0.0f && volume > 0.0f)
            effects->playSqueakLoop(group, at, volume);
        return;
    }
    const float v = (a.velocity - b.velocity).length();
    if (effects && v > 0.1f) {
        const float volume = clampf(0.1f * v - 0.1f, 0.0f, 1.0f);
        if (volume > 0.0f)
            effects->playSlideLoop(group, 1, at, volume);
    }
}

void Joint::addSolverRows(Physics& physics, TSolver& solver, float dt)
{
    if (!connected || !shapeA || !shapeB || !(dt > 0.0f))
        return;
    Body* a = bodyA();
    Body* b = bodyB();
    if (!a || !b)
        return;
    const TVec3 pA = worldAnchorA();
    const TVec3 pB = worldAnchorB();

    if (type == TYPE_ROPE) {
        if (!rope || (!a->dynamic && !b->dynamic))
            return;
        const float d = (pA - pB).length();
        const float l = rope->length;
        if (!(d > 0.0f))
            return;
        const TVec3 n = (pA - pB) * (1.0f / d);
        // A rope still slack at the start of the step that its ends (or gravity) pull taut within
        // it gets its row now: without, the ends part freely for a whole step and the rope pulls
        // them back only after it has stretched (a body caught by a slack rope overshot by 4 %
        // and bounced). A rope of bounded strength may not pull before it stretches, so it
        // waits as before.
        const float parting = n.dot(anchorVelocity(*a, pA) - anchorVelocity(*b, pB));
        const float reach = ((parting > 0.0f ? parting : 0.0f) + solver.gravity.length() * dt) * dt;
        if (!(d + (rope->strength > 0.0f ? 0.0f : reach) > l))
            return;
        physics.activateBody(a);
        physics.activateBody(b);
        if (!physics.isValidSolverIndex(a->solverIndex) || !physics.isValidSolverIndex(b->solverIndex))
            return;
        // Stretched: most of the stretch is taken back in the step. Slack: the ends may part by
        // what is left of the slack, no more.
        const float stretch = d - l;
        const float rate = stretch > 0.0f ? stretch / dt * kRopeGain : stretch / dt;
        // A rope of bounded strength pulls as a spring does, by its stretch. Pulling by the
        // stretch at the step's start, a sign hung on such a rope bounced a few millimetres for
        // ever, and a stiffer rope rang from step to step. The pull is the spring's over the
        // step taken as ending where it ends (an implicit step, as the lighter end would take
        // it): it pulls harder while the rope lengthens than while it shortens, so a bounce dies
        // away, and no stiffness makes it ring.
        const float pullPerStretch = rope->strength * kRopePull;
        const float lighterInvMass = std::max(a->invMass, b->invMass);
        const float soften = 1.0f + pullPerStretch * dt * lighterInvMass;
        const float reached = stretch + parting * dt;
        const float maxImpulse =
            rope->strength > 0.0f ? pullPerStretch * (reached > 0.0f ? reached : 0.0f) / soften : FLT_MAX;
        // The solver measures a rope of unbounded strength again at each of its island's substeps
        // and pulls it back to its length after the step; a rope of bounded strength stretches as
        // far as its pull allows.
        solver.addRopeRow(0, a->solverIndex, b->solverIndex, anchorA, anchorB, n, rate,
                          rope->strength > 0.0f ? 0.0f : l, maxImpulse, 0);
        return;
    }
    if (type != TYPE_BALL && type != TYPE_HINGE && type != TYPE_PRISMATIC)
        return;

    physics.activateBody(a);
    physics.activateBody(b);
    const int32_t ia = a->solverIndex;
    const int32_t ib = b->solverIndex;
    if (!physics.isValidSolverIndex(ia) || !physics.isValidSolverIndex(ib))
        return;
    RowKeys keys{uint32_t(handle) << 8};
    const TQuat qA = a->transform.rot;
    const TQuat qB = b->transform.rot;

    if (type != TYPE_PRISMATIC) {
        if (breakDistance < FLT_MAX && (pA - pB).length() > breakDistance) {
            // Each side's small break sound at anchor A, then the joint lets go.
            SceneEffects* effects = physics.scene ? physics.scene->effects : nullptr;
            if (sound && effects) {
                effects->playBreakSound(shapeA->getSoundMaterial(), 0, pA);
                effects->playBreakSound(shapeB->getSoundMaterial(), 0, pA);
            }
            connected = 0;
        }
        else
            solver.addJointRow(0, ia, ib, anchorA, anchorB, pointStrength, keys.take());
    }
    if (sound)
        playMotionSound(physics.scene ? physics.scene->effects : nullptr, *a, *b, pA);

    const float s = rotStrength * 1000.0f;
    const float k = rotSpring;
    const auto bound = [&](float angle) { return fabsf(angle) * s * k + (1.0f - k) * s; };

    if (type == TYPE_BALL) {
        TQuat rel;
        TVec3 axisW;
        float angle = 0.0f;
        restDeviation(qA, qB, restRotation, rel, axisW, angle);
        if (fabsf(angle) > kRestFollow)
            restRotation = rel;
        if (rotStrength > 0.0f) {
            const TVec3 axes[3] = {TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1)};
            for (const TVec3& e : axes)
                solver.addAngularRow(0, ia, ib, e, axisW.dot(e) * angle / dt * k, -bound(angle), bound(angle),
                                     keys.take());
        }
        return;
    }

    if (type == TYPE_HINGE) {
        const TVec3 axis = unitOrZ(qA * axisA);
        const TVec3 other = unitOrZ(qB * axisB);
        const float tilt = acosf(clampf(axis.dot(other), -1.0f, 1.0f));
        const TVec3 n = fabsf(tilt) > kTiltEpsilon ? unitOrZ(other.cross(axis)) : axis;
        TVec3 t1, t2;
        perpendicularAxes(axis, t1, t2);
        for (const TVec3& t : {t1, t2})
            solver.addAngularRow(0, ia, ib, t, n.dot(t) * tilt / dt * kLockGain, -FLT_MAX, FLT_MAX, keys.take());

        const bool limited = limitMin != 0.0f || limitMax != 0.0f;
        float rate = motorVelocity;
        if (limited || rotStrength > 0.0f || motorTarget != FLT_MAX) {
            TQuat rel;
            TVec3 axisW;
            float angle = 0.0f;
            restDeviation(qA, qB, restRotation, rel, axisW, angle);
            if (rotStrength > 0.0f)
                solver.addAngularRow(0, ia, ib, axisW, angle / dt * k, -bound(angle), bound(angle), keys.take());
            const float theta = axisW.dot(axis) * angle;
            if (limited) {
                // A range given the wrong way round is the range between the two.
                const float lo = fminf(limitMin, limitMax), hi = fmaxf(limitMin, limitMax);
                if (theta < lo + kHingeMargin)
                    solver.addAngularRow(0, ia, ib, axis, limitReturn((theta - lo) / dt * kLockGain, kLimitReturnSpin),
                                         -FLT_MAX, 0.0f, keys.take());
                if (theta > hi - kHingeMargin)
                    solver.addAngularRow(0, ia, ib, axis, limitReturn((theta - hi) / dt * kLockGain, kLimitReturnSpin),
                                         0.0f, FLT_MAX, keys.take());
            }
            if (motorTarget != FLT_MAX)
                rate = clampf((theta - motorTarget) / dt * kMotorGain, -motorVelocity, motorVelocity);
        }
        if (motorStrength != 0.0f)
            solver.addAngularRow(0, ia, ib, axis, rate, -motorStrength, motorStrength, keys.take());
        return;
    }

    // Prismatic: all relative rotation locked to rest, B's anchor kept on A's axis line.
    TQuat rel = qA.conjugate() * qB;
    rel = scaled(rel, 1.0f / sqrtf(rel.dot(rel) + kTiltEpsilon));
    TQuat d = rel.conjugate() * restRotation;
    if (rel.dot(restRotation) < 0.0f)
        d = -d;
    d = scaled(d, 1.0f / sqrtf(d.dot(d) + kTiltEpsilon));
    TVec3 axisL;
    float angle = 0.0f;
    d.toAxisAngle(axisL, angle);
    const TVec3 axisW = unitOrZ(qA * axisL);
    const TVec3 axes[3] = {TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1)};
    for (const TVec3& e : axes)
        solver.addAngularRow(0, ia, ib, e, axisW.dot(e) * angle / dt * kLockGain, -FLT_MAX, FLT_MAX, keys.take());
    const TVec3 axis = qA * axisA;
    const TVec3 axisOfB = qB * axisB;
    // Every slider row pushes both bodies at B's anchor: on B at the anchor, on A at the point of
    // A that lies there now. Pushed at A's own anchor instead, the pair of pushes across the axis
    // lay on two lines the slid offset apart and turned the two bodies together; with neither
    // held by a static body that turn grew with the offset until a door slid a few metres out
    // whirled round its post at the world's speed limit and tore apart.
    const TVec3 onA = a->transform.inverseTransformPoint(pB);
    TVec3 t1, t2;
    perpendicularAxes(axis, t1, t2);
    for (const TVec3& t : {t1, t2})
        solver.addLinearRow(0, ia, ib, onA, anchorB, t, (pA - pB).dot(t) / dt * kLockGain, -FLT_MAX, FLT_MAX,
                            keys.take());
    const float offset = (pA - pB).dot(axis);
    if (limitMin != 0.0f || limitMax != 0.0f) {
        const float lo = fminf(limitMin, limitMax), hi = fmaxf(limitMin, limitMax);
        if (offset < lo + kSlideMargin)
            solver.addLinearRow(0, ia, ib, onA, anchorB, axis,
                                limitReturn((offset - lo) / dt * kLockGain, kLimitReturnSpeed), -FLT_MAX, 0.0f,
                                keys.take());
        if (offset > hi - kSlideMargin)
            solver.addLinearRow(0, ia, ib, onA, anchorB, axisOfB,
                                limitReturn((offset - hi) / dt * kLockGain, kLimitReturnSpeed), 0.0f, FLT_MAX,
                                keys.take());
    }
    float rate = motorVelocity;
    if (motorTarget != FLT_MAX)
        rate = clampf((offset - motorTarget) / dt * kMotorGain, -motorVelocity, motorVelocity);
    if (motorStrength != 0.0f)
        solver.addLinearRow(0, ia, ib, onA, anchorB, axis, rate, -motorStrength, motorStrength, keys.take());
    if (autoDisable) {
        const float r = size + 0.2f;
        float dist = 0.0f;
        const bool aHoldsB = shapeA->getClosestPoint(pB, r, &dist, nullptr, nullptr, false, nullptr, nullptr);
        const bool bHoldsA = shapeB->getClosestPoint(pA, r, &dist, nullptr, nullptr, false, nullptr, nullptr);
        if (!aHoldsB && !bHoldsA)
            connected = 0;
    }
}
