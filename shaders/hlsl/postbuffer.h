// The constants of the "post" shader: the colour balance (brightness multiplied in) and the
// gamma correction, saturation and bloom scale.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(PostUpdatableBuffer, 3)
{
    float4 mubColorBalance;  // r, g, b, a (a unused)
    float4 mubPostParams;    // gamma correction, saturation, bloom scale, 0
};
