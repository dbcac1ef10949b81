// Triangle meshes of the editor view (water surfaces), lit per vertex by the fixed light with a
// small highlight where they face it, blended over the voxels and hidden behind them.
#include "common.h"
#include "hlsl/editor/litmeshbuffer.h"

varying vec4 vColor;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec3, aNormal, NORMAL, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)

void main()
{
    gl_Position = mubVpMatrix * vec4(aPosition, 1.0);
    float light = 0.5 + 0.5 * clamp(-dot(normalize(aNormal), mubLightDir.xyz), 0.0, 1.0);
    vec4 c = aColor * mubColor;
    vColor = vec4(c.rgb * light + pow(light, 100.0), c.a);
}
#endif

#ifdef FRAGMENT
void main()
{
    gl_FragColor = vColor;
}
#endif
