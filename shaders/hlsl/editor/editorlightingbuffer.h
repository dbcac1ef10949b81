// The constants of the editor's lighting pass (160 bytes): the frame's camera both ways, the
// light and the view's size.
#pragma once
#include "shader_defines.h"

DECLARE_CONSTANT_BUFFER(EditorLightingBuffer, 3)
{
    float4x4 mubVpMatrix;    // view-projection of the frame
    float4x4 mubVpInvMatrix; // its inverse: clip to world
    float4 mubCameraPos;     // xyz: the eye; w: 1 for the isometric view (no occlusion there)
    float4 mubLightDir;      // xyz: direction the light travels
    float4 mubEditorParams;  // near, far, 1 / width, 1 / height
};
