/*
 * Keeps a water's derived state, the world bounds and surface triangles, in step with its
 * placement, depth and outline, and runs the life of its rings. Point and ray queries move their
 * input into the water's frame, where the surface is y = 0, and finish with a 2D outline test. The
 * point query first consults the stored bounds, so rebuildMesh has to follow any change of
 * transform, depth or outline; load calls it itself. Splashes feed the ring list that updateRings
 * ages, and both take an effects pointer that may be null.
 */
#include "world/entity/water.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tgeometry.h"
#include "tlib/base/trandom.h"
#include "world/particles/particlesystem.h"
#include "world/physics/triangulator.h"
#include "world/scene/sceneeffects.h"

// The fields carry no tags, so load must read them in exactly this order; a field added here needs
// its read at the same place there.
void Water::save(BinWriter& writer)
{
    Entity::save(writer);
    writer.writeTransform(transform);
    writer.writeFloat(depth);
    writer.writeFloat(wave);
    writer.writeFloat(ripple);
    writer.writeFloat(motion);
    writer.writeFloat(foam);
    writer.writeColor(color);
    writer.writeFloat(visibility);
    writer.writeInt32(polygon.count());
    for (const TVec2& p : polygon) {
        writer.writeFloat(p.x);
        writer.writeFloat(p.y);
    }
}

bool Water::load(BinReader& reader)
{
    if (!Entity::load(reader))
        return false;
    reader.readTransform(transform);
    reader.readFloat(depth);
    reader.readFloat(wave);
    reader.readFloat(ripple);
    reader.readFloat(motion);
    reader.readFloat(foam);
    reader.readColor(color);
    reader.readFloat(visibility);
    int32_t count = 0;
    reader.readInt32(count);
    polygon.clear();
    // Checked before any point is read, so a damaged count cannot drive the loop. The outline is
    // already cleared by now, so a false return leaves the water partly loaded.
    if (count < 0 || count > kMaxSavedVertices)
        return false;
    for (int32_t i = 0; i < count && !reader.hasError(); i++) {
        TVec2 p;
        reader.readFloat(p.x);
        reader.readFloat(p.y);
        polygon.push(p);
    }
    rings.clear();
    // The reads above are not checked one by one; this test keeps a cut-off outline from reaching
    // the mesh.
    if (reader.hasError())
        return false;
    rebuildMesh();
    return true;
}

ParticleSpawnParams waterParticleSettings(const WaterParticle& particle)
{
    ParticleSpawnParams s;
    s.color = ParticleColorCurve::linear(particle.colourStart, particle.colourEnd);
    s.alpha = ParticleCurve::linear(particle.alphaStart, particle.alphaEnd);
    s.radius = particle.radiusStart == particle.radiusEnd ? ParticleCurve::constant(particle.radiusStart)
                                                          : ParticleCurve::linear(particle.radiusStart, particle.radiusEnd);
    s.gravity = ParticleCurve::constant(particle.gravity);
    s.drag = ParticleCurve::constant(particle.drag);
    if (particle.kind == WaterParticle::Bubble) {
        s.orientation = 1;
        s.tile = 2;
    } else {
        s.stretch = ParticleCurve::constant(10.0f);
        s.tile = 1;
    }
    return s;
}

void Water::rebuildMesh()
{
    surfaceIndices.clear();
    triangulatePolygonMesh(polygon, surfaceIndices);
    surfaceVertices.clear();
    surfaceVertices.reserve(std::max(polygon.count(), int32_t(4)));
    bounds = TAabb::empty();
    // One vertex per outline point, in outline order, so the triangle indices made from the
    // outline fit this array. The bottom points go into the bounds only. An empty outline leaves
    // the bounds empty.
    for (const TVec2& p : polygon) {
        const TVec3 top = transform.transformPoint(TVec3(p.x, 0.0f, p.y));
        bounds.include(top);
        bounds.include(transform.transformPoint(TVec3(p.x, -depth, p.y)));
        surfaceVertices.push(top);
    }
    meshRevision++;
}

bool Water::isPointInWater(const TVec3& point, float* depthBelowSurface) const
{
    // Cheap rejection in world space before the inverse transform and the outline test.
    if (point.x < bounds.min.x || point.y < bounds.min.y || point.z < bounds.min.z || point.x > bounds.max.x ||
        point.y > bounds.max.y || point.z > bounds.max.z)
        return false;
    const TVec3 local = transform.inverseTransformPoint(point);
    if (!isPointInPolygon(polygon, TVec2(local.x, local.z)))
        return false;
    // With depth 2, local y of -0.5 passes and reports 0.5, while 0 and -2 both fail. The negated
    // form also rejects NaN.
    if (!(local.y < 0.0f && local.y > -depth))
        return false;
    if (depthBelowSurface)
        *depthBelowSurface = -local.y;
    return true;
}

bool Water::raycast(const TVec3& origin, const TVec3& direction, float maxDistance, float* distance) const
{
    const TVec3 o = transform.inverseTransformPoint(origin);
    // Only rotated, so its length is kept and t counts in lengths of the direction: from 3 above,
    // (0, -1, 0) gives 3 and (0, -2, 0) gives 1.5.
    const TVec3 d = TQuat::rotateInverse(transform.rot, direction);
    // Parallel to the surface, or the surface behind the origin: no hit.
    if (!(std::fabs(d.y) > 1.1920929e-7f))
        return false;
    const float t = -o.y / d.y;
    if (!(t >= 0.0f) || !(maxDistance > t))
        return false;
    const TVec3 hit = o + d * t;
    if (!isPointInPolygon(polygon, TVec2(hit.x, hit.z)))
        return false;
    if (distance)
        *distance = t;
    return true;
}

// Unsigned, and measured to the endless plane: the outline is not consulted.
float Water::getSurfaceDistance(const TVec3& point) const
{
    return std::fabs(transform.inverseTransformPoint(point).y);
}

void Water::addRing(const TVec3& point, float life)
{
    // Compares total life, not time left, and the first of equals goes. The new ring gets in even
    // if it is shorter-lived than those kept.
    while (rings.count() >= kMaxRings) {
        int32_t shortest = 0;
        for (int32_t i = 1; i < rings.count(); i++)
            if (rings[i].life < rings[shortest].life)
                shortest = i;
        rings.removeAtSwap(shortest);
    }
    rings.push(WaterRing{point.x, point.z, life, 0.0f});
}

void Water::updateRings(float dt, SceneEffects* effects)
{
    for (int32_t i = 0; i < rings.count();) {
        WaterRing& ring = rings[i];
        ring.age += dt;
        const float half = ring.life * 0.5f;
        // A ring of zero life, as a splash of strength 0 adds, would divide by zero below. The
        // sound fades out over the first half of the life, and lives under 10 s are quieter: life
        // 4 at age 1 gives 0.5 * 0.4 = 0.2, passed on as 0.06.
        if (half > 0.0f) {
            const float fade =
                std::clamp(1.0f - ring.age / half, 0.0f, 1.0f) * std::clamp(ring.life * 0.1f, 0.0f, 1.0f);
            if (fade > 0.0f && effects)
                effects->playWaterFloatLoop(TVec3(ring.x, transform.pos.y, ring.z), fade * 0.3f);
        }
        if (ring.age > ring.life) {
            // Another ring may now sit at this index, so i stays put for it to be aged too.
            rings.removeAtSwap(i);
            continue;
        }
        i++;
    }
}

void Water::splash(const TVec3& point, float strength, SceneEffects* effects)
{
    // Strength 0.5 gives an upward base speed of 2, 14 drops, a spread of 0.8, an end radius of
    // 0.55 and a ring of life 2.
    const float s = std::clamp(strength, 0.0f, 1.0f);
    const TVec3 base(0.0f, 4.0f * s, 0.0f);
    const int32_t n = 4 + int32_t(20.0f * s);
    const float spread = base.length() * 0.4f;
    const float a = 0.3f + 0.5f * s;
    if (effects) {
        for (int32_t i = 0; i < n; i++) {
            WaterParticle p;
            p.kind = WaterParticle::Spray;
            p.drag = 0.1f;
            p.radiusStart = a * 0.5f;
            p.radiusEnd = a;
            p.alphaStart = 0.5f;
            p.alphaEnd = 0.0f;
            p.gravity = randomFloat(-5.0f, -10.0f);
            const float c = randomFloat(0.6f, 0.9f);
            p.colourStart = TColor(c, c, c, 1.0f);
            p.colourEnd = TColor(1.0f, 1.0f, 1.0f, 1.0f);
            const TVec3 o = randomDirection(0.1f);
            // Drops start at the height of the water's position, whatever the height of the point
            // given.
            p.position = TVec3(point.x + o.x, transform.pos.y, point.z + o.z);
            p.velocity = (base + randomDirection(spread)) * randomFloat(0.5f, 1.5f);
            p.lifetime = randomFloat(1.0f, 2.0f);
            effects->spawnWaterParticle(p);
        }
    }
    // Outside the effects test, since the ring belongs to the water and is kept without effects
    // too.
    addRing(point, 4.0f * s);
    if (effects)
        effects->playSplashSound(1, point, 1.0f);
}
