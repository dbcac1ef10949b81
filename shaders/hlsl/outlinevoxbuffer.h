// The constants of the outline passes. Per outlined shape: its box to the world, the world to
// its grid (metres from the grid's corner), the voxel texture's size, the voxel edge, the
// colour, and the frame's unjittered view-projection with the camera.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(OutlinePerObjectBuffer, 3)
{
    float4x4 mubModelMatrix;
    float4x4 mubVolumeInvMatrix;
    float4 mubVolumeResolution;   // texture width, height, depth; w unused
    float4 mubVolumeTexelSize;    // x voxel edge; yzw the grid's voxel counts
    float4 mubOutlineColor;
    float4x4 mubOutlineVpMatrix;
    float4 mubOutlineCameraPos;
};
