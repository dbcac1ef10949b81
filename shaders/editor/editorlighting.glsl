// The editor view's lighting: the voxel pass left colour, normal and depth per pixel; this pass
// lights them with the fixed directional light and darkens creases and contact spots with an
// ambient occlusion of 128 samples in a hemisphere around the normal, turned per pixel by a
// blue-noise texture and tested against the depth the voxel pass stored. It also writes the voxel pass's depth, so that lines drawn afterwards
// hide behind the voxels.
#include "common.h"
#include "hlsl/editor/editorlightingbuffer.h"

DECLARE_TEXTURE2D(uColor, 16)
DECLARE_TEXTURE2D(uNormal, 17)
DECLARE_TEXTURE2D(uDepth, 18)
DECLARE_TEXTURE2D(uNoise, 19)
DECLARE_TEXTURE2D(uHardwareDepth, 20)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

// The world point at the far plane behind a pixel centre.
vec3 farPoint(vec2 pixel)
{
    vec2 ndc = pixel * mubEditorParams.zw * 2.0 - 1.0;
    vec4 p = mubVpInvMatrix * vec4(ndc, 1.0, 1.0);
    return p.xyz / p.w;
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    float d = texelFetch(uDepth, p, 0).r;
    vec3 normal = texelFetch(uNormal, p, 0).xyz;
    vec3 colour = texelFetch(uColor, p, 0).rgb;
    gl_FragDepth = texelFetch(uHardwareDepth, p, 0).r;
    if (d >= 0.9999) {
        // Nothing was hit: the background stays as it was cleared.
        outColor = vec4(colour, 1.0);
        return;
    }
    float light = max(0.0, dot(normal, -mubLightDir.xyz)) * 0.3 + 0.7;

    float far = mubEditorParams.y;
    // Far pixels (99 % of the far distance and beyond) and the isometric view skip the occlusion.
    if (d < 0.99 && mubCameraPos.w < 0.5) {
        vec3 eye = mubCameraPos.xyz;
        vec3 position = eye + (farPoint(gl_FragCoord.xy) - eye) * d;
        float radius = clamp(d * far * 0.1, 0.5, 2.0);
        // The blue noise turns each pixel's samples: a direction seed here and a distance seed
        // half a period further.
        ivec2 size = textureSize(uNoise, 0);
        vec3 n = texelFetch(uNoise, p % size, 0).xyz;
        float s = texelFetch(uNoise, (p + size / 2) % size, 0).x;
        float occluded = 0.0, total = 0.0;
        for (int i = 0; i < 128; i++) {
            vec3 dir = normalize(2.0 * n - 1.0 + vec3(0.0001));
            float along = s;
            n = fract(n + vec3(0.819172502, 0.671043575, 0.549700439));
            s = fract(s + 0.618034005);
            float k = dot(dir, normal);
            if (k < 0.1)
                continue;
            vec3 probe = position + dir * along * radius;
            float weight = k * (1.0 - along);
            total += weight;
            vec4 clip = mubVpMatrix * vec4(probe, 1.0);
            if (clip.w <= 0.0)
                continue;
            vec2 screen = (clip.xy / clip.w * 0.5 + 0.5) / mubEditorParams.zw;
            ivec2 q = ivec2(screen);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, textureSize(uDepth, 0))))
                continue;
            float scene = texelFetch(uDepth, q, 0).r * far;
            if (clip.w > 1.01 * scene && clip.w < scene + radius)
                occluded += weight;
        }
        if (total > 0.0)
            light *= 1.0 - occluded / total;
    }
    outColor = vec4(colour * light, 1.0);
}
#endif
