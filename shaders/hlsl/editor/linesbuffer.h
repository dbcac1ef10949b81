// The constants of the editor's lines (80 bytes): the frame's view-projection (the vertices come
// in world space) and the target's pixel size.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(EditorLinesBuffer, 3)
{
    float4x4 mubVpMatrix;
    float4 mubPixelSizeInvFar; // 1/width, 1/height; z, w unused
};
