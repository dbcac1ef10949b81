// The constants of the "imgui" shader: the projection of the UI's display rectangle, and
// whether a texture the UI names by handle must be sampled with its vertical coordinate flipped
// (x; the other components are unused).
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(ImguiBuffer, 3)
{
    float4x4 mubMvpMatrix;
    float4 mubNeedTexCoordFlip;
};
