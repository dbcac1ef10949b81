// Where bodies end the step, after the write-back.
//
// Bodies that met a body that does not move (a floor, a wall) across a gap within the step.
// The solver gives each body one velocity for the whole step: a body falling onto the ground
// from a few centimetres above it (or, fast, from far above a thin slab) is turned around where
// it stands, and its bounce starts with the gap still open, or it stops short of the surface. A
// box dropped from 1 m with restitution 0.1 rose 3.8 cm for a true 1 cm. Here such a body is
// moved as if it had gone on with the motion it came in with until the first of its parts met
// the surface, and only then with its solved motion for the rest of the step. The first part
// decides for the whole body: a tilted or spinning body, or one of several shapes, meets with
// its parts at different gaps, and moved by the last of them to meet it was carried through a
// thin slab by the difference. A body whose lost motion went into moving bodies it pushed is
// left where the solve put it: it could not have gone on through them. Velocities are left as
// solved. Costs nothing in steps without such a meeting.
//
// Bodies whose solved motion left the motion the near phase swept: the swept test works from
// where each body was expected to go before the solve, and a body struck within the step by
// another one (or turned by a hit at one end) goes elsewhere, as far as it was pushed. Such a
// body is swept again along its solved motion, and stopped where it would first go into a shape
// of another body; the next step's contacts take it from there. Against a body that does not
// move, or one asleep, it is swept where that body stands; against a moving one (one woken by a
// contact within the step included: it keeps its solved motion), along the motion relative to
// it. A body held by joints or ropes moves with the bodies they hold it to: the group is swept as
// one, each of its bodies along its own motion, and all of them stopped at the same share of it,
// so that the joints stay as the solve left them and none of them passes a wall. A body that
// moves with or towards a body stopped short is swept against it where it was left, as it has
// not gone where the near phase saw it go.
#include <algorithm>
#include <cmath>

#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/physics/nearphase.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/physics/sweep.h"

namespace {

// A meeting contact with the body it moves and the normal turned away from that body.
struct Meeting {
    const MeetingContact* contact;
    Body* body;
    TVec3 normal; // unit, from the moving body towards the surface
};

// Below this turn over a step a point's path is taken as straight.
constexpr float kStraightTurn = 1.0e-3f;
// Samples over the step of the time of impact of a turning point, and the halvings after.
constexpr int32_t kImpactSamples = 8;
constexpr int32_t kImpactHalvings = 12;
// A body's solved motion may leave the motion the near phase swept by this much at any point
// of its shapes' boxes before it is swept again.
constexpr float kStrayMotion = 0.01f;
// Only a body (or group) that strayed by more than this is swept against dynamic bodies too: a
// voxel that went less than this further than the near phase saw ends short of half a voxel
// into the body it met, within what its contacts push out, and in a heap of bodies spawned into
// one another every box overlaps every other, so sweeping each slightly pushed one against all
// of them cost the square of their number.
constexpr float kStrayAmongMoving = 0.03f;
// Passes of the sweep of strayed bodies at most. A stop is handed on one body a pass, back along
// a row of bodies driven into one another (a wall struck into a crate, into a wall, into a
// crate...), so a row needs a pass for each body in it; two passes stopped the first two and
// let the striker's wall on into the crate the third had stopped. A pass in which nothing stops
// ends them, so a step with no row costs what it did.
constexpr int32_t kStrayPasses = 32;
// A stop that takes a body back by no more than this at any point is not handed on: the bodies
// swept against it are not swept again for it. In a heap a body stopped where it stood (against
// bodies moving into it) was stopped there again pass after pass, and one stopped part way was
// taken back a fraction of a millimetre a pass, and every strayed body of the heap was swept
// again in each of the 32 passes.
constexpr float kStopMotion = 0.001f;

// A body stopped short gains no speed or spin in the step: it is cut to what it came in with.
// Its solved motion took it through the step, gravity's pull and the pushes out of what it
// lies in included; stopped where it stands, it did not go that way, and kept the gain it
// would pass on from one step to the next: plates of a toppled tower wedged into one another
// in the air stopped each other step after step, gathered 15 m/s falling from where they
// hung, and went at that speed when they parted.
void keepNoGain(TVec3& solved, const TVec3& start)
{
    const float most = start.lengthSquared();
    const float now = solved.lengthSquared();
    if (now > most)
        solved *= most > 0.0f ? sqrtf(most / now) : 0.0f;
}

// When a point of a body, at `lever` from its centre of mass and moving with the body's velocity
// and spin from the start of the step, has closed `gap` along `normal`: the earliest such time
// within the step, or the step's length when it does not close it. A spinning body's points
// turn as they go: the end of a spinning bar may close a gap its speed at the start of the step
// would not, or leave one that it would.
float impactTime(const TVec3& lever, const TVec3& velocity, const TVec3& spin, const TVec3& normal, float gap, float dt)
{
    if (gap <= 0.0f)
        return 0.0f;
    const float rate = spin.length();
    if (rate * dt < kStraightTurn) {
        const float approach = (velocity + spin.cross(lever)).dot(normal);
        return approach * dt > gap ? gap / approach : dt;
    }
    const TVec3 axis = spin * (1.0f / rate);
    auto closed = [&](float t) {
        return (velocity * t + TQuat::rotate(TQuat::fromAxisAngle(axis, rate * t), lever) - lever).dot(normal);
    };
    float lo = 0.0f, hi = -1.0f;
    for (int32_t k = 1; k <= kImpactSamples && hi < 0.0f; k++) {
        const float t = dt * float(k) / float(kImpactSamples);
        if (closed(t) >= gap)
            hi = t;
        else
            lo = t;
    }
    if (hi < 0.0f)
        return dt;
    for (int32_t i = 0; i < kImpactHalvings; i++) {
        const float mid = 0.5f * (lo + hi);
        if (closed(mid) >= gap)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// A joint holds one of the body's shapes: moving the body alone would pull the joint apart,
// and the joint's rows would throw that back as motion.
bool isJointed(const Body* body)
{
    for (const Entity* child = body->firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape && static_cast<const Shape*>(child)->firstJoint)
            return true;
    return false;
}

// The distance from the centre of mass to the farthest corner of any of the body's shapes.
float bodyReach(const Body& body)
{
    float reach = 0.0f;
    for (const Entity* child = body.firstChild; child; child = child->nextSibling) {
        const Shape* shape = child->kind == EntityKind::Shape ? static_cast<const Shape*>(child) : nullptr;
        if (shape && shape->grid && !shape->grid->isEmpty()) {
            const float r = farthestReach(*shape->grid, shape->localTransform, body.localCenterOfMass);
            reach = r > reach ? r : reach;
        }
    }
    return reach;
}

// The farthest any point within `reach` of `pivot` (body coordinates) moves from `from` to `to`.
float motionBound(const TTransform& from, const TTransform& to, const TVec3& pivot, float reach)
{
    return (to.transformPoint(pivot) - from.transformPoint(pivot)).length() + reach * turnBetween(from.rot, to.rot);
}

// The child as a shape that meets others (a grid with voxels), or null.
const Shape* meetingShape(const Entity* child)
{
    if (child->kind != EntityKind::Shape)
        return nullptr;
    const Shape* shape = static_cast<const Shape*>(child);
    return shape->grid && !shape->grid->isEmpty() && shape->hasShapeFlag(ShapeFlag::Physical) ? shape : nullptr;
}

// The box of all the places of a shape of a body moving from `from` to `to` (the body's
// transforms), `reach` its farthest point from the centre of mass: a turning box's corners
// bulge out of the two ends' boxes by at most their arcs' stray from the chord.
TAabb sweptBox(const Shape& shape, const TTransform& from, const TTransform& to, float reach)
{
    const TAabb local = shape.grid->getLocalBounds();
    TAabb box = local.transformed(from.toParent(shape.localTransform));
    box.merge(local.transformed(to.toParent(shape.localTransform)));
    return box.grown(Physics::kTreeMargin + sagitta(reach, turnBetween(from.rot, to.rot)));
}

} // namespace

void Physics::placeMeetingBodies()
{
    int32_t count = 0;
    for (int32_t j = 0; j < m_collectCount; j++)
        count += m_collectJobs[j]->meetings.count();
    if (count == 0)
        return;

    // Only bodies whose solved state was written back move (those awake at the start of the
    // step and those woken by a contact within it).
    auto writtenBack = [this](const Body* body) {
        if (!body->dynamic || !isValidSolverIndex(body->solverIndex))
            return false;
        int32_t lo = 0, hi = m_registeredBodies.count() - 1;
        while (lo <= hi) {
            const int32_t mid = (lo + hi) / 2;
            const Body* at = m_registeredBodies[mid];
            if (at == body)
                return true;
            if (at->solverIndex < body->solverIndex)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return false;
    };

    // In an order of their own, grouped by the body they move: which collect job found a
    // contact depends on the worker count, and the sums below do not come out the same in
    // every order.
    TInlineArray<Meeting, 16> meetings;
    for (int32_t j = 0; j < m_collectCount; j++)
        for (const MeetingContact& m : m_collectJobs[j]->meetings) {
            Body* a = m.shapeA->getBody();
            Body* b = m.shapeB->getBody();
            // Only a free body against one that does not move (a floor, a wall): between two
            // moving ones, or on a joint, the move would fight the other rows on them, which the
            // solver has already balanced (a rope bridge under a load shook itself apart).
            if (!a || !b || a->dynamic == b->dynamic)
                continue;
            Body* moving = a->dynamic ? a : b;
            if (!writtenBack(moving) || isJointed(moving))
                continue;
            meetings.push(Meeting{&m, moving, moving == a ? m.normal : -m.normal});
        }
    std::sort(meetings.begin(), meetings.end(), [](const Meeting& pm, const Meeting& qm) {
        if (pm.body->handle != qm.body->handle)
            return pm.body->handle < qm.body->handle;
        const MeetingContact& p = *pm.contact;
        const MeetingContact& q = *qm.contact;
        const float pk[7] = {p.point.x, p.point.y, p.point.z, p.normal.x, p.normal.y, p.normal.z, p.separation};
        const float qk[7] = {q.point.x, q.point.y, q.point.z, q.normal.x, q.normal.y, q.normal.z, q.separation};
        if (p.shapeA->handle != q.shapeA->handle)
            return p.shapeA->handle < q.shapeA->handle;
        if (p.shapeB->handle != q.shapeB->handle)
            return p.shapeB->handle < q.shapeB->handle;
        return std::lexicographical_compare(pk, pk + 7, qk, qk + 7);
    });

    const float dt = stepLength;
    for (int32_t first = 0, end = 0; first < meetings.count(); first = end) {
        Body* body = meetings[first].body;
        for (end = first + 1; end < meetings.count() && meetings[end].body == body;)
            end++;
        // The motion the body came in with, from where the step began.
        const SolverBody& start = m_solver->getBody(body->solverIndex);
        // Had it gone on as it came in until it met the surface, and only then taken its solved
        // motion, it would end moved by this difference of the two motions over that time.
        const TVec3 dv = start.velocity - body->velocity;
        const TVec3 dw = start.angularVelocity - body->angularVelocity;
        // Not where the motion it lost went into moving bodies it pushed: it could not have gone
        // on through them. A heavy box that struck a crate standing by a wall was carried on to
        // the wall (the swept test saw it through the crate), or along the crate by its landing
        // on the ground, into the crate.
        if (m_solver->getPressed(body->solverIndex).dot(dv) > 0.0f)
            continue;
        const TTransform& from = start.transform;
        const TVec3 centreFrom = from.transformPoint(body->localCenterOfMass);
        const TVec3 centreTo = body->transform.transformPoint(body->localCenterOfMass);
        // The first of its parts to meet a surface: the contact's point on the body's surface,
        // the gap ahead of it closed by the motion it came in with.
        float meet = dt;
        for (int32_t i = first; i < end; i++) {
            const MeetingContact& m = *meetings[i].contact;
            const TVec3 surface = m.point - meetings[i].normal * (0.5f * m.separation);
            const float t = impactTime(surface - centreFrom, start.velocity, start.angularVelocity, meetings[i].normal,
                                       m.separation > MeetingContact::kMinGap ? m.separation : 0.0f, dt);
            meet = t < meet ? t : meet;
        }
        if (!(meet > 0.0f) || meet >= dt)
            continue;
        // How much of that move it takes: none of its meeting parts may end deeper than where
        // the solve left it, or than touching. The first one to meet ends where it parted from
        // the surface, or touching it when it did not part; a later one that the solve turned
        // towards the surface (a tilted box tipping onto its face) would be pushed in by the
        // whole move, since the solve let it close its gap over the whole step.
        float share = 1.0f;
        for (int32_t i = first; i < end; i++) {
            const MeetingContact& m = *meetings[i].contact;
            const TVec3& n = meetings[i].normal;
            const TVec3 surface = m.point - n * (0.5f * m.separation);
            const TVec3 solved = body->transform.transformPoint(from.inverseTransformPoint(surface));
            const float gap = m.separation - (solved - surface).dot(n);
            const float push = meet * (dv + dw.cross(solved - centreTo)).dot(n);
            if (push > 0.0f && gap < share * push)
                share = gap > 0.0f ? gap / push : 0.0f;
        }
        if (!(share > 0.0f))
            continue;
        const float time = share * meet;
        TQuat rot = body->transform.rot;
        const float turn = dw.length() * time;
        if (turn > 0.0f) {
            rot = TQuat::fromAxisAngle(dw * (1.0f / dw.length()), turn) * rot;
            rot.normalize();
        }
        body->transform.rot = rot;
        body->transform.pos = centreTo + dv * time - TQuat::rotate(rot, body->localCenterOfMass);
    }
}

void Physics::stopStrayBodies()
{
    const int32_t count = m_registeredBodies.count();
    // Where each body of the solve stands in the registered list; −1 for those that do not move
    // in this step (not dynamic).
    m_registeredAt.resize(m_solver->getBodyCount());
    for (int32_t i = 0; i < m_registeredAt.count(); i++)
        m_registeredAt[i] = -1;
    for (int32_t k = 0; k < count; k++)
        m_registeredAt[m_registeredBodies[k]->solverIndex] = k;
    const bool grouped = findJointedGroups();
    m_strayNearStop.resize(count);
    for (int32_t k = 0; k < count; k++)
        m_strayNearStop[k] = 0;

    // A group whose solved motion strayed is swept, and stopped as one where the first of its
    // bodies would go into something; once some have stopped, those swept before them are
    // swept again against where they were left (a striker moved on into the crate it struck,
    // which the wall then stopped short of where the striker had swept it). A body stopped
    // short leaves the motion the bodies around it were swept against: they are swept against
    // it where it was left, whether or not they strayed (a loose plank toppling was stopped
    // short within the step, and the crate struck towards it, going as the near phase
    // expected, went on through it).
    for (int32_t pass = 0; pass < kStrayPasses; pass++) {
        bool stopped = false;
        for (int32_t k = 0; k < count; k++) {
            if (grouped && m_strayGroup[k] != k)
                continue;
            float stray = 0.0f;
            bool nearStop = false;
            for (int32_t m = k; m >= 0; m = grouped ? m_strayNext[m] : -1) {
                stray = fmaxf(stray, strayOf(*m_registeredBodies[m]));
                nearStop = nearStop || m_strayNearStop[m];
            }
            if (!(stray > kStrayMotion) && !nearStop)
                continue;
            float stop = 1.0f;
            for (int32_t m = k; m >= 0 && stop > 0.0f; m = grouped ? m_strayNext[m] : -1)
                stop = fminf(stop, firstStop(*m_registeredBodies[m], grouped ? k : -1,
                                             stray > kStrayAmongMoving || nearStop));
            if (!(stop < 1.0f))
                continue;
            float taken = 0.0f;
            for (int32_t m = k; m >= 0; m = grouped ? m_strayNext[m] : -1) {
                Body* body = m_registeredBodies[m];
                const SolverBody& start = m_solver->getBody(body->solverIndex);
                const TTransform to = motionAt(start.transform, body->transform, body->localCenterOfMass, stop);
                taken = fmaxf(taken, motionBound(body->transform, to, body->localCenterOfMass, bodyReach(*body)));
                body->transform = to;
                keepNoGain(body->velocity, start.velocity);
                keepNoGain(body->angularVelocity, start.angularVelocity);
            }
            // Stopped where it already was (or next to it), it leaves the others' sweeps as
            // they were.
            if (!(taken > kStopMotion))
                continue;
            stopped = true;
            for (int32_t m = k; m >= 0; m = grouped ? m_strayNext[m] : -1)
                markNearStopped(*m_registeredBodies[m], grouped ? k : -1);
        }
        if (!stopped)
            break;
    }
}

void Physics::markNearStopped(const Body& body, int32_t group)
{
    const TTransform& from = m_solver->getBody(body.solverIndex).transform;
    const TTransform& to = body.transform;
    TArray<Shape*>& found = m_strayFound;
    for (const Entity* child = body.firstChild; child; child = child->nextSibling) {
        const Shape* shape = meetingShape(child);
        if (!shape)
            continue;
        const TAabb box =
            sweptBox(*shape, from, to, farthestReach(*shape->grid, shape->localTransform, body.localCenterOfMass));
        // In a heap it meets the bodies around it through its contacts (as in firstStop).
        found.clear();
        if (!trees[kTreeActive].queryAabb(box.min, box.max, found, CrowdPairs::kCrowdedOverlaps))
            continue;
        for (const Shape* other : found) {
            const Body* moving = other->getBody();
            if (!moving || moving == &body || !isValidSolverIndex(moving->solverIndex) ||
                m_solver->getBody(moving->solverIndex).body != moving || isBroadPhasePairRejected(shape, other))
                continue;
            const int32_t index = m_registeredAt[moving->solverIndex];
            if (index >= 0 && !(group >= 0 && m_strayGroup[index] == group))
                m_strayNearStop[index] = 1;
        }
    }
}

bool Physics::findJointedGroups()
{
    const int32_t count = m_registeredBodies.count();
    bool any = false;
    for (int32_t k = 0; k < count && !any; k++)
        any = isJointed(m_registeredBodies[k]);
    if (!any)
        return false;
    // Union-find over the registered list, each group's root its first body in that order.
    m_strayGroup.resize(count);
    m_strayNext.resize(count);
    m_strayLast.resize(count);
    for (int32_t k = 0; k < count; k++)
        m_strayGroup[k] = k;
    auto root = [this](int32_t k) {
        while (m_strayGroup[k] != k)
            k = m_strayGroup[k] = m_strayGroup[m_strayGroup[k]];
        return k;
    };
    for (int32_t k = 0; k < count; k++) {
        for (const Entity* child = m_registeredBodies[k]->firstChild; child; child = child->nextSibling) {
            if (child->kind != EntityKind::Shape)
                continue;
            const Shape* shape = static_cast<const Shape*>(child);
            for (const Joint* j = shape->firstJoint; j; j = j->nextOn(shape)) {
                const Shape* end = j->otherShape(shape);
                const Body* other = end ? end->getBody() : nullptr;
                if (!j->connected || !other || !other->dynamic || !isValidSolverIndex(other->solverIndex) ||
                    m_solver->getBody(other->solverIndex).body != other)
                    continue;
                const int32_t at = m_registeredAt[other->solverIndex];
                if (at < 0)
                    continue;
                const int32_t p = root(k), q = root(at);
                if (p != q)
                    m_strayGroup[p > q ? p : q] = p < q ? p : q;
            }
        }
    }
    // Each body's group by its root, and the members of each linked in registration order.
    for (int32_t k = 0; k < count; k++) {
        const int32_t r = root(k);
        m_strayGroup[k] = r;
        m_strayNext[k] = -1;
        if (r != k)
            m_strayNext[m_strayLast[r]] = k;
        m_strayLast[r] = k;
    }
    return true;
}

float Physics::strayOf(const Body& body) const
{
    // Predicted places lead by the game's fixed step; a shorter step goes part of the way.
    const float lead = stepLength < kGameFixedStep ? stepLength / kGameFixedStep : 1.0f;
    const TTransform& from = m_solver->getBody(body.solverIndex).transform;
    const TTransform& to = body.transform;
    const TVec3& centre = body.localCenterOfMass;
    // How far any point of its shapes ends from where the near phase expected it.
    const TTransform expected =
        lead < 1.0f ? motionAt(from, body.predictedTransform, centre, lead) : body.predictedTransform;
    const TQuat turned = to.rot * expected.rot.conjugate();
    return (to.transformPoint(centre) - expected.transformPoint(centre)).length() +
           2.0f * bodyReach(body) * turned.vec().length();
}

float Physics::firstStop(const Body& body, int32_t group, bool amongMoving)
{
    const TTransform& from = m_solver->getBody(body.solverIndex).transform;
    const TTransform& to = body.transform;
    const TVec3& centre = body.localCenterOfMass;
    TArray<Shape*>& found = m_strayFound;
    float stop = 1.0f;
    for (const Entity* child = body.firstChild; child; child = child->nextSibling) {
        const Shape* shape = meetingShape(child);
        if (!shape)
            continue;
        const float reach = farthestReach(*shape->grid, shape->localTransform, centre);
        const TAabb box = sweptBox(*shape, from, to, reach);
        found.clear();
        trees[kTreeStaticLarge].queryAabb(box.min, box.max, found);
        trees[kTreeStaticSmall].queryAabb(box.min, box.max, found);
        const int32_t statics = found.count();
        // Bodies that move but not with it: awake ones (woken in the step too) along their own
        // solved motion (it is swept relative to them), asleep ones where they stand.
        // Debris meets only what does not move.
        // A shape heaped into more of them than a crowd's bound meets them through its
        // contacts only, as the broad phase has it meet only some of them (see CrowdPairs):
        // sweeping every shape of a heap against all the others cost the square of their
        // number.
        if (amongMoving) {
            const int32_t bound = CrowdPairs::kCrowdedOverlaps;
            if (!trees[kTreeActive].queryAabb(box.min, box.max, found, bound) ||
                !trees[kTreeAsleep].queryAabb(box.min, box.max, found, bound - (found.count() - statics)))
                found.resize(statics);
        }
        for (int32_t i = 0; i < found.count(); i++) {
            const Shape* other = found[i];
            if (isBroadPhasePairRejected(shape, other))
                continue;
            float at = 1.0f;
            if (i < statics) {
                at = firstEntry(*shape, from, to, centre, *other, other->getWorldTransform(), kMaxCorrection);
            } else {
                const Body* moving = other->getBody();
                const int32_t index = moving && isValidSolverIndex(moving->solverIndex) &&
                                              m_solver->getBody(moving->solverIndex).body == moving
                                          ? m_registeredAt[moving->solverIndex]
                                          : -1;
                if (index >= 0 && group >= 0 && m_strayGroup[index] == group)
                    continue;
                // Its motion from there: no point of the body goes further into it than the
                // contacts allow without going that far.
                const TTransform fromThere =
                    index >= 0 ? m_solver->getBody(moving->solverIndex).transform.toLocal(from) : from;
                const TTransform toThere = index >= 0 ? moving->transform.toLocal(to) : to;
                if (!(motionBound(fromThere, toThere, centre, reach) > kMaxCorrection))
                    continue;
                at = index >= 0 ? firstEntry(*shape, fromThere, toThere, centre, *other, other->localTransform,
                                             kMaxCorrection)
                                : firstEntry(*shape, from, to, centre, *other, other->getWorldTransform(), kMaxCorrection);
            }
            stop = at < stop ? at : stop;
        }
    }
    return stop;
}
