// The per-light record of the light-volume pass (112 bytes): colour, size, reach, cone and area
// shape and the light's transform. The CPU fills one record per drawn light.
#pragma once
#include "shader_defines.h"

#define MAX_DIFFUSE_LIGHT_OBJECTS 585

struct DiffuseLightObject
{
    float3 color;           // 0: colour × intensity
    float radius;           // 12: size of the emitting sphere
    float range;            // 16
    float halfLength;       // 20: capsules
    uint texHandleLo;       // 24: screen lights' texture handle
    uint texHandleHi;       // 28
    float unshadowed;       // 32: end of the shadow ray next to the light left untested
    float fogIterations;    // 36
    float fogScale;         // 40
    float invRange;         // 44
    float cosUmbra;         // 48
    float delim;            // 52: 1 / (cos penumbra - cos umbra)
    float2 area;            // 56: half extents of area and screen lights
    float4 lightTransform[3]; // 64: rows of the rotation, position in w
};

DECLARE_CONSTANT_BUFFER(DiffuseLightPerObjectBuffer, 3)
{
// The array only in instanced permutations (an undefined name is an error in GLSL's #if).
#if defined(INSTANCING)
#if INSTANCING
#define LIGHT_OBJECT_COUNT MAX_DIFFUSE_LIGHT_OBJECTS
#endif
#endif
#ifndef LIGHT_OBJECT_COUNT
#define LIGHT_OBJECT_COUNT 1
#endif
    DiffuseLightObject mubLightObjects[LIGHT_OBJECT_COUNT];
};
