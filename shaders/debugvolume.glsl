// The shadow-volume view: every pixel grey by how far its view ray travels through the voxel
// shadow volume before it meets a filled cell, white at the camera, black at 20 m or beyond.
#include "raytracing.h"

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    vec3 dir = normalize(computePixelDir(vTexCoord));
    float dist = raycastShadowVolume(mubCameraPos.xyz, dir, 20.0);
    float a = 1.0 - dist / 20.0;
    outColor = vec4(a, a, a, 0.8);
}
#endif
