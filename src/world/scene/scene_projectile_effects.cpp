// What shots and explosions leave besides holes: rocket trails, the chips, dust, sparks and
// puffs of an impact, and an explosion's scorch, fires and push on the smoke.
#include <cmath>

#include "tlib/base/trandom.h"
#include "world/entity/voxelpaint.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

namespace {

// Squaring a uniform draw from 0 to 1 crowds it toward zero: 0.5 becomes 0.25, so slow or small
// particles outnumber fast or large ones.
float squared(float v)
{
    return v * v;
}

// Dust takes half the material's colour over a light grey.
TColor dustColour(const TColor& m)
{
    // A black material gives (0.4, 0.425, 0.45) and a white one (0.9, 0.925, 0.95), so channels
    // within 0 to 1 stay within it.
    return TColor(0.5f * m.r + 0.4f, 0.5f * m.g + 0.425f, 0.5f * m.b + 0.45f, 0.5f * m.a + 0.5f);
}

// These kinds throw sparks even when the hit broke voxels; other kinds spark only when nothing
// broke.
bool isHardKind(int32_t kind)
{
    return kind == MATERIAL_HEAVYMETAL || kind == MATERIAL_ROCK || kind == MATERIAL_HARDMETAL ||
           kind == MATERIAL_HARDMASONRY;
}

// These kinds give the longer-lived puffs whether or not voxels broke.
bool isDustyKind(int32_t kind)
{
    return kind == MATERIAL_WOOD || kind == MATERIAL_MASONRY || kind == MATERIAL_PLASTER || kind == MATERIAL_DIRT ||
           kind == MATERIAL_FOLIAGE;
}

} // namespace

// Runs once per rocket and step, with the position before the move and the velocity after gravity.
void Scene::spawnRocketTrail(const TVec3& position, const TVec3& velocity, float dt, float travelled)
{
    ParticleSystem* smoke = particles ? particles->getSystem(0) : nullptr;
    if (!smoke)
        return;
    ParticleSpawnParams p;
    p.color = ParticleColorCurve::constant(TColor(0.7f, 0.7f, 0.7f, 1.0f));
    // The trail fades in over the first 16 m: the starting alpha is 0 at launch, 0.1 after 4 m and
    // 0.4 from 16 m on.
    p.alpha = ParticleCurve::linear(0.4f * std::fmin(1.0f, travelled / 16.0f), 0.0f);
    p.radius = ParticleCurve::linear(0.15f, 0.3f);
    p.gravity = ParticleCurve::constant(randomFloat(0.0f, 0.5f));
    smoke->spawn(p, position, randomDirection(0.1f), randomFloat(0.5f, 1.0f));
    // The second puff sits a quarter step ahead, which halves part of the gap to the next step's
    // puff: 0.1 m at speed 20 and a dt of 0.02.
    smoke->spawn(p, position + velocity * (0.25f * dt), randomDirection(0.1f), randomFloat(0.5f, 1.0f));
}

void Scene::spawnImpactParticles(const TVec3& point, const TVec3& normal, const TVec3& direction,
                                 const Material& material, float size, bool removed)
{
    ParticleSystem* smoke = particles ? particles->getSystem(0) : nullptr;
    ParticleSystem* debris = particles ? particles->getSystem(1) : nullptr;
    // Both systems are needed, so with either one absent the impact leaves no particles at all.
    if (!smoke || !debris)
        return;
    const TColor m = material.color;
    if (removed) {
        ParticleSpawnParams chip;
        chip.alpha = ParticleCurve::constant(m.a);
        chip.color = ParticleColorCurve::constant(m);
        chip.gravity = ParticleCurve::constant(-10.0f);
        chip.sticky = ParticleCurve::constant(0.1f);
        chip.stretch = ParticleCurve::constant(0.0f);
        chip.tile = 6;
        for (int i = 0; i < 80; i++) {
            const TVec3 w = randomDirection(1.0f);
            // The starting radius lies between 0.01 and 0.06, skewed to small: a draw of 0.5 gives
            // 0.0225.
            chip.radius = ParticleCurve::linear(0.01f + 0.05f * squared(randomFloat(0.0f, 1.0f)), 0.001f);
            // The same w sets offset and velocity, so chips fly straight away from the hit. The
            // 0.05 along the normal lifts them off the surface.
            debris->spawn(chip, point + w * randomFloat(0.0f, size) + normal * 0.05f,
                          w * (squared(randomFloat(0.0f, 1.0f)) * 2.5f), randomFloat(1.0f, 2.0f));
        }
        ParticleSpawnParams dust;
        dust.color = ParticleColorCurve::constant(dustColour(m));
        dust.alpha = ParticleCurve::linear(0.4f, 0.0f);
        dust.radius = ParticleCurve::linear(0.1f, 0.3f);
        for (int i = 0; i < 32; i++) {
            const TVec3 w = randomDirection(1.0f);
            dust.gravity = ParticleCurve::constant(randomFloat(-9.0f, 0.0f));
            smoke->spawn(dust, point + w * randomFloat(0.0f, size) + normal * 0.05f,
                         w * (squared(randomFloat(0.0f, 1.0f)) * 2.5f), randomFloat(0.8f, 1.4f));
        }
    }
    // Mirrors the shot about the surface, which needs a unit normal: direction (1, 0, -1) on
    // normal (0, 0, 1) gives (1, 0, 1).
    const TVec3 reflected = direction - normal * (2.0f * direction.dot(normal));
    const TVec3 r = normalize(reflected);
    auto along = [&](float length) {
        const TVec3 q = randomDirection(length);
        // Removing the part along the normal keeps the offset in the plane of the surface.
        return q - normal * q.dot(normal);
    };
    ParticleSpawnParams puff;
    puff.color = ParticleColorCurve::constant(dustColour(m));
    puff.alpha = ParticleCurve::linear(0.5f, 0.0f);
    puff.radius = ParticleCurve::linear(0.1f, 0.3f);
    auto puffs = [&](float lifeMin, float lifeMax) {
        for (int i = 0; i < 32; i++)
            smoke->spawn(puff, point + along(size) + normal * 0.05f,
                         normalize(r + randomDirection(0.7f)) * (squared(randomFloat(0.0f, 1.0f)) * 3.0f),
                         randomFloat(lifeMin, lifeMax));
    };
    // An unbroken surface of any kind sparks. Broken rock gives chips, dust, sparks and puffs,
    // while broken plaster gives no sparks.
    if (!removed || isHardKind(material.kind)) {
        ParticleSpawnParams spark;
        spark.color = ParticleColorCurve::constant(TColor(1.0f, 0.3f, 0.2f, 1.0f));
        spark.emissive = ParticleCurve::linear(10.0f, 0.0f);
        spark.radius = ParticleCurve::linear(0.01f, 0.001f);
        spark.gravity = ParticleCurve::constant(-10.0f);
        spark.sticky = ParticleCurve::constant(0.1f);
        spark.tile = 4;
        for (int i = 0; i < 24; i++)
            debris->spawn(spark, point + along(0.1f) + normal * 0.05f,
                          normalize(r + randomDirection(0.8f)) * (squared(randomFloat(0.0f, 1.0f)) * 8.0f),
                          randomFloat(1.0f, 2.0f));
        puffs(0.5f, 1.0f);
    }
    // A dusty surface that did not break gets both sets, 64 puffs; a broken one gets only these
    // 32.
    if (isDustyKind(material.kind))
        puffs(1.0f, 2.0f);
}

void Scene::explosionEffects(const TVec3& c, float s, float r)
{
    // The scorch covers the soft radius of the hole that explosion() has just cut.
    paint(c, r, PAINT_SCORCH, 1.0f);
    if (fire)
        for (int i = 0; i < 5; i++)
            fire->spawnFire(c + randomDirection(randomFloat(0.1f, 0.6f) * r));
    // The blast pushes the smoke outward, less the farther it is and the faster it already goes.
    ParticleSystem* smoke = particles ? particles->getSystem(0) : nullptr;
    if (!smoke)
        return;
    for (Particle& p : smoke->particles()) {
        const TVec3 d = p.position - c;
        const float l = d.length();
        // The 0.001 keeps the division defined for a particle exactly at the centre, which then
        // gets a zero direction and no push.
        const TVec3 e = d / (l + 0.001f);
        // For s = 1 the push ends at 7 m; at 3.5 m it is 0.5 squared times 4, that is 1.
        float k = squared(1.0f - clampf(l / (7.0f * s), 0.0f, 1.0f)) * 2.0f * (s + 1.0f);
        const float outward = e.dot(p.velocity);
        // Only the missing speed is added: with k = 1, a particle already leaving at 0.4 gets 0.6,
        // and one leaving at 1 or more gets nothing. One moving inward gets the full k.
        if (outward > 0.0f)
            k = std::fmax(k - outward, 0.0f);
        p.velocity += e * k;
    }
}
