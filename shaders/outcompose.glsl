// The game's picture onto the back buffer: the main target's colour and, with HDR output, the
// UI's overlay target over it. The overlay is drawn with accumulating alpha into a transparent
// target, so its colour is already weighted by its coverage: it goes over the scene as a
// premultiplied layer. Two triangles over the whole target, no vertex data.
#include "common.h"
#include "hlsl/outcomposebuffer.h"

#define HDR 0

DECLARE_TEXTURE2D(uMain, 16)
#if HDR
DECLARE_TEXTURE2D(uOverlay, 17)
#endif

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec3 colour = textureLod(uMain, vTexCoord, 0.0).rgb;
#if HDR
    vec4 overlay = textureLod(uOverlay, vTexCoord, 0.0);
    if (overlay.a >= mubOutcompose.x)
        colour = colour * (1.0 - overlay.a) + overlay.rgb;
#endif
    outColour = vec4(colour * mubOutcompose.y, 1.0);
}
#endif
