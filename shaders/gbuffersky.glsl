// Sky pixels of the G-buffer: only their motion vectors, from where the far plane seen through
// this pixel was on screen last frame (the camera's own motion).
#include "scenecommon.h"

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outMotion;

void main()
{
    vec4 clip = texCoordToScreenCoord(vTexCoord);
    vec4 previous = mubTransformMatrix * clip;
    vec2 motion = clip.xy * 0.5 - previous.xy / (2.0 * previous.w);
    outMotion = vec4(motion, 0.0, 0.0);
}
#endif
