// The editor view's lines (gizmos, bounds, handles, the ground grid): a line list in world space
// in each vertex's colour, compared with the depth the voxel pass left where the voxels hide
// them.
//   HARDWARE_DEPTH  the target's own depth test decides alone
//   DISCARD_DEPTH   behind the voxels the pixel is dropped
//   ALPHA_DEPTH     behind the voxels the pixel keeps 35 % of its alpha
//   SHADOW_DEPTH    behind the voxels the pixel darkens, the deeper the darker, to three
//                   quarters of its colour from a depth difference of 0.0001 on
//   ANTIALIAS       the pixels of a wide line fade out towards its edges: full within half
//                   a pixel of the line's centre, gone a pixel and a half from it (a one-pixel
//                   line keeps its full colour)
#define HARDWARE_DEPTH 0
#define DISCARD_DEPTH 0
#define ALPHA_DEPTH 0
#define SHADOW_DEPTH 0
#define ANTIALIAS 0

#include "common.h"
#include "hlsl/editor/linesbuffer.h"

DECLARE_TEXTURE2D(uDepth, 16)

varying vec4 vColor;
#if ANTIALIAS
noperspective varying vec2 vLinePixel; // the point of the line's centre, in pixels
#endif

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec4, aColor, COLOR, 0)

void main()
{
    gl_Position = mubVpMatrix * vec4(aPosition, 1.0);
    vColor = aColor;
#if ANTIALIAS
    vLinePixel = (gl_Position.xy / gl_Position.w * 0.5 + 0.5) / mubPixelSizeInvFar.xy;
#endif
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    vec4 colour = vColor;
#if DISCARD_DEPTH || ALPHA_DEPTH || SHADOW_DEPTH
    float behind = gl_FragCoord.z - texelFetch(uDepth, ivec2(gl_FragCoord.xy), 0).r;
    if (behind > 0.0) {
#if DISCARD_DEPTH
        discard;
#elif ALPHA_DEPTH
        colour.a *= 0.35;
#else
        colour.rgb *= mix(1.0, 0.75, min(1.0, behind / 0.0001));
#endif
    }
#endif
#if ANTIALIAS
    // An end behind the eye projects to nowhere useful: such a line keeps its pixels whole.
    float d = length(gl_FragCoord.xy - vLinePixel);
    if (d < 4.0)
        colour.a *= clamp(1.5 - d, 0.0, 1.0);
#endif
    outColor = colour;
}
#endif
