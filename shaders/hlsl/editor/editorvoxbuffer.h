// The per-object constants of the editor's voxel pass (288 bytes): where the grid's box lies,
// the camera, the light, the colour the object is multiplied by, the grid size and how the
// shader reaches its palette row.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(EditorVoxPerObjectBuffer, 3)
{
    float4x4 mubVpMatrix;     // view-projection of the frame
    float4x4 mubVolMatrix;    // the grid's corner frame to world (rotation and position)
    float4x4 mubVolInvMatrix; // world to the grid's corner frame
    float4 mubCameraPos;      // xyz: the eye in world space; w: depth bias (clip z/w to window depth)
    float4 mubMultColor;      // rgba multiplied into the palette colour; alpha below 1 draws a checkerboard
    float4 mubVoxelSize;      // xyz: texture size in voxels, w: voxel edge in metres
    float4 mubLightDir;       // xyz: direction the light travels; w: depth scale (clip z/w to window depth)
    uint4 mubVoxUIntData;     // x: largest palette index drawn (254 hides holes), z: palette row
    float4 mubIsoForward;     // xyz: the view direction of the isometric camera
};
