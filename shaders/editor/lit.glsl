// Triangle meshes of the editor view (water surfaces), blended over the voxels and hidden behind
// them.
//   UCOLOR           the colour is multiplied by mubColor
//   VCOLOR           ... and by each vertex's colour
//   VERTEX_LIGHTING  lit per vertex by the fixed light, with a small highlight where a face
//                    looks straight at it
#define UCOLOR 0
#define VCOLOR 0
#define VERTEX_LIGHTING 0

#include "common.h"
#include "hlsl/editor/litbuffer.h"

varying vec4 vColor;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec3, aNormal, NORMAL, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)

void main()
{
    gl_Position = mubMvpMatrix * vec4(aPosition, 1.0);
    vec4 c = vec4(1.0);
#if VCOLOR
    c *= aColor;
#endif
#if UCOLOR
    c *= mubColor;
#endif
#if VERTEX_LIGHTING
    vec3 normal = normalize(mat3(mubModelMatrix) * aNormal);
    float light = 0.5 + 0.5 * clamp(-dot(normal, mubLightDir.xyz), 0.0, 1.0);
    c.rgb = c.rgb * light + pow(light, 100.0);
#endif
    vColor = c;
}
#endif

#ifdef FRAGMENT
void main()
{
    gl_FragColor = vColor;
}
#endif
