// The constants of one sprite or glare: its unit quad to clip space (the camera's
// view-projection times the sprite's world transform scaled to half its size), its colour,
// and the glare parameters (g = sun flag, b = sun brightness).
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(SpritesBuffer, 3)
{
    float4x4 mubTransform;
    float4 mubColor;
    float4 mubSpriteParams;
    float4 mubVisibilityRectPosition;
};
