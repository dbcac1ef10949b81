// The brightness of the composited image, drawn into a small square target whose mip chain
// then averages it: one luminance value in every channel.
#include "common.h"
#include "hlsl/shader_defines.h"

DECLARE_TEXTURE2D(uTexture, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outBrightness;

void main()
{
    float b = dot(textureLod(uTexture, vTexCoord, 0.0).rgb, vec3(0.3, 0.4, 0.3));
    outBrightness = vec4(b);
}
#endif
