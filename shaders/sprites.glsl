// Textured quads in the world over the composited image: sprites that scripts and tools ask
// for and the glares of bright lights. The quad is the unit square (-1..1) taken to clip space
// by mubTransform; the texture holds sRGB colour, which the pixel stage turns linear before
// multiplying it by the sprite's colour.
//   LIGHT_FLARE  the flares of Direct3D 12's library; on OpenGL a glare is a plain sprite
#define LIGHT_FLARE 0

#include "common.h"
#include "hlsl/spritesbuffer.h"

DECLARE_TEXTURE2D(uSpriteTexture, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
void main()
{
    vTexCoord = getFullScreenTexCoord(gl_VertexID);
    gl_Position = mubTransform * vec4(getFullScreenPos(gl_VertexID), 0.0, 1.0);
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    vec4 texel = texture(uSpriteTexture, vTexCoord);
    texel.rgb = convertSrgbToLinearFast(texel.rgb);
    outColor = texel * mubColor;
}
#endif
