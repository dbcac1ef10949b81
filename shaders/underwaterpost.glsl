// The view from under water, last step: the fogged image wobbling with time, blurred along the
// radius from the centre, with specks of dirt drifting in the water near the camera's height.
#include "scenecommon.h"

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;

void main()
{
    vec2 tc = vTexCoord;
    float time = mubFrameParams.x;
    vec3 dir = normalize(computePixelDir(tc));
    vec3 dirt = vec3(0.0);
    for (int i = 0; i < 10; i++) {
        vec3 p = mubCameraPos.xyz + dir * (1.0 + 0.3 * float(i)) + vec3(float(i));
        float n = pow(sin(dot(p * 10.0 + sin(p * 10.0 + time) + time, vec3(1.0))) * 0.5 + 0.5, 3.0);
        dirt += n * mubAmbientColor.rgb * 0.005 * max(0.0, 1.0 - abs(p.y - float(i) - mubCameraPos.y));
    }
    vec2 wobble = tc + vec2(sin(23.0 * tc.x + time), sin(20.0 * tc.y + time)) * 0.01;
    vec3 blur = vec3(0.0);
    for (int i = -5; i <= 5; i++)
        blur += textureLod(uCompositeRawTex, wobble + (2.0 * wobble - 1.0) * float(i) * 0.004, 0.0).rgb;
    outColour = vec4(blur / 11.0 + dirt, 1.0);
}
#endif
