// The constants of the "unlit3d" shader: the transform of its vertices, the uniform colour, and
// whether texture rows run top down (1, as Direct3D stores them) or bottom up (0, OpenGL).
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(Unlit3dBuffer, 3)
{
    float4x4 mubMvp;
    float4 mubColor;
    float4 mubTexParams;    // x = 1 flips the texture's v; y, z, w unused
};
