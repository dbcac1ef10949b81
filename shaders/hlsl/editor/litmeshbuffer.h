// The constants of the editor's lit meshes (96 bytes): the frame's view-projection (the
// vertices come in world space), the light and a colour they are multiplied by.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(LitMeshBuffer, 3)
{
    float4x4 mubVpMatrix;
    float4 mubLightDir; // xyz: direction the light travels
    float4 mubColor;
};
