// The constants of the "bloom" and "bloomblur" shaders, pushed per draw.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(BloomPerObjectBuffer, 3)
{
    float4 mubBloomParams;  // 1 / width, 1 / height, threshold, scale
};
