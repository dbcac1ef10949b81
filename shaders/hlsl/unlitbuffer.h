// The constants of the "unlit" shader: the transform of its vertices and the uniform colour.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(UnlitBuffer, 3)
{
    float4x4 mubMvp;
    float4 mubColor;
};
