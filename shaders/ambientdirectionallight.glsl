// Sky light and sun of every G-buffer pixel, one or two rays each through the shadow volume.
// The full-screen triangles lie at the far plane and test "greater" against the G-buffer depth,
// so only pixels with geometry are lit; they also get stencil 1 for the light volumes.
//   SAMPLES            ambient rays per pixel (1 or 2)
//   DIST               ambient ray length in metres (12 or 24)
//   DIRECTIONAL_LIGHT  the sun, when the level has one
#define SAMPLES 1
#define DIST 12
#define DIRECTIONAL_LIGHT 0
#define UNROLL_RAYCAST_LOOP 0

#define SHADOW_SKIP 1
#include "raytracing.h"

#define MAX_AMBIENT_LIGHT_DIST 24.0

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outLight;

void main()
{
    vec2 tc = vTexCoord;
    vec3 n = textureLod(uSmoothNormal, tc, 0.0).xyz;
    if (dot(n, n) < 0.01) {
        outLight = vec4(0.0);
        return;
    }
    n = normalize(n);
    vec3 position = computeWorldPos(computePixelDir(tc), getLinear16BitDepth(tc));
    blueNoiseInit(tc);

    vec3 t0 = abs(n.z) > 0.5 ? vec3(0.0, -n.z, n.y) : vec3(-n.y, n.x, 0.0);
    t0 = normalize(t0 - n * dot(t0, n));
    vec3 t1 = cross(n, t0);

    vec3 light = vec3(0.0);
    for (int i = 0; i < SAMPLES; i++) {
        vec2 uv = blueNoise2();
        float r = sqrt(uv.x);
        float theta = 6.28 * uv.y;
        vec3 dir = t0 * (r * cos(theta)) + t1 * (r * sin(theta)) + n * sqrt(max(0.0, 1.0 - uv.x));
        float incoming = dir.y * 0.2 + 0.8;
        vec3 start = position + jitterPosition(n, dir);
        float hitDist = blockedInScreenspace(start, dir) ? 0.0 : raycastShadowVolumeSuperSparse(start, dir, float(DIST));
        float t = hitDist / MAX_AMBIENT_LIGHT_DIST;
        if (float(DIST) < MAX_AMBIENT_LIGHT_DIST && hitDist >= float(DIST))
            t = mix(t, 1.0, blueNoise());
        t = pow(t, mubAmbientParams.x);
        light += mubAmbientColor.rgb * incoming * t + mubConstantColor.rgb * incoming * max(1.0, hitDist * 0.25);
    }
    light /= float(SAMPLES);
    float alpha = 0.0;

#if DIRECTIONAL_LIGHT
    vec3 sunDir = normalize(mubSunDir.xyz + (blueNoise3() * 2.0 - 1.0) * mubSunParams.z);
    float facing = dot(sunDir, n);
    if (facing > 0.0) {
        vec3 start = position + jitterPosition(n, sunDir);
        float rayLength = mubSunParams.y;
        float hitDist = blockedInScreenspace(start, sunDir) ? 0.0 : raycastShadowVolumeSparse(start, sunDir, rayLength);
        light += mubSunColor.rgb * smoothstep(0.8, 1.0, hitDist / rayLength) * facing;
        alpha = 1.0;
    }
#endif
    outLight = vec4(light, alpha);
}
#endif
