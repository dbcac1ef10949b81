// Tool vehicles: the parts a vehicle moves with joint motors (a crane's boom and turret, a dump
// truck's bed, a loader's arm, a forklift's forks) driven from the driver's controls and held
// where they were left, and the crane's hook that grabs whatever hangs next to it.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tlib/base/tvec.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/material_sound.h"

namespace {

// Crane hinges get ten times this in driveToolFamily; the other tool joints use it as it stands.
constexpr float kToolStrength = 500000.0f;
constexpr float kToolInputRate = 0.05f; // largest change of the tool input per step
// Share of the tilt of a "level" part that one step's motor speed is set to undo.
constexpr float kLevelGain = 0.8f;
constexpr float kHookReach = 0.6f;

enum class ToolFamily { TurnAndExtend, Hinges, Sliders };

// Both numbers feed motorVelocity: speed while there is a command, hold once the command is zero.
struct FamilySettings {
    float speed; // motor speed per unit of command
    float hold;  // share of the drift from the held position corrected per step
};

FamilySettings toolFamilySettings(ToolFamily family)
{
    switch (family) {
    case ToolFamily::TurnAndExtend:
        return {0.4f, 0.5f};
    case ToolFamily::Hinges:
        return {0.4f, 0.8f};
    default:
        return {0.8f, 0.8f};
    }
}

// Decides which joints the walk may cross as well as which it may keep. Skipping "hook" joints
// keeps Hinges and Sliders out of a load on the hook, and Hinges also stops at "turn" and "extend"
// joints, which belong to TurnAndExtend.
bool collectedByToolFamily(ToolFamily family, const Joint& j)
{
    switch (family) {
    case ToolFamily::TurnAndExtend:
        return j.hasTag("turn") || j.hasTag("extend");
    case ToolFamily::Hinges:
        return !j.hasTag("hook") && !j.hasTag("turn") && !j.hasTag("extend") && j.type != Joint::TYPE_ROPE;
    default:
        return !j.hasTag("hook");
    }
}

Vehicle* nearestVehicleOf(const Shape* shape)
{
    return static_cast<Vehicle*>(shape->findAncestorOfKind(EntityKind::Vehicle));
}

// The up axis of a body's rotation.
TVec3 bodyUpAxis(const Body& b)
{
    return b.transform.rot * TVec3(0.0f, 1.0f, 0.0f);
}

} // namespace

// Walks the joint graph from the vehicle's bodies and keeps the joints this family drives, in
// address order.
static void collectToolJoints(const Vehicle& v, ToolFamily family, Physics* physics, TArray<Joint*>& kept)
{
    TInlineArray<Shape*, 8> stack;
    for (Body* b : v.bodies)
        for (Entity* c = b->firstChild; c; c = c->nextSibling)
            if (c->kind == EntityKind::Shape)
                stack.push(static_cast<Shape*>(c));
    // Doubles as the visited set: a shape may be pushed again after it was popped, but a joint is
    // crossed once at most, so loops in the joint graph still end.
    TSortedArray<Joint*> seen;
    while (!stack.isEmpty()) {
        Shape* s = stack.last();
        stack.pop();
        for (Joint* j = s->firstJoint; j; j = j->nextOn(s)) {
            if (seen.contains(j) || !collectedByToolFamily(family, *j))
                continue;
            seen.insert(j);
            Shape* other = j->otherShape(s);
            if (!other || std::find(stack.begin(), stack.end(), other) != stack.end())
                continue;
            // The joint itself stays in seen and can be kept; only the walk beyond a "plank" shape
            // stops.
            if (family != ToolFamily::TurnAndExtend && s->hasTag("plank"))
                continue;
            stack.push(other);
        }
    }
    // The stricter tests wait until the walk is over, because a joint that fails them may still be
    // the bridge to one that passes. Sliders, for example, can cross a hinge to reach a prismatic
    // joint behind it.
    for (Joint* j : seen) {
        if (!j->shapeA || !j->shapeB)
            continue;
        Body* a = j->bodyA();
        // Without physics nothing is kept, so the tools stay undriven. The test also guarantees a
        // non-null bodyA for the levelling code.
        if (!a || !physics || !physics->areBodiesConnected(a, v.body))
            continue;
        if (family == ToolFamily::Hinges &&
            (j->type != Joint::TYPE_HINGE || nearestVehicleOf(j->shapeA) != &v || nearestVehicleOf(j->shapeB) != &v))
            continue;
        if (family == ToolFamily::Sliders && j->type != Joint::TYPE_PRISMATIC)
            continue;
        kept.push(j);
    }
}

void Vehicle::driveToolFamily(int32_t familyIndex, float dt)
{
    const ToolFamily family = ToolFamily(familyIndex);
    Scene* scene = gameScene();
    TArray<Joint*> joints;
    collectToolJoints(*this, family, scene ? scene->physics() : nullptr, joints);
    const int32_t n = joints.count();

    float level = 0.0f;
    if (family == ToolFamily::TurnAndExtend) {
        level = std::min(1.0f, fabsf(steerInput) + fabsf(driveInput));
    } else {
        // Raising gives a negative command. The last step adds exactly the remaining difference,
        // so toolInput lands on 0 after release, which the command == 0 test below relies on. From
        // 1 that takes about 20 steps, during which the tool still moves.
        if (driven)
            toolInput += clampf((lowerInput - raiseInput) - toolInput, -kToolInputRate, kToolInputRate);
        level = driven ? fabsf(toolInput) : 0.0f;
    }

    const FamilySettings settings = toolFamilySettings(family);
    float load = 0.0f;
    for (Joint* j : joints) {
        const bool hinge = j->type == Joint::TYPE_HINGE;
        const float p = hinge ? j->getAngle() : j->getOffset();
        float command = driven ? toolInput : 0.0f;
        // TurnAndExtend takes the controls directly, without the easing of toolInput. Full drive
        // gives 5 * 0.4 = 2 units of sliding speed, full steering 0.4 of turning speed.
        if (family == ToolFamily::TurnAndExtend)
            command = hinge ? -steerInput : driveInput * 5.0f;
        if (command == 0.0f) {
            // Released: drive back to where the joint was last left.
            if (const float* held = heldJoints.findValue(j->handle))
                j->motorVelocity = -(*held - p) / dt * settings.hold;
            else {
                // No position is recorded yet, so the joint is held from where it stands now.
                heldJoints.insert(j->handle, p);
                j->motorVelocity = 0.0f;
            }
        } else {
            j->motorVelocity = command * settings.speed;
            const float rate = hinge ? -j->getAngularSpeed() : -j->getLinearSpeed();
            // Each joint adds its lag: 0 when it keeps up, 1 when it is stalled or pushed back.
            // With two joints, one at full and one at half speed, load is 0.25, and at level 1 the
            // pitch is 0.8 + 0.4 * 0.75 = 1.1. The division is safe from zero because command is
            // non-zero here.
            load += clampf(1.0f - rate / j->motorVelocity, 0.0f, 1.0f) / float(n);
            if (float* held = heldJoints.findValue(j->handle))
                *held = p;
            else
                heldJoints.insert(j->handle, p);
        }
        // Replaces the speed chosen above, whether commanded or held.
        if (family == ToolFamily::Hinges && j->hasTag("level")) {
            // The part's up stays with the vehicle's up, whatever the arm under it does.
            const Body* part = j->bodyA();
            const float a = signedAngleAroundAxis(bodyUpAxis(*body), bodyUpAxis(*part), body->transform.rot * TVec3(1, 0, 0));
            j->motorVelocity = -a / dt * kLevelGain;
        }
        // Holding works through the speed recomputed in each call, not through a target position.
        j->motorTarget = FLT_MAX;
        j->motorStrength = kToolStrength;
        if (family == ToolFamily::Hinges) {
            // The scaling covers holding and levelling too: on a "cranetop" a hold share of 0.8
            // becomes 0.4. That tag wins when both are set.
            if (hasTag("cranetop")) {
                j->motorVelocity *= 0.5f;
                j->motorStrength *= 10.0f;
            } else if (hasTag("cranebottom")) {
                j->motorVelocity *= 2.0f;
                j->motorStrength *= 10.0f;
            }
        }
    }
    // The hydraulics labour (the pitch drops) when the joints lag behind their command.
    if (level != 0.0f && n > 0 && scene && scene->effects)
        scene->effects->playHydraulicLoop(transform.pos, level, 0.8f + 0.4f * level * (1.0f - load));
}

Shape* Vehicle::findHook() const
{
    // Depth first in tree order through every descendant.
    TInlineArray<const Entity*, 16> stack;
    for (const Entity* c = firstChild; c; c = c->nextSibling)
        stack.push(c);
    // Reversed so that the first child is on top of the stack and is visited first.
    std::reverse(stack.begin(), stack.end());
    while (!stack.isEmpty()) {
        const Entity* e = stack.last();
        stack.pop();
        if (e->kind == EntityKind::Shape && e->hasTag("hook"))
            return static_cast<Shape*>(const_cast<Entity*>(e));
        const int32_t mark = stack.count();
        for (const Entity* c = e->firstChild; c; c = c->nextSibling)
            stack.push(c);
        // Only the children just pushed are turned round; siblings waiting below keep their place.
        // With children A and B, and C and D under A, the order is A, C, D, B.
        std::reverse(stack.begin() + mark, stack.end());
    }
    return nullptr;
}

void Vehicle::updateTools(float dt)
{
    // The families divide by dt and read the body's rotation, so both are required.
    if (!body || !(dt > 0.0f))
        return;
    if (hasTag("cranetop"))
        driveToolFamily(int32_t(ToolFamily::TurnAndExtend), dt);
    if (hasTag("dumptruck") || hasTag("frontloader") || hasTag("crane") || hasTag("skylift") || hasTag("combine"))
        driveToolFamily(int32_t(ToolFamily::Hinges), dt);
    if (hasTag("forklift"))
        driveToolFamily(int32_t(ToolFamily::Sliders), dt);

    // The gamepad feels the crane drag its load.
    const bool crane = hasTag("crane"), cranetop = hasTag("cranetop");
    Scene* scene = gameScene();
    if ((!crane && !cranetop) || !scene || scene->drivenVehicle != this || !scene->effects)
        return;
    const Shape* hook = findHook();
    const bool drag = hook && hook->firstChild &&
                      ((crane && raiseInput - lowerInput != 0.0f) ||
                       (cranetop && (steerInput != 0.0f || driveInput != 0.0f)));
    // Also called with false, which ends the rumble once the controls are released or the load is
    // gone.
    scene->effects->setCraneDragRumble(drag);
}

// Works as a toggle: a hook with a child lets go, an empty one looks for something to grab.
void Vehicle::useCraneHook()
{
    Shape* hook = findHook();
    Scene* scene = gameScene();
    if (!hook || !scene)
        return;
    SceneEffects* effects = scene->effects;
    const TVec3 centre = (hook->worldBounds.min + hook->worldBounds.max) * 0.5f;
    if (Entity* held = hook->firstChild) {
        // Let go.
        if (effects)
            effects->playHitSound(SOUND_MATERIAL_METAL, 0, centre, 1.0f, 1.0f);
        delete held;
        return;
    }
    const TTransform hookWorld = hook->getWorldTransform();
    const TVec3 p = hookWorld.transformPoint(TVec3(0.1f, 0.1f, 0.05f));
    // A large dynamic body first; a wall or the ground when nothing loose hangs near.
    Filter filter;
    filter.mMask = SHAPE_QUERY_LARGE;
    filter.mRequire = SHAPE_QUERY_DYNAMIC;
    filter.rejectShape(hook);
    TVec3 q;
    Shape* target = nullptr;
    if (!scene->queryClosestPoint(p, kHookReach, filter, &q, nullptr, &target, nullptr, nullptr)) {
        // Only the dynamic requirement is dropped; the size mask and the rejection of the hook
        // itself still apply.
        filter.mRequire = 0;
        if (!scene->queryClosestPoint(p, kHookReach, filter, &q, nullptr, &target, nullptr, nullptr))
            return;
    }
    Joint* joint = new Joint(hook);
    // The tag keeps the Hinges and Sliders walks from crossing this joint into the load.
    joint->setTag("hook");
    joint->type = Joint::TYPE_BALL;
    joint->rotStrength = 0.1f;
    // Each anchor is stored in its own shape's space. The two points can start up to kHookReach
    // apart.
    joint->attach(hook, target, hookWorld.inverseTransformPoint(p),
                  target->getWorldTransform().inverseTransformPoint(q));
    if (effects) {
        effects->playHitSound(SOUND_MATERIAL_METAL, 1, centre, 1.0f, 1.0f);
        if (scene->drivenVehicle == this)
            effects->playHaptic("haptic/vehicle_crane_hook.xml", 1.0f);
    }
}
