// The output's lens: a slight barrel distortion (faded out while the player uses a screen or
// looks at the map) and a vignette that darkens the corners by up to a fifth, with a trace of
// blue noise so that its gradient does not band.
#include "scenecommon.h"

DECLARE_CONSTANT_BUFFER(BarrelUpdatableBuffer, 3)
{
    float4 mubAmount;  // r: distortion amount
};
DECLARE_TEXTURE2D(uTexture, 16)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec2 texCoord = vTexCoord;
    float aspect = mubPixelSize.x / mubPixelSize.y;
    vec2 tc = (2.0 * texCoord - 1.0) * vec2(1.0, aspect);
    float r = length(tc);
    float r2 = r * (0.94 + 0.04 * r * r);
    vec2 barrel = (r > 0.0 ? tc / r : vec2(0.0)) * r2 / vec2(1.0, aspect);
    vec3 colour = textureLod(uTexture, mix(texCoord, (barrel + 1.0) * 0.5, mubAmount.r), 0.0).rgb;
    blueNoiseInit(texCoord);
    float l = 1.0 - clamp((r2 - 0.6) * 1.5, 0.0, 1.0) * 0.2 + (2.0 * blueNoise() - 1.0) * 0.01;
    outColour = vec4(colour * l, 1.0);
}
#endif
