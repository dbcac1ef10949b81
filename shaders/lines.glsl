// World lines four pixels wide: every line arrives as six vertices that all carry both ends;
// the vertex stage clips the line at the near plane and widens it on screen into a quad, the
// pixel stage fades it towards its edges and handles what lies in front of it.
//   HARDWARE_DEPTH  the target's depth test hides the line behind the scene
//   DISCARD_DEPTH   behind the scene's depth (uLineDepth) the pixel is dropped
//   ALPHA_DEPTH     behind the scene's depth the pixel keeps 35 % of its alpha
//   SHADOW_DEPTH    behind the scene's depth the pixel is darkened by up to a quarter
//   ANTIALIAS       the alpha falls off with the distance from the line's centre
#define HARDWARE_DEPTH 0
#define DISCARD_DEPTH 0
#define ALPHA_DEPTH 0
#define SHADOW_DEPTH 0
#define ANTIALIAS 0

#include "common.h"
#include "hlsl/linesresources.h"

DECLARE_TEXTURE2D(uLineDepth, 16)

const float kLineWidth = 4.0;

varying vec4 vColor;
flat varying vec4 vEnds; // both ends in pixels

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec3, aTexCoord, TEXCOORD, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)

void main()
{
    int k = gl_VertexID % 6;
    bool atEnd = k == 1 || k == 2 || k == 3;
    float side = (k >= 2 && k <= 4) ? 1.0 : -1.0;
    vec4 c0 = mubVpMatrix * vec4(aPosition, 1.0);
    vec4 c1 = mubVpMatrix * vec4(aTexCoord, 1.0);
    // In front of the near plane means z > -w; a line wholly behind it collapses off screen.
    float d0 = c0.z + c0.w, d1 = c1.z + c1.w;
    if (d0 < 0.0 && d1 < 0.0) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        vColor = vec4(0.0);
        vEnds = vec4(0.0);
        return;
    }
    if (d0 < 0.0)
        c0 = mix(c0, c1, d0 / (d0 - d1));
    else if (d1 < 0.0)
        c1 = mix(c1, c0, d1 / (d1 - d0));
    vec2 size = 1.0 / mubPixelSizeInvFar.xy;
    vec2 p0 = (c0.xy / c0.w * 0.5 + 0.5) * size;
    vec2 p1 = (c1.xy / c1.w * 0.5 + 0.5) * size;
    vec2 delta = p1 - p0;
    vec2 dir = dot(delta, delta) > 1e-8 ? normalize(delta) : vec2(1.0, 0.0);
    vec2 normal = vec2(-dir.y, dir.x);
    vec4 c = atEnd ? c1 : c0;
    vec2 p = (atEnd ? p1 : p0) + normal * side * 0.5 * kLineWidth;
#if ANTIALIAS
    p += dir * (atEnd ? 0.5 : -0.5) * kLineWidth;
#endif
    gl_Position = vec4(((p / size) * 2.0 - 1.0) * c.w, c.z, c.w);
    vColor = aColor;
    vEnds = vec4(p0, p1);
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    vec4 colour = vColor;
#if DISCARD_DEPTH || ALPHA_DEPTH || SHADOW_DEPTH
    float scene = textureLod(uLineDepth, gl_FragCoord.xy * mubPixelSizeInvFar.xy, 0.0).r;
    if (gl_FragCoord.z > scene) {
#if DISCARD_DEPTH
        discard;
#elif ALPHA_DEPTH
        colour.a *= 0.35;
#else
        colour.rgb *= 0.75;
#endif
    }
#endif
#if ANTIALIAS
    vec2 a = vEnds.xy, b = vEnds.zw;
    vec2 ab = b - a;
    float t = dot(ab, ab) > 1e-8 ? clamp(dot(gl_FragCoord.xy - a, ab) / dot(ab, ab), 0.0, 1.0) : 0.0;
    float d = length(gl_FragCoord.xy - (a + ab * t));
    float f = clamp((kLineWidth - d) / kLineWidth, 0.0, 1.0);
    colour.a *= f * f;
#endif
    outColor = colour;
}
#endif
