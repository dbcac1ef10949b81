// The editor's voxel objects, ray-marched through their palette-index textures. The grid's box
// is drawn with its front faces culled, so every covered pixel runs once even with the camera
// inside the box; the ray walks the coarse level (4 x 4 x 4 voxels per cell) to the first
// occupied cell, then the voxels from there. The first voxel hit writes its colour, normal and
// depth (as the fraction of the far distance) for the lighting pass, and the hardware depth that
// lines drawn afterwards hide behind.
// Translucent colours draw every second pixel (a checkerboard fixed to the screen).
//   ISO  the isometric camera: the rays are parallel, along its view direction
#define ISO 0

#include "common.h"
#include "hlsl/editor/editorvoxbuffer.h"

DECLARE_TEXTURE2D(uColor, 16)
DECLARE_TEXTURE3DU(uVoxelTex, 17)

varying vec3 vBoxPos; // this vertex in the grid's frame, metres from its corner

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)

void main()
{
    vBoxPos = aPosition * mubVoxelSize.xyz * mubVoxelSize.w;
    gl_Position = mubVpMatrix * (mubVolMatrix * vec4(vBoxPos, 1.0));
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;
layout(location=1) out vec4 outNormal;
layout(location=2) out vec4 outDepth;

// The far distance of the editor's cameras: linear depth is stored as a fraction of it.
const float kEditorFar = 1000.0;

uint voxelAt(vec3 u, int level)
{
    return textureLod(uVoxelTex, u, float(level)).r;
}

vec4 paletteColour(uint index)
{
    return texelFetch(uColor, ivec2(int(index), int(mubVoxUIntData.z)), 0);
}

// Walks the cells of one level from distance t along the ray for at most `cells` cells; returns
// the distance of the first cell that holds a voxel (level 0: one that is drawn), or -1.
float march(vec3 o, vec3 dir, float t, float L, int level, int cells, out uint index, out int axis)
{
    index = 0u;
    axis = 0;
    float s = mubVoxelSize.w * exp2(float(level));
    vec3 size = mubVoxelSize.xyz / exp2(float(level));
    vec3 inv = 1.0 / (abs(dir) + 0.00001);
    vec3 sgn = sign(dir);
    vec3 q = (o + t * dir) / s;
    vec3 cell = floor(q);
    vec3 tMax = t + inv * (max(sgn, 0.0) + sgn * (cell - q)) * s;
    bool even = ((int(gl_FragCoord.x) + int(gl_FragCoord.y)) & 1) == 0;
    for (int i = 0; i < cells && t < L; i++) {
        if (all(greaterThanEqual(cell, vec3(0.0))) && all(lessThan(cell, size))) {
            uint v = voxelAt((cell + 0.5) / size, level);
            if (level > 0 && v != 0u)
                return t;
            if (level == 0 && v != 0u && v <= mubVoxUIntData.x &&
                (paletteColour(v).a * mubMultColor.a >= 1.0 || even)) {
                index = v;
                return t;
            }
        }
        float next = min(tMax.x, min(tMax.y, tMax.z));
        vec3 step = vec3(lessThanEqual(tMax, vec3(next)));
        axis = step.x > 0.0 ? 0 : (step.y > 0.0 ? 1 : 2);
        cell += sgn * step;
        tMax += inv * s * step;
        t = next;
    }
    return -1.0;
}

void main()
{
    vec3 boxSize = mubVoxelSize.xyz * mubVoxelSize.w;
    vec3 eye = (mubVolInvMatrix * vec4(mubCameraPos.xyz, 1.0)).xyz;
    vec3 dir = vBoxPos - eye;
    float L = length(dir);
    dir /= L;
#if ISO
    // Parallel rays along the view direction, from the camera's plane.
    vec3 world = (mubVolMatrix * vec4(vBoxPos, 1.0)).xyz;
    L = dot(mubIsoForward.xyz, world - mubCameraPos.xyz);
    dir = normalize(mat3(mubVolInvMatrix) * mubIsoForward.xyz);
    eye = vBoxPos - dir * L;
#endif
    // Where the ray enters the box (0 from inside).
    vec3 inv = 1.0 / (abs(dir) + 0.00001);
    vec3 nearFace = mix(boxSize, vec3(0.0), step(0.0, dir));
    vec3 enter = (nearFace - eye) * sign(dir) * inv;
    float t = max(0.0, max(enter.x, max(enter.y, enter.z)));

    uint index;
    int axis;
    // The coarse march skips empty four-voxel blocks (a block's texel holds the largest index
    // inside it); the fine march then starts a voxel before the first occupied block, so it
    // finds whatever a walk of the fine cells from the box entry would, and 200 fine cells
    // reach past the empty stretch rather than end in it.
    float coarse = march(eye, dir, t, L + mubVoxelSize.w, 2, 200, index, axis);
    if (coarse < 0.0)
        discard;
    float hit = march(eye, dir, max(0.0, coarse - mubVoxelSize.w), L + mubVoxelSize.w, 0, 200, index, axis);
    if (hit < 0.0 || index == 0u)
        discard;

    vec3 normal = vec3(0.0);
    normal[axis] = -sign(dir[axis]);
    normal = normalize(mat3(mubVolMatrix) * normal);
    vec3 colour = clamp(1.055 * pow(paletteColour(index).rgb, vec3(0.416666667)) - 0.055, 0.0, 1.0);
    outColor = vec4(colour * mubMultColor.rgb, 1.0);
    outNormal = vec4(normal, 0.0);

    vec4 clip = mubVpMatrix * (mubVolMatrix * vec4(eye + dir * hit, 1.0));
    gl_FragDepth = clip.z / clip.w * mubLightDir.w + mubCameraPos.w;
#if ISO
    // The ray starts on the camera's plane, so its hit distance is the view distance.
    float w = hit;
#else
    float w = clip.w;
#endif
    outDepth = vec4(w / kEditorFar);
}
#endif
