// The scene table: the three constant buffers and fourteen textures that almost every scene
// pass reads (b0-b2, t0-t13). The renderer fills the buffers once per frame in this order; the
// GLSL shaders see them as std140 blocks of the same layout.
#pragma once
#include "shader_defines.h"

// Environment values, written once per frame (336 bytes).
DECLARE_CONSTANT_BUFFER(SceneImmutableBuffer, 0)
{
    float4 mubAmbientColor;              // 0
    float4 mubConstantColor;             // 16
    float4 mubAmbientParams;             // 32: exponent, scale
    float4x4 mubCubeMapMatrix;           // 48: sky rotation
    float4 mubCubeMapColor;              // 112
    float4 mubSunColor;                  // 128
    float4 mubSunDir;                    // 144: towards the sun
    float4 mubSunParams;                 // 160: fog scale, ray length, spread
    float4 mubFogColor;                  // 176
    float4 mubFogParams;                 // 192: start, distance, maximum, height exponent
    float4 mubShadowVolumeResolution;    // 208: texels of level 0
    float4 mubInvShadowVolumeResolution; // 224
    float4 mubShadowVolumeTexelSize;     // 240: cell size in metres, its inverse
    float4 mubShadowVolumeOffset;        // 256: world position of the volume's corner
    float4 mubWetParams;                 // 272: wetness, puddle amount, puddle frequency
    float4 mubBoundaryColor;             // 288
    float4 mubBoundaryVisibleDistance;   // 304
    float4 mubIsOpenGLTexSpace;          // 320
};

// Camera values, written once per frame (496 bytes).
DECLARE_CONSTANT_BUFFER(SceneDynamicBuffer, 1)
{
    float4x4 mubVpMatrix;          // 0: jittered view-projection
    float4 mubViewXDir;            // 64
    float4 mubViewYDir;            // 80
    float4 mubViewZDir;            // 96: w = radius of the sphere holding the near rectangle
    float4 mubProjectionData;      // 112
    float4x4 mubViewMatrix;        // 128
    float4x4 mubOldViewMatrix;     // 192
    float4x4 mubStableVpMatrix;    // 256
    float4x4 mubOldStableVpMatrix; // 320
    float4 mubCameraPos;           // 384
    float4 mubPlayerPos;           // 400
    float4 mubFrameParams;         // 416: time, screenshot time, simulation time, frame random
    float4x4 mubTransformMatrix;   // 432: this frame's clip position to last frame's
};

// Target size and depth range, written once per frame (32 bytes).
DECLARE_CONSTANT_BUFFER(SceneUpdatableBuffer, 2)
{
    float4 mubPixelSize; // 1/width, 1/height, width, height
    float4 mubNearFar;   // near, far, 1/far, near - far
};

DECLARE_TEXTURE2D(uBlueNoise, 0)
DECLARE_TEXTURE2D(uPerlinNoise, 1)
DECLARE_TEXTURE2D(uLinear16BitDepth, 2)
DECLARE_TEXTURE2D(uDiffuse, 3)
DECLARE_TEXTURE2D(uSmoothNormal, 4)
DECLARE_TEXTURE2D(uCompositeTex, 5)
DECLARE_TEXTURE2D(uCompositeRawTex, 6)
DECLARE_TEXTURE2D(uColor, 7)
DECLARE_TEXTURE2D(uNormal, 8)
DECLARE_TEXTURE2D(uMaterial, 9)
DECLARE_TEXTURE2D(uMotion, 10)
DECLARE_TEXTURE2D(uDepth, 11)
DECLARE_TEXTURE2DU(uDisocclusionMask, 12)
DECLARE_TEXTURE3DU(uShadowVolume, 13)
