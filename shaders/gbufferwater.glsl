// Water surfaces into the G-buffer, seen from above. The surface moves: large waves, ripples,
// sideways drift and the rings of splashes make a height field whose slope is the normal that
// lighting and reflections see. Through the surface the floor shows, bent by that slope and
// fading into the water's colour with depth: a pixel is either the floor behind (tinted) or the
// surface itself, chosen by blue noise so that the temporal filter averages them into a clear
// or murky look. Shallow edges thin out, so shores are soft.
//
// RECALC: the camera lies at the surface, where the mesh is seen edge-on and its interpolated
// positions are unreliable: each pixel finds its surface point from its own view ray instead.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uFoamTexture, 16)
DECLARE_TEXTURE2D(uTempColor, 17)

#include "waterwaves.h"

#ifdef VERTEX
void main()
{
    // A surface just under the camera would be cut by the near plane: such vertices go to the
    // front of the depth range; the fragment writes the real depth.
    float below = mubCameraPos.y - aPosition.y;
    waterSurfaceVertex(below >= 0.0 && below < 0.3);
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;
layout(location=1) out vec4 outNormal;
layout(location=2) out vec4 outMaterial;
layout(location=3) out vec4 outMotion;

float windowDepth(vec3 world)
{
    vec4 clip = mubVpMatrix * vec4(world, 1.0);
    return clamp(clip.z / clip.w * 0.5 + 0.5, 0.0, 1.0);
}

void main()
{
    // Seen from below the surface is the underwater view's to draw.
    if (mubVisibility.y < 0.0)
        discard;
    vec2 tc = gl_FragCoord.xy * mubPixelSize.xy;
    blueNoiseInit(tc);
    vec3 dir = computePixelDir(tc);  // one unit along the view axis
    vec3 world = vWorld;
#ifdef RECALC
    world = mubCameraPos.xyz + dir * (mubVisibility.y / max(-dir.y, 1e-4));
#endif
    float time = mubFrameParams.x;
    float simTime = mubFrameParams.z;
    float surfaceDistance = dot(world - mubCameraPos.xyz, -mubViewZDir.xyz);  // along the view axis

    vec2 xy = waterDrift(world.xz, time);
    float h = waterNoise(xy * 0.15, 2, time) * mubWaterParams.x + waterRingHeight(xy, time - simTime + 0.2, 0.8);
    xy -= normalize(dir).xz * h;
    h += waterNoise(xy, 5, time * (0.5 + 5.0 * mubWaterParams.y)) * mubWaterParams.y * 0.2;
    float dhx = dFdx(h);
    float dhy = dFdy(h);
    float f = pow(max(0.0, 1.0 - 20.0 * abs(dhy)), 3.0);
    vec3 normal = normalize(vec3(dhx * f, 0.1, dhy * f));

    // What lies behind the surface, and how much water is in between.
    float sceneDistance = getLinear16BitDepth(tc) * mubNearFar.y;
    float waterDepth = sceneDistance - surfaceDistance;
    if (waterDepth <= 0.0)
        discard;
    if (blueNoise() * 0.5 > waterDepth)
        discard;
    float visibility = max(mubVisibility.x, 0.01);
    vec2 offset = normal.xz * 0.003 / max(surfaceDistance, 0.05) +
                  (blueNoise2() - 0.5) * 0.002 * min(visibility, waterDepth);
    vec2 behindTc = tc + offset;
    float behindDistance = getLinear16BitDepth(behindTc) * mubNearFar.y;
    if (behindDistance < surfaceDistance) {
        // Bent onto something in front of the water: look straight through instead.
        behindTc = tc;
        behindDistance = sceneDistance;
    }
    float fraction = sqrt(min(1.0, (behindDistance - surfaceDistance) / visibility));
    vec3 colour;
    vec3 shown;
    if (blueNoise() < 1.0 - fraction) {
        colour = mix(textureLod(uTempColor, behindTc, 0.0).rgb * 0.7, mubWaterColor.rgb, fraction);
        shown = mubCameraPos.xyz + dir * behindDistance;
    } else {
        colour = mubWaterColor.rgb;
        shown = world;
    }
    colour = mix(colour, vec3(1.0), clamp(waterFoam(xy), 0.0, 1.0));

    vec4 now = mubStableVpMatrix * vec4(world, 1.0);
    vec4 before = mubOldStableVpMatrix * vec4(world, 1.0);
    outColor = vec4(colour, 0.0);
    outNormal = vec4(normal, flagToSNorm(kExcludeMotion));
    outMaterial = vec4(0.02, 1.0, 0.0, 0.0);
    outMotion = vec4(now.xy / (2.0 * now.w) - before.xy / (2.0 * before.w), 0.0, 0.0);
    gl_FragDepth = windowDepth(shown);
}
#endif
