// The constants of the "exposure" shader: the level's exposure range, the exposure a used
// screen pulls towards with its weight, and the level's brightness.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(ExposurePerObjectBuffer, 3)
{
    float4 mubExposureParams;   // minimum, maximum, override exposure, override weight
    float4 mubSceneBrightness;  // brightness, 0, 0, 0
};
