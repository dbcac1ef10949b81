// The water's surface seen from under it: the world above shows through, shifted by the slope of
// the moving surface, and fades into the sea's dim colour with distance like everything else
// down here. Drawn over the fogged composite in front of everything, except where something
// under water stands well before the surface.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uFoamTexture, 16)

#include "waterwaves.h"

#define SIGHT_DEPTH 0.5

#ifdef VERTEX
void main()
{
    // Always in front: the fragment stage skips what stands well before the surface.
    waterSurfaceVertex(true);
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec2 tc = gl_FragCoord.xy * mubPixelSize.xy;
    blueNoiseInit(tc);
    vec3 dir = computePixelDir(tc);
    float surfaceDistance = dot(vWorld - mubCameraPos.xyz, -mubViewZDir.xyz);
    float sceneDistance = getLinear16BitDepth(tc) * mubNearFar.y;
    float time = mubFrameParams.x;
    vec2 xy = waterDrift(vWorld.xz, time);
    float h = waterNoise(xy * 0.15, 2, time) * mubWaterParams.x + waterRingHeight(xy, 0.0, 1.0);
    xy -= normalize(dir).xz * h;
    h += waterNoise(xy, 5, time * (0.5 + 5.0 * mubWaterParams.y)) * mubWaterParams.y * 0.2;
    vec3 normal = normalize(vec3(dFdx(h), -0.1, dFdy(h)));
    // Derivatives first: they need the whole pixel quad.
    if (surfaceDistance - sceneDistance > blueNoise() * SIGHT_DEPTH * 10.0)
        discard;
    float depth = surfaceDistance * mubNearFar.z;
    vec3 colour = textureLod(uCompositeTex, tc + min(2.0, depth * 30.0) * normal.xz, 0.0).rgb;
    float t = sqrt(clamp(surfaceDistance / 6.0, 0.0, 1.0));
    outColour = vec4(mix(colour, mubAmbientColor.rgb * vec3(0.1, 0.12, 0.11), t), 1.0);
}
#endif
