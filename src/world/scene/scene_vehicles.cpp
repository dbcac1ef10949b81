// The scene's vehicles: set-up once a level's entities exist, the player getting in and out,
// and the per-step, per-frame and physics-step calls in the scene's fixed order.
#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

// Collidable shapes, the free-place tests of getting out.
Filter exitFilter()
{
    Filter f;
    f.mMask = SHAPE_QUERY_PHYSICAL;
    return f;
}

// True when no collidable shape lies within the radius of p. In that case hitBody and distance are
// left unwritten, so a caller must preset them to what free space should mean; probeExitDirection
// starts its distance at 1.0, the full radius it asks for.
bool freeWithin(const Scene& scene, const TVec3& p, float radius, Body** hitBody, float* distance)
{
    const Filter f = exitFilter();
    TVec3 closest;
    Shape* shape = nullptr;
    if (!scene.queryClosestPoint(p, radius, f, &closest, nullptr, &shape, nullptr, nullptr))
        return true;
    if (hitBody)
        *hitBody = shape ? shape->getBody() : nullptr;
    if (distance)
        *distance = (closest - p).length();
    return false;
}

// The clearest point along a vehicle-local direction from P, 0.1 m to 1.9 m out.
bool probeExitDirection(const Scene& scene, const Vehicle& v, const TVec3& P, const TVec3& dir, TVec3& out)
{
    // Clearance is capped at the 1 m query radius, and only a strictly greater one replaces the
    // best, so among equally clear points the one found first is kept.
    float best = 0.0f;
    bool found = false;
    const TVec3 worldDir = TQuat::rotate(v.transform.rot, dir);
    for (float a = 0.1f; a <= 2.0f; a += 0.1f) {
        const TVec3 Q = P + worldDir * a;
        Body* hit = nullptr;
        float g = 1.0f;
        if (!freeWithin(scene, Q, 1.0f, &hit, &g)) {
            // Another body nearer than 0.3 m ends the walk, so no spot on the far side of a wall
            // is taken. The vehicle's own body only skips the point, because the walk starts at
            // the driver's place and has to get out through the hull.
            if (hit != v.body && g < 0.3f)
                break;
            if (g <= 0.3f)
                continue;
        }
        if (g > best) {
            best = g;
            out = Q;
            found = true;
        }
    }
    return found;
}

} // namespace

// With a list given, only the vehicles in it are set up; null means every vehicle of the scene.
// Those without a body as direct child are gathered and deleted after the loop.
void Scene::setupVehicles(const TArray<Entity*>* created, bool enterDriven)
{
    TArray<Vehicle*> list;
    for (Entity* e : created ? *created : kindList(EntityKind::Vehicle))
        if (e->kind == EntityKind::Vehicle)
            list.push(static_cast<Vehicle*>(e));
    TArray<Vehicle*> discard;
    for (Vehicle* v : list) {
        bool hasBody = false;
        for (Entity* c = v->firstChild; c && !hasBody; c = c->nextSibling)
            hasBody = c->kind == EntityKind::Body;
        if (!hasBody) {
            TLog::printf(LOG_WARNING, "Level: a vehicle without a body of its own is left out");
            discard.push(v);
            continue;
        }
        TArray<Entity*> wheelEntities;
        v->getChildrenOfKind(wheelEntities, EntityKind::Wheel, true);
        // Read ahead of setup() and the possible leave() below, so the branches further down go by
        // the mark the vehicle arrived with.
        const bool wasDriven = v->driven;
        v->setup();
        // A vehicle whose every wheel was refused is no boat: it is parked for good.
        if (!wheelEntities.isEmpty() && v->wheels.isEmpty()) {
            TLog::printf(LOG_WARNING, "Level: a vehicle whose wheels are all unusable cannot be driven");
            v->setTag("passive");
            v->setTag("nodrive");
            v->leave();
        }
        // Without wheels a vehicle is a boat; out of the water it cannot move at all.
        const TAabb hull = v->body->getWorldBounds();
        // The test point sits 5 cm above the lowest point of the hull's bounds: a hull reaching
        // down to y = 2.0 is tested at 2.05. A dry boat is only warned about and stays in the
        // scene.
        const TVec3 keel(hull.center().x, hull.min.y + 0.05f, hull.center().z);
        if (wheelEntities.isEmpty() && v->isBoat() && !isPointInWater(keel))
            TLog::printf(LOG_WARNING, "Level: a vehicle without wheels stands in no water; it cannot move");
        // The tag wins over the driven mark, and that includes the tag set just above when all
        // wheels were refused.
        if (wasDriven && v->hasTag("nodrive")) {
            v->driven = false;
            if (drivenVehicle == v)
                drivenVehicle = nullptr;
        } else if (wasDriven) {
            // Spawned content marked driven takes the player too, but is not entered: no
            // ignition, no lights (Scene::spawn lets his previous vehicle go).
            drivenVehicle = v;
            v->driven = true;
            if (enterDriven)
                v->enter();
            if (m_host)
                m_host->playerEnteredVehicle();
        }
    }
    for (Vehicle* v : discard) {
        // The pointer must go before the delete, or the scene would keep driving a freed vehicle.
        if (drivenVehicle == v)
            drivenVehicle = nullptr;
        delete v;
    }
}

// A refusal comes before anything changes, so the player stays in the vehicle he already drives.
bool Scene::enterVehicle(Vehicle* vehicle)
{
    if (!vehicle || vehicle->hasTag("nodrive") || !vehicle->body)
        return false;
    // Must run before drivenVehicle is reassigned: exitVehicle works on that pointer and clears
    // it, and would otherwise put the player out of the new vehicle.
    if (drivenVehicle && drivenVehicle != vehicle)
        exitVehicle();
    if (m_host)
        m_host->playerEnteredVehicle();
    drivenVehicle = vehicle;
    vehicle->enter();
    return true;
}

// Looks for a place in falling order of preference: the vehicle's own exit position, a probe along
// each of five directions, then a climb straight up. The result is lowered towards the ground and
// handed to the host. Does nothing when no vehicle is driven.
void Scene::exitVehicle()
{
    Vehicle* v = drivenVehicle;
    if (!v)
        return;
    const TTransform& T = v->transform;
    TVec3 P = T.transformPoint(v->driverPos);
    bool placed = false;
    // An exit position of zero counts as not set.
    if (v->exitPos.lengthSquared() > 0.0f) {
        const TVec3 E = T.transformPoint(v->exitPos);
        if (freeWithin(*this, E, 0.3f, nullptr, nullptr)) {
            P = E;
            placed = true;
        }
    }
    if (!placed) {
        // In the vehicle's own axes, tried in this order; the first direction with any usable
        // point wins, even if a later one has more room.
        static const TVec3 kDirections[5] = {TVec3(-1, 0, 0), TVec3(1, 0, 0), TVec3(0, 0, -1), TVec3(0, 1, 0),
                                             TVec3(0, 0, 1)};
        for (const TVec3& d : kDirections)
            if (probeExitDirection(*this, *v, P, d, P)) {
                placed = true;
                break;
            }
    }
    if (!placed) {
        // Boxed in: climb until there is room.
        TVec3 q = P;
        q.y += 1.0f;
        // The first height tested is 1.5 m above P, the last 51 m. If none is free, the last one
        // is used anyway, so the exit always completes.
        for (int i = 0; i < 100; i++) {
            q.y += 0.5f;
            if (freeWithin(*this, q, 0.5f, nullptr, nullptr))
                break;
        }
        P = q;
    }
    // Down onto whatever is below.
    {
        const Filter f = exitFilter();
        float d = 0.0f;
        // Ground met after 1.2 m lowers P by 1.2; with nothing within 2 m it drops by a flat 1 m.
        if (sphereCast(0.2f, P, TVec3(0.0f, -1.0f, 0.0f), 2.0f, f, &d, nullptr, nullptr, nullptr, nullptr, nullptr))
            P.y -= d;
        else
            P.y -= 1.0f;
    }
    // Taken before leave(), so the player carries on with the vehicle's horizontal motion but none
    // of its rise or fall.
    TVec3 velocity = v->body ? v->body->velocity : TVec3();
    velocity.y = 0.0f;
    v->leave();
    drivenVehicle = nullptr;
    if (m_host)
        m_host->playerLeftVehicle(P, velocity);
}

void Scene::updateVehicles(float dt)
{
    for (Entity* e : kindList(EntityKind::Vehicle))
        static_cast<Vehicle*>(e)->update(dt, this);
}

void Scene::updateVehiclesFrame(float dt, const GameInput& input)
{
    VehicleControls controls;
    if (m_host && drivenVehicle)
        m_host->readVehicleControls(input, controls);
    // Copied first: a vehicle's update may end the drive.
    TArray<Entity*> list = kindList(EntityKind::Vehicle);
    for (Entity* e : list) {
        Vehicle* v = static_cast<Vehicle*>(e);
        const bool current = v == drivenVehicle;
        // updateFrame stands first in the condition so that it runs for every vehicle, with
        // neutral controls for those not driven. Its result ends the drive only for the driven
        // one.
        if (v->updateFrame(dt, current ? controls : VehicleControls(), current, this) && current)
            exitVehicle();
    }
}

void Scene::addVehicleRows(TSolver& solver)
{
    for (Entity* e : kindList(EntityKind::Vehicle))
        static_cast<Vehicle*>(e)->addSolverRows(*this, solver);
}

void Scene::afterVehicleSolve(TSolver& solver)
{
    for (Entity* e : kindList(EntityKind::Vehicle))
        static_cast<Vehicle*>(e)->afterSolve(solver);
}
