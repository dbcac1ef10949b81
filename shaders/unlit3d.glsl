// Unlit drawing of world geometry: a colour from the uniform, the vertices and a texture,
// multiplied together, on meshes with a position, normal and texture coordinate (the screens'
// surface) or a position and colour (developer lines).
//   Texture  uTexture at the vertex texture coordinate (v flipped when mubTexParams.x is 1)
//   UCol     the uniform colour mubColor
//   VCol     the vertex colour aColor
//   NoAlpha  the texture's alpha is left out: the alpha is the colours' alone, so a picture
//            with holes in its alpha still shows whole
#include "common.h"
#include "hlsl/unlit3dbuffer.h"

#define TEXTURE 0
#define UCOLOR 0
#define VCOLOR 0
#define NOALPHA 0

#if TEXTURE
DECLARE_TEXTURE2D(uTexture, 16)
#endif

varying vec2 vTexCoord;
varying vec4 vColor;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
#if TEXTURE
DECLARE_VERTEX_ATTR(vec3, aNormal, NORMAL, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)
#endif
#if VCOLOR
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)
#endif

void main()
{
    gl_Position = mubMvp * vec4(aPosition, 1.0);
#if TEXTURE
    vTexCoord = vec2(aTexCoord.x, mubTexParams.x > 0.5 ? 1.0 - aTexCoord.y : aTexCoord.y);
#else
    vTexCoord = vec2(0.0);
#endif
#if VCOLOR
    vColor = aColor;
#else
    vColor = vec4(1.0);
#endif
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    vec4 colour = vColor;
#if UCOLOR
    colour *= mubColor;
#endif
#if TEXTURE
    vec4 texel = texture(uTexture, vTexCoord);
#if NOALPHA
    texel.a = 1.0;
#endif
    colour *= texel;
#endif
    outColor = colour;
}
#endif
