// The walls of the play area, drawn over the composited image while the player is near them:
// the tile's pattern in the boundary colour (bright, above 1, so that it stays vivid through
// the tone curve), strongest where the wall is nearest the player and gone at the visible
// distance, so that only the stretch of wall he walks towards lights up. The texture
// coordinates are metres along the wall and up it; the tile repeats every metre.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uBoundaryTexture, 16)

varying vec3 vWorld;
varying vec2 vTexCoord;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)

void main()
{
    vWorld = aPosition;
    vTexCoord = aTexCoord;
    gl_Position = mubVpMatrix * vec4(aPosition, 1.0);
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    float reach = max(mubBoundaryVisibleDistance.x, 1e-3);
    float fade = clamp(1.0 - distance(vWorld, mubPlayerPos.xyz) / reach, 0.0, 1.0);
    vec4 texel = texture(uBoundaryTexture, vTexCoord);
    outColor = vec4(mubBoundaryColor.rgb * texel.rgb, mubBoundaryColor.a * texel.a * fade);
}
#endif
