// Text from a signed-distance-field atlas: the vertex colour times the pass colour, its alpha
// scaled by how far the atlas value at the glyph's texel lies into the pass's threshold range.
// One shader serves the shadow, outline and fill passes of the same glyph quads.
#include "common.h"
#include "hlsl/ttextbuffer.h"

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
    vTexCoord = aTexCoord;
    vColor = aColor;
}
#endif

#ifdef FRAGMENT
void main()
{
    float distance = texture(uTexture, vTexCoord).r;
    vec4 colour = vColor * mubColor;
    colour.a *= smoothstep(mubLowerUpper.x, mubLowerUpper.y, distance);
    gl_FragColor = colour;
}
#endif
