// One direction of the UI's blur, drawn as two full-screen triangles without vertex data: a
// weighted mean of the source texels along x (or along y with Vertical), every second texel
// out to the reach, weighted down towards the ends.
#include "common.h"
#include "hlsl/hudblurbuffer.h"

#define VERTICAL 0

DECLARE_TEXTURE2D(uTexture, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
void main()
{
    gl_Position = vec4(getFullScreenPos(gl_VertexID), 0.0, 1.0);
    vTexCoord = getFullScreenTexCoord(gl_VertexID);
}
#endif

#ifdef FRAGMENT
void main()
{
#if VERTICAL
    vec2 offset = vec2(0.0, mubHudBlurParams.y);
#else
    vec2 offset = vec2(mubHudBlurParams.x, 0.0);
#endif
    float reach = mubHudBlurParams.z;
    vec4 sum = vec4(0.0);
    float weights = 0.0;
    // At most 34 samples: the reach is at most 32 texels.
    for (float s = -(reach + 0.5); s <= reach + 0.5; s += 2.0) {
        float w = smoothstep(1.0, 0.0, abs(s) / (reach + 1.0));
        sum += texture(uTexture, vTexCoord - offset * s) * w;
        weights += w;
    }
    gl_FragColor = weights > 0.0 ? sum / weights : texture(uTexture, vTexCoord);
}
#endif
