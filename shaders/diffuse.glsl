// The lit surface colour: albedo × light plus the albedo's own emission.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uLight, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec4 colour = textureLod(uColor, vTexCoord, 0.0);
    vec3 light = textureLod(uLight, vTexCoord, 0.0).rgb;
    outColour = vec4(colour.rgb * light + colour.rgb * (colour.a * EMISSIVE_SCALE_RANGE), colour.a);
}
#endif
