// Ropes into the G-buffer: each segment a flat ribbon turned toward the camera whose normals lean
// out to its edges, so that it shades like a round cord. The vertices carry where the ribbon was
// last frame, for the motion vectors.
//   GENERATE_MESH  the ribbon is built in the vertex stage from segment records (not here:
//                  OpenGL ropes come meshed)
#define GENERATE_MESH 0

#include "scenecommon.h"

varying vec3 vNormal;
varying vec4 vColor;
varying vec3 vWorld;
varying vec3 vOldWorld;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec3, aOldPosition, POSITION, 1)
DECLARE_VERTEX_ATTR(vec3, aNormal, NORMAL, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)

void main()
{
    gl_Position = mubVpMatrix * vec4(aPosition, 1.0);
    vWorld = aPosition;
    vOldWorld = aOldPosition;
    vNormal = aNormal;
    vColor = aColor;
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;
layout(location=1) out vec4 outNormal;
layout(location=2) out vec4 outMaterial;
layout(location=3) out vec4 outMotion;

void main()
{
    vec2 motion = stableScreenMotion(vWorld, vOldWorld);
    outColor = vec4(vColor.rgb, 0.0);
    outNormal = vec4(normalize(vNormal), flagToSNorm(0));
    outMaterial = vec4(0.0, 0.5, 0.0, 0.0);
    outMotion = vec4(motion, 0.0, 0.0);
}
#endif
