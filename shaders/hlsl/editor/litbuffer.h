// The constants of the editor's lit meshes (160 bytes): the mesh's placement on screen and in
// the world, the light and a colour it is multiplied by.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(LitPerObjectBuffer, 3)
{
    float4x4 mubMvpMatrix;   // the mesh to clip space
    float4x4 mubModelMatrix; // the mesh to the world (turns its normals)
    float4 mubLightDir;      // xyz: direction the light travels
    float4 mubColor;         // with UCOLOR: multiplied into the colour
};
