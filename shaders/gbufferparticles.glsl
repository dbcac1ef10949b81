// Particles into the G-buffer, so that they are lit like everything else. Each particle comes as
// a low pyramid (its apex toward the viewer) cut out of its tile of the atlas; partial coverage
// becomes a dithered cut-out, seeded per particle so that overlapping puffs do not share holes.
// Particles fade where they touch geometry and close to the camera. Every other pixel turns its
// normal to the far side, so that a light behind smoke shines through it.
//   GENERATE_MESH  the pyramids are expanded in the vertex stage from compact particle records
//                  (not here: these particles come meshed)
#define GENERATE_MESH 0

#include "scenecommon.h"

DECLARE_TEXTURE2D(uTexture, 16)

varying vec3 vWorld;
varying vec3 vOldWorld;
varying vec3 vNormal;
varying vec2 vTexCoord;
varying vec4 vColor;
varying float vEmissive;
varying float vIndex;
varying float vRadius;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec3, aPositionOld, POSITION, 1)
DECLARE_VERTEX_ATTR(vec3, aNormal, NORMAL, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)
DECLARE_VERTEX_ATTR(float, aEmissive, TEXCOORD, 1)
DECLARE_VERTEX_ATTR(float, aIndex, TEXCOORD, 2)
DECLARE_VERTEX_ATTR(float, aRadius, TEXCOORD, 3)

void main()
{
    gl_Position = mubVpMatrix * vec4(aPosition, 1.0);
    vWorld = aPosition;
    vOldWorld = aPositionOld;
    vNormal = aNormal;
    vTexCoord = aTexCoord;
    vColor = aColor;
    vEmissive = aEmissive;
    vIndex = aIndex;
    vRadius = aRadius;
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;
layout(location=1) out vec4 outNormal;
layout(location=2) out vec4 outMaterial;
layout(location=3) out vec4 outMotion;

void main()
{
    vec4 colour = vec4(1.0, 1.0, 1.0, texture(uTexture, vTexCoord).r) * vColor;
    colour.rgb = convertSrgbToLinearFast(colour.rgb);

    // Soft contact: the particle thins out where the scene lies just behind it.
    vec2 tc = gl_FragCoord.xy * mubPixelSize.xy;
    float particleDepth = dot(vWorld - mubCameraPos.xyz, -mubViewZDir.xyz);
    float sceneDepth = getLinear16BitDepth(tc) * mubNearFar.y;
    float alpha = colour.a;
    alpha *= smoothstep(0.0, max(vRadius, 1e-4), sceneDepth - particleDepth);
    alpha *= smoothstep(0.4, 2.0, particleDepth);

    blueNoiseInit(tc);
    gBlueNoiseCoord += alpha2 * floor(vIndex + 0.5);
    if (!(blueNoise() < alpha - 0.01))
        discard;

    vec3 n = normalize(vNormal);
    if (((int(gl_FragCoord.x) + int(gl_FragCoord.y)) & 1) == 0) {
        vec3 view = normalize(mubCameraPos.xyz - vWorld);
        n = reflect(n, view);
    }

    vec2 motion = stableScreenMotion(vWorld, vOldWorld);
    outColor = vec4(colour.rgb, vEmissive / EMISSIVE_SCALE_RANGE);
    outNormal = vec4(n, flagToSNorm(kIsParticles));
    outMaterial = vec4(0.0);
    outMotion = vec4(motion, 0.0, 0.0);
}
#endif
