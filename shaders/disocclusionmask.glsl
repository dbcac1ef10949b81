// Disocclusion mask: which pixels have no valid history. Our rule: a pixel is disoccluded when
// its position of last frame (along the motion vector) lies off screen, or when last frame's
// linear depth there differs from the depth this point had in last frame's view by more than
// 3 % (a surface that was hidden or has moved). Sky pixels are 0. The G-buffer's "exclude"
// and glass flags are carried over, and a pixel whose history was excluded says so.
#include "scenecommon.h"

DECLARE_TEXTURE2D(uOldLinearDepth, 16)
DECLARE_TEXTURE2DU(uOldDisocclusionMask, 17)

varying vec2 vTexCoord;

#ifdef VERTEX
FULLSCREEN_VERTEX_MAIN
#endif

#ifdef FRAGMENT
layout(location=0) out uint outMask;

void main()
{
    float depth = getLinear16BitDepth(vTexCoord);
    if (depth >= 1.0) {
        outMask = 0u;
        return;
    }
    int gbufferFlags = snormToFlags(textureLod(uNormal, vTexCoord, 0.0).a);
    uint mask = 0u;
    if ((gbufferFlags & kExcludeDisocclusion) != 0)
        mask |= uint(kExcludeDisocclusion);
    if ((gbufferFlags & kIsGlassPixel) != 0)
        mask |= uint(kIsGlass);

    vec2 previous = vTexCoord - textureLod(uMotion, vTexCoord, 0.0).xy;
    if (any(lessThan(previous, vec2(0.0))) || any(greaterThan(previous, vec2(1.0)))) {
        outMask = mask | uint(kDisoccludedPixel);
        return;
    }
    vec3 world = computeWorldPos(computePixelDir(vTexCoord), depth);
    float expected = -(mubOldViewMatrix * vec4(world, 1.0)).z * mubNearFar.z;
    float before = textureLod(uOldLinearDepth, previous, 0.0).r;
    if (abs(before - expected) > expected * 0.03)
        mask |= uint(kDisoccludedPixel);
    uint old = texelFetch(uOldDisocclusionMask, min(ivec2(previous * mubPixelSize.zw), ivec2(mubPixelSize.zw) - 1), 0).r;
    if ((old & uint(kExcludeDisocclusion)) != 0u)
        mask |= uint(kWasDisocclusionExcluded);
    outMask = mask;
}
#endif
