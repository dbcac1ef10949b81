// Wheel: set-up onto its own wheel body, the steered frame, unlinking and the saved record.
// The per-step physics is vehicle_physics.cpp.
#include "world/entity/wheel.h"

#include "tlib/base/tbinary.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/physics/geometry.h"

Wheel::Wheel(Entity* parent) : Entity(EntityKind::Wheel, parent) {}

Wheel::~Wheel()
{
    // The wheel body and its shape go while this is still a whole wheel: the scene tells every
    // wheel, this one included, of a shape that leaves.
    while (firstChild)
        delete firstChild;
    if (!vehicle)
        return;
    TInlineArray<Wheel*, 8>& list = vehicle->wheels;
    for (int32_t i = 0; i < list.count(); i++)
        if (list[i] == this) {
            list.removeAtSwap(i);
            break;
        }
}

bool Wheel::init()
{
    vehicle = static_cast<Vehicle*>(findAncestorOfKind(EntityKind::Vehicle));
    body = static_cast<Body*>(findAncestorOfKind(EntityKind::Body));
    shape = firstChild && firstChild->kind == EntityKind::Shape ? static_cast<Shape*>(firstChild) : nullptr;
    if (!body || !shape || !shape->grid || shape->grid->isEmpty() || shape->grid->countVoxels() == 0)
        return false;
    const TTransform world = body->transform.toParent(shape->localTransform);

    // 6. Measured first: a wheel of no size is refused before anything is made.
    const TAabb bounds = shape->grid->getLocalBounds();
    const TVec3 e = bounds.max - bounds.min;
    const float smallest = e.x < e.y ? (e.x < e.z ? e.x : e.z) : (e.y < e.z ? e.y : e.z);
    const float largest = e.x > e.y ? (e.x > e.z ? e.x : e.z) : (e.y > e.z ? e.y : e.z);
    if (!(largest > 0.0f))
        return false;
    width = smallest;
    radius = 0.5f * largest;

    // 3. and 4. A body of its own that only shows where the wheel is: never simulated, never
    // culled, drawn interpolated.
    wheelBody = new Body(this);
    wheelBody->transform = rest;
    wheelBody->frameTransform = rest;
    wheelBody->flags |= EntityFlag::unbreakable | EntityFlag::noCull | EntityFlag::interpolateBody;
    shape->setParent(wheelBody);
    shape->localTransform = rest.toLocal(world);
    // 5. The wheel touches the ground only through its rows.
    shape->shapeFlags &= uint16_t(~ShapeFlag::Physical);
    wheelBody->setDynamic(false);
    wheelBody->updateMass();
    wheelBody->setTransform(rest);

    // 7.-9.
    const TVec3 r = TQuat::rotateInverse(body->transform.rot, rest.pos - body->transform.pos);
    if (r.x < -width)
        sideOffset = -width;
    else if (r.x > width)
        sideOffset = width;
    hangDepth = -r.y;
    rest = body->transform.toLocal(rest);
    return true;
}

void Wheel::forgetShape(const Entity* s)
{
    if (static_cast<const void*>(restingOn) == static_cast<const void*>(s))
        restingOn = nullptr;
}

TTransform Wheel::getSteeredTransform() const
{
    const float angle = (vehicle ? vehicle->steerAngle : 0.0f) * steer;
    const TTransform local(rest.pos + TVec3(0.0f, travel.x + (travel.y - travel.x) * compression, 0.0f),
                           rest.rot * TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), angle));
    return body ? body->transform.toParent(local) : local;
}

// ---- Record -------------------------------------------------------------------------------

void Wheel::save(BinWriter& w)
{
    Entity::save(w);
    w.writeEntityRef(vehicle);
    w.writeEntityRef(body);
    w.writeEntityRef(wheelBody);
    w.writeEntityRef(shape);
    w.writeEntityRef(restingOn);
    for (int32_t v : restingVoxel)
        w.writeInt32(v);
    w.writeBool(restProbed);
    w.writeTransform(rest);
    w.writeTransform(spare);
    w.writeFloat(steer);
    w.writeFloat(drive);
    w.writeVec2(travel);
    for (float f : {radius, width, spinSpeed, sideOffset, hangDepth})
        w.writeFloat(f);
    // What the last step left for the next: the suspension, the spin and the grip it found.
    w.writeBool(inContact);
    for (float f : {compression, spinAngle, targetSpinSpeed, driveImpulse, loadImpulse, groundSpinSpeed, driveMin,
                    driveMax, longGrip, latGrip, smoke, slide})
        w.writeFloat(f);
}

bool Wheel::load(BinReader& r)
{
    if (!Entity::load(r))
        return false;
    // The typed fields are filled in place once every entity exists.
    r.readEntityRef(vehicle, int32_t(EntityKind::Vehicle));
    r.readEntityRef(body, int32_t(EntityKind::Body));
    r.readEntityRef(wheelBody, int32_t(EntityKind::Body));
    r.readEntityRef(shape, int32_t(EntityKind::Shape));
    r.readEntityRef(restingOn, int32_t(EntityKind::Shape));
    for (int32_t& v : restingVoxel)
        r.readInt32(v);
    r.readBool(restProbed);
    r.readTransform(rest);
    r.readTransform(spare);
    r.readFloat(steer);
    r.readFloat(drive);
    r.readVec2(travel);
    for (float* f : {&radius, &width, &spinSpeed, &sideOffset, &hangDepth})
        r.readFloat(*f);
    if (!(r.version < TVersion(1, 5, 5))) {
        r.readBool(inContact);
        for (float* f : {&compression, &spinAngle, &targetSpinSpeed, &driveImpulse, &loadImpulse, &groundSpinSpeed,
                         &driveMin, &driveMax, &longGrip, &latGrip, &smoke, &slide})
            r.readFloat(*f);
    }
    return !r.hasError();
}
