/*
 * Moves a rope as a chain of points whose velocity is just the gap between a point and its
 * previous position. The joint's anchors lay it out; after that, update runs ahead of simulate in
 * a step. The first wakes the rope, applies wind, lets go of an over-stretched end and refreshes
 * the box; the second moves the points, corrects their spacing and pins the ends. They meet in
 * awake and currentLength: update counts awake down and judges the stretch by the length the last
 * simulate left. Code that moves a point must mind previous too, or the jump becomes speed.
 */
#include "world/entity/rope.h"

#include <cfloat>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tgeometry.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

constexpr float kShortStep = 0.2f;  // point spacing of ropes under 5 m
constexpr float kLongStep = 0.4f;
// Ropes under 2 m would get fewer points than this from the short step, so their points sit closer
// together.
constexpr int32_t kMinPoints = 10;
constexpr float kDrag = 0.997f;
constexpr float kFall = 0.2f;       // per step length, on the y of every point
constexpr float kRestSpeed = 0.01f; // a point moving more than this keeps the rope awake
constexpr float kPushRadius = 0.2f; // how close a point may come to a static shape
constexpr int32_t kNeighbourPasses = 4;
constexpr float kWindReach = 50.0f; // ropes farther from the camera do not sway

} // namespace

// ---- Making and shaping ---------------------------------------------------------------------

void Rope::init(Joint& joint, const TColor& c, float slack_, float strength_, float maxStretch_)
{
    strength = strength_;
    maxStretch = maxStretch_;
    // Strength and stretch are already stored; without two held ends there is no line to lay the
    // points along.
    if (!joint.shapeA || !joint.shapeB)
        return;
    color = c;
    layOut(joint.worldAnchorA(), joint.worldAnchorB(), slack_);
}

void Rope::layOut(const TVec3& from, const TVec3& to, float slack_)
{
    slack = slack_;
    float l = (to - from).length() + slack_;
    // NaN and the extremes are kept out here, so that the point count below stays sane.
    if (!(l >= FLT_MIN))
        l = FLT_MIN;
    if (l > FLT_MAX)
        l = FLT_MAX;
    length = currentLength = l;
    const float step = l < 5.0f ? kShortStep : kLongStep;
    const float wanted = l / step;
    // The bound is tested on the float, since converting a huge value to int32_t would overflow. A
    // 3 m span with 0.1 slack gives 3.1 / 0.2 = 15.5, so 15 points; the long step reaches the cap
    // at 102.4 m.
    count = wanted >= float(kMaxPoints) ? kMaxPoints : int32_t(wanted);
    if (count < kMinPoints)
        count = kMinPoints;
    // Uses the length with slack, while the points below are spread over the bare span. In the 3.1
    // m example the rest distance is 0.221 but the points start 0.214 apart, and the length passes
    // in simulate push the slack out into a sag.
    segmentLength = l / float(count - 1);
    for (int32_t i = 0; i < count; i++) {
        points[i] = from + (to - from) * (float(i) / float(count - 1));
        previous[i] = points[i];
    }
    restartRender();
    awake = kAwakeSteps;
    updateBounds();
}

void Rope::restartRender()
{
    for (int32_t i = 0; i < count; i++) {
        renderState[i] = InterpolatedPoint();
        lastRenderPoints[i] = points[i];
    }
}

void Rope::settle()
{
    // Velocity is points minus previous, so making them equal stops the rope without moving it.
    for (int32_t i = 0; i < count; i++)
        previous[i] = points[i];
}

void Rope::updateBounds()
{
    bounds = TAabb::empty();
    for (int32_t i = 0; i < count; i++)
        bounds.include(points[i]);
    if (count > 0)
        bounds = bounds.grown(kThickness);
}

// ---- Per step -------------------------------------------------------------------------------

void Rope::update(Joint& joint, float dt, const TVec3* windCamera)
{
    // An awake body at either end may move its anchor, so it restarts the countdown at full.
    const Body* a = joint.bodyA();
    const Body* b = joint.bodyB();
    if ((a && a->isAwake()) || (b && b->isAwake()))
        awake = kAwakeSteps;
    Scene* scene = gameScene();
    // Comes before the sleep test, because wind must be able to wake a rope that has come to rest.
    if (windCamera && scene)
        blow(*scene, *windCamera, dt);
    if (awake == 0)
        return;
    awake--;
    // Stretch as of the last simulation; a rope of no length counts as unstretched instead of
    // dividing by zero. With maxStretch 0.2 and a length of 5 m, end B is let go once the ends are
    // more than 6 m apart.
    const float ratio = length > 0.0f ? currentLength / length : 0.0f;
    if (maxStretch > 0.0f && ratio > maxStretch + 1.0f && joint.shapeB)
        joint.detach(joint.shapeB);
    // A taut rope that just lost an end (snapped or cut) whips with a crack.
    const bool held = joint.shapeA && joint.shapeB;
    if (heldAtBothEnds && !held && ratio > 1.1f && count > 0 && scene && scene->effects)
        scene->effects->playRopeBreakSound(points[count / 2]);
    // Kept for the next awake step, where a change from held to not held marks the moment an end
    // was lost. It must be stored after the sound test, which needs the old value.
    heldAtBothEnds = held;
    updateBounds();
}

void Rope::blow(const Scene& scene, const TVec3& camera, float dt)
{
    // Only ropes near the camera sway, fading out toward 50 m; each point gets its own gust,
    // and moving the point without its previous position leaves it that velocity too.
    for (int32_t i = 0; i < count; i++) {
        const float d2 = (points[i] - camera).lengthSquared();
        // Written as a negated test so that a distance that is not a number is skipped as well.
        if (!(d2 < kWindReach * kWindReach))
            continue;
        const TVec3 w = scene.getWindVelocity(points[i], true);
        // The range leans to the positive side, so gusts flutter but drift with the wind on
        // balance. The factor below fades by distance: at 25 m from the camera half the gust is
        // left.
        const float gust = randomFloat(-0.05f, 0.15f);
        points[i] += w * (gust * (1.0f - sqrtf(d2) / kWindReach) * dt);
        awake = kAwakeSteps;
    }
}

void Rope::simulate(Joint& joint, float dt)
{
    if (count < 3)
        return;
    // 1. Verlet with drag and gravity.
    for (int32_t i = 0; i < count; i++) {
        // A displacement per step, not per second: the 0.01 limit is 0.6 m/s at 60 steps a second.
        const TVec3 v = points[i] - previous[i];
        if (v.lengthSquared() > kRestSpeed * kRestSpeed)
            awake = kAwakeSteps;
        // Stored before the move, so both the carried motion and the fall below become part of the
        // next step's velocity.
        previous[i] = points[i];
        points[i] += v * kDrag;
        points[i].y -= kFall * dt;
    }

    // 2. Static shapes push the free points out.
    if (Scene* scene = gameScene()) {
        Filter statics;
        statics.mMask = ShapeFlag::Static;
        // Held ends are left out: they are pinned to their anchors at the end of the step anyway,
        // even inside a static shape.
        const int32_t first = joint.shapeA ? 1 : 0;
        const int32_t end = joint.shapeB ? count - 1 : count;
        for (int32_t i = first; i < end; i++) {
            TVec3 hit, normal;
            if (!scene->queryClosestPoint(points[i], 0.3f, statics, &hit, &normal, nullptr, nullptr, nullptr))
                continue;
            const float d = (points[i] - hit).length();
            if (d < kPushRadius) {
                // A point 0.15 from the surface moves 0.05 along the normal. Previous then goes
                // halfway to the new place, which halves the velocity left over and keeps the push
                // from flinging the point away.
                points[i] += normal * (kPushRadius - d);
                previous[i] = previous[i] * 0.5f + points[i] * 0.5f;
            }
        }
    }

    // 3. Pulled straight while the anchors are farther apart than the rope is long.
    const bool bothEnds = joint.shapeA && joint.shapeB;
    const TVec3 pA = joint.worldAnchorA();
    const TVec3 pB = joint.worldAnchorB();
    if (bothEnds) {
        const float d = (pB - pA).length();
        if (d > length) {
            // A fifth of the relative overstretch: anchors 6 m apart on a 5 m rope give 0.04 of
            // the way to the line per step.
            float f = (d - length) / length * 0.2f;
            f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
            for (int32_t j = 1; j <= count - 2; j++) {
                const TVec3 target = pA + (pB - pA) * (float(j) / float(count));
                const TVec3 e = target - points[j];
                const float half = 0.5f * e.length();
                // The smaller factor wins, so points already very close to their target are eased
                // in more gently.
                points[j] += e * (f < half ? f : half);
            }
        }
    }

    // 4. Second neighbours: bending stiffness.
    for (int32_t i = 0; i + 2 < count; i++) {
        const TVec3 delta = points[i + 2] - points[i];
        const float d = delta.length();
        // Positive when the two are closer than two segments, as at a bend, and then pushes them
        // apart. With segments of 0.2 and a gap of 0.3, k is 0.05 and each point takes half the
        // correction, which flattens the bend.
        const float k = float((2.0 * double(segmentLength) - double(d)) * 0.5);
        // The added 0.001 avoids a division by zero for coincident points; their delta is zero, so
        // they stay put.
        const TVec3 u = delta * (1.0f / (d + 0.001f));
        points[i] -= u * k;
        points[i + 2] += u * k;
    }
    // 5. Neighbours: segment lengths.
    for (int32_t pass = 0; pass < kNeighbourPasses; pass++) {
        for (int32_t i = 0; i + 1 < count; i++) {
            const TVec3 delta = points[i + 1] - points[i];
            const float d = delta.length();
            const float k = (segmentLength - d) * 0.5f;
            const TVec3 u = delta * (1.0f / (d + 0.001f));
            points[i] -= u * k;
            points[i + 1] += u * k;
        }
    }
    // 6. Pin the ends.
    if (joint.shapeA)
        points[0] = pA;
    if (joint.shapeB)
        points[count - 1] = pB;
    // 7.
    currentLength = (points[0] - points[count - 1]).length();
}

// ---- Ray test -------------------------------------------------------------------------------

bool Rope::raycast(float radius, const TVec3& origin, const TVec3& direction, float maxDistance,
                   float* distance) const
{
    if (count < 2)
        return false;
    float entry = 0.0f, exit = 0.0f;
    // The box test spares the walk over the segments for a ray that misses the rope, ends before
    // it or points away.
    if (!rayIntersectsAabb(bounds, origin, direction, &entry, &exit) || exit < 0.0f || entry > maxDistance)
        return false;
    const float r = radius + kThickness;
    const TVec3 ray = direction * maxDistance;
    float best = FLT_MAX;
    for (int32_t i = 0; i + 1 < count; i++) {
        float s = 0.0f, t = 0.0f;
        const float q = segmentDistanceSquared(points[i], points[i + 1] - points[i], origin, ray, &s, &t);
        // Here t is the fraction of the ray at its closest approach to the segment, so the
        // smallest t is the first segment met, not the one passed most closely.
        if (q < r * r && t < best)
            best = t;
    }
    if (best == FLT_MAX)
        return false;
    if (distance)
        *distance = best * maxDistance;
    return true;
}

// ---- Record ---------------------------------------------------------------------------------

void Rope::save(BinWriter& w) const
{
    w.writeColor(color);
    w.writeFloat(reserved);
    w.writeFloat(strength);
    w.writeFloat(maxStretch);
    w.writeFloat(length);
    w.writeFloat(segmentLength);
    w.writeUInt8(awake);
    w.writeInt32(count);
    for (int32_t i = 0; i < count; i++) {
        w.writeVec3(points[i]);
        w.writeVec3(previous[i]);
    }
}

bool Rope::load(BinReader& r)
{
    r.readColor(color);
    r.readFloat(reserved);
    r.readFloat(strength);
    r.readFloat(maxStretch);
    r.readFloat(length);
    r.readFloat(segmentLength);
    r.readUInt8(awake);
    int32_t n = 0;
    r.readInt32(n);
    // The count may be trusted only after this, and must pass the range test below before it is
    // used to fill the fixed arrays.
    if (r.hasError())
        return false;
    if (n < 0 || n > kMaxPoints) {
        TLog::printf(LOG_ERROR, "Rope record holds %d points; at most %d are allowed", n, kMaxPoints);
        count = 0;
        return false;
    }
    count = n;
    for (int32_t i = 0; i < count; i++) {
        r.readVec3(points[i]);
        r.readVec3(previous[i]);
    }
    restartRender();
    // Neither slack nor currentLength is in the record: the first has already gone into length,
    // the second is measured from the points.
    slack = 0.0f;
    currentLength = count > 0 ? (points[0] - points[count - 1]).length() : 0.0f;
    updateBounds();
    return !r.hasError();
}
