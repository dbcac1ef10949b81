// Unlit drawing: a colour from the uniform, the vertices and a texture, multiplied together.
//   UCol       the uniform colour mubColor
//   VCol       the vertex colour aColor
//   Texture    the texture uTexture at the vertex texture coordinate
//   AlphaTex   the texture gives coverage only: its alpha scales the colour's alpha (glyphs)
//   Overlay    with AlphaTex: the texture's colour also lies over the colour by its alpha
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

varying vec2 vTexCoord;
varying vec4 vColor;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)

void main()
{
#if FULLSCREEN
    gl_Position = vec4(getFullScreenPos(gl_VertexID), 0.0, 1.0);
    vTexCoord = getFullScreenTexCoord(gl_VertexID);
#else
    gl_Position = mubMvp * vec4(aPosition, 1.0);
    vTexCoord = aTexCoord;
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
    vec4 texel = texture(uTexture, vTexCoord);
#if ALPHATEX
#if OVERLAY
    colour.rgb = mix(colour.rgb, texel.rgb, texel.a);
#endif
    colour.a *= texel.a;
#else
    colour *= texel;
#endif
#endif
    gl_FragColor = colour;
}
#endif
