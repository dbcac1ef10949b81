// Rays through the scene's shadow volume: the start jitter that lets a ray leave its own voxel,
// the screen-space test against the linear depth, and three marches of different precision.
// Level-0 texels hold one bit per half-cell octant, levels 1 and 2 one bit per child texel;
// these marches only ask whether a coarser texel is empty. Outside the volume is empty.
#pragma once
#include "scenecommon.h"

float shadowCell()
{
    return mubShadowVolumeTexelSize.x;
}

// The volume texel of a level at a position given in level-0 texels; 0 outside the volume.
uint shadowTexel(vec3 p, int level)
{
    if (any(lessThan(p, vec3(0.0))) || any(greaterThanEqual(p, mubShadowVolumeResolution.xyz)))
        return 0u;
    return texelFetch(uShadowVolume, ivec3(p) >> level, level).r;
}

// The octant bit of a level-0 position within its texel.
uint shadowOctant(vec3 p)
{
    vec3 f = fract(p);
    return 1u << uint((f.x > 0.5 ? 1 : 0) + (f.y > 0.5 ? 2 : 0) + (f.z > 0.5 ? 4 : 0));
}

vec3 toShadowTexels(vec3 world)
{
    return (world - mubShadowVolumeOffset.xyz) * mubShadowVolumeTexelSize.y;
}

// Offset of a shadow ray's start from a surface point, so that it leaves the surface's voxel.
vec3 jitterPosition(vec3 normal, vec3 dir)
{
    float cell = shadowCell();
    vec3 r = blueNoise3() - 0.5;
    r = normalize(r - normal * dot(r, normal) + vec3(1e-5));
    vec3 offset = r * cell * 0.5 * blueNoise();
    offset += dir * cell * 0.5;
    offset += normal * cell * 0.6 * clamp(1.0 - max(0.0, dot(dir, normal)), 0.2, 0.8);
    return offset;
}

// True when a short step along the ray lands just behind a surface of the depth buffer.
bool blockedInScreenspace(vec3 start, vec3 dir)
{
    vec3 m = start + dir * shadowCell() * 0.5 * blueNoise();
    vec4 clip = mubVpMatrix * vec4(m, 1.0);
    if (clip.w <= 0.0)
        return false;
    vec2 tc = clip.xy / clip.w * 0.5 + 0.5;
    if (any(lessThan(tc, vec2(0.0))) || any(greaterThan(tc, vec2(1.0))))
        return false;
    float pDepth = clip.w * mubNearFar.z * 0.99;
    float d = getLinear16BitDepth(tc);
    return d < pDepth && pDepth < d + shadowCell() * mubNearFar.z;
}

// Ambient rays: exact octants for the first half metre, then ever coarser texels and steps.
float raycastShadowVolumeSuperSparse(vec3 origin, vec3 dir, float dist)
{
    vec3 p = toShadowTexels(origin);
    vec3 v = dir * mubShadowVolumeTexelSize.y;
    float step = shadowCell() * 0.5;
    float d = 0.0;
    for (; d < 0.5; d += step) {
        vec3 q = p + v * d;
        if ((shadowTexel(q, 0) & shadowOctant(q)) != 0u)
            return d;
    }
    step *= 2.0;
    for (; d < 1.0; d += step)
        if (shadowTexel(p + v * d, 0) != 0u)
            return d;
    step *= 2.0;
    for (; d < 2.0; d += step)
        if (shadowTexel(p + v * d, 1) != 0u)
            return d;
    step *= 2.0;
    for (; d < dist; d += step)
        if (shadowTexel(p + v * d, 2) != 0u)
            return d;
    return dist;
}

// Sun and light rays: octants first, climbing to coarser levels over empty space and back down
// where something is. The step count is bounded so that no ray can run away.
float raycastShadowVolumeSparse(vec3 origin, vec3 dir, float dist)
{
    vec3 p = toShadowTexels(origin);
    vec3 v = dir * mubShadowVolumeTexelSize.y;
    int level = -1;
    float step = shadowCell() * 0.5;
    float d = 0.0;
    for (int i = 0; i < 1024 && d < dist; i++) {
        vec3 q = p + v * d;
        if (level < 0) {
            uint t = shadowTexel(q, 0);
            if ((t & shadowOctant(q)) != 0u)
                return d;
            if (t == 0u) {
                level = 0;
                step *= 2.0;
            }
            d += step;
        } else if (shadowTexel(q, level) != 0u) {
            level--;
            step *= 0.5;
            d = max(0.0, d - step);
        } else {
            if (level < 2 && shadowTexel(q, level + 1) == 0u) {
                level++;
                step *= 2.0;
            }
            d += step;
        }
    }
    return min(d, dist);
}

// A cell-exact march for the debug views: half-cell octants first, then a digital
// differential analyser over level-0 cells.
float raycastShadowVolume(vec3 origin, vec3 dir, float dist)
{
    vec3 p = toShadowTexels(origin);
    vec3 v = dir * mubShadowVolumeTexelSize.y;
    float step = shadowCell() * 0.5;
    float d = 0.0;
    for (int i = 0; i < 8 && d < dist; i++, d += step) {
        vec3 q = p + v * d;
        if ((shadowTexel(q, 0) & shadowOctant(q)) != 0u)
            return d;
    }
    vec3 q = p + v * d;
    vec3 cell = floor(q);
    vec3 sgn = sign(v);
    vec3 inv = 1.0 / max(abs(v), vec3(1e-6));
    vec3 tMax = (max(sgn, vec3(0.0)) + sgn * (cell - q)) * inv + d;
    for (int i = 0; i < 4096 && d < dist; i++) {
        if (shadowTexel(cell + 0.5, 0) != 0u)
            return d;
        float t = min(tMax.x, min(tMax.y, tMax.z));
        vec3 cmp = vec3(lessThanEqual(tMax, vec3(t)));
        d = t;
        tMax += cmp * inv;
        cell += cmp * sgn;
    }
    return min(d, dist);
}
