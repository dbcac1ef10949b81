// The constants of one light of the light-volume view: its volume mesh to clip space.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(DebugLightBuffer, 3)
{
    float4x4 mubLightMvp;
};
