// Temporal denoise of the raw light. Drawn at the far plane with depth test "greater", so only
// pixels with geometry are touched.
//   METHOD 0  copy
//   METHOD 1  spatial gather on a golden-angle spiral over pixels of the same plane, then a
//             blend with last frame's result clamped into the gathered range
//   METHOD 2  even blend with last frame's result
#define METHOD 0

#include "scenecommon.h"

DECLARE_TEXTURE2D(uNew, 16)
DECLARE_TEXTURE2D(uOld, 17)
DECLARE_TEXTURE2DU(uOldDisocclusionMask, 18)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outLight;

void main()
{
    vec2 tc = vTexCoord;
    vec3 fresh = textureLod(uNew, tc, 0.0).rgb;
#if METHOD == 0
    outLight = vec4(fresh, 1.0);
#elif METHOD == 2
    vec2 previous = tc - textureLod(uMotion, tc, 0.0).xy;
    outLight = vec4(mix(fresh, textureLod(uOld, previous, 0.0).rgb, 0.5), 1.0);
#else
    float depth = getLinearDepth(tc);
    if (depth > 0.9) {
        outLight = vec4(0.0);
        return;
    }
    // Motion of the nearer of this pixel and the one below it, so that thin edges follow the
    // object in front.
    vec2 below = tc + vec2(0.0, mubPixelSize.y);
    vec2 motion = textureLod(uMotion, depth > getLinear16BitDepth(below) ? tc : below, 0.0).xy;

    vec3 n = textureLod(uNormal, tc, 0.0).xyz;
    vec3 toSurface = computePixelDir(tc) * depth * mubNearFar.y;
    float planeDistance = dot(n, toSurface);

    blueNoiseInit(tc);
    const float kGoldenAngle = 2.39996323;
    float angle = blueNoise() * kGoldenAngle;
    vec3 sum = fresh;
    float weightSum = 1.0;
    vec3 lo = fresh;
    vec3 hi = fresh;
    for (float radius = 2.0; radius < 12.0; radius += 1.0) {
        vec2 sampleTc = tc + vec2(cos(angle), sin(angle)) * radius * mubPixelSize.xy;
        angle += kGoldenAngle;
        float weight = 1.2 - radius / 12.0;
        float along = dot(n, computePixelDir(sampleTc));
        float predicted = abs(along) > 1e-6 ? planeDistance / along * mubNearFar.z : 2.0;
        if (abs(getLinear16BitDepth(sampleTc) - predicted) > 8.0 / 65535.0 ||
            dot(textureLod(uNormal, sampleTc, 0.0).xyz, n) < 0.9)
            weight = 0.0;
        vec3 c = textureLod(uNew, sampleTc, 0.0).rgb;
        sum += c * weight;
        weightSum += weight;
        vec3 m = mix(fresh, c, weight);
        lo = min(lo, m);
        hi = max(hi, m);
    }
    fresh = sum / weightSum;

    vec3 old = clamp(textureLod(uOld, tc - motion, 0.0).rgb, lo, hi);
    uint mask = texelFetch(uDisocclusionMask, ivec2(gl_FragCoord.xy), 0).r;
    bool disoccluded = (mask & uint(kDisoccludedPixel)) != 0u || (depth < 0.004 && (mask & uint(kIsGlass)) == 0u);
    outLight = vec4(mix(fresh, old, disoccluded ? 0.01 : 0.5), 1.0);
#endif
}
#endif
