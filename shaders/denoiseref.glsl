// Reflections filtered over time: last frame's reflection where this pixel was then, kept the
// more the rougher the surface (a mirror follows the view at once), and dropped where the
// reflectivity jumped or the pixel was hidden last frame.
//   MANUAL_SKY_TEST  the target is smaller than the G-buffer: skip sky pixels by their normal
#define MANUAL_SKY_TEST 0

#include "scenecommon.h"

DECLARE_TEXTURE2D(uNew, 16)
DECLARE_TEXTURE2D(uOld, 17)
DECLARE_TEXTURE2DU(uOldDisocclusionMask, 18)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outReflection;

void main()
{
    vec2 tc = vTexCoord;
    vec3 n = textureLod(uSmoothNormal, tc, 0.0).xyz;
    if (dot(n, n) < 0.01) {
        outReflection = vec4(0.0);
        return;
    }
    vec4 fresh = textureLod(uNew, tc, 0.0);
    vec2 previous = tc - textureLod(uMotion, tc, 0.0).xy;
    ivec2 pixel = ivec2(tc * mubPixelSize.zw);
    uint mask = texelFetch(uDisocclusionMask, pixel, 0).r;
    if ((mask & uint(kIsGlass)) != 0u) {
        uint oldMask = texelFetch(uOldDisocclusionMask, ivec2(previous * mubPixelSize.zw), 0).r;
        if (((mask ^ oldMask) & uint(kIsGlassPixel)) != 0u)
            previous.y += mubPixelSize.y;
    }
    vec4 old = min(textureLod(uOld, previous, 0.0), vec4(1.0));
    float roughness = 1.0 - textureLod(uMaterial, tc, 0.0).g;
    float blend = clamp(roughness, 0.0, 0.8) * clamp(1.0 - 10.0 * abs(old.a - fresh.a), 0.0, 1.0);
    if ((mask & uint(kDisoccludedPixel)) != 0u)
        blend = 0.01;
    outReflection = mix(fresh, old, blend);
}
#endif
