// The constants of the depth-of-field passes, written with updateBuffer before each draw.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(DofPerObjectBuffer, 3)
{
    float4 mubDofParams;  // focus minimum, focus maximum (metres; negative: measured), scale, far
};

DECLARE_CONSTANT_BUFFER(DofMaxRadiusBuffer, 4)
{
    float4 mubMaxRadiusRndPixelSize;  // maximum radius in pixels, noise frame, 1 / width, 1 / height
};
