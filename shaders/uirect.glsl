// UI shapes drawn over one quad whose texture coordinate runs 0..1 across the box: a solid
// rectangle, or with one option
//   RectOutline          only a band of the line thickness along the four edges
//   RoundedRect          corners rounded by the radius, edges softened over the softness
//   RoundedRectOutline   the ring between that rounded shape and the same shape inset by the
//                        thickness
// Sizes are in units of the box; the colour's alpha carries the coverage.
#include "common.h"
#include "hlsl/uirectbuffer.h"

#define RECT_OUTLINE 0
#define ROUNDED_RECT 0
#define ROUNDED_RECT_OUTLINE 0

varying vec2 vTexCoord;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec2, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)

void main()
{
    gl_Position = mubMvpMatrix * vec4(aPosition, 0.0, 1.0);
    vTexCoord = aTexCoord;
}
#endif

#ifdef FRAGMENT
// Distance from the rounded box of half size `half` (centred on the origin) to p; negative inside.
float roundedBoxDistance(vec2 p, vec2 halfSize, float radius)
{
    return length(max(abs(p) - halfSize + radius, 0.0)) - radius;
}

void main()
{
    vec4 colour = mubColor;
    vec2 size = mubParams.xy;
    float radius = mubParams.z;
    float softness = mubParams.w;
    float thickness = mubParams2.x;
    vec2 p = vTexCoord * size;
#if RECT_OUTLINE
    if (p.x > thickness && p.x < size.x - thickness && p.y > thickness && p.y < size.y - thickness)
        colour.a = 0.0;
#elif ROUNDED_RECT
    float d = roundedBoxDistance(p - size * 0.5, size * 0.5, radius);
    colour.a *= 1.0 - smoothstep(-1.0, softness, d);
#elif ROUNDED_RECT_OUTLINE
    float outer = smoothstep(-1.0, softness, roundedBoxDistance(p - size * 0.5, size * 0.5, radius));
    float inner = smoothstep(-1.0, softness,
                             roundedBoxDistance(p - size * 0.5, size * 0.5 - thickness, radius - thickness));
    colour.a *= 1.0 - (outer - inner + 1.0);
#endif
    gl_FragColor = colour;
}
#endif
