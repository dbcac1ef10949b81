// The constants of the "ttext" shader: the transform of the glyph quads, the colour of the pass
// and the range of the distance value over which a glyph's coverage rises from 0 to 1.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(TextPerObjectBuffer, 3)
{
    float4x4 mubMvpMatrix;
    float4 mubColor;
    float4 mubLowerUpper;  // x lower, y upper threshold on the distance value
};
