// A surveillance camera's view: its view volume is drawn over the lit scene and adds its tint
// to every surface pixel that the camera sees, within its reach and its cone, and with nothing
// in between (a cell-exact march through the shadow volume from the surface to the camera).
// The volume's far faces are drawn (front faces culled), so the view shows with the player's
// camera inside it too. Additive blending into the light.
#include "raytracing.h"
#include "hlsl/cctvbuffer.h"

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)

void main()
{
    gl_Position = mubVpMatrix * (mubVolumeMatrix * vec4(aPosition, 1.0));
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outLight;

void main()
{
    outLight = vec4(0.0);
    vec2 tc = gl_FragCoord.xy * mubPixelSize.xy;
    float depth = getLinear16BitDepth(tc);
    if (depth >= 0.999)
        return;
    vec3 position = computeWorldPos(computePixelDir(tc), depth);
    vec3 toCamera = mubCctvPosition.xyz - position;
    float dist = length(toCamera);
    if (dist < 0.01 || dist > mubCctvPosition.w)
        return;
    vec3 dir = toCamera / dist;
    if (dot(-dir, mubCctvDirection.xyz) < mubCctvDirection.w)
        return;
    // Leave the surface's own cell before marching, and stop short of the camera's.
    float cell = shadowCell();
    vec3 start = position + dir * cell;
    float span = dist - 2.0 * cell;
    if (span > 0.0 && raycastShadowVolume(start, dir, span) < span)
        return;
    outLight = vec4(mubCctvColor.rgb, 1.0);
}
#endif
