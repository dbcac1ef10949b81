// Temporal anti-aliasing's resolve: the history, reprojected along the motion vectors and
// clamped to the new frame's neighbourhood as far as motion and contrast ask, blended 90 : 10
// with the new (jittered) frame; disoccluded pixels start from the new frame.
#include "common.h"
#include "hlsl/temporalaabuffer.h"

DECLARE_TEXTURE2D(uTexture, 16)
DECLARE_TEXTURE2D(uLast, 17)
DECLARE_TEXTURE2D(uMotion, 18)
DECLARE_TEXTURE2D(uDepth, 19)
DECLARE_TEXTURE2DU(uDisocclusionMask, 20)
DECLARE_TEXTURE2D(uAccVel, 21)

varying vec2 vTexCoord;

#ifdef VERTEX
VERTEX_MAIN_FULL_SCREEN
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColour;
layout(location=1) out vec4 outAccVel;

uint maskAt(vec2 tc)
{
    ivec2 size = textureSize(uDisocclusionMask, 0);
    ivec2 p = clamp(ivec2(tc * vec2(size)), ivec2(0), size - 1);
    return texelFetch(uDisocclusionMask, p, 0).r;
}

// The new frame at tc, kept inside the image. The composite reads black beyond its edges, so an
// outermost pixel would take black into its jittered colour and its neighbourhood: its history
// would never be clamped up after a clear and the image would keep a darker frame.
vec3 newFrameAt(vec2 tc, vec2 px)
{
    return textureLod(uTexture, clamp(tc, 0.5 * px, vec2(1.0) - 0.5 * px), 0.0).rgb;
}

void main()
{
    vec2 c = vTexCoord;
    vec2 px = mubTemporalAAParams.zw;
    uint mask = maskAt(c);
    bool glass = (mask & uint(kIsGlass)) != 0u;
    bool excludeMotion = (mask & uint(kExcludeMotion)) != 0u;
    bool disoccluded = (mask & uint(kDisoccludedPixel)) != 0u;

    vec2 tcNew = c + mubTemporalAAParams.xy;
    vec2 motionAt = tcNew;
    bool fixGlass = false;
    if (glass) {
        float d1 = textureLod(uDepth, tcNew, 0.0).r;
        float d2 = textureLod(uDepth, tcNew + vec2(0.0, px.y), 0.0).r;
        motionAt = d2 > d1 ? tcNew + vec2(0.0, px.y) : tcNew;
        fixGlass = min(d1, d2) < 0.05;
    }
    vec2 m = textureLod(uMotion, motionAt, 0.0).xy;
    vec2 tcLast = c - m;
    vec3 old = textureLod(uLast, tcLast, 0.0).rgb;

    vec3 ref0 = newFrameAt(tcNew, px);
    vec3 ref1 = newFrameAt(tcNew - vec2(px.x, 0.0), px);
    vec3 ref2 = newFrameAt(tcNew + vec2(px.x, 0.0), px);
    vec3 ref3 = newFrameAt(tcNew + vec2(0.0, px.y), px);
    vec3 ref4 = newFrameAt(tcNew - vec2(0.0, px.y), px);
    vec3 mi = min(ref0, min(min(ref1, ref2), min(ref3, ref4)));
    vec3 ma = max(ref0, max(max(ref1, ref2), max(ref3, ref4)));
    vec3 smoothed = (4.0 * ref0 + ref1 + ref2 + ref3 + ref4) * 0.125;

    float currVel = clamp(length(m / px), 0.0, 1.0);
    bool moving = mubPlayerSpeed.r != 0.0 || currVel == 1.0;
    float accVel = max(textureLod(uAccVel, tcNew, 0.0).r - 0.1, currVel);

    float extra = excludeMotion ? 1.0 : 0.0;
    // The edge of an excluded area counts as excluded too.
    if (dFdx(extra) != 0.0 || dFdy(extra) != 0.0)
        excludeMotion = true;

    float t = clamp(accVel + extra, 0.0, 1.0);
    vec3 old1 = textureLod(uLast, tcLast - vec2(px.x, 0.0), 0.0).rgb;
    vec3 old2 = textureLod(uLast, tcLast + vec2(px.x, 0.0), 0.0).rgb;
    vec3 old3 = textureLod(uLast, tcLast + vec2(0.0, px.y), 0.0).rgb;
    vec3 old4 = textureLod(uLast, tcLast - vec2(0.0, px.y), 0.0).rgb;
    vec3 oldMi = min(old, min(min(old1, old2), min(old3, old4)));
    vec3 oldMa = max(old, max(max(old1, old2), max(old3, old4)));
    const vec3 one = vec3(1.0);
    t = max(t, dot(mi, one) / (dot(oldMa, one) + 0.001) - 0.5);
    t = max(t, dot(oldMi, one) / (dot(ma, one) + 0.001) - 0.5);
    t = clamp(t, 0.0, 1.0);

    if (glass && moving && !excludeMotion && fixGlass) {
        int count = disoccluded ? 1 : 0;
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++)
                count += (maskAt(c + vec2(float(i), float(j)) * px) & uint(kDisoccludedPixel)) != 0u ? 1 : 0;
        disoccluded = count > 4;
        if (disoccluded)
            ref0 = smoothed;
    } else if ((mask & uint(kWasDisocclusionExcluded)) == 0u && disoccluded) {
        // A lone disoccluded pixel keeps its history; it stays new only inside a new area.
        disoccluded = (maskAt(c - vec2(px.x, 0.0)) & maskAt(c + vec2(px.x, 0.0)) & maskAt(c + vec2(0.0, px.y)) &
                       maskAt(c - vec2(0.0, px.y)) & uint(kDisoccludedPixel)) != 0u;
    }

    old = mix(old, clamp(old, mi, ma), t);
    old = clamp(old, 0.0, 10.0);
    outColour = vec4(mix(ref0, old, disoccluded ? 0.1 : 0.9), 1.0);
    outAccVel = vec4(accVel, 0.0, 0.0, 1.0);
}
#endif
