// Rays through the scene's shadow volume: the start jitter that lets a ray leave its own voxel,
// the screen-space test against the linear depth, and three marches of different precision.
// Level-0 texels hold one bit per half-cell octant, levels 1 and 2 one bit per child texel;
// these marches only ask whether a coarser texel is empty. Outside the volume is empty.
// A pass that binds the volume's empty-space distances over level 2 (see ShadowSkip) at t19
// defines SHADOW_SKIP 1 before including this: its level-2 marches then jump over empty blocks.
#pragma once
#include "scenecommon.h"

#ifndef SHADOW_SKIP
#define SHADOW_SKIP 0
#endif
#if SHADOW_SKIP
DECLARE_TEXTURE3DU(uShadowSkip, 19)
#endif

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

#if SHADOW_SKIP
// The empty-space distance of the level-2 texel holding a level-0 position (0: occupied);
// outside the volume -1, where a march takes single steps.
int shadowSkip(vec3 p)
{
    if (any(lessThan(p, vec3(0.0))) || any(greaterThanEqual(p, mubShadowVolumeResolution.xyz)))
        return -1;
    return int(texelFetch(uShadowSkip, ivec3(p) >> 2, 0).r);
}

// The next sample of a level-2 march at d (position q, step `step`) past the empty block of
// distance k around q's texel: the block is (2k - 1)³ level-2 texels, all empty, so every
// sample inside it would have read 0. The samples stay on the march's own spacing.
float skipEmptyBlock(vec3 p, vec3 v, vec3 q, int k, float d, float step)
{
    if (k < 1)
        return d + step;
    vec3 cell = vec3(ivec3(q) >> 2);
    vec3 lo = (cell - float(k - 1)) * 4.0, hi = (cell + float(k)) * 4.0;
    float leave = 1e30;
    for (int a = 0; a < 3; a++)
        if (v[a] != 0.0)
            leave = min(leave, ((v[a] > 0.0 ? hi[a] : lo[a]) - p[a]) / v[a]);
    return d + step * max(1.0, ceil((leave - d) / step));
}
#endif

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

// The distance along a ray (p in level-0 texels, v its texels per metre) past which every
// position lies outside the volume, where all texels read 0: the nearest far plane of the
// volume's box, whether the ray starts inside or not. A march can stop there as if it had run
// its full length; the small margin keeps rounding at the boundary on the side of marching.
float shadowVolumeExit(vec3 p, vec3 v)
{
    vec3 res = mubShadowVolumeResolution.xyz;
    float exit = 1e30;
    for (int a = 0; a < 3; a++) {
        if (v[a] != 0.0)
            exit = min(exit, ((v[a] > 0.0 ? res[a] : 0.0) - p[a]) / v[a]);
        else if (p[a] < 0.0 || p[a] >= res[a])
            exit = 0.0;  // parallel to a side, beside the box: never inside
    }
    return max(exit, 0.0) + 0.05;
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
    float exit = shadowVolumeExit(p, v);
    float step = shadowCell() * 0.5;
    float d = 0.0;
    for (; d < min(0.5, exit); d += step) {
        vec3 q = p + v * d;
        if ((shadowTexel(q, 0) & shadowOctant(q)) != 0u)
            return d;
    }
    step *= 2.0;
    for (; d < min(1.0, exit); d += step)
        if (shadowTexel(p + v * d, 0) != 0u)
            return d;
    step *= 2.0;
    for (; d < min(2.0, exit); d += step)
        if (shadowTexel(p + v * d, 1) != 0u)
            return d;
    step *= 2.0;
    float end = min(dist, exit);
#if SHADOW_SKIP
    while (d < end) {
        vec3 q = p + v * d;
        int k = shadowSkip(q);
        if (k == 0)
            return d;
        d = skipEmptyBlock(p, v, q, k, d, step);
    }
#else
    for (; d < end; d += step)
        if (shadowTexel(p + v * d, 2) != 0u)
            return d;
#endif
    return dist;
}

// Sun and light rays: octants first, climbing to coarser levels over empty space and back down
// where something is. The step count is bounded so that no ray can run away.
// Each step reads one volume texel: the one a level above the march's own (level 0 while it
// tests octants), whose bits say which of its eight children are occupied. That answers both
// questions of a step, whether the march's own texel is occupied and whether the texel above
// is empty so that the march may climb, as reading the two levels would.
float raycastShadowVolumeSparse(vec3 origin, vec3 dir, float dist)
{
    vec3 p = toShadowTexels(origin);
    vec3 v = dir * mubShadowVolumeTexelSize.y;
    int level = -1;
    float step = shadowCell() * 0.5;
    float d = 0.0;
    float end = min(dist, shadowVolumeExit(p, v));
    for (int i = 0; i < 1024 && d < end; i++) {
        vec3 q = p + v * d;
        bool inside = all(greaterThanEqual(q, vec3(0.0))) && all(lessThan(q, mubShadowVolumeResolution.xyz));
        ivec3 c = ivec3(q);
        int above = min(level + 1, 2);
        uint t = inside ? texelFetch(uShadowVolume, c >> above, above).r : 0u;
        ivec3 child = (c >> max(level, 0)) & 1;
        uint own = level < 0 ? shadowOctant(q) : (level < 2 ? 1u << uint(child.x + 2 * child.y + 4 * child.z) : 0xFFu);
        bool occupied = (t & own) != 0u;
        if (level < 0) {
            if (occupied)
                return d;
            if (t == 0u) {
                level = 0;
                step *= 2.0;
            }
            d += step;
        } else if (occupied) {
            level--;
            step *= 0.5;
            d = max(0.0, d - step);
        } else {
#if SHADOW_SKIP
            if (level == 2) {
                int k = inside ? int(texelFetch(uShadowSkip, c >> 2, 0).r) : -1;
                d = skipEmptyBlock(p, v, q, k, d, step);
                continue;
            }
#endif
            if (level < 2 && t == 0u) {
                level++;
                step *= 2.0;
            }
            d += step;
        }
    }
    // Past the volume's exit nothing more can be hit: the ray is as good as run to its length.
    return d >= end ? dist : d;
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
