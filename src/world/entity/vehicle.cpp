// Vehicle: construction, set-up once the level exists, entering and leaving, the shared queries
// and the saved record. Driving is vehicle_drive.cpp, the physics vehicle_physics.cpp.
#include "world/entity/vehicle.h"

#include <algorithm>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/light.h"
#include "world/entity/location.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/wheel.h"
#include "world/physics/geometry.h"
#include "world/scene/scene.h"

namespace {

constexpr float kSetupSteerAngle = 0.5235988f; // 30 degrees

// Reads a number out of a tag's value. 0 stands for a missing tag, an empty value and text that
// does not start with a number alike, so callers cannot tell a written 0 from no value; setup
// relies on this when it fills in brokenThreshold.
float tagNumber(const Entity* e, const char* tag)
{
    TString value;
    e->getTagValue(value, tag);
    if (value.isEmpty())
        return 0.0f;
    char* end = nullptr;
    const float v = strtof(value.c_str(), &end);
    // strtof leaves end at the start when it finds no number, and it accepts "nan" and "inf",
    // which isfinite turns away. Trailing text is tolerated: "0.7x" gives 0.7.
    return end != value.c_str() && std::isfinite(v) ? v : 0.0f;
}

// Every descendant shape with voxels (the wheels' shapes, moved under wheel bodies, included).
void collectVoxelShapes(const Entity* root, TArray<Shape*>& out)
{
    TArray<Entity*> shapes;
    root->getChildrenOfKind(shapes, EntityKind::Shape, true);
    for (Entity* e : shapes)
        if (static_cast<Shape*>(e)->grid)
            out.push(static_cast<Shape*>(e));
}

// The lowest point of the body's own voxels in its frame (the wheels' voxels, on bodies of
// their own by now, are not among them); false for a body without voxels.
bool lowestVoxelPoint(const Body& body, float& lowest)
{
    // Leaves lowest untouched when it returns false, so the caller's starting value stands.
    TArray<Shape*> shapes;
    body.getShapes(shapes);
    bool found = false;
    for (const Shape* s : shapes) {
        if (!s->grid || s->grid->isEmpty())
            continue;
        const TAabb b = s->grid->getLocalBounds();
        // The three bits of corner pick min or max per axis: corner 5 (binary 101) is max.x,
        // min.y, max.z. All eight are tried because a rotated shape can have any of them lowest.
        // For a tilted shape the result is the lowest corner of its box, which may lie below its
        // lowest voxel.
        for (int corner = 0; corner < 8; corner++) {
            const TVec3 p((corner & 1) ? b.max.x : b.min.x, (corner & 2) ? b.max.y : b.min.y,
                          (corner & 4) ? b.max.z : b.min.z);
            const float y = s->localTransform.transformPoint(p).y;
            // The first corner sets the value, so the caller need not start lowest at a large
            // number.
            lowest = found ? std::min(lowest, y) : y;
            found = true;
        }
    }
    return found;
}

} // namespace

// Looks at the direct child shapes of body and adds up the voxels each has inside the sphere.
// setup stores the result as the starting count for the point; a point whose body is null counts
// 0.
int32_t VehicleVital::countVoxels() const
{
    if (!body)
        return 0;
    int32_t n = 0;
    for (Entity* c = body->firstChild; c; c = c->nextSibling) {
        if (c->kind != EntityKind::Shape)
            continue;
        const Shape* s = static_cast<const Shape*>(c);
        // point is in the body's frame while the grid counts in the shape's own, so the centre is
        // carried over by the inverse of the shape's local transform.
        if (s->grid)
            n += s->grid->countVoxelsInSphere(s->localTransform.inverseTransformPoint(point), radius);
    }
    return n;
}

Vehicle::Vehicle(Entity* parent) : Entity(EntityKind::Vehicle, parent) {}

Vehicle::~Vehicle()
{
    // Wheels still below us unlink themselves as they go; nothing of ours may be left to them.
    // A vehicle whose load failed before its references were linked holds empty places.
    for (Wheel* w : wheels)
        if (w)
            w->vehicle = nullptr;
    wheels.clear();
}

// ---- Set-up -------------------------------------------------------------------------------

void Vehicle::setup()
{
    // The lists are rebuilt from the entity tree. The order below matters: the wheels must be
    // known before isBoat and the drive warning are asked, and body before leave walks the joints
    // from it. Without a child body the vehicle stays with empty lists and a null body, which the
    // queries test for.
    bodies.clear();
    wheels.clear();
    exhausts.clear();
    vitals.clear();
    for (Entity* c = firstChild; c; c = c->nextSibling)
        if (c->kind == EntityKind::Body)
            bodies.push(static_cast<Body*>(c));
    body = bodies.isEmpty() ? nullptr : bodies[0];
    if (!body)
        return;

    TArray<Entity*> found;
    getChildrenOfKind(found, EntityKind::Wheel, true);
    for (Entity* e : found) {
        // The wheel's shape has to be its first child; a shape further down the child list does
        // not count. init stands last in the test, so it runs only for a wheel that has a shape
        // and a body above it.
        Wheel* w = static_cast<Wheel*>(e);
        // A wheel without voxels (radius 0) or without a body to hang on cannot roll.
        if (w->firstChild && w->firstChild->kind == EntityKind::Shape && w->findAncestorOfKind(EntityKind::Body) &&
            w->init()) {
            wheels.push(w);
            continue;
        }
        TLog::printf(LOG_WARNING, "Level: a wheel without voxels or without a body above it is left out");
        w->vehicle = nullptr;
    }

    // Fixed here while the vehicle and its body still stand where the level put them, as the
    // body's place relative to the vehicle.
    bodyOffset = transform.toLocal(body->transform);

    found.clear();
    getChildrenOfKind(found, EntityKind::Location, true);
    for (Entity* e : found) {
        const TTransform& at = static_cast<Location*>(e)->transform;
        // World offset from the vehicle's origin, turned back by the vehicle's rotation: the point
        // in the vehicle's frame, which stays valid as the vehicle moves.
        const TVec3 local = TQuat::rotateInverse(transform.rot, at.pos - transform.pos);
        // The first matching tag wins, so a location tagged both "exhaust" and "camera" is only an
        // exhaust. Exhausts and vitals add up, while a second "camera", "player", "exit" or
        // "propeller" location replaces the first.
        if (e->hasTag("exhaust")) {
            VehicleExhaust ex;
            ex.local = TTransform(local, transform.rot.conjugate() * at.rot);
            // The strength is the tag's own value; a bare "exhaust" tag gives an outlet of
            // strength 0.
            ex.strength = tagNumber(e, "exhaust");
            exhausts.push(ex);
        } else if (e->hasTag("camera")) {
            cameraPos = local;
        } else if (e->hasTag("player")) {
            driverPos = local;
        } else if (e->hasTag("exit")) {
            exitPos = local;
        } else if (e->hasTag("propeller")) {
            propellerPos = local;
        } else if (e->hasTag("vital")) {
            VehicleVital v;
            v.body = body;
            // Unlike the other points this one is kept in the main body's frame, because
            // countVoxels compares it with that body's shapes. v.body and v.point must be set
            // before the count on the next line.
            v.point = TQuat::rotateInverse(body->transform.rot, at.pos - body->transform.pos);
            v.voxelCount = v.countVoxels();
            vitals.push(v);
        }
    }
    // A camera exactly at the vehicle's origin counts as not given, and the view then sits at the
    // driver's place.
    if (cameraPos.lengthSquared() == 0.0f)
        cameraPos = driverPos;
    warnWhenItCannotDrive();
    // The smaller of the two: a topSpeed of 5 m/s also reverses at 5, one of 20 is held to 8.33.
    reverseSpeed = topSpeed < kReverseLimit ? topSpeed : kReverseLimit;
    maxSteerAngle = kSetupSteerAngle;

    // Puts the vehicle in its parked state: lamps off, inputs zero, brake by parkingBrake. On a
    // vehicle nobody drives it asks for no turn-off sound.
    leave();

    // The shape bounds are refreshed first so that the world boxes match where the bodies stand
    // now. A joint box of 2 by 1 by 2 m gives a size of 3.
    TAabb box = TAabb::empty();
    for (Body* b : bodies) {
        b->updateShapeBounds(false, false);
        box.merge(b->getWorldBounds());
    }
    size = box.isValid() ? box.extent().length() : 0.0f;
    noRoll = hasTag("noroll");
    // A missing, unreadable or zero tag takes the default. isBoat goes by the wheels list, so a
    // vehicle whose wheels were all left out above gets the boat's 0.7 unless it is "passive".
    brokenThreshold = tagNumber(this, "brokenthreshold");
    if (brokenThreshold == 0.0f)
        brokenThreshold = isBoat() ? 0.7f : 0.5f;
}

// A car the level author meant to drive but that cannot move under its own power stands still
// under the throttle with nothing said: the author hears why, once, when the level is built.
// Trailers and parked props ("passive", "nodrive") and boats (no wheels) are meant to.
void Vehicle::warnWhenItCannotDrive() const
{
    if (wheels.isEmpty() || hasTag("passive") || hasTag("nodrive"))
        return;
    // One driven wheel and one that reaches low enough are sufficient, and they need not be the
    // same wheel.
    bool anyDriven = false;
    bool anyReaches = false;
    float bodyBottom = 0.0f;
    const bool hasVoxels = lowestVoxelPoint(*body, bodyBottom);
    float wheelBottom = 0.0f;
    for (int32_t i = 0; i < wheels.count(); i++) {
        const Wheel& w = *wheels[i];
        anyDriven |= w.drive != 0.0f;
        // The wheel's lowest reach: its rest point, the suspension fully out, less its radius.
        const float reach = w.rest.pos.y + w.travel.x - w.radius;
        wheelBottom = i == 0 ? reach : std::min(wheelBottom, reach);
        // The wheel must hang more than 1 cm below the body. With rest height 0.4, travel.x −0.1
        // and radius 0.4 it reaches −0.1: a body bottom at 0 passes, one at −0.1 does not. A body
        // without voxels has nothing to rest on, so every wheel passes.
        anyReaches |= !hasVoxels || reach < bodyBottom - 0.01f;
    }
    if (anyDriven && anyReaches)
        return;
    const TString noDrive = "no wheel is driven (give the driven wheels drive=\"1\")";
    const TString noReach = TString::format(
        "its wheels reach no lower than its body, which rests on the ground instead (the wheels' lowest point "
        "%.2f m, the body's %.2f m, in the body's frame; a wheel's centre is its element's position and its "
        "radius half its voxels' largest side)",
        wheelBottom, bodyBottom);
    const TString why = !anyDriven && !anyReaches ? noDrive + ", and " + noReach : !anyDriven ? noDrive : noReach;
    TLog::printf(LOG_WARNING, "Level: the vehicle at %.1f %.1f %.1f cannot drive: %s", transform.pos.x,
                 transform.pos.y, transform.pos.z, why.c_str());
}

// ---- Occupancy ----------------------------------------------------------------------------

void Vehicle::setEmissive(int32_t firstIndex, int32_t lastIndex, uint8_t level, bool skipExplosive)
{
    // The indices count from 1 and include both ends, while emissiveGlass counts from 0: 1 to 5
    // writes entries 0 to 4. firstIndex must therefore be at least 1. The level is set on each
    // shape's grid, wheels included.
    TArray<Shape*> shapes;
    collectVoxelShapes(this, shapes);
    for (Shape* s : shapes) {
        if (skipExplosive && s->hasTag("explosive"))
            continue;
        for (int32_t i = firstIndex; i <= lastIndex; i++)
            s->grid->emissiveGlass[i - 1] = level;
    }
}

void Vehicle::enter()
{
    driven = true;
    // The tag goes to the joined bodies that belong to a vehicle; loose level bodies that happen
    // to be jointed to it are passed over. leave takes it off by the same rule.
    TArray<Body*> connected;
    collectConnectedBodies(connected);
    for (Body* b : connected)
        if (b->findAncestorOfKind(EntityKind::Vehicle))
            b->setTag("autobreak");
    TArray<Entity*> lights;
    getChildrenOfKind(lights, EntityKind::Light, true);
    for (Entity* l : lights)
        static_cast<Light*>(l)->enabled = true;
    setEmissive(1, 5, 255, true);
    soundRequests.ignition = true;
    // The drive state starts neutral, so no gear is carried over from the last drive.
    gear = GEAR_IDLE;
    lastShiftGear = 0;
    ignition = 1.0f;
    parkingBrake = true;
}

void Vehicle::leave()
{
    // Has to be asked before driven is cleared below. The sound is left out when nobody was
    // driving, as in the call from setup, and when health is already 0.
    if (driven && health > 0.0f)
        soundRequests.turnOff = true;
    driven = false;
    driveInput = 0.0f;
    steerInput = 0.0f;
    brake = parkingBrake ? 1.0f : 0.0f;
    TArray<Body*> connected;
    collectConnectedBodies(connected);
    for (Body* b : connected)
        if (b->findAncestorOfKind(EntityKind::Vehicle))
            b->removeTag("autobreak");
    TArray<Entity*> lights;
    getChildrenOfKind(lights, EntityKind::Light, true);
    for (Entity* l : lights)
        static_cast<Light*>(l)->enabled = false;
    // A wider range than enter lights (1 to 5), so that entries 6 to 8 go dark too if they were
    // lit while driving.
    setEmissive(1, 8, 0, true);
    // Must follow the assignment from parkingBrake above: a "nodrive" vehicle is left free to roll
    // whatever that flag says.
    if (hasTag("nodrive"))
        brake = 0.0f;
    ignition = 0.0f;
}

// ---- Queries ------------------------------------------------------------------------------

bool Vehicle::isBoat() const
{
    // Depends on the wheels list, so the answer means nothing before setup or linkLoaded has
    // filled it.
    return wheels.isEmpty() && !hasTag("passive");
}

bool Vehicle::isAwake() const
{
    // One body still counting down is enough. The wheels' own bodies are not in this list and are
    // not asked.
    for (const Body* b : bodies)
        if (b->activeCountdown > 0)
            return true;
    return false;
}

void Vehicle::collectConnectedBodies(TArray<Body*>& out) const
{
    if (!body)
        return;
    // A depth-first walk from the main body over the joints of each body's shapes. set holds the
    // bodies already met, so loops of joints end, and stack those whose joints are still to be
    // followed.
    TInlineArray<Body*, 16> set;
    TInlineArray<Body*, 16> stack;
    set.push(body);
    stack.push(body);
    while (!stack.isEmpty()) {
        Body* b = stack[stack.count() - 1];
        stack.removeAt(stack.count() - 1);
        for (Entity* c = b->firstChild; c; c = c->nextSibling) {
            if (c->kind != EntityKind::Shape)
                continue;
            const Shape* s = static_cast<const Shape*>(c);
            for (Joint* j = s->firstJoint; j; j = j->nextOn(s)) {
                if (j->hasTag("hook") || j->hasTag("plank") || j->hasTag("wire"))
                    continue;
                // The far side of the joint, whichever end s is. It may be null, or belong to no
                // body or a static one; the walk does not pass through those, so two vehicles
                // fixed to the same static body stay apart.
                Shape* other = j->shapeA == s ? j->shapeB : j->shapeA;
                Body* ob = other ? other->getBody() : nullptr;
                if (!ob || !ob->dynamic || set.contains(ob))
                    continue;
                set.push(ob);
                stack.push(ob);
            }
        }
    }
    // Address order, as the sorted set of the joint graph keeps it.
    for (int32_t i = 1; i < set.count(); i++)
        for (int32_t k = i; k > 0 && set[k] < set[k - 1]; k--) {
            Body* t = set[k];
            set[k] = set[k - 1];
            set[k - 1] = t;
        }
    // Appended to out, which is not cleared here.
    for (Body* b : set)
        out.push(b);
}

int32_t Vehicle::countBodyVoxels() const
{
    if (!body)
        return 0;
    // Adds up the counts the grids keep, for the main body's direct shapes alone; voxels of the
    // wheels and of other bodies are left out.
    int32_t n = 0;
    for (Entity* c = body->firstChild; c; c = c->nextSibling)
        if (c->kind == EntityKind::Shape && static_cast<Shape*>(c)->grid)
            n += static_cast<Shape*>(c)->grid->voxelCount;
    return n;
}

TTransform Vehicle::getInterpolatedTransform()
{
    return interpolated.get(transform);
}

float Vehicle::forwardSpeed() const
{
    if (!body)
        return 0.0f;
    // Forward is −z, hence the sign: with no rotation a velocity of (0, 0, −5) gives 5, and
    // backing up gives a negative speed.
    return -TQuat::rotateInverse(transform.rot, body->velocity).z;
}

// ---- Record -------------------------------------------------------------------------------

void Vehicle::save(BinWriter& w)
{
    // The order of the writes is the format: load reads the same sequence, so a new field has to
    // go at the end, behind a version test there. Every list is preceded by its count.
    Entity::save(w);
    w.writeEntityRef(body);
    w.writeTransform(transform);
    w.writeTransform(bodyOffset);
    w.writeInt32(wheels.count());
    for (Wheel* wh : wheels)
        w.writeEntityRef(wh);
    for (float f : {topSpeed, reverseSpeed, spring, damping, acceleration, strength, friction, maxSteerAngle})
        w.writeFloat(f);
    w.writeBool(driven);
    for (float f : {antispin, steerAssist, steerAssistRate, antiroll})
        w.writeFloat(f);
    w.writeString(soundName);
    w.writeFloat(soundPitch);
    for (const TVec3& v : {cameraPos, driverPos, exitPos, propellerPos})
        w.writeVec3(v);
    w.writeFloat(difflock);
    w.writeFloat(health);
    w.writeInt32(initialVoxelCount);
    w.writeBool(parkingBrake);
    w.writeFloat(brake);
    w.writeInt32(bodies.count());
    for (Body* b : bodies)
        w.writeEntityRef(b);
    w.writeInt32(exhausts.count());
    for (const VehicleExhaust& e : exhausts) {
        w.writeTransform(e.local);
        w.writeFloat(e.strength);
    }
    w.writeInt32(vitals.count());
    for (const VehicleVital& v : vitals) {
        w.writeEntityRef(v.body);
        w.writeVec3(v.point);
        w.writeFloat(v.radius);
        w.writeInt32(v.voxelCount);
    }
    w.writeFloat(size);
    w.writeBool(noRoll);
    w.writeFloat(brokenThreshold);
    w.writeFloat(smokeScale);
    // The drive state the next steps start from: a restored vehicle drives on as it would have.
    w.writeInt32(gear);
    w.writeInt32(lastShiftGear);
    for (float f : {shiftPause, steerAngle, throttle, engineLoad, ignition, exhaustLevel, engineCondition,
                    submergedTime, grip, driveInput, steerInput, handbrakeInput, driveAmount, toolInput})
        w.writeFloat(f);
    w.writeInt32(lastVoxelCount);
    w.writeInt32(voxelsLost);
    // Kept apart from the outlets above, because load reads this block only from version 1.5.5 on.
    // No count is needed, as the exhaust count is already written.
    for (const VehicleExhaust& e : exhausts)
        w.writeFloat(e.emitTime);
    // Where the tool joints were left, which a released boom is driven back to; in handle order,
    // so that the same vehicle always writes the same bytes.
    TArray<int32_t> held;
    // Joints are looked up by handle. Without a scene none can be confirmed and the list is
    // written empty.
    const Scene* scene = gameScene();
    for (const auto& entry : heldJoints) {
        // A tool joint since deleted is no longer held.
        const Entity* joint = scene ? scene->getEntity(entry.first) : nullptr;
        if (joint && joint->kind == EntityKind::Joint)
            held.push(entry.first);
    }
    std::sort(held.begin(), held.end());
    w.writeInt32(held.count());
    for (int32_t handle : held) {
        // load reads this back through readEntityRef, so it must keep the form of a reference.
        w.writeUInt32(uint32_t(handle));
        w.writeFloat(*heldJoints.findValue(handle));
    }
}

bool Vehicle::load(BinReader& r)
{
    if (!Entity::load(r))
        return false;
    // A count beyond what any level makes is a damaged record, not a size to allocate.
    constexpr int32_t kMaxParts = 4096;
    int32_t nw = 0, nb = 0, ne = 0, nv = 0;
    // Kept in a member because the references are resolved after load has returned; linkLoaded
    // then reads the slots.
    TArray<Entity*>& refs = m_loadedRefs;
    refs.clear();
    // Reference slots must not move while the reader holds them: room is made up front, and
    // the slots are laid out body, wheels..., bodies..., vital bodies....
    refs.reserve(1 + 3 * kMaxParts);
    // The room made is 1 + 3 × 4096 = 12289 slots: the main body, and up to 4096 each of wheels,
    // bodies and vitals. The count checks below keep the pushes within it; a further kind of
    // reference in this list needs a larger reserve.
    refs.push(nullptr);
    r.readEntityRef(refs[0], int32_t(EntityKind::Body));
    r.readTransform(transform);
    r.readTransform(bodyOffset);
    r.readInt32(nw);
    if (nw < 0 || nw > kMaxParts) {
        TLog::printf(LOG_ERROR, "Vehicle: a saved vehicle with %d wheels is damaged", nw);
        return false;
    }
    for (int32_t i = 0; i < nw; i++) {
        refs.push(nullptr);
        r.readEntityRef(refs[refs.count() - 1], int32_t(EntityKind::Wheel));
    }
    for (float* f : {&topSpeed, &reverseSpeed, &spring, &damping, &acceleration, &strength, &friction, &maxSteerAngle})
        r.readFloat(*f);
    r.readBool(driven);
    for (float* f : {&antispin, &steerAssist, &steerAssistRate, &antiroll})
        r.readFloat(*f);
    r.readString(soundName);
    r.readFloat(soundPitch);
    for (TVec3* v : {&cameraPos, &driverPos, &exitPos, &propellerPos})
        r.readVec3(*v);
    r.readFloat(difflock);
    r.readFloat(health);
    r.readInt32(initialVoxelCount);
    r.readBool(parkingBrake);
    r.readFloat(brake);
    r.readInt32(nb);
    if (nb < 0 || nb > kMaxParts) {
        TLog::printf(LOG_ERROR, "Vehicle: a saved vehicle with %d bodies is damaged", nb);
        return false;
    }
    for (int32_t i = 0; i < nb; i++) {
        refs.push(nullptr);
        r.readEntityRef(refs[refs.count() - 1], int32_t(EntityKind::Body));
    }
    r.readInt32(ne);
    if (ne < 0 || ne > kMaxParts) {
        TLog::printf(LOG_ERROR, "Vehicle: a saved vehicle with %d exhausts is damaged", ne);
        return false;
    }
    exhausts.clear();
    // Stops at the first read error, so that a truncated file does not fill the list with
    // thousands of default entries.
    for (int32_t i = 0; i < ne && !r.hasError(); i++) {
        VehicleExhaust e;
        r.readTransform(e.local);
        r.readFloat(e.strength);
        exhausts.push(e);
    }
    r.readInt32(nv);
    if (nv < 0 || nv > kMaxParts) {
        TLog::printf(LOG_ERROR, "Vehicle: a saved vehicle with %d vital points is damaged", nv);
        return false;
    }
    vitals.clear();
    for (int32_t i = 0; i < nv && !r.hasError(); i++) {
        VehicleVital v;
        // The vital's body goes through a slot as well, while v.body stays null until linkLoaded.
        refs.push(nullptr);
        r.readEntityRef(refs[refs.count() - 1], int32_t(EntityKind::Body));
        r.readVec3(v.point);
        r.readFloat(v.radius);
        r.readInt32(v.voxelCount);
        vitals.push(v);
    }
    r.readFloat(size);
    r.readBool(noRoll);
    r.readFloat(brokenThreshold);
    // An older record leaves smokeScale at the value the object already has, 1 on a new vehicle.
    if (!(r.version < TVersion(1, 5, 4)))
        r.readFloat(smokeScale);
    // Set for records before 1.5.5, which hold no drive state; newer ones overwrite both just
    // below.
    gear = GEAR_IDLE;
    lastShiftGear = 0;
    if (!(r.version < TVersion(1, 5, 5))) {
        r.readInt32(gear);
        r.readInt32(lastShiftGear);
        for (float* f : {&shiftPause, &steerAngle, &throttle, &engineLoad, &ignition, &exhaustLevel, &engineCondition,
                         &submergedTime, &grip, &driveInput, &steerInput, &handbrakeInput, &driveAmount, &toolInput})
            r.readFloat(*f);
        r.readInt32(lastVoxelCount);
        r.readInt32(voxelsLost);
        for (VehicleExhaust& e : exhausts)
            r.readFloat(e.emitTime);
        // Both values are read as plain integers, so they are checked against the Gear range, 0 to
        // 3, before the drive code sees them.
        if (gear < GEAR_IDLE || gear > GEAR_BRAKING || lastShiftGear < GEAR_IDLE || lastShiftGear > GEAR_BRAKING) {
            TLog::printf(LOG_ERROR, "Vehicle: a saved vehicle in gear %d is damaged", gear);
            return false;
        }
    }
    heldJoints.clear();
    m_loadedHeldJoints.clear();
    m_loadedHeldPositions.clear();
    if (!(r.version < TVersion(1, 5, 6))) {
        int32_t nh = 0;
        r.readInt32(nh);
        if (nh < 0 || nh > kMaxParts) {
            TLog::printf(LOG_ERROR, "Vehicle: a saved vehicle with %d held tool joints is damaged", nh);
            return false;
        }
        // The slots are filled when the references resolve: room for all of them first.
        m_loadedHeldJoints.reserve(nh);
        // Joint and position are pushed in step, so index i means the same joint in both lists;
        // linkLoaded pairs them by it.
        for (int32_t i = 0; i < nh && !r.hasError(); i++) {
            m_loadedHeldJoints.push(nullptr);
            r.readEntityRef(m_loadedHeldJoints[i], int32_t(EntityKind::Joint));
            float position = 0.0f;
            r.readFloat(position);
            m_loadedHeldPositions.push(position);
        }
    }
    // The counts are kept in the wheels list's place until the references resolve.
    wheels.clear();
    // The null places carry the two counts to linkLoaded, which needs them to find where each
    // group of slots begins. Until then the lists must not be followed.
    bodies.clear();
    for (int32_t i = 0; i < nw; i++)
        wheels.push(nullptr);
    for (int32_t i = 0; i < nb; i++)
        bodies.push(nullptr);
    // After a read error the exhaust and vital lists can be shorter than the counts read, so a
    // false result means the record must not be used.
    return !r.hasError();
}

void Vehicle::linkLoaded()
{
    // A held joint the file named but the level does not have is no tool joint of this vehicle.
    for (int32_t i = 0; i < m_loadedHeldJoints.count(); i++)
        if (const Entity* joint = m_loadedHeldJoints[i])
            heldJoints.insert(joint->handle, m_loadedHeldPositions[i])->second = m_loadedHeldPositions[i];
    m_loadedHeldJoints.clear();
    m_loadedHeldPositions.clear();
    if (m_loadedRefs.isEmpty())
        return;
    // k walks the slots in the order load laid them out. With 4 wheels, 1 body and 1 vital, slot 0
    // is the main body, 1 to 4 the wheels, 5 the body and 6 the vital. k moves on for a null slot
    // too, otherwise every later group would shift.
    int32_t k = 0;
    body = static_cast<Body*>(m_loadedRefs[k++]);
    // Gathered in a separate list because the old one's count still bounds the loop. Wheels that
    // did not resolve are dropped, so the final list has no holes.
    TInlineArray<Wheel*, 8> ws;
    for (int32_t i = 0; i < wheels.count(); i++)
        if (Entity* e = m_loadedRefs[k++])
            ws.push(static_cast<Wheel*>(e));
    TInlineArray<Body*, 2> bs;
    for (int32_t i = 0; i < bodies.count(); i++)
        if (Entity* e = m_loadedRefs[k++])
            bs.push(static_cast<Body*>(e));
    // A vital whose body did not resolve keeps its place with a null body, and countVoxels then
    // gives 0 for it.
    for (VehicleVital& v : vitals)
        v.body = static_cast<Body*>(m_loadedRefs[k++]);
    wheels = ws;
    bodies = bs;
    for (Wheel* w : wheels)
        w->vehicle = this;
    // With the slots gone, a second call returns early and leaves the linked lists alone.
    m_loadedRefs.clear();
}
