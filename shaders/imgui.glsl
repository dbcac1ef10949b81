// The immediate-mode UI's triangles: positions in display pixels taken through the projection,
// the vertex colour times the texture (the font atlas, or an image the UI names).
#include "common.h"
#include "hlsl/imguibuffer.h"

DECLARE_TEXTURE2D(uTexture, 16)

varying vec2 vTexCoord;
varying vec4 vColor;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec2, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)

void main()
{
    gl_Position = mubMvpMatrix * vec4(aPosition, 0.0, 1.0);
    vTexCoord = mubNeedTexCoordFlip.x != 0.0 ? vec2(aTexCoord.x, 1.0 - aTexCoord.y) : aTexCoord;
    vColor = aColor;
}
#endif

#ifdef FRAGMENT
void main()
{
    gl_FragColor = vColor * texture(uTexture, vTexCoord);
}
#endif
