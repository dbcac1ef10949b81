// The exposure of the frame, one texel: the exposure that brings the measured brightness to
// the level's, within the level's range, approached by 5 % of the gap per frame from the last
// frame's value, and pulled towards a fixed exposure while the player uses a screen.
#include "common.h"
#include "hlsl/exposurebuffer.h"

DECLARE_TEXTURE2D(uBrightness, 16)
DECLARE_TEXTURE2D(uLastExposure, 17)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outExposure;

void main()
{
    // Level 6 of the 256 × 256 brightness is 4 × 4: the centre weighs most.
    float brightness = 0.4 * textureLod(uBrightness, vec2(0.5, 0.5), 6.0).r +
                       0.15 * (textureLod(uBrightness, vec2(0.25, 0.25), 6.0).r +
                               textureLod(uBrightness, vec2(0.75, 0.25), 6.0).r +
                               textureLod(uBrightness, vec2(0.75, 0.75), 6.0).r +
                               textureLod(uBrightness, vec2(0.25, 0.75), 6.0).r);
    // A black image gives an infinite target, which the range clamps to its maximum.
    float target = brightness > 0.0 ? 0.5 * mubSceneBrightness.r / brightness : mubExposureParams.g;
    target = clamp(target, mubExposureParams.r, mubExposureParams.g);
    float last = textureLod(uLastExposure, vec2(0.5, 0.5), 0.0).r;
    float exposure = mix(last, target, 0.05);
    exposure = mix(exposure, mubExposureParams.b, mubExposureParams.a);
    outExposure = vec4(exposure, 0.0, 0.0, 1.0);
}
#endif
