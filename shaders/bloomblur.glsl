// One direction of bloom's blur: seven taps a target pixel apart. Read from the level twice the
// target's size, it halves and blurs in one step.
//   VERTICAL  along y instead of x
#include "common.h"
#include "hlsl/bloombuffer.h"

#define VERTICAL 0

DECLARE_TEXTURE2D(uTexture, 16)
DECLARE_TEXTURE2D(uExposure, 17)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
#if VERTICAL
    vec2 step = vec2(0.0, mubBloomParams.y);
#else
    vec2 step = vec2(mubBloomParams.x, 0.0);
#endif
    const float weights[7] = float[7](0.07, 0.13, 0.19, 0.22, 0.19, 0.13, 0.07);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 7; i++)
        sum += textureLod(uTexture, vTexCoord + step * float(i - 3), 0.0).rgb * weights[i];
    outColour = vec4(sum, 1.0);
}
#endif
