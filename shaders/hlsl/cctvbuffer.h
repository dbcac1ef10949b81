// The constants of one surveillance camera's view drawn by "cctv": where its view volume mesh
// lies, where the camera is and where it looks, and the tint it adds to what it sees.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(CctvBuffer, 3)
{
    float4x4 mubVolumeMatrix;   // the view volume mesh to world
    float4 mubCctvPosition;     // xyz = the camera's position; w = how far it sees (metres)
    float4 mubCctvDirection;    // xyz = its unit view direction; w = cos of its half angle
    float4 mubCctvColor;        // rgb = the tint added where it sees; a unused
};
