// A driven boat's propeller in the water: the rings it leaves on the surface and the spray and
// foam it throws back while it pushes. The boat's rows ask here during the physics step, on the
// thread that steps the scene.
#include <algorithm>
#include <cmath>

#include "tlib/base/trandom.h"
#include "world/entity/water.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

bool propellerInWater(Scene& scene, const TVec3& propeller, float* depth)
{
    bool inWater = false;
    for (Entity* e : scene.kindList(EntityKind::Water)) {
        Water& water = *static_cast<Water*>(e);
        float below = 0.0f;
        if (!water.isPointInWater(propeller, &below))
            continue;
        inWater = true;
        if (depth)
            *depth = below;
        // Every other frame: a ring near the propeller.
        if (scene.frameCount % 2 == 0)
            water.addRing(propeller + randomDirection(1.0f), 1.6f);
    }
    return inWater;
}

void throwPropellerWake(Scene& scene, const TQuat& rotation, const TVec3& propeller, const TVec3& thrustAxis,
                        float throttle, float strength, float topSpeed, float depthFactor)
{
    ParticleSystem* system = scene.particles ? scene.particles->getSystem(2) : nullptr;
    if (!system)
        return;
    const float w = std::fabs(throttle) * depthFactor;
    // Spray: one drop a step, thrown back along the thrust and a little up.
    ParticleSpawnParams spray;
    spray.color = ParticleColorCurve::linear(TColor(1.0f, 1.0f, 1.0f, w), TColor(1.0f, 1.0f, 1.0f, 0.0f));
    spray.radius = ParticleCurve::linear(0.5f * w, 1.1f * w);
    spray.gravity = ParticleCurve::constant(-10.0f);
    spray.tile = 1;
    const float sprayLife = randomFloat(0.2f, 0.6f) * w;
    const TVec3 sprayAt = propeller + randomDirection(0.1f);
    const TVec3 sprayVelocity =
        thrustAxis * (-2.0f * strength * throttle) + TVec3(0.0f, 0.5f, 0.0f) + randomDirection(0.1f);
    system->spawn(spray, sprayAt, sprayVelocity, sprayLife);

    // Foam: more the faster the boat can go; none when reversing.
    const float g = std::clamp(topSpeed * throttle / 20.0f, 0.0f, 1.0f);
    const int32_t foamCount = int32_t(std::ceil(4.0f * g));
    if (foamCount == 0)
        return;
    ParticleSpawnParams foam;
    const float k = randomFloat(0.5f, 1.0f);
    foam.color = ParticleColorCurve::constant(TColor(0.95f * k, 0.97f * k, k, 1.0f));
    foam.alpha = {PARTICLE_EASEOUT, 0.0f, 0.0f, g, 0.0f};
    foam.radius = ParticleCurve::linear(0.5f * w, 1.1f * w);
    foam.gravity = ParticleCurve::constant(-10.0f);
    foam.drag = ParticleCurve::constant(0.3f);
    foam.tile = 1;
    for (int32_t i = 0; i < foamCount; i++) {
        const float life = randomFloat(1.0f, 2.0f) * w;
        const TVec3 at = propeller + randomDirection(0.1f);
        const TVec3 up = TQuat::rotate(rotation, TVec3(randomFloat(-0.3f, 0.3f), 1.0f, 0.3f));
        const TVec3 velocity = up * randomFloat(5.0f, 12.0f) + randomDirection(5.0f);
        system->spawn(foam, at, velocity, life);
    }
}
