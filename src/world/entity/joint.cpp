/*
 * Holds the settings of a connection between two shapes, keeps it in both shapes' joint lists, and
 * measures, saves and loads it. A shape threads its joints through firstJoint and then nextOnA or
 * nextOnB, depending on which end it is, so a list can be walked only while shapeA and shapeB
 * still name the shapes the joint was linked under. A change of ends therefore runs in one order:
 * unlinkFromShapes, set the shapes, linkToShapes. Anchors and axes are kept in body space. Loading
 * leaves the shape references pending until linkToShapes is called.
 */
#include "world/entity/joint.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/rope.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

// Takes the joint out of the shape's list; a joint not found leaves it unchanged.
void unlinkFrom(Shape* shape, Joint* joint)
{
    if (!shape)
        return;
    Joint** link = &shape->firstJoint;
    while (*link) {
        Joint* j = *link;
        if (j == joint) {
            *link = j->nextOn(shape);
            return;
        }
        // Which link continues the list depends on which end of j this shape is. A joint with both
        // ends on one shape is linked once, through nextOnA, and testing shapeA first picks that
        // link.
        link = j->shapeA == shape ? &j->nextOnA : &j->nextOnB;
    }
}

const TTransform& bodyTransformOf(const Shape* shape)
{
    // Stands in for a missing shape or body, so body space equals world space there; static
    // because the function returns a reference.
    static const TTransform kIdentity;
    const Body* body = shape ? shape->getBody() : nullptr;
    return body ? body->transform : kIdentity;
}

TQuat bodyRotation(const Shape* shape)
{
    return bodyTransformOf(shape).rot;
}

void wakeIfDynamic(Body* body)
{
    if (body && body->dynamic)
        body->wake();
}

// The distance from the point to the nearest voxel of the shape within `size`: any filled
// voxel of an unbreakable shape (so joints hold on unphysical fittings too), else solid ones.
bool measureShape(const Shape* shape, const TVec3& point, float size, float& d)
{
    if (shape->hasFlag(EntityFlag::unbreakable) && shape->grid) {
        const TVec3 local = shape->getWorldTransform().inverseTransformPoint(point);
        return shape->grid->getClosestPointAnyVoxel(local, size, &d, nullptr, nullptr, false, nullptr, nullptr);
    }
    return shape->getClosestPoint(point, size, &d, nullptr, nullptr, false, nullptr, nullptr);
}

constexpr const char* kTypeNames[] = {"", "ball", "hinge", "prismatic", "rope"};

} // namespace

const char* jointTypeName(int32_t type)
{
    return type >= 0 && type <= Joint::TYPE_ROPE ? kTypeNames[type] : "";
}

int32_t jointTypeFromName(const char* name)
{
    for (int32_t i = 1; i <= Joint::TYPE_ROPE; i++)
        if (name && strcmp(name, kTypeNames[i]) == 0)
            return i;
    return Joint::TYPE_NONE;
}

Joint::Joint(Entity* parent) : Entity(EntityKind::Joint, parent) {}

Joint::~Joint()
{
    delete rope;
    rope = nullptr;
    unlinkFromShapes();
}

// ---- Shape lists ----------------------------------------------------------------------------

void Joint::linkToShapes()
{
    // After a load the real ends wait in m_loadedShapes. They are moved over once; later calls
    // find both null and just link the current ends.
    if (m_loadedShapes[0] || m_loadedShapes[1]) {
        unlinkFrom(shapeA, this);
        if (shapeB != shapeA)
            unlinkFrom(shapeB, this);
        shapeA = static_cast<Shape*>(m_loadedShapes[0]);
        shapeB = static_cast<Shape*>(m_loadedShapes[1]);
        m_loadedShapes[0] = m_loadedShapes[1] = nullptr;
    }
    // The joint must not be in either list at this point: pushed again while it is the head,
    // nextOnA would point to itself and a walk of the list would not end.
    nextOnA = nextOnB = nullptr;
    if (shapeA) {
        nextOnA = shapeA->firstJoint;
        shapeA->firstJoint = this;
    }
    if (shapeB && shapeB != shapeA) {
        nextOnB = shapeB->firstJoint;
        shapeB->firstJoint = this;
    }
}

void Joint::unlinkFromShapes()
{
    // Leaves shapeA and shapeB set, so callers can still compare or replace them, but clears
    // connected: callers that want to keep that state save it first.
    unlinkFrom(shapeA, this);
    if (shapeB != shapeA)
        unlinkFrom(shapeB, this);
    nextOnA = nextOnB = nullptr;
    connected = 0;
}

void Joint::attach(Shape* a, Shape* b)
{
    unlinkFromShapes();
    shapeA = a;
    shapeB = b;
    linkToShapes();
    connected = 1;
}

void Joint::reattach(Shape* newA, Shape* newB)
{
    // Unlinking zeroes connected, so the old value is put back after relinking and a detached
    // joint stays detached.
    const uint8_t was = connected;
    unlinkFromShapes();
    shapeA = newA;
    shapeB = newB;
    linkToShapes();
    connected = was;
    if (rope)
        rope->awake = Rope::kAwakeSteps;
}

void Joint::forgetShape(Shape* shape)
{
    if (!shape || (shape != shapeA && shape != shapeB))
        return;
    const uint8_t was = connected;
    unlinkFromShapes();
    if (shapeA == shape)
        shapeA = nullptr;
    if (shapeB == shape)
        shapeB = nullptr;
    // Puts the joint back into the list of the end that remains, if there is one.
    linkToShapes();
    connected = was;
}

void Joint::detach(Shape* shape)
{
    // The bodies are reached through the shapes, so they are woken before forgetShape can clear an
    // end.
    wakeIfDynamic(bodyA());
    wakeIfDynamic(bodyB());
    connected = 0;
    if (shape)
        forgetShape(shape);
    connected = 0;
    if (rope)
        rope->awake = Rope::kAwakeSteps;
}

// ---- Attaching ------------------------------------------------------------------------------

bool Joint::findShapePair(const TVec3& point, float size, Shape*& a, Shape*& b, const TArray<Shape*>* candidates)
{
    a = b = nullptr;
    Scene* scene = gameScene();
    // Written as a negated test so that a NaN size is refused too.
    if (!scene || !(size >= 0.0f))
        return false;
    Filter filter;
    filter.mMask = SHAPE_QUERY_PHYSICAL;
    TArray<Shape*> found;
    const TVec3 reach(size, size, size);
    scene->queryAabbShapes(&found, point - reach, point + reach, filter);

    float d1 = FLT_MAX, d2 = FLT_MAX;
    Shape* s1 = nullptr;
    Shape* s2 = nullptr;
    Body* b1 = nullptr;
    Body* b2 = nullptr;
    for (Shape* shape : found) {
        if (candidates && !candidates->contains(shape))
            continue;
        float d = FLT_MAX;
        if (!measureShape(shape, point, size, d))
            continue;
        Body* body = shape->getBody();
        // A shape enters a slot only if its body differs from the other slot's, so the pair spans
        // two bodies. With X at 2 first and Y at 3 second, another Y shape at 1 fails here and
        // replaces the second slot; the slots need not be sorted by distance.
        if (d < d1 && body != b2) {
            // The old first slot moves down only into an empty second slot, and never when
            // it holds a shape of this same body.
            if (!s2 && s1 && b1 != body) {
                // Found in the order X at 3, Y at 1, Z at 2, on three bodies: X takes the first
                // slot, Y pushes it into the second, then Z replaces X there, leaving Y and Z.
                d2 = d1, s2 = s1, b2 = b1;
            }
            d1 = d, s1 = shape, b1 = body;
        } else if (d < d2 && body != b1) {
            d2 = d, s2 = shape, b2 = body;
        }
    }
    if (!s1 || !s2)
        return false;
    // The shape with the larger handle becomes a, whatever the distances: handles 7 and 12 give 12
    // as a and 7 as b. The sign of getOffset depends on this order.
    const bool firstLarger = uint32_t(s1->handle) > uint32_t(s2->handle);
    a = firstLarger ? s1 : s2;
    b = firstLarger ? s2 : s1;
    return true;
}

void Joint::captureRestRotation()
{
    if (shapeA && shapeB)
        restRotation = bodyRotation(shapeA).conjugate() * bodyRotation(shapeB);
}

namespace {

// Steps shared by the three typed attach operations once the settings are stored.
void attachTyped(Joint& j, const TTransform& placement, bool withAxis, const TArray<Shape*>* candidates)
{
    j.unlinkFromShapes();
    j.connected = 1;
    j.shapeA = j.shapeB = nullptr;
    Shape* a = nullptr;
    Shape* b = nullptr;
    if (Joint::findShapePair(placement.pos, j.size, a, b, candidates)) {
        const TTransform& ta = bodyTransformOf(a);
        const TTransform& tb = bodyTransformOf(b);
        j.shapeA = a;
        j.shapeB = b;
        // Takes the world point into each body's space: with body A unrotated at (2, 0, 0) and the
        // joint at (5, 1, 0), anchorA is (3, 1, 0). Both anchors name one world point now, so
        // getOffset starts at about zero.
        j.anchorA = ta.inverseTransformPoint(placement.pos);
        j.anchorB = tb.inverseTransformPoint(placement.pos);
        if (withAxis) {
            // The placement's local z is the joint axis; stored once per body, it turns with each
            // of them.
            const TVec3 axis = placement.rot * TVec3(0.0f, 0.0f, 1.0f);
            j.axisA = TQuat::rotateInverse(ta.rot, axis);
            j.axisB = TQuat::rotateInverse(tb.rot, axis);
        }
        j.captureRestRotation();
    }
    j.linkToShapes();
}

} // namespace

void Joint::attachBall(const TVec3& position, float size_, float rotStrength_, float rotSpring_, bool collide_,
                       const TArray<Shape*>* candidates)
{
    collide = collide_;
    size = size_;
    type = TYPE_BALL;
    rotStrength = rotStrength_;
    rotSpring = rotSpring_;
    attachTyped(*this, TTransform(position, TQuat()), false, candidates);
}

void Joint::attachHinge(const TTransform& placement, float size_, float rotStrength_, float rotSpring_, bool collide_,
                        float limitMin_, float limitMax_, const TArray<Shape*>* candidates)
{
    collide = collide_;
    size = size_;
    type = TYPE_HINGE;
    rotStrength = rotStrength_;
    rotSpring = rotSpring_;
    limitMin = limitMin_;
    limitMax = limitMax_;
    attachTyped(*this, placement, true, candidates);
}

void Joint::attachPrismatic(const TTransform& placement, float size_, bool collide_, float limitMin_, float limitMax_,
                            const TArray<Shape*>* candidates)
{
    collide = collide_;
    size = size_;
    type = TYPE_PRISMATIC;
    rotStrength = 0.0f;
    rotSpring = 0.0f;
    limitMin = limitMin_;
    limitMax = limitMax_;
    attachTyped(*this, placement, true, candidates);
}

void Joint::attach(Shape* a, Shape* b, const TVec3& pointA, const TVec3& pointB)
{
    // Checked before unlinking, so a missing shape leaves the existing attachment untouched.
    if (!a || !b)
        return;
    unlinkFromShapes();
    connected = 1;
    // A joint made by hand without a type holds like a ball joint.
    if (type == TYPE_NONE)
        type = TYPE_BALL;
    shapeA = a;
    shapeB = b;
    // The points come in shape space; localTransform takes them to the body space that the anchors
    // use.
    anchorA = a->localTransform.transformPoint(pointA);
    anchorB = b->localTransform.transformPoint(pointB);
    captureRestRotation();
    linkToShapes();
}

// ---- Measurements ---------------------------------------------------------------------------

Body* Joint::bodyA() const
{
    return shapeA ? shapeA->getBody() : nullptr;
}

Body* Joint::bodyB() const
{
    return shapeB ? shapeB->getBody() : nullptr;
}

TVec3 Joint::worldAnchorA() const
{
    return bodyTransformOf(shapeA).transformPoint(anchorA);
}

TVec3 Joint::worldAnchorB() const
{
    return bodyTransformOf(shapeB).transformPoint(anchorB);
}

float Joint::getAngle() const
{
    if (!shapeA || !shapeB)
        return 0.0f;
    const TQuat qA = bodyRotation(shapeA);
    const TQuat rel = qA.conjugate() * bodyRotation(shapeB);
    TQuat d = rel.conjugate() * restRotation;
    // A quaternion and its negative are the same rotation; flipping the sign here picks the
    // shorter way round, a turn of at most 180 degrees.
    if (rel.dot(restRotation) < 0.0f)
        d = -d;
    TVec3 axisL;
    float angle = 0.0f;
    d.toAxisAngle(axisL, angle);
    return (qA * axisL).dot(qA * axisA) * angle;
}

float Joint::getOffset() const
{
    if (!shapeA || !shapeB)
        return 0.0f;
    // A minus B along A's axis: with A unrotated and the axis (0, 0, 1), B's anchor lying 2
    // further along z gives -2. getLinearSpeed uses the same sign.
    return (worldAnchorA() - worldAnchorB()).dot(bodyRotation(shapeA) * axisA);
}

float Joint::getAngularSpeed() const
{
    const Body* a = bodyA();
    const Body* b = bodyB();
    if (!a || !b)
        return 0.0f;
    return (a->angularVelocity - b->angularVelocity).dot(a->transform.rot * axisA);
}

float Joint::getLinearSpeed() const
{
    const Body* a = bodyA();
    const Body* b = bodyB();
    if (!a || !b)
        return 0.0f;
    return (a->velocity - b->velocity).dot(a->transform.rot * axisA);
}

void Joint::wakeMotorBodies(Physics& physics)
{
    Body* bodies[2] = {bodyA(), bodyB()};
    for (Body* body : bodies) {
        if (!body || !body->dynamic || body->activeCountdown != 0)
            continue;
        body->wake();
        physics.wakeTouchingBodies(body, false);
    }
}

// ---- Record ---------------------------------------------------------------------------------

void Joint::save(BinWriter& w)
{
    // load reads these fields in the same order, so a change on one side has to be made on the
    // other, with a version test for older records.
    w.writeInt32(type);
    w.writeEntityRef(shapeA);
    w.writeEntityRef(shapeB);
    w.writeVec3(anchorA);
    w.writeVec3(anchorB);
    w.writeVec3(axisA);
    w.writeVec3(axisB);
    w.writeBool(connected != 0);
    w.writeBool(collide != 0);
    w.writeFloat(rotStrength);
    w.writeFloat(rotSpring);
    w.writeQuat(restRotation);
    w.writeFloat(limitMin);
    w.writeFloat(limitMax);
    w.writeFloat(motorVelocity);
    w.writeFloat(motorStrength);
    w.writeFloat(size);
    w.writeBool(sound != 0);
    w.writeBool(autoDisable != 0);
    w.writeFloat(pointStrength);
    w.writeFloat(breakDistance);
    if (type == TYPE_ROPE) {
        // A rope joint always writes a rope record, empty when it has no rope.
        Rope empty;
        (rope ? rope : &empty)->save(w);
    }
    // The position a script's motor drives to, which the next steps follow.
    w.writeFloat(motorTarget);
}

bool Joint::load(BinReader& r)
{
    // Done while shapeA and shapeB still name the lists to leave; it also zeroes connected, which
    // the record sets below.
    unlinkFromShapes();
    r.readInt32(type);
    // The references resolve once every entity exists; linkToShapes takes them over.
    shapeA = shapeB = nullptr;
    r.readEntityRef(m_loadedShapes[0], int32_t(EntityKind::Shape));
    r.readEntityRef(m_loadedShapes[1], int32_t(EntityKind::Shape));
    r.readVec3(anchorA);
    r.readVec3(anchorB);
    r.readVec3(axisA);
    r.readVec3(axisB);
    bool flag = false;
    r.readBool(flag);
    connected = flag;
    r.readBool(flag);
    collide = flag;
    r.readFloat(rotStrength);
    r.readFloat(rotSpring);
    r.readQuat(restRotation);
    r.readFloat(limitMin);
    r.readFloat(limitMax);
    r.readFloat(motorVelocity);
    r.readFloat(motorStrength);
    r.readFloat(size);
    r.readBool(flag);
    sound = flag;
    r.readBool(flag);
    autoDisable = flag;
    r.readFloat(pointStrength);
    r.readFloat(breakDistance);
    motorTarget = FLT_MAX;
    creakVelocity = TVec3();
    delete rope;
    rope = nullptr;
    if (r.hasError())
        return false;
    if (type < TYPE_NONE || type > TYPE_ROPE) {
        TLog::printf(LOG_ERROR, "Joint %d: type %d is unknown", handle, type);
        type = TYPE_NONE;
        return false;
    }
    if (type == TYPE_ROPE) {
        // Stored in the member before loading, so after a damaged record the joint still owns it
        // and the destructor frees it.
        rope = new Rope();
        if (!rope->load(r)) {
            TLog::printf(LOG_ERROR, "Joint %d: the rope record is damaged", handle);
            return false;
        }
    }
    // Records older than 1.5.6 lack this field and keep the FLT_MAX set above.
    if (!(r.version < TVersion(1, 5, 6)))
        r.readFloat(motorTarget);
    return !r.hasError();
}
