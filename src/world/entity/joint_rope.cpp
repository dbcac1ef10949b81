// The rope joint's operations: making the rope, the per-step hooks, settling, cutting and the
// ray test. The rope's own simulation is in rope.cpp.
#include <cfloat>

#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/shape.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

constexpr int32_t kSettleSteps = 200;

// Picks the shape with the smallest distance to the point. Without a scene, or with a negative or
// NaN radius, it returns false and leaves `out` null.
bool nearestShape(const TVec3& point, float radius, Shape*& out, const TArray<Shape*>* candidates)
{
    out = nullptr;
    Scene* scene = gameScene();
    if (!scene || !(radius >= 0.0f))
        return false;
    // Every shape but the held tool's view model.
    Filter filter;
    TArray<Shape*> found;
    const TVec3 reach(radius, radius, radius);
    // The box is only a coarse pass: its corners lie 1.73 radii away, so getClosestPoint below
    // tests each shape against the radius itself.
    scene->queryAabbShapes(&found, point - reach, point + reach, filter);
    float best = FLT_MAX;
    for (Shape* shape : found) {
        if (candidates && !candidates->contains(shape))
            continue;
        float d = FLT_MAX;
        if (shape->getClosestPoint(point, radius, &d, nullptr, nullptr, false, nullptr, nullptr) && d < best) {
            best = d;
            out = shape;
        }
    }
    return out != nullptr;
}

// Lets go of one shape without waking anything (the rope cut wakes both halves itself).
void dropShape(Joint& joint, Shape* shape)
{
    joint.forgetShape(shape);
    joint.connected = 0;
}

} // namespace

void Joint::createRope(const TVec3& pointA, const TVec3& pointB, float size_, const TColor& color, float slack,
                       float strength, float maxStretch, const TArray<Shape*>* candidates)
{
    // Has to run before shapeA and shapeB are cleared, since the old lists are found through them.
    // It also marks the joint loose, so connected is set after it.
    unlinkFromShapes();
    connected = 1;
    type = TYPE_ROPE;
    size = size_;
    collide = 1;
    delete rope;
    rope = new Rope();
    shapeA = shapeB = nullptr;
    Shape* a = nullptr;
    Shape* b = nullptr;
    if (nearestShape(pointA, size, a, candidates)) {
        shapeA = a;
        // An unrotated body at (10, 0, 0) turns the point (12, 1, 0) into the anchor (2, 1, 0). A
        // shape without a body keeps the world point.
        anchorA = a->getBody() ? a->getBody()->transform.inverseTransformPoint(pointA) : pointA;
    }
    if (nearestShape(pointB, size, b, candidates)) {
        shapeB = b;
        anchorB = b->getBody() ? b->getBody()->transform.inverseTransformPoint(pointB) : pointB;
    }
    linkToShapes();
    rope->init(*this, color, slack, strength, maxStretch);
}

bool Joint::setRopeSlack(float slack)
{
    if (!rope || !shapeA || !shapeB)
        return false;
    rope->layOut(worldAnchorA(), worldAnchorB(), slack);
    return true;
}

void Joint::updateRope(float dt, const TVec3* windCamera)
{
    if (rope)
        rope->update(*this, dt, windCamera);
}

bool Joint::isRopeAwake() const
{
    return rope && rope->awake != 0;
}

void Joint::simulateRope(float dt)
{
    if (rope)
        rope->simulate(*this, dt);
}

void Joint::settleRope(float dt)
{
    if (!rope)
        return;
    // At a step of 1/60 s this runs about 3.3 s of rope motion in one call.
    for (int32_t i = 0; i < kSettleSteps; i++)
        rope->simulate(*this, dt);
    rope->settle();
}

bool Joint::raycastRope(float radius, const TVec3& origin, const TVec3& direction, float maxDistance,
                        float* distance) const
{
    return rope && rope->raycast(radius, origin, direction, maxDistance, distance);
}

int32_t Joint::ropeSegmentCount() const
{
    // Five points give 4 segments, hence 16 vertices and 24 indices; fewer than two points give 0,
    // not a negative count.
    return rope && rope->count >= 2 ? rope->count - 1 : 0;
}

int32_t Joint::ropeVertexCount() const
{
    return 4 * ropeSegmentCount();
}

int32_t Joint::ropeIndexCount() const
{
    return 6 * ropeSegmentCount();
}

void Joint::breakRopeAt(const TVec3& point)
{
    if (!rope || hasFlag(EntityFlag::unbreakable))
        return;
    Rope& r = *rope;
    // Too short to share out between two halves: both ends come loose and the points stay.
    if (r.count <= 3) {
        detach(shapeA);
        detach(shapeB);
        return;
    }
    int32_t e = 0;
    float best = FLT_MAX;
    for (int32_t i = 0; i < r.count; i++) {
        const float d = (r.points[i] - point).lengthSquared();
        if (d < best) {
            best = d;
            e = i;
        }
    }
    if (e == 0) {
        detach(shapeA);
        // points and previous are parallel arrays, so they shift together and each point keeps its
        // own previous entry.
        for (int32_t i = 1; i < r.count; i++) {
            r.points[i - 1] = r.points[i];
            r.previous[i - 1] = r.previous[i];
        }
        r.count--;
        r.restartRender();
        r.updateBounds();
        return;
    }
    if (e == r.count - 1) {
        detach(shapeB);
        r.count = e;
        r.updateBounds();
        return;
    }

    Scene* scene = gameScene();
    Joint* clone = scene ? static_cast<Joint*>(scene->cloneEntity(this)) : nullptr;
    if (!clone || !clone->rope) {
        // Without a second half the rope lets go of its far end at the cut.
        delete clone;
        detach(shapeB);
        r.count = e + 1;
        r.updateBounds();
        return;
    }
    // The clone names the same shapes but is not in their lists yet; the calls below take it out
    // of them again.
    clone->linkToShapes();
    // Each half gets at least 3 points. Of 10 points cut at 5, this half keeps 0 to 4 and the
    // clone takes 6 to 9. Cut at 1, start is 2 and keep is 3, so both halves hold point 2.
    const int32_t start = e + 1 < r.count - 3 ? e + 1 : r.count - 3;
    const int32_t keep = e > 3 ? e : 3;
    // Read now, because the bodies are reached through the shapes that are let go below.
    Body* wakeA = bodyA();
    Body* wakeB = bodyB();
    Shape* a = shapeA;
    Shape* b = shapeB;
    // This half keeps end A, the clone end B.
    if (a && a == b) {
        // With both ends on one shape, the shape alone cannot tell which side to drop, so reattach
        // names the sides. It leaves connected unchanged, hence the explicit 0.
        reattach(a, nullptr);
        clone->reattach(nullptr, b);
        connected = clone->connected = 0;
    } else {
        dropShape(*this, b);
        dropShape(*clone, a);
    }
    for (Body* body : {wakeA, wakeB})
        if (body && body->dynamic)
            body->wake();

    Rope& c = *clone->rope;
    // Needs the full count, so the clone's tail is copied before r.count shrinks to keep.
    c.count = r.count - start;
    for (int32_t i = 0; i < c.count; i++) {
        c.points[i] = r.points[start + i];
        c.previous[i] = r.previous[start + i];
    }
    c.restartRender();
    r.count = keep;
    r.awake = c.awake = Rope::kAwakeSteps;
    r.updateBounds();
    c.updateBounds();
}
