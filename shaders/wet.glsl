// Wet ground after rain: upward-facing surfaces under the open sky get shinier, by the level's
// wetness everywhere and fully in puddles, which lie where the noise field falls below the puddle
// amount. One ray straight up through the shadow volume tells the open sky from a roof.
#include "raytracing.h"

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outMaterial;

#define WET_RAY_LENGTH 16.0

void main()
{
    vec2 tc = vTexCoord;
    vec4 material = textureLod(uMaterial, tc, 0.0);
    outMaterial = material;
    float up = textureLod(uNormal, tc, 0.0).y;
    float depth = getLinear16BitDepth(tc);
    if (up < 0.25 || depth >= 1.0)
        return;
    blueNoiseInit(tc);
    vec3 p = computeWorldPos(computePixelDir(tc), depth) + vec3(0.0, 0.1, 0.0);
    float wet = mubWetParams.x;
    if (mubWetParams.y > 0.0) {
        float noise = textureLod(uPerlinNoise, p.xz * mubWetParams.z, 0.0).r;
        wet += (1.0 - mubWetParams.x) * clamp((mubWetParams.y - noise) * 50.0, 0.0, 1.0);
    }
    wet *= (up - 0.25) / 0.75;
    if (wet <= 0.01)
        return;
    vec3 dir = normalize(vec3(0.0, 1.0, 0.0) + (blueNoise3() - 0.5) * 0.2);
    if (raycastShadowVolumeSuperSparse(p, dir, WET_RAY_LENGTH) >= WET_RAY_LENGTH)
        outMaterial.g = min(material.g + 0.9 * wet, 1.0);
}
#endif
