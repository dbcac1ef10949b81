// The constants of one water surface: drawn into the G-buffer from above, and seen from below
// by the view from under water (1,152 bytes).
#pragma once
#include "shader_defines.h"

#define WATER_MAX_RINGS 64

DECLARE_CONSTANT_BUFFER(GBufferWaterPerObjectBuffer, 3)
{
    float4x4 mubMvpMatrix;           // 0: the view-projection (surface meshes are in world space)
    float4 mubWaterParams;           // 64: wave, ripple, motion, foam
    float4 mubWaterColor;            // 80
    int4 mubRingCount;               // 96: x = rings in use, at most 64
    float4 mubVisibility;            // 112: visibility in metres, the camera's height above the plane
    float4 mubRings[WATER_MAX_RINGS]; // 128: per ring x, z, life, age
};
