// The player and vehicles: a vehicle whose seat is in reach and in view is offered as the
// interaction target (the interact action on it gets in, ToolObjectSystem::interact), the seat
// carries the player while he drives,
// and getting out puts him down beside it looking the camera's way. The driver's controls are
// read here from the input settings' actions for the scene's vehicles.
#include <cmath>

#include "game/input/gameinput.h"
#include "game/player.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

constexpr float kSeatReach = 4.0f;

float actionAmount(const GameInput& input, int action)
{
    return std::fabs(input.actions[action].value);
}

}  // namespace

void readVehicleControls(const GameInput& input, VehicleControls& out)
{
    out.left = actionAmount(input, INPUT_ACTION_LEFT);
    out.right = actionAmount(input, INPUT_ACTION_RIGHT);
    out.up = actionAmount(input, INPUT_ACTION_UP);
    out.down = actionAmount(input, INPUT_ACTION_DOWN);
    out.handbrake = input.isActionDown(INPUT_ACTION_HANDBRAKE);
    out.action = input.wasActionPressed(INPUT_ACTION_VEHICLE_ACTION);
    out.raise = input.isActionDown(INPUT_ACTION_VEHICLE_RAISE);
    out.lower = input.isActionDown(INPUT_ACTION_VEHICLE_LOWER);
    out.interact = input.wasActionPressed(INPUT_ACTION_INTERACT);
}

void Player::findVehicleTarget(const TVec3& e, const TVec3& f)
{
    Scene* scene = game.scene;
    if (!scene)
        return;
    float best = 3.4028235e38f;
    for (Entity* entity : scene->kindList(EntityKind::Vehicle)) {
        Vehicle* v = static_cast<Vehicle*>(entity);
        if (v->hasTag("nodrive") || !v->body)
            continue;
        const TVec3 p = v->transform.transformPoint(v->driverPos);
        const TVec3 d = p - e;
        const float l = d.length();
        if (!(l > 0.0f && l < kSeatReach))
            continue;
        const TVec3 u = d * (1.0f / l);
        if (f.dot(u) <= 0.2f)
            continue;
        // In view: nothing but the vehicle itself between the eye and the seat, or some shape of
        // its bodies seen from the eye.
        Filter sight;
        sight.mMask = 0xffff;
        sight.mExclude = SHAPE_QUERY_HELD_TOOL;
        for (Body* b : v->bodies)
            sight.rejectBody(b);
        bool visible = !scene->raycast(e, u, l, sight, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!visible) {
            Filter shapes;
            for (Body* b : v->bodies)
                for (Entity* c = b->firstChild; c && !visible; c = c->nextSibling)
                    if (c->kind == EntityKind::Shape)
                        visible = static_cast<Shape*>(c)->isVisibleFrom(e, f, kSeatReach, nullptr, shapes);
        }
        if (!visible)
            continue;
        const float lateral = (u - f * u.dot(f)).length();
        if (lateral >= best)
            continue;
        Shape* first = nullptr;
        for (Entity* c = v->body->firstChild; c && !first; c = c->nextSibling)
            if (c->kind == EntityKind::Shape)
                first = static_cast<Shape*>(c);
        if (first) {
            best = lateral;
            mInteractShape = first;
            mInteractOnBody = false;
        }
    }
}

void Player::updateDriving()
{
    Scene* scene = game.scene;
    const Vehicle* v = scene ? scene->drivenVehicle : nullptr;
    if (!v)
        return;
    // A driver killed at the wheel falls out of the vehicle.
    if (mHealth <= 0.0f) {
        scene->exitVehicle();
        return;
    }
    const TTransform seat(v->transform.transformPoint(v->driverPos), v->transform.rot);
    setTransform(seat, false);
    mCameraTransform = seat;
    mVelocity = v->body ? v->body->velocity : TVec3();
}

void Player::leaveVehicleAt(const TVec3& position, const TVec3& velocity, const TVec3& cameraForward)
{
    TTransform t;
    t.pos = position;
    setTransform(t, false);
    mVelocity = velocity;
    TVec3 flat(cameraForward.x, 0.0f, cameraForward.z);
    flat = normalize(flat);
    setViewAngles(0.0f, std::atan2(-flat.x, -flat.z));
}
