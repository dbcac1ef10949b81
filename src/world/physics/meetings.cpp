// Where bodies that met across a gap within the step end it. The solver gives each body one
// velocity for the whole step: a body falling onto the ground from a few centimetres above it
// (or, fast, from far above a thin slab) is turned around where it stands, and its bounce
// starts with the gap still open, or it stops short of the surface. A box dropped from 1 m with
// restitution 0.1 rose 3.8 cm for a true 1 cm. Here, after the write-back, a body that met a
// body that does not move is moved by what it would have covered first: the gap, at the speed
// it came in with, and only then its solved velocity for the rest of the step. Velocities are
// left as solved. Runs on the step's thread; costs nothing in steps without such a meeting.
#include <algorithm>

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/physics/nearphase.h"
#include "world/physics/physics.h"

namespace {

// A body's move, gathered over its meeting contacts.
struct MeetingMove {
    Body* body;
    TVec3 shift;
};

// Adds a move of `length` along the unit `direction` to the body's: contacts that agree (the
// four corners of a face) move it once, not four times, and moves along other directions add.
void addMove(TArray<MeetingMove>& moves, Body* body, const TVec3& direction, float length)
{
    MeetingMove* place = nullptr;
    for (MeetingMove& p : moves)
        if (p.body == body)
            place = &p;
    if (!place)
        place = &moves.push(MeetingMove{body, TVec3()});
    const float already = place->shift.dot(direction);
    if (length > already)
        place->shift += direction * (length - already);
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

} // namespace

void Physics::placeMeetingBodies()
{
    int32_t count = 0;
    for (int32_t j = 0; j < m_collectCount; j++)
        count += m_collectJobs[j]->meetings.count();
    if (count == 0)
        return;

    // Only bodies whose solved state was written back move: one woken by a contact in this step
    // keeps its place until the next.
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

    // In an order of their own: which collect job found a contact depends on the worker count,
    // and moves along different directions do not add up the same in every order.
    TInlineArray<MeetingContact, 16> meetings;
    for (int32_t j = 0; j < m_collectCount; j++)
        for (const MeetingContact& m : m_collectJobs[j]->meetings)
            meetings.push(m);
    std::sort(meetings.begin(), meetings.end(), [](const MeetingContact& p, const MeetingContact& q) {
        const float pk[7] = {p.point.x, p.point.y, p.point.z, p.normal.x, p.normal.y, p.normal.z, p.separation};
        const float qk[7] = {q.point.x, q.point.y, q.point.z, q.normal.x, q.normal.y, q.normal.z, q.separation};
        if (p.shapeA->handle != q.shapeA->handle)
            return p.shapeA->handle < q.shapeA->handle;
        if (p.shapeB->handle != q.shapeB->handle)
            return p.shapeB->handle < q.shapeB->handle;
        return std::lexicographical_compare(pk, pk + 7, qk, qk + 7);
    });

    const float dt = stepLength;
    TInlineArray<MeetingMove, 16> moves;
    for (const MeetingContact& m : meetings) {
        Body* a = m.shapeA->getBody();
        Body* b = m.shapeB->getBody();
        // Only a free body against one that does not move (a floor, a wall): between two moving
        // ones, or on a joint, the move would fight the other rows on them, which the solver
        // has already balanced (a rope bridge under a load shook itself apart).
        if (!a || !b || a->dynamic == b->dynamic)
            continue;
        Body* moving = a->dynamic ? a : b;
        if (!writtenBack(moving) || isJointed(moving))
            continue;
        // Integrated, the gap ends the step at s + u·dt for a separating speed u. Had the
        // bodies first closed it (in s / approach of the step) and parted only then, it would
        // end at u·(dt − s / approach); had they not parted, closed.
        const float parting = (b->getVelocityAtPoint(m.point) - a->getVelocityAtPoint(m.point)).dot(m.normal);
        const float meet = m.separation / m.approach;
        const float wanted = parting > 0.0f && meet < dt ? parting * (dt - meet) : 0.0f;
        const float excess = m.separation + parting * dt - wanted;
        if (excess > 0.0f)
            addMove(moves, moving, moving == a ? m.normal : -m.normal, excess);
    }
    for (const MeetingMove& p : moves)
        p.body->transform.pos += p.shift;
}
