// The constants of the outline border pass: the outline mask's pixel size.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(OutlineBuffer, 3)
{
    float4 mubPixelSize;          // 1/width, 1/height of the mask
};
