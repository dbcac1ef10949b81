// Screen surfaces into the G-buffer: the picture a screen's script drew, on the curved terminal
// mesh stretched to the screen's size and bulge, glowing by its emissive value. While a screen turns on, the picture grows out of a
// bright line in its middle, as an old tube does; the raster, colour fringes and noise make it
// look like a display rather than a printed image; a glitching screen's rows slip sideways.
#include "scenecommon.h"
#include "hlsl/gbufferterminalbuffer.h"

DECLARE_TEXTURE2D(uTexture, 16)

varying vec2 vTexCoord;
varying vec3 vNormal;
varying vec3 vWorld;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)
DECLARE_VERTEX_ATTR(vec3, aNormal, NORMAL, 0)
DECLARE_VERTEX_ATTR(vec2, aTexCoord, TEXCOORD, 0)

void main()
{
    // The shared terminal mesh stretched to this screen. A normal follows a stretch by the
    // cofactors of the scale (which stay finite for a flat screen, whose z scale is 0).
    vec3 s = mubSurfaceScale.xyz;
    vec3 local = aPosition * s + mubSurfaceOffset.xyz;
    gl_Position = mubMvp * vec4(local, 1.0);
    vWorld = (mubModel * vec4(local, 1.0)).xyz;
    vNormal = mat3(mubModel) * (aNormal * vec3(s.y * s.z, s.x * s.z, s.x * s.y));
    // The picture is drawn with its top at v = 1, as the mesh's rows run bottom up.
    vTexCoord = aTexCoord;
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;
layout(location=1) out vec4 outNormal;
layout(location=2) out vec4 outMaterial;
layout(location=3) out vec4 outMotion;

float hash(vec2 p)
{
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

vec3 fromSrgb(vec3 c)
{
    // A fast polynomial fit of the sRGB curve.
    return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878);
}

void main()
{
    float scale = mubPicture.z;
    vec2 tc = vTexCoord;
    if (scale > 0.0) {
        float s2 = scale * scale;
        tc.x = (tc.x - 0.5) / s2 + 0.5;
        tc.y = (tc.y - 0.5) / (s2 * s2 * s2) + 0.5;
    }
    // Glitch: the picture tears into bands that slip sideways for a frame, a few at a time
    // and more of them the larger the amount, as a failing display's rows lose their sync.
    float glitch = mubRandom.z;
    if (glitch > 0.0) {
        float band = floor(tc.y * 24.0);
        if (hash(vec2(band, mubRandom.x * 61.0)) < glitch * 0.5)
            tc.x += (hash(vec2(band, mubRandom.y * 53.0)) - 0.5) * 0.25 * glitch;
    }
    vec3 colour = texture(uTexture, tc).rgb;
    float chromatic = mubEffects.z;
    if (chromatic > 0.0) {
        colour.r = texture(uTexture, tc + vec2(chromatic * mubPicture.x, 0.0)).r;
        colour.b = texture(uTexture, tc - vec2(chromatic * mubPicture.x, 0.0)).b;
    }
    float raster = mubEffects.y;
    if (raster > 0.0) {
        float rowsPerPixel = abs(dFdy(tc.y)) / mubPicture.y;
        colour += sin(6.28 * (hash(gl_FragCoord.xy) - 0.5) * rowsPerPixel / 4.0) * raster;
    }
    colour += (hash(tc + mubRandom.xy) - 0.5) * mubEffects.w;
    colour = fromSrgb(clamp(colour, 0.0, 1.0));
    if (tc.x < 0.0 || tc.x > 1.0 || tc.y < 0.0 || tc.y > 1.0 || scale <= 0.0)
        colour = vec3(0.0);
    colour *= mubPicture.w;

    vec4 now = mubStableVpMatrix * vec4(vWorld, 1.0);
    vec4 before = mubOldStableVpMatrix * vec4(vWorld, 1.0);
    vec2 motion = now.xy / (2.0 * now.w) - before.xy / (2.0 * before.w);

    outColor = vec4(colour, mubEffects.x / EMISSIVE_SCALE_RANGE);
    outNormal = vec4(normalize(vNormal), flagToSNorm(kExcludeMotion));
    outMaterial = vec4(0.05, 0.5, 0.0, 0.0);
    outMotion = vec4(motion, 0.0, 0.0);
}
#endif
