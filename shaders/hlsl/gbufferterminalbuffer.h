// The constants of one screen surface drawn into the G-buffer.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(GBufferTerminalBuffer, 3)
{
    float4x4 mubMvp;        // the surface's model and the jittered view-projection
    float4x4 mubModel;      // surface to world
    float4 mubRandom;       // two random numbers of the frame, glitch amount 0..1, unused
    float4 mubEffects;      // emissive, raster, chromatic aberration, noise
    float4 mubPicture;      // 1 / width, 1 / height, turn-on scale, alpha
    // The terminal mesh made this screen: position × scale + offset (xyz), w unused.
    float4 mubSurfaceScale;
    float4 mubSurfaceOffset;
};
