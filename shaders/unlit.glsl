// Unlit drawing: a colour from the uniform, the vertices and a texture, multiplied together.
//   UCol       the uniform colour mubColor
//   VCol       the vertex colour aColor
//   Texture    the texture uTexture at the vertex texture coordinate
//   AlphaTex   a second texture gives the coverage: the red channel of uAlphaTex at the second
//              texture coordinate scales the alpha (the UI's images with an alpha image)
//   Overlay    with AlphaTex: the colour is multiplied by uOverlayTex at the image's coordinate
//   Fullscreen two triangles over the whole target from the vertex index, no vertex buffer
#include "common.h"
#include "hlsl/unlitbuffer.h"

#define TEXTURE 0
#define ALPHATEX 0
#define OVERLAY 0
#define UCOLOR 0
#define VCOLOR 0
#define FULLSCREEN 0

DECLARE_TEXTURE2D(uTexture, 16)
#if ALPHATEX
DECLARE_TEXTURE2D(uAlphaTex, 17)
#endif
#if OVERLAY
DECLARE_TEXTURE2D(uOverlayTex, 18)
#endif

varying vec2 vTexCoord;
varying vec4 vColor;
#if ALPHATEX
varying vec2 vAlphaCoord;
#endif

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)
#if ALPHATEX
DECLARE_VERTEX_ATTR(vec2, aAlphaCoord, TEXCOORD, 1)
#endif

void main()
{
#if FULLSCREEN
    gl_Position = vec4(getFullScreenPos(gl_VertexID), 0.0, 1.0);
    vTexCoord = getFullScreenTexCoord(gl_VertexID);
#else
    gl_Position = mubMvp * vec4(aPosition, 1.0);
    vTexCoord = aTexCoord;
#endif
#if ALPHATEX
    vAlphaCoord = aAlphaCoord;
#endif
#if VCOLOR
    vColor = aColor;
#else
    vColor = vec4(1.0);
#endif
}
#endif

#ifdef FRAGMENT
void main()
{
    vec4 colour = vColor;
#if UCOLOR
    colour *= mubColor;
#endif
#if TEXTURE
    colour *= texture(uTexture, vTexCoord);
#if ALPHATEX
    colour.a *= texture(uAlphaTex, vAlphaCoord).r;
#endif
#if OVERLAY
    colour.rgb *= texture(uOverlayTex, vTexCoord).rgb;
#endif
#endif
    gl_FragColor = colour;
}
#endif
