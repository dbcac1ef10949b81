// The constants of the world lines: the frame's unjittered view-projection and the target's
// pixel size with the inverse far distance.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(LinesBuffer, 3)
{
    float4x4 mubVpMatrix;
    float4 mubPixelSizeInvFar; // 1/width, 1/height, 1/far, 0
};
