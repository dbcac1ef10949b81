// The scene's rope work: the rope step of every fixed step, settling after a load, and the ray
// test and cut that shots and tools use.
#include <cfloat>

#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

// A stretched rope between two held bodies calms them: each dynamic body loses a little of its
// velocity. Done after every rope simulated, on the step's thread, so that two ropes on one body
// never write it at once. A vehicle's main body keeps its speed: a rope it tows or hangs from
// must not brake its drive. The other bodies of a vehicle (a crane's boom, the hook on the
// boom's rope) are calmed in the main body's frame: skipped as the main body was, a hook set
// swinging under a parked crane had nothing to take its energy and swung on for ever, while
// calmed at their own speed they would trail behind a driving crane.
void dampRopeBodies(Joint& joint)
{
    if (!joint.connected || !joint.rope || !joint.shapeA || !joint.shapeB)
        return;
    if ((joint.worldAnchorA() - joint.worldAnchorB()).length() <= joint.rope->length)
        return;
    for (Body* body : {joint.bodyA(), joint.bodyB()}) {
        if (!body || !body->dynamic)
            continue;
        // The velocity the body would have if it moved with its vehicle's main body.
        TVec3 carried, carriedSpin;
        if (const Entity* e = body->findAncestorOfKind(EntityKind::Vehicle)) {
            const Body* main = static_cast<const Vehicle*>(e)->body;
            if (!main || main == body)
                continue;
            if (main->dynamic) {
                carried = main->getVelocityAtPoint(body->getWorldCenterOfMass());
                carriedSpin = main->angularVelocity;
            }
        }
        const TVec3 v = body->velocity - carried;
        body->velocity = carried + TVec3(v.x * 0.995f, v.y * 0.999f, v.z * 0.995f);
        body->angularVelocity = carriedSpin + (body->angularVelocity - carriedSpin) * 0.995f;
    }
}

// One rope's simulation (or settling) in a job batch.
struct RopeStep {
    Joint* joint;
    float dt;
};

} // namespace

void Scene::updateRopes(float dt)
{
    // The wind sways ropes near the camera: the player's view, the origin without a player.
    TVec3 camera;
    ScenePlayerState player;
    if (effects && effects->getPlayer(player))
        camera = player.eye;
    const TVec3* windCamera = windActive ? &camera : nullptr;
    const TArray<Entity*>& joints = kindList(EntityKind::Joint);
    for (Entity* e : joints) {
        Joint* joint = static_cast<Joint*>(e);
        if (joint->type == Joint::TYPE_ROPE)
            joint->updateRope(dt, windCamera);
    }
    // Each rope moves only its own points, so the awake ones step in parallel; the bodies two
    // ropes may share are calmed afterwards, one rope after the other in list order, so the
    // result is the same on any number of workers.
    TArray<RopeStep> work;
    for (Entity* e : joints) {
        Joint* joint = static_cast<Joint*>(e);
        if (joint->type == Joint::TYPE_ROPE && joint->isRopeAwake())
            work.push(RopeStep{joint, dt});
    }
    AsyncCall<RopeStep> batch;
    for (RopeStep& step : work)
        batch.add(&step, [](RopeStep* s) { s->joint->simulateRope(s->dt); });
    batch.run();
    for (const RopeStep& step : work)
        dampRopeBodies(*step.joint);
}

void Scene::settleRopes(float dt)
{
    // Each rope settles on its own points alone: one job batch.
    TArray<RopeStep> work;
    for (Entity* e : kindList(EntityKind::Joint)) {
        Joint* joint = static_cast<Joint*>(e);
        if (joint->type == Joint::TYPE_ROPE)
            work.push(RopeStep{joint, dt});
    }
    AsyncCall<RopeStep> batch;
    for (RopeStep& step : work)
        batch.add(&step, [](RopeStep* s) { s->joint->settleRope(s->dt); });
    batch.run();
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
