// What the tyres show, sound and feel like: smoke from tyres spinning or sliding on hard ground,
// dark stains where they skid, tracks cleared through snow, dust and thrown clods on dirt and
// grass, the suspension and tyre loops, and the gamepad effects of slippery ground, grass and
// snow. Called from Wheel::step inside the physics step (on the thread that steps it, which owns
// the scene); nothing here feeds back into the physics except the wheel's smoke level.
#include <cmath>

#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/entity/wheel.h"
#include "world/particles/particlesystem.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/palette.h"

namespace {

ParticleSystem* tyreSmokeSystem(Scene& scene)
{
    return scene.particles ? scene.particles->getSystem(0) : nullptr;
}

bool loose(int32_t material)
{
    return material == MATERIAL_DIRT || material == MATERIAL_FOLIAGE;
}

// The settings shared by the tyre's dust and clods: they rise a little and collide once clear.
ParticleSpawnParams groundParticle(float radius, float drag)
{
    ParticleSpawnParams p;
    p.gravity = ParticleCurve::linear(0.0f, 0.5f);
    p.drag = ParticleCurve::constant(drag);
    p.collide = ParticleCurve{PARTICLE_CONSTANT, 0.5f, 0.0f, 1.0f, 1.0f};
    p.radius = ParticleCurve::linear(0.5f * radius, radius);
    return p;
}

} // namespace

void Wheel::fadeSmoke(Scene& scene, const TVec3& bodyVelocity, float dt)
{
    const float top = vehicle && vehicle->topSpeed > 0.0f ? vehicle->topSpeed : 1.0f;
    const float u = bodyVelocity.length() / top;
    smoke = clampf(smoke - ((1.0f - u) * 0.4f + 0.8f * u) * dt, 0.0f, 1.0f);
    if (smoke <= 0.0f || !wheelBody)
        return;
    ParticleSystem* system = tyreSmokeSystem(scene);
    if (!system)
        return;
    const float s = smoke;
    const float R = (1.0f - s) * 0.4f + 0.8f * s;
    ParticleSpawnParams p;
    p.color = ParticleColorCurve::constant(TColor(0.9f, 0.9f, 0.9f, 1.0f));
    p.alpha = ParticleCurve{PARTICLE_EASEOUT, 0.1f, 0.0f, (1.0f - s) * 0.1f + s, 0.0f};
    p.radius = ParticleCurve::linear(0.5f * R, R);
    p.gravity = ParticleCurve::linear(0.0f, 0.5f);
    p.drag = ParticleCurve::constant(1.0f);
    p.collide = ParticleCurve{PARTICLE_CONSTANT, 0.5f, 0.0f, 1.0f, 1.0f};
    for (int i = 0; i < 2; i++)
        system->spawn(p, wheelBody->transform.pos + randomDirection(0.1f), bodyVelocity * 0.5f,
                      1.0f + s * randomFloat(3.0f, 5.0f));
}

void Wheel::groundEffects(Scene& scene, const WheelGround& g, float dt)
{
    const Vehicle& v = *vehicle;
    const bool current = scene.drivenVehicle == &v;
    SceneEffects* fx = scene.effects;
    const float slippery = scene.environment().slippery;
    const bool loosePlace = loose(g.material);
    VoxelObject* grid = g.shape ? g.shape->grid : nullptr;
    const TTransform groundFrame = g.shape ? g.shape->getWorldTransform() : TTransform();

    // Slippery ground is felt in the hands.
    if (current && fx && g.surface < 0.3f)
        fx->restartHaptic("haptic/vehicle_slip.xml");

    // The springs knock as the ground comes up at the car or falls away.
    const TVec3 groundVelocity = g.ground ? g.ground->getVelocityAtPoint(g.C) : TVec3();
    const float knock = fabsf((groundVelocity - body->getVelocityAtPoint(g.C)).dot(g.n));
    sounds.suspension = clampf(knock, 0.0f, 1.0f) * 0.25f;
    sounds.suspensionAt = g.Q;
    sounds.contactAt = g.C;

    // Skidding: the tyre howls (or crunches on loose ground) and stains what it slides on.
    if (g.slide > 5.0f && !scene.snowApplied) {
        const float volume = clampf((g.slide - 5.0f) * 0.05f, 0.0f, 1.0f) * clampf(1.0f - slippery, 0.0f, 1.0f);
        if (volume > 0.0f) {
            if (loosePlace) {
                sounds.skidGravel = volume;
            } else {
                sounds.skid = volume;
                if (grid && grid->paintSphere(groundFrame.inverseTransformPoint(g.H), 0.2f, PAINT_TORCH, 1.0f) > 0)
                    scene.addDirtyRegion(TAabb(g.H - TVec3(0.2f, 0.2f, 0.2f), g.H + TVec3(0.2f, 0.2f, 0.2f)));
            }
        }
    }

    // Tracks through snow.
    bool clearedSnow = false;
    if (scene.snowApplied && grid) {
        clearedSnow = grid->paintSphere(groundFrame.inverseTransformPoint(g.H), 0.2f, PAINT_CLEAR_SNOW, 1.0f) > 0;
        if (clearedSnow)
            scene.addDirtyRegion(TAabb(g.H - TVec3(0.2f, 0.2f, 0.2f), g.H + TVec3(0.2f, 0.2f, 0.2f)));
    }

    // Smoke builds up while the tyre slides on hard ground.
    if (!loosePlace)
        smoke += fmaxf(g.slide - 5.0f, 0.0f) * 0.05f * dt;

    // Dust and clods on loose ground, and the gravel under the tyre.
    if (loosePlace) {
        const float d = clampf((sqrtf(g.l.x * g.l.x + g.l.z * g.l.z) - 1.0f) * 0.1f, 0.0f, 1.0f);
        float clod = -1.0f;
        ParticleSystem* system = tyreSmokeSystem(scene);
        if (d > 0.0f && !(shape && shape->hasTag("invisible"))) {
            const TVec3 at = g.C + TVec3(0.0f, 0.2f, 0.0f);
            if (system) {
                ParticleSpawnParams dust = groundParticle(d, 1.0f);
                dust.color = ParticleColorCurve::constant(TColor(0.9f, 0.75f, 0.6f, 1.0f));
                dust.alpha = ParticleCurve::linear(0.2f, 0.0f);
                for (int i = 0; i < 2; i++)
                    system->spawn(dust, at + randomDirection(0.1f), g.bodyVelocity * 0.5f,
                                  1.0f + d * randomFloat(1.0f, 3.0f));
            }
            if (g.slide > 8.0f) {
                const float e = clampf((g.slide - 8.0f) * 0.1f, 0.0f, 1.0f);
                clod = e;
                if (system) {
                    const float k = randomFloat(0.7f, 1.0f);
                    ParticleSpawnParams p = groundParticle(e, 0.5f);
                    p.color = ParticleColorCurve::constant(TColor(0.9f * k, 0.75f * k, 0.6f * k, 1.0f));
                    p.alpha = ParticleCurve{PARTICLE_LINEAR, 0.1f, 0.0f, 0.5f, 0.0f};
                    system->spawn(p, at + randomDirection(0.1f), g.bodyVelocity * 0.5f,
                                  1.0f + e * randomFloat(2.0f, 4.0f));
                }
            }
        }
        sounds.gravel = clod >= 0.0f ? clod : d;
    }

    // The ground under the driver's hands: grass, or snow, which wins.
    if (current && fx) {
        const bool moving = fabsf(g.slide) > 0.1f;
        const bool snow = moving && clearedSnow;
        const bool grass = moving && !snow && loosePlace;
        fx->setHaptic("haptic/vehicle_ground_grass.xml", grass);
        fx->setHaptic("haptic/vehicle_ground_snow.xml", snow);
    }
}
