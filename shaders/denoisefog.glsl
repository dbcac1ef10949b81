// The raw fog filtered over a small spiral of half-resolution neighbours at about the same
// depth, then blended with last frame's fog where this pixel was visible then.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uNew, 16)
DECLARE_TEXTURE2D(uOld, 17)
DECLARE_TEXTURE2DU(uOldDisocclusionMask, 18)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outFog;

void main()
{
    vec2 tc = vTexCoord;
    vec2 halfPixel = mubPixelSize.xy * 2.0;
    float depth = getLinear16BitDepth(tc);
    blueNoiseInitHalfResolution(tc);
    const float kGoldenAngle = 2.39996323;
    float angle = 6.28 * blueNoise();
    vec3 sum = textureLod(uNew, tc, 0.0).rgb;
    float total = 1.0;
    for (float radius = 0.25; radius < 6.0; radius += 0.25) {
        vec2 s = tc + vec2(cos(angle), sin(angle)) * radius * halfPixel;
        angle += kGoldenAngle;
        float w = smoothstep(0.1 * depth, 0.0, abs(getLinear16BitDepth(s) - depth));
        sum += textureLod(uNew, s, 0.0).rgb * w;
        total += w;
    }
    vec3 average = sum / total;

    ivec2 full = ivec2(gl_FragCoord.xy) * 2;
    vec2 motion = texelFetch(uMotion, full, 0).xy;
    uint mask = texelFetch(uDisocclusionMask, full, 0).r;
    if ((mask & uint(kIsGlass)) != 0u) {
        vec2 below = texelFetch(uMotion, full - ivec2(0, 1), 0).xy;
        if (dot(below, below) < dot(motion, motion))
            motion = below;
    }
    bool disoccluded = (mask & uint(kDisoccludedPixel)) != 0u;
    vec3 old = textureLod(uOld, tc - motion, 0.0).rgb;
    outFog = vec4(mix(average, old, disoccluded ? 0.01 : 0.5), 1.0);
}
#endif
