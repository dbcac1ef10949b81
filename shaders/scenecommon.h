// Helpers of the scene passes: the scene table, depth conversions, view rays through pixels,
// distance fog and the per-pixel blue-noise sequence.
#pragma once
#include "hlsl/scenecommonresources.h"
#include "common.h"

// Emissive strength is stored divided by this in the G-buffer's colour alpha.
#define EMISSIVE_SCALE_RANGE 32.0

// Window depth (0..1) to view distance along the view axis divided by far.
float linearizeDepth(float d)
{
    return mubNearFar.x / (d * mubNearFar.w + mubNearFar.y);
}

float getDepth(vec2 texCoord)
{
    return textureLod(uDepth, texCoord, 0.0).r;
}

float getLinearDepth(vec2 texCoord)
{
    return linearizeDepth(getDepth(texCoord));
}

float getLinear16BitDepth(vec2 texCoord)
{
    return textureLod(uLinear16BitDepth, texCoord, 0.0).r;
}

// The world direction of the view ray through a screen position, scaled so that its component
// along the view axis is 1: multiplied by a linear depth × far it reaches the surface.
vec3 computePixelDir(vec2 texCoord)
{
    vec4 s = texCoordToScreenCoord(texCoord);
    return mubViewXDir.xyz * (s.x * mubProjectionData.x + mubProjectionData.z) +
           mubViewYDir.xyz * (s.y * mubProjectionData.y + mubProjectionData.w) - mubViewZDir.xyz;
}

vec3 computeWorldPos(vec3 dir, float linearDepth)
{
    return dir * linearDepth * mubNearFar.y + mubCameraPos.xyz;
}

vec3 applyDistanceFog(vec3 colour, vec3 dir, float linearDepth)
{
    float tFog = pow(clamp(1.0 - dir.y, 0.0, 1.0), mubFogParams.w);
    float t = clamp((linearDepth * mubNearFar.y - mubFogParams.x) / mubFogParams.y, 0.0, 1.0);
    t = min(t * t * tFog, mubFogParams.z);
    return pow(mix(pow(colour, vec3(1.0 / 2.2)), pow(mubFogColor.rgb, vec3(0.5)), t), vec3(2.2));
}

// How far a point moved on screen since the last frame, without the sub-pixel jitter: half the
// difference of its clip positions, `now` this frame's world position, `before` last frame's.
vec2 stableScreenMotion(vec3 now, vec3 before)
{
    vec4 a = mubStableVpMatrix * vec4(now, 1.0);
    vec4 b = mubOldStableVpMatrix * vec4(before, 1.0);
    return a.xy / (2.0 * a.w) - b.xy / (2.0 * b.w);
}

// ---- Blue noise: one sequence per pixel, moved on every frame by the golden-ratio steps ----

vec2 gBlueNoiseCoord;

void blueNoiseInit(vec2 texCoord)
{
    gBlueNoiseCoord = texCoord * mubPixelSize.zw / 512.0;
}

void blueNoiseInitHalfResolution(vec2 texCoord)
{
    gBlueNoiseCoord = texCoord * mubPixelSize.zw * 0.5 / 512.0;
}

float blueNoise()
{
    float v = fract(textureLod(uBlueNoise, gBlueNoiseCoord, 0.0).r + alpha1 * mubFrameParams.w);
    gBlueNoiseCoord += alpha2;
    return v;
}

vec2 blueNoise2()
{
    vec2 v = fract(textureLod(uBlueNoise, gBlueNoiseCoord, 0.0).rg + alpha2 * mubFrameParams.w);
    gBlueNoiseCoord += alpha2;
    return v;
}

vec3 blueNoise3()
{
    vec3 v = fract(textureLod(uBlueNoise, gBlueNoiseCoord, 0.0).rgb + alpha3 * mubFrameParams.w);
    gBlueNoiseCoord += alpha2;
    return v;
}

// The vertex stage of every full-screen scene pass (common.h).
#define FULLSCREEN_VERTEX_MAIN VERTEX_MAIN_FULL_SCREEN
