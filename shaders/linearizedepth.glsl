// Linear 16-bit depth: view distance / far of the depth texture given at t32. The first
// pipeline tests "not equal" against the G-buffer's depth at the far plane, so pixels without
// geometry keep the cleared value 1.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uDepthSource, 32)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outDepth;

void main()
{
    float d = textureLod(uDepthSource, vTexCoord, 0.0).r;
    outDepth = vec4(linearizeDepth(d), 0.0, 0.0, 0.0);
}
#endif
