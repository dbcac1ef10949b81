// Vehicle thrusters: a shape tagged "turbo" fixed on a vehicle burns and pushes while the
// vehicle is driven and its engine pulls forward; it idles with a small pilot flame while the
// engine does not, and a thruster that breaks or comes off its vehicle stops for good.
#include "game/toolobjects.h"

#include "tlib/base/tregistry.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/particles/particlesystem.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

constexpr const char* kTurboHaptic = "haptic/vehicle_turbo.xml";

// The nozzle of a thruster shape and the way its flame points; thrust acts the other way.
void thrusterNozzle(const Shape& shape, TVec3& P, TVec3& D)
{
    const TTransform t = shape.getWorldTransform();
    P = t.transformPoint(TVec3(0.15f, 0.15f, 0.3f));
    D = t.rotateVector(TVec3(0.0f, 0.0f, 1.0f));
}

Vehicle* vehicleOf(const Shape& shape)
{
    return static_cast<Vehicle*>(shape.findAncestorOfKind(EntityKind::Vehicle));
}

ParticleSystem* thrusterParticles(Scene& scene, int32_t key)
{
    return scene.particles ? scene.particles->getSystem(key) : nullptr;
}

} // namespace

void ToolObjectSystem::updateThrusters(Scene& scene)
{
    TArray<Entity*> thrusters;
    scene.findTaggedEntitiesOfKind("turbo", EntityKind::Shape, thrusters);
    for (Entity* e : thrusters) {
        Shape& s = *static_cast<Shape*>(e);
        Vehicle* v = vehicleOf(s);
        Body* b = s.getBody();
        const bool attached = v && v->body && b &&
                              (b == v->body || (scene.physics() && scene.physics()->areBodiesConnected(b, v->body)));
        if (s.broken || !attached) {
            s.removeTag("turbo");
            continue;
        }
        const float c = v->driveAmount > 0.0f ? v->driveAmount : 0.0f;
        if (v->driven && c > 0.0f) {
            TVec3 P, D;
            thrusterNozzle(s, P, D);
            burnNozzle(scene, P, c, true);
        }
    }
}

void ToolObjectSystem::applyThrusterPower(Scene& scene)
{
    // The flags say which vehicles burned in this step (the rumble of driving reads them).
    for (Entity* e : scene.kindList(EntityKind::Vehicle))
        static_cast<Vehicle*>(e)->turboActive = false;
    TArray<Entity*> thrusters;
    scene.findTaggedEntitiesOfKind("turbo", EntityKind::Shape, thrusters);
    if (thrusters.isEmpty())
        return;
    Registry* registry = scene.registry();
    const float power = clampf(registry ? registry->getFloat("game.tool.turbo.power") : 0.0f, 200.0f, 400.0f);
    ParticleSystem* flames = thrusterParticles(scene, 2);
    ParticleSystem* smoke = thrusterParticles(scene, 0);
    SceneEffects* fx = scene.effects;
    for (Entity* e : thrusters) {
        Shape& s = *static_cast<Shape*>(e);
        Vehicle* v = vehicleOf(s);
        if (!v || !v->driven)
            continue;
        v->turboActive = true;
        const bool current = scene.drivenVehicle == v;
        Body* body = s.getBody();
        TVec3 P, D;
        thrusterNozzle(s, P, D);
        const TVec3 w = body ? body->getVelocityAtPoint(P) : TVec3();
        const float c = v->driveAmount > 0.0f ? v->driveAmount : 0.0f;
        if (c > 0.0f) {
            if (flames) {
                ParticleSpawnParams flame;
                flame.color = ParticleColorCurve::linear(TColor(0.8f, 0.8f, 1, 1), TColor(0.1f, 0.2f, 1, 1));
                flame.radius = ParticleCurve::linear(0.1f, 0.4f * c + 0.1f);
                flame.emissive = ParticleCurve::linear(10.0f, 1.0f);
                flame.tile = 5;
                flames->spawn(flame, P, w * 0.8f + D * (8.0f * c), 0.2f);
            }
            if (smoke) {
                ParticleSpawnParams exhaust;
                exhaust.color = ParticleColorCurve::constant(TColor(0.3f, 0.3f, 0.3f, 1));
                exhaust.alpha = ParticleCurve::linear(0.3f, 0.0f);
                exhaust.radius = ParticleCurve::linear(0.1f, 0.4f * c + 0.2f);
                exhaust.gravity = ParticleCurve::constant(2.0f);
                exhaust.collide = ParticleCurve::linear(0.0f, 1.0f);
                smoke->spawn(exhaust, P + D * 0.3f + randomDirection(0.1f), w * 0.8f + D * (4.0f * c), c + 0.5f);
            }
            // Full thrust at any speed: a thruster is there to go fast.
            if (body)
                body->applyImpulse(P, -D * (power * c), 3.4028235e38f, true);
            if (current && fx)
                fx->setHaptic(kTurboHaptic, true);
        } else {
            if (flames) {
                ParticleSpawnParams pilot;
                pilot.color = ParticleColorCurve::linear(TColor(0.8f, 0.8f, 1, 1), TColor(0.1f, 0.5f, 1, 1));
                pilot.radius = ParticleCurve::linear(0.1f, 0.1f);
                pilot.emissive = ParticleCurve::linear(5.0f, 1.0f);
                pilot.tile = 5;
                flames->spawn(pilot, P, D * 2.0f, 0.1f);
            }
            if (current && fx)
                fx->setHaptic(kTurboHaptic, false);
        }
    }
}
