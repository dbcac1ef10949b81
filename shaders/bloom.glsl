// Bloom's threshold and first halving: of the four source texels under this half-size pixel,
// the brightest channels, kept by how far they reach above the threshold over the exposure.
#include "common.h"
#include "hlsl/bloombuffer.h"

DECLARE_TEXTURE2D(uTexture, 16)
DECLARE_TEXTURE2D(uExposure, 17)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    float exposure = clamp(textureLod(uExposure, vec2(0.5, 0.5), 0.0).r, 0.01, 10.0);
    vec2 h = mubBloomParams.xy * 0.5;
    vec3 m = textureLod(uTexture, vTexCoord + vec2(-h.x, -h.y), 0.0).rgb;
    m = max(m, textureLod(uTexture, vTexCoord + vec2(h.x, -h.y), 0.0).rgb);
    m = max(m, textureLod(uTexture, vTexCoord + vec2(-h.x, h.y), 0.0).rgb);
    m = max(m, textureLod(uTexture, vTexCoord + vec2(h.x, h.y), 0.0).rgb);
    float l = max(m.r, max(m.g, m.b)) + 0.001;
    float t = mubBloomParams.z / exposure;
    outColour = vec4(m * clamp(l - t, 0.0, 0.5) / l * mubBloomParams.w * 3.0, 1.0);
}
#endif
