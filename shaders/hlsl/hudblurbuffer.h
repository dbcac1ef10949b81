// The constants of the "hudblur" shader: one texel of the source (1 / width, 1 / height) and
// the blur's reach in texels.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(HudBlurDynamicBuffer, 3)
{
    float4 mubHudBlurParams;  // 1 / width, 1 / height, reach in texels, 0
};
