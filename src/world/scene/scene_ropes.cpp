// The scene's rope work: the rope step of every fixed step, settling after a load, and the ray
// test and cut that shots and tools use.
#include <cfloat>

#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/scene/scene.h"

namespace {

// A stretched rope between two held bodies calms them: each dynamic body outside a vehicle
// loses a little of its velocity. Done after every rope simulated, on the step's thread, so
// that two ropes on one body never write it at once.
void dampRopeBodies(Joint& joint)
{
    if (!joint.connected || !joint.rope || !joint.shapeA || !joint.shapeB)
        return;
    if ((joint.worldAnchorA() - joint.worldAnchorB()).length() <= joint.rope->length)
        return;
    for (Body* body : {joint.bodyA(), joint.bodyB()}) {
        if (!body || !body->dynamic || body->findAncestorOfKind(EntityKind::Vehicle))
            continue;
        body->velocity = TVec3(body->velocity.x * 0.995f, body->velocity.y * 0.999f, body->velocity.z * 0.995f);
        body->angularVelocity *= 0.995f;
    }
}

} // namespace

void Scene::updateRopes(float dt)
{
    const TArray<Entity*>& joints = kindList(EntityKind::Joint);
    for (Entity* e : joints) {
        Joint* joint = static_cast<Joint*>(e);
        if (joint->type == Joint::TYPE_ROPE)
            joint->updateRope(dt, windActive != 0);
    }
    for (Entity* e : joints) {
        Joint* joint = static_cast<Joint*>(e);
        if (joint->type != Joint::TYPE_ROPE || !joint->isRopeAwake())
            continue;
        joint->simulateRope(dt);
        dampRopeBodies(*joint);
    }
}

void Scene::settleRopes(float dt)
{
    for (Entity* e : kindList(EntityKind::Joint)) {
        Joint* joint = static_cast<Joint*>(e);
        if (joint->type == Joint::TYPE_ROPE)
            joint->settleRope(dt);
    }
}

bool Scene::raycastRopes(float radius, const TVec3& origin, const TVec3& direction, float maxDistance,
                         float* distance, Joint** rope) const
{
    float best = FLT_MAX;
    for (Entity* e : kindList(EntityKind::Joint)) {
        Joint* joint = static_cast<Joint*>(e);
        float d = 0.0f;
        if (joint->raycastRope(radius, origin, direction, maxDistance, &d) && d < best) {
            best = d;
            if (distance)
                *distance = d;
            if (rope)
                *rope = joint;
        }
    }
    return best < FLT_MAX;
}

bool Scene::cutRopeAlongRay(float radius, const TVec3& origin, const TVec3& direction, float maxDistance)
{
    float d = 0.0f;
    Joint* rope = nullptr;
    if (!raycastRopes(radius, origin, direction, maxDistance, &d, &rope) || !rope)
        return false;
    rope->breakRopeAt(origin + direction * d);
    return true;
}
