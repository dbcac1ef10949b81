// Bloom over time: this frame's sum mixed half and half with last frame's bloom, read where
// the pixel was (along the motion of the full-size pixel below); disoccluded pixels start anew.
#include "common.h"
#include "hlsl/shader_defines.h"

DECLARE_TEXTURE2D(uOld, 16)
DECLARE_TEXTURE2D(uNew, 17)
DECLARE_TEXTURE2D(uMotion, 18)
DECLARE_TEXTURE2DU(uDisocclusionMask, 19)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    ivec2 full = ivec2(gl_FragCoord.xy) * 2;
    uint mask = texelFetch(uDisocclusionMask, full, 0).r;
    bool disoccluded = (mask & uint(kDisoccludedPixel)) != 0u;
    vec2 motion = texelFetch(uMotion, full, 0).xy;
    if ((mask & uint(kIsGlass)) != 0u) {
        vec2 above = texelFetch(uMotion, full + ivec2(0, 1), 0).xy;
        if (dot(above, above) < dot(motion, motion))
            motion = above;
    }
    vec3 old = textureLod(uOld, vTexCoord - motion, 0.0).rgb;
    vec3 fresh = textureLod(uNew, vTexCoord, 0.0).rgb;
    outColour = vec4(clamp(mix(fresh, old, disoccluded ? 0.01 : 0.5), 0.0, 10.0), 1.0);
}
#endif
