// The view from under water, first step: the composite fogged towards a dim sea colour (the
// sky's light filtered) by the square root of the distance over six metres.
#include "scenecommon.h"

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec2 tc = vTexCoord;
    vec3 colour = textureLod(uCompositeTex, tc, 0.0).rgb;
    float t = sqrt(clamp(getLinear16BitDepth(tc) * mubNearFar.y / 6.0, 0.0, 1.0));
    outColour = vec4(mix(colour, mubAmbientColor.rgb * vec3(0.1, 0.12, 0.11), t), 1.0);
}
#endif
