// The post pass: the image plus its bloom, times the exposure, with the level's saturation and
// colour balance, an exponential tone curve and the gamma of the display.
#include "common.h"
#include "hlsl/postbuffer.h"

DECLARE_TEXTURE2D(uComposite, 16)
DECLARE_TEXTURE2D(uBloom, 17)
DECLARE_TEXTURE2D(uExposure, 18)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec3 colour = textureLod(uComposite, vTexCoord, 0.0).rgb + textureLod(uBloom, vTexCoord, 0.0).rgb * mubPostParams.b;
    colour *= clamp(textureLod(uExposure, vec2(0.5, 0.5), 0.0).r, 0.001, 100.0);
    float grey = dot(colour, vec3(0.3, 0.5, 0.2));
    colour = mix(vec3(grey), colour, mubPostParams.g);
    colour *= mubColorBalance.rgb;
    colour = 1.0 - exp(-max(colour, vec3(0.0)));
    colour = pow(colour, vec3(1.0 / (2.2 * mubPostParams.r)));
    outColour = vec4(colour, 1.0);
}
#endif
