// Depth of field in three subpasses over the composite:
//   PREPARE (Subpass=1)  colour and blur amount: negative in front of the sharp range,
//                        positive behind it; SHARP_CENTER keeps the middle of the view sharp
//   blur (Subpass=0)     a gather on a golden-angle spiral as wide as the largest blur around
//   COMBINE (Subpass=2)  the full-size blur mixed with the half-size one by its amount
#define PREPARE 0
#define COMBINE 0
#define SHARP_CENTER 0

#include "common.h"
#include "hlsl/dofbuffers.h"

DECLARE_TEXTURE2D(uTexture, 16)
#if COMBINE
DECLARE_TEXTURE2D(uTexture2, 17)
#elif PREPARE
DECLARE_TEXTURE2D(uFocus, 18)
DECLARE_TEXTURE2D(uDepth, 19)
#else
DECLARE_TEXTURE2D(uBlueNoise, 20)
#endif

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

#if !PREPARE && !COMBINE
vec2 gNoiseCoord;

float noise()
{
    float v = fract(textureLod(uBlueNoise, gNoiseCoord, 0.0).r + alpha1 * mubMaxRadiusRndPixelSize.y);
    gNoiseCoord += alpha2;
    return v;
}
#endif

void main()
{
    vec2 tc = vTexCoord;
#if PREPARE
    float far = mubDofParams.a;
    vec2 focus = textureLod(uFocus, vec2(0.5), 0.0).rg * far;
    float fmin = mubDofParams.r >= 0.0 ? mubDofParams.r : focus.r;
    float fmax = mubDofParams.g >= 0.0 ? mubDofParams.g : focus.g;
    float distance = max(textureLod(uDepth, tc, 0.0).r * far, 1e-4);
    float coc = (min(0.0, 1.0 / max(fmin, 1e-4) - 1.0 / distance) + max(0.0, 1.0 / max(fmax, 1e-4) - 1.0 / distance)) *
                mubDofParams.b;
#if SHARP_CENTER
    coc *= clamp(length(2.0 * tc - 1.0) - 0.2, 0.0, 1.0);
#endif
    outColour = vec4(textureLod(uTexture, tc, 0.0).rgb, coc);
#elif COMBINE
    vec4 col0 = textureLod(uTexture, tc, 0.0);
    vec4 col1 = textureLod(uTexture2, tc, 0.0);
    outColour = vec4(mix(col0.rgb, col1.rgb, col1.a), 1.0);
#else
    vec2 p = mubMaxRadiusRndPixelSize.zw;
    float maxRadius = mubMaxRadiusRndPixelSize.x;
    gNoiseCoord = tc / p / 512.0;
    vec4 centre = textureLod(uTexture, tc, 0.0);
    float size = abs(centre.a);
    const vec2 around[8] = vec2[8](vec2(0.7, 0.7), vec2(-0.7, 0.7), vec2(0.7, -0.7), vec2(-0.7, -0.7), vec2(0.0, 1.0),
                                   vec2(0.0, -1.0), vec2(1.0, 0.0), vec2(-1.0, 0.0));
    for (int i = 0; i < 8; i++)
        size = max(size, abs(textureLod(uTexture, tc + maxRadius * p * around[i], 0.0).a));
    size = clamp(size / p.x, 0.0, maxRadius);
    float radius = 0.5 + noise() * 0.5;
    float angle = noise() * 6.28;
    vec3 colour = centre.rgb;
    float total = 1.0, alpha = 1.0;
    while (radius < size) {
        radius += 0.5 / radius;
        vec4 s = textureLod(uTexture, tc + vec2(cos(angle), sin(angle)) * p * radius, 0.0);
        float blur = s.a;
        // Sharp things behind a blurred one do not spread over it.
        if (blur > centre.a)
            blur = clamp(abs(blur), 0.0, abs(2.0 * centre.a));
        float sampleSize = clamp(abs(blur) / p.x, 0.0, maxRadius);
        float m = smoothstep(radius - 0.5, radius + 0.5, sampleSize);
        colour += mix(colour / total, s.rgb, m);
        alpha += mix(alpha / total, sampleSize, m);
        total += 1.0;
        angle += 2.39996323;
    }
    outColour = vec4(colour / total, clamp(alpha / total - 1.0, 0.0, 1.0));
#endif
}
#endif
