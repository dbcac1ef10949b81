// The constants of the "temporalaa" shader, written once a frame with the jitter.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(TemporalAADynamicBuffer, 5)
{
    float4 mubTemporalAAParams;  // jitter x, jitter y (texture coordinates), 1 / width, 1 / height
    float4 mubPlayerSpeed;       // squared length of the player's velocity, 0, 0, 0
};
