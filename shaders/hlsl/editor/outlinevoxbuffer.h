// The constants of the editor's silhouette pass (one object each): its grid's box to the world
// and back, the grid's size, the voxel edge and the outline colour, then the frame's camera.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(EditorOutlineVoxBuffer, 3)
{
    float4x4 mubModelMatrix;      // the unit cube to the grid's box in the world
    float4x4 mubVolumeInvMatrix;  // world to the grid's corner frame (metres)
    float4 mubVolumeResolution;   // xyz: the grid's size in voxels
    float4 mubVolumeTexelSize;    // x: the voxel edge in metres
    float4 mubOutlineColor;
    float4x4 mubOutlineVpMatrix;  // view-projection of the frame
    float4 mubOutlineCameraPos;   // xyz: the eye
    float4 mubOutlineIsoForward;  // xyz: the isometric view direction; w: 1 in the isometric view
};
