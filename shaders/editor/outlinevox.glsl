// The silhouettes of the editor's outlined objects: each object's box is drawn with its front
// faces culled, and the view ray walks the grid's voxels, holes and translucent colours included,
// to the first non-empty voxel, where the outline colour is written. The walk adapts its level
// of detail: it starts on the coarsest level, goes down into every occupied cell and back up
// after a few empty cells, so a sparse grid costs what its occupied cells cost. A ray that
// leaves the box without a hit writes nothing.
#include "common.h"
#include "hlsl/editor/outlinevoxbuffer.h"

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

// The grid's levels: the texture keeps three (1, 2 and 4 voxels a cell).
const int kTopLevel = 2;

void main()
{
    vec3 surface = (mubVolumeInvMatrix * vec4(vWorld, 1.0)).xyz;
    vec3 eye, dir;
    float L;
    if (mubOutlineIsoForward.w > 0.5) {
        // Parallel rays along the view direction, from the camera's plane.
        L = dot(mubOutlineIsoForward.xyz, vWorld - mubOutlineCameraPos.xyz);
        dir = normalize(mat3(mubVolumeInvMatrix) * mubOutlineIsoForward.xyz);
        eye = surface - dir * L;
    } else {
        eye = (mubVolumeInvMatrix * vec4(mubOutlineCameraPos.xyz, 1.0)).xyz;
        dir = surface - eye;
        L = length(dir);
        if (L < 1e-6)
            discard;
        dir /= L;
    }
    float voxel = mubVolumeTexelSize.x;
    vec3 size = mubVolumeResolution.xyz;
    vec3 inv = 1.0 / (abs(dir) + 0.00001);
    // Where the ray enters the box (0 from inside), a little before.
    vec3 nearFace = mix(size * voxel, vec3(0.0), step(0.0, dir));
    vec3 enter = (nearFace - eye) * sign(dir) * inv;
    float t = max(0.0, max(enter.x, max(enter.y, enter.z)) - 0.01);

    int level = kTopLevel;
    int cells = 0;
    for (int i = 0; i < 4096 && t < L; i++) {
        float s = voxel * exp2(float(level));
        vec3 levelSize = size / exp2(float(level));
        // The cell the ray is in, a hair past t so that a boundary belongs to the next cell.
        vec3 cell = floor((eye + dir * (t + voxel * 0.001)) / s);
        if (all(greaterThanEqual(cell, vec3(0.0))) && all(lessThan(cell, levelSize)) &&
            textureLod(uVoxelTex, (cell + 0.5) / levelSize, float(level)).r != 0u) {
            if (level == 0) {
                outColor = mubOutlineColor;
                return;
            }
            // An occupied cell: look inside it one level down.
            level--;
            cells = 0;
            continue;
        }
        // On to where the ray leaves the cell (an axis the ray runs along is never left).
        vec3 exitPlane = (cell + step(0.0, dir)) * s;
        vec3 leave = mix(vec3(1e30), (exitPlane - eye) / dir, greaterThan(abs(dir), vec3(1e-7)));
        t = max(t, min(leave.x, min(leave.y, leave.z)));
        cells++;
        // Empty cells in a row: one level up (at most 8 on the two fine levels).
        if (level < kTopLevel && cells >= 8) {
            level++;
            cells = 0;
        } else if (level == kTopLevel && cells >= 1024) {
            break;
        }
    }
    discard;
}
#endif
