// The composite: the lit colour mixed with its reflection, the sky from the level's cube map
// where nothing was drawn, distance fog over both, and the lit fog added on top.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uReflection, 16)
DECLARE_TEXTURE2D(uFog, 17)
DECLARE_TEXTURECUBE(uCubeMap, 18)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec2 tc = vTexCoord;
    float depth = getLinear16BitDepth(tc);
    vec3 dir = normalize(computePixelDir(tc));
    vec3 colour;
    if (depth > 0.99) {
        colour = textureLod(uCubeMap, mat3(mubCubeMapMatrix) * dir, 0.0).rgb * mubCubeMapColor.rgb;
    } else {
        vec3 diffuse = textureLod(uDiffuse, tc, 0.0).rgb;
        vec4 reflection = textureLod(uReflection, tc, 0.0);
        vec3 albedo = textureLod(uColor, tc, 0.0).rgb;
        float metallic = textureLod(uMaterial, tc, 0.0).b;
        vec3 specular = mix(reflection.rgb, reflection.rgb * albedo, metallic);
        colour = mix(diffuse, specular, clamp(reflection.a, 0.0, 1.0));
    }
    colour = applyDistanceFog(max(colour, vec3(0.0)), dir, depth);
    colour += textureLod(uFog, tc, 0.0).rgb;
    outColour = vec4(clamp(colour, 0.0, 1.0), 1.0);
}
#endif
