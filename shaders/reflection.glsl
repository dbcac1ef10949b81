// Reflections: one ray per pixel from the surface along the mirror direction (spread by the
// surface's roughness) through the shadow volume. A hit that is visible on screen takes the lit
// colour there; a miss, or a hit far away, the sky's cube map. Alpha is the reflectivity.
//   FAST                 the coarse march (lower qualities)
//   MANUAL_SKY_TEST      the target is smaller than the G-buffer: skip sky pixels by their normal
//   UNROLL_RAYCAST_LOOP  Direct3D 12 only
#define FAST 0
#define MANUAL_SKY_TEST 0
#define UNROLL_RAYCAST_LOOP 0

#define SHADOW_SKIP 1
#include "raytracing.h"

DECLARE_TEXTURECUBE(uCubeMap, 16)

#define MAX_REFLECTION_DIST 32.0

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outReflection;

void main()
{
    vec2 tc = vTexCoord;
    outReflection = vec4(0.0);
    vec3 n = textureLod(uSmoothNormal, tc, 0.0).xyz;
    if (dot(n, n) < 0.01)
        return;
    n = normalize(n);
    float depth = getLinear16BitDepth(tc);
    vec3 pixelDir = computePixelDir(tc);
    vec3 view = normalize(pixelDir);
    vec3 position = computeWorldPos(pixelDir, depth);
    vec4 material = textureLod(uMaterial, tc, 0.0);

    vec3 r = reflect(view, n);
    float roughness = 1.0 - material.g;
    float fresnel = exp2(-8.65617 * abs(dot(view, n)));
    float reflectivity = material.r + fresnel * (1.0 - material.r) * (0.1 + 0.9 * material.g) - 0.01;
    if (reflectivity <= 0.0)
        return;

    blueNoiseInit(tc);
    vec3 dir = normalize(r + (blueNoise3() * 2.0 - 1.0) * 0.1 * roughness);
    float cell = shadowCell();
    vec3 start = position + n * cell * 0.6;
    float hitDist;
    if (blockedInScreenspace(start, dir)) {
        hitDist = cell * 0.5;
    } else {
#if FAST
        hitDist = raycastShadowVolumeSuperSparse(start, dir, MAX_REFLECTION_DIST);
#else
        hitDist = raycastShadowVolumeSparse(start, dir, MAX_REFLECTION_DIST);
#endif
    }

    vec3 sky = textureLod(uCubeMap, mat3(mubCubeMapMatrix) * r, 5.0 * roughness).rgb * mubCubeMapColor.rgb;
    sky = applyDistanceFog(max(sky, vec3(0.0)), r, 1.0);
    vec3 colour = sky;
    if (hitDist < MAX_REFLECTION_DIST) {
        vec3 hit = start + dir * hitDist;
        vec4 clip = mubVpMatrix * vec4(hit, 1.0);
        colour = vec3(0.0);
        if (clip.w > 0.0) {
            vec2 ndc = clamp(clip.xy / clip.w, -1.0, 1.0);
            vec2 hitTc = ndc * 0.5 + 0.5;
            // The glass checkerboard's other pixels hold what lies behind the glass.
            uint mask = texelFetch(uDisocclusionMask, ivec2(hitTc * mubPixelSize.zw), 0).r;
            if ((mask & uint(kIsGlass)) != 0u && (mask & uint(kIsGlassPixel)) != 0u)
                hitTc.y += mubPixelSize.y;
            float hitDepth = clip.w * mubNearFar.z;
            float edge = (1.0 - abs(ndc.x)) * (1.0 - abs(ndc.y));
            float visible = smoothstep(2.0 * cell * mubNearFar.z, 0.0, abs(getLinear16BitDepth(hitTc) - hitDepth));
            colour = textureLod(uDiffuse, hitTc, 0.0).rgb * edge * visible;
        }
        float t = hitDist / MAX_REFLECTION_DIST;
        colour = mix(colour, sky, t * t * t * t);
    }
    outReflection = vec4(colour, reflectivity);
}
#endif
