// Sunlight scattered in the air: one sample per pixel at a random point of the view ray, lit
// when a shadow-volume ray from it reaches the sun, weighted by a forward-scattering phase
// (stronger for blue than for red). Added to the half-resolution raw fog.
#define SHADOW_SKIP 1
#include "raytracing.h"

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outFog;

vec3 henyeyGreenstein(vec3 g, float cosAngle)
{
    vec3 g2 = g * g;
    return (1.0 - g2) / (12.566371 * pow(1.0 + g2 - 2.0 * g * cosAngle, vec3(1.5)));
}

void main()
{
    vec2 tc = vTexCoord;
    blueNoiseInitHalfResolution(tc);
    vec3 pixelDir = computePixelDir(tc);
    vec3 dir = normalize(pixelDir);
    float sceneDist = length(pixelDir) * getLinear16BitDepth(tc) * mubNearFar.y;
    float scale = 0.005 * mubSunParams.x;
    float factor = scale * min(sceneDist, 8.0);
    vec3 phase = clamp(henyeyGreenstein(vec3(0.7, 0.8, 0.9), dot(mubSunDir.xyz, dir)) * 0.5 + 0.5, 0.0, 10.0);
    vec3 p = mubCameraPos.xyz + dir * sceneDist * blueNoise();
    float rayLength = mubSunParams.y;
    outFog = vec4(0.0, 0.0, 0.0, 1.0);
    if (raycastShadowVolumeSparse(p, mubSunDir.xyz, rayLength) >= rayLength)
        outFog = vec4(mubSunColor.rgb * factor * phase, 1.0);
}
#endif
