// The vehicle and its surroundings: exhaust puffs that thicken as the engine pulls, smoke from
// the vital points of a damaged engine, the grip that rain and ice take away in the open, and
// the driver put out of a vehicle that sinks. Run from the vehicle's frame and step updates on
// the main thread.
#include <cmath>

#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/vehicle.h"
#include "world/particles/particlesystem.h"
#include "world/scene/environment.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

ParticleSystem* engineSmokeSystem(Scene& scene)
{
    return scene.particles ? scene.particles->getSystem(0) : nullptr;
}

// The settings every vehicle smoke shares: it rises, collides once clear of the outlet, and
// is drawn camera-facing.
ParticleSpawnParams vehicleSmoke(float drag)
{
    ParticleSpawnParams p;
    p.gravity = ParticleCurve::constant(2.0f);
    p.drag = ParticleCurve::constant(drag);
    p.collide = ParticleCurve::linear(0.0f, 1.0f);
    p.stretch = ParticleCurve::constant(1.0f);
    return p;
}

} // namespace

void Vehicle::updateGrip(Scene& scene)
{
    const float slippery = scene.environment().slippery;
    if (!(slippery > 0.0f) || !body)
        return;
    bool near = driven;
    ScenePlayerState player;
    if (!near && scene.effects && scene.effects->getPlayer(player))
        near = (player.position - transform.pos).length() < 40.0f;
    if (!near)
        return;
    Filter filter;
    filter.mRequire = SHAPE_QUERY_PHYSICAL;
    for (Body* b : bodies)
        filter.rejectBody(b);
    float distance = 0.0f;
    const bool roof = scene.raycast(body->transform.pos, TVec3(0.0f, 1.0f, 0.0f), 20.0f, filter, &distance, nullptr,
                                    nullptr, nullptr, nullptr);
    grip = roof ? 1.0f : fmaxf(0.0f, 1.0f - slippery);
}

void Vehicle::emitExhaust(Scene& scene, float dt, float f, float burst)
{
    ParticleSystem* system = engineSmokeSystem(scene);
    if (!system || exhausts.isEmpty())
        return;
    const float g = (1.0f - burst) * 0.6f + burst * 0.3f;
    for (VehicleExhaust& outlet : exhausts) {
        const TTransform frame = transform.toParent(outlet.local);
        const float s = clampf(outlet.strength, 1.0f, 5.0f) * 0.2f;
        ParticleSpawnParams p = vehicleSmoke(4.0f);
        p.color = ParticleColorCurve::linear(TColor(g, g, g, 1.0f), TColor(0.9f, 0.9f, 0.9f, 1.0f));
        p.alpha = ParticleCurve{PARTICLE_LINEAR, 0.003f, 0.0f, (1.0f - s * f) * 0.2f + s * f, 0.0f};
        p.radius = ParticleCurve{PARTICLE_EASEOUT, 0.0f, 0.0f, 0.1f, (0.4f * f + 0.2f) * smokeScale};
        // The puffs leave along the outlet's +z and are carried along with the car.
        const TVec3 u = frame.rotateVector(TVec3(0.0f, 0.0f, 1.0f)) * ((f + 0.3f) * randomFloat(2.0f, 5.0f)) +
                        body->velocity * 0.7f;
        outlet.emitTime += dt;
        const float interval = dt / (5.0f * s * f + 1.0f);
        while (outlet.emitTime > interval) {
            outlet.emitTime -= interval;
            system->spawn(p, frame.pos + randomDirection(0.02f), u + randomDirection(1.0f) * s,
                          randomFloat(3.0f * smokeScale, 4.0f * smokeScale) * f);
        }
    }
}

void Vehicle::emitDamageSmoke(Scene& scene)
{
    if (!(engineCondition < 0.5f) || vitals.isEmpty() || !isAwake())
        return;
    ParticleSystem* system = engineSmokeSystem(scene);
    if (!system)
        return;
    const float p = 2.0f * fabsf(throttle);
    const float S = smokeScale;
    const float pulse = sinf(scene.playTime * 4.0f) * 0.9f + 1.0f;
    for (const VehicleVital& vital : vitals) {
        if (!vital.body)
            continue;
        const float c = randomFloat(0.4f, 0.8f);
        ParticleSpawnParams smoke = vehicleSmoke(1.0f);
        smoke.color = ParticleColorCurve::constant(TColor(c, c, c, 1.0f));
        smoke.alpha = ParticleCurve::linear((0.4f * p + 0.2f) * S, 0.0f);
        smoke.radius = ParticleCurve::linear(0.2f * S, (0.4f * p + 0.3f) * S);
        const TTransform& t = vital.body->transform;
        const TVec3 velocity =
            (t.rotateVector(TVec3(0.0f, 3.0f, 0.0f)) + randomDirection(1.0f)) * pulse + vital.body->velocity;
        system->spawn(smoke, t.transformPoint(vital.point) + randomDirection(0.1f), velocity,
                      randomFloat(S, (p + 1.5f) * S));
    }
}

void Vehicle::checkSinking(Scene& scene, float dt)
{
    if (scene.drivenVehicle != this || !scene.effects)
        return;
    ScenePlayerState player;
    if (!scene.effects->getPlayer(player))
        return;
    float depth = 0.0f;
    if (scene.isPointInWater(player.position, &depth))
        submergedTime = depth > 0.3f ? submergedTime + dt : 0.0f;
    if (submergedTime > 0.2f) {
        submergedTime = 0.0f;
        scene.exitVehicle();
    }
}
