// Motion blur: the image averaged along each pixel's motion (half of it, at most 40 pixels),
// weighted down towards the ends of the streak; glass pixels stay sharp.
//   FAST  the same blur (kept for the option's sake)
#include "scenecommon.h"

#define FAST 0

DECLARE_TEXTURE2D(uTexture, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec2 tc = vTexCoord;
    vec3 colour = textureLod(uTexture, tc, 0.0).rgb;
    ivec2 p = ivec2(gl_FragCoord.xy);
    if ((texelFetch(uDisocclusionMask, p, 0).r & uint(kIsGlass)) != 0u) {
        outColour = vec4(colour, 1.0);
        return;
    }
    vec2 motion = textureLod(uMotion, tc, 0.0).xy * 0.5;
    float pixel = mubPixelSize.x;
    float len = length(motion);
    if (len > 40.0 * pixel)
        motion *= 40.0 * pixel / len;
    len = length(motion);
    float steps = min(len / pixel * 0.5, 10.0);
    float total = 1.0;
    for (float i = -steps + 0.5; i < steps - 0.5; i += 1.0) {
        float t = i / steps;
        float w = 1.0 - abs(t);
        colour += textureLod(uTexture, tc + motion * t, 0.0).rgb * w;
        total += w;
    }
    outColour = vec4(colour / total, 1.0);
}
#endif
