// Smoothed normals for the ambient rays. Our filter: the normal is averaged with its four
// direct neighbours that lie on nearly the same depth (within 1 %), each at half weight, so
// sharp voxel edges soften over one pixel and silhouettes stay apart. Pixels without geometry
// get a zero normal; the flags in alpha are kept.
#include "scenecommon.h"

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outNormal;

void main()
{
    vec4 centre = textureLod(uNormal, vTexCoord, 0.0);
    float depth = getLinear16BitDepth(vTexCoord);
    if (depth >= 1.0 || dot(centre.xyz, centre.xyz) < 0.01) {
        outNormal = vec4(0.0, 0.0, 0.0, centre.a);
        return;
    }
    vec3 sum = centre.xyz;
    const vec2 offsets[4] = vec2[4](vec2(1.0, 0.0), vec2(-1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, -1.0));
    for (int i = 0; i < 4; i++) {
        vec2 tc = vTexCoord + offsets[i] * mubPixelSize.xy;
        float d = getLinear16BitDepth(tc);
        if (abs(d - depth) < depth * 0.01)
            sum += textureLod(uNormal, tc, 0.0).xyz * 0.5;
    }
    outNormal = vec4(normalize(sum), centre.a);
}
#endif
