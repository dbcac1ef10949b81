// The constants of the "outcompose" shader, the game's last step onto the back buffer. The game
// writes them every frame: (0.03, 1.0, 0, 0).
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(OutcomposeBuffer, 3)
{
    // x: the overlay's coverage below which its pixel counts as empty, so that the faint
    //    remains a cleared and redrawn UI target keeps do not veil the scene;
    // y: the brightness of the whole composed picture (1: as drawn); z, w: unused.
    float4 mubOutcompose;
};
