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

Vehicle* vehicleOf(const Shape& shape)
{
    return static_cast<Vehicle*>(shape.findAncestorOfKind(EntityKind::Vehicle));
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
            nozzleOf(s, P, D);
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
        nozzleOf(s, P, D);
        const TVec3 w = body ? body->getVelocityAtPoint(P) : TVec3();
        const float c = v->driveAmount > 0.0f ? v->driveAmount : 0.0f;
        if (c > 0.0f) {
            spawnNozzleFlame(scene, P, D, w, c, true);
            // Full thrust at any speed: a thruster is there to go fast.
            if (body)
                body->applyImpulse(P, -D * (power * c), 3.4028235e38f, true);
            if (current && fx)
                fx->setHaptic(kTurboHaptic, true);
        } else {
            spawnNozzleSpark(scene, P, D, true);
            if (current && fx)
                fx->setHaptic(kTurboHaptic, false);
        }
    }
}
