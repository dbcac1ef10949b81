// The one-pixel ring around the outlined objects' silhouettes: a pixel outside every
// silhouette takes the brightest of its four direct neighbours in the outline target. Added
// over the view, it draws a ring just outside each silhouette.
#include "common.h"
#include "hlsl/unlitbuffer.h"

DECLARE_TEXTURE2D(uOutline, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (texelFetch(uOutline, p, 0).a > 0.0)
        discard;
    ivec2 last = textureSize(uOutline, 0) - 1;
    vec4 ring = max(max(texelFetch(uOutline, clamp(p + ivec2(1, 0), ivec2(0), last), 0),
                        texelFetch(uOutline, clamp(p - ivec2(1, 0), ivec2(0), last), 0)),
                    max(texelFetch(uOutline, clamp(p + ivec2(0, 1), ivec2(0), last), 0),
                        texelFetch(uOutline, clamp(p - ivec2(0, 1), ivec2(0), last), 0)));
    if (ring.a <= 0.0)
        discard;
    gl_FragColor = ring;
}
#endif
