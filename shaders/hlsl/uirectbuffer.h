// The constants of the "uirect" shader: the transform of the box, its colour, and the shape in
// units of the box (width, height, corner radius, edge softness; line thickness).
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(RectBuffer, 3)
{
    float4x4 mubMvpMatrix;
    float4 mubColor;
    float4 mubParams;   // box width, box height, corner radius, edge softness
    float4 mubParams2;  // line thickness, 0, 0, 0
};
