// The automatic focus: the harmonic mean of the linear depth over two golden-angle spirals
// about the screen's centre (the nearer and the farther give the sharp range), eased 20 % a
// frame from the last measurement.
#include "common.h"
#include "hlsl/shader_defines.h"

DECLARE_TEXTURE2D(uOldFocus, 16)
DECLARE_TEXTURE2D(uDepth, 17)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outFocus;

float getAverage(float size)
{
    float sum = 0.0, count = 0.0, angle = 0.0;
    for (float radius = 0.0; radius < size; radius += 0.005) {
        float depth = textureLod(uDepth, vec2(0.5) + vec2(cos(angle), sin(angle)) * radius, 0.0).r;
        sum += 1.0 / (depth + 0.00001);
        count += 1.0;
        angle += 2.39996323;
    }
    return 1.0 / (sum / count);
}

void main()
{
    float a0 = getAverage(0.05), a1 = getAverage(0.15);
    vec4 fresh = vec4(min(a0, a1), max(a0, a1), 0.0, 1.0);
    outFocus = mix(textureLod(uOldFocus, vec2(0.5), 0.0), fresh, 0.2);
}
#endif
