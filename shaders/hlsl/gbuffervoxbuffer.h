// The per-object record of the voxel geometry pass (240 bytes): where the shape's box lies this
// frame and last frame, its texture tiles, grid sizes, emissive factors, camera cut-away,
// highlight and fade, and how the shader reaches its voxel texture. The CPU writes one record
// per visible shape each frame.
#pragma once
#include "shader_defines.h"

#define MAX_GBUFFER_VOX_OBJECTS 273

struct GBufferVoxObject
{
    float4 volMatrix[3];       // 0: rows of the world transform, position in w
    float4 oldVolMatrix[3];    // 48: the same for the previous frame
    float4 textureTile;        // 96: albedo tile, blend tile, albedo weight, blend weight
    float4 voxelSize;          // 112: padded texture sizes, voxel edge length in w
    float4 emissiveGlass[2];   // 128: factors of palette indices 1 to 8
    float3 textureParams;      // 160: texture offset in voxels
    float emmisive;            // 172: emissive scale of the shape
    float3 objSize;            // 176: grid sizes
    float invVoxelSize;        // 188
    float clipDist;            // 192
    float clipHeight;          // 196
    float highlight;           // 200
    float alpha;               // 204: fade, 0..1
    uint4 voxUIntData;         // 208: bindless handle low, high, palette row, emissive factor count
    uint4 excludeDisocclusion; // 224: x = 1 to flag the opaque pixels
};

DECLARE_CONSTANT_BUFFER(GBufferVoxPerObjectBuffer, 3)
{
// The array only in instanced permutations (an undefined name is an error in GLSL's #if).
#if defined(GBUFFER_VOX_INSTANCING)
#if GBUFFER_VOX_INSTANCING
#define VOX_OBJECT_COUNT MAX_GBUFFER_VOX_OBJECTS
#endif
#endif
#ifndef VOX_OBJECT_COUNT
#define VOX_OBJECT_COUNT 1
#endif
    GBufferVoxObject mubVoxObjects[VOX_OBJECT_COUNT];
};
