// The outline mask of one shape: its box is drawn with the front faces culled, so every pixel
// the box covers runs once, where the view ray leaves it; the ray is walked voxel by voxel
// through the shape's palette-index texture from where it enters the box, and the first solid
// voxel writes the outline colour. Nothing in front of the shape hides it.
#include "common.h"
#include "hlsl/outlinevoxbuffer.h"

DECLARE_TEXTURE3DU(uVoxelTex, 16)

varying vec3 vWorld;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)

void main()
{
    vec4 world = mubModelMatrix * vec4(aPosition, 1.0);
    vWorld = world.xyz;
    gl_Position = mubOutlineVpMatrix * world;
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
    vec3 camera = (mubVolumeInvMatrix * vec4(mubOutlineCameraPos.xyz, 1.0)).xyz;
    vec3 surface = (mubVolumeInvMatrix * vec4(vWorld, 1.0)).xyz;
    vec3 dir = surface - camera;
    float L = length(dir);
    if (L < 1e-6)
        discard;
    dir /= L;
    float s = mubVolumeTexelSize.x;
    vec3 counts = mubVolumeTexelSize.yzw;
    vec3 boxMax = counts * s;
    // Where the ray enters the box, or the camera when it is inside.
    vec3 inv = 1.0 / (abs(dir) + 1e-7);
    vec3 sgn = sign(dir);
    vec3 t0 = (mix(boxMax, vec3(0.0), step(0.0, sgn)) - camera) * sgn * inv;
    float t = max(max(max(t0.x, t0.y), t0.z), 0.0);
    t = max(t - 0.01, 0.0);
    vec3 q = (camera + dir * t) / s;
    vec3 cell = clamp(floor(q), vec3(0.0), counts - 1.0);
    vec3 z = step(0.0, sgn);
    vec3 tMax = (z + sgn * (cell - q)) * inv * s + t;
    vec3 tDelta = inv * s;
    vec3 res = mubVolumeResolution.xyz;
    for (int i = 0; i < 2048 && t < L; i++) {
        if (all(greaterThanEqual(cell, vec3(0.0))) && all(lessThan(cell, counts)) &&
            textureLod(uVoxelTex, (cell + 0.5) / res, 0.0).r != 0u) {
            outColor = mubOutlineColor;
            return;
        }
        float next = min(tMax.x, min(tMax.y, tMax.z));
        vec3 cmp = vec3(lessThanEqual(tMax, vec3(next)));
        t = next;
        tMax += tDelta * cmp;
        cell += sgn * cmp;
    }
    discard;
}
#endif
