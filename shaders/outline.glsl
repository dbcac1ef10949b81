// The border of the outline mask: a pixel outside every silhouette that has a masked
// neighbour one mask pixel left, right, up or down takes the neighbours' brightest colour, so
// each outlined shape gets a one-pixel line in its colour and touching shapes share one.
#include "common.h"
#include "hlsl/outlineresources.h"

DECLARE_TEXTURE2D(uOutline, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    if (textureLod(uOutline, vTexCoord, 0.0).a > 0.0)
        discard;
    vec2 p = mubPixelSize.xy;
    vec4 c = max(max(textureLod(uOutline, vTexCoord + vec2(p.x, 0.0), 0.0), textureLod(uOutline, vTexCoord - vec2(p.x, 0.0), 0.0)),
                 max(textureLod(uOutline, vTexCoord + vec2(0.0, p.y), 0.0), textureLod(uOutline, vTexCoord - vec2(0.0, p.y), 0.0)));
    if (c.a <= 0.0)
        discard;
    outColor = c;
}
#endif
