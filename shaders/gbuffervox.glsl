// Voxel shapes into the G-buffer without triangles of their voxels. The shape's box is drawn
// with its front faces culled, so every pixel the box covers runs once, at the point where its
// view ray leaves the box; the ray is then marched through the shape's palette-index texture
// (levels 1 and 2 hold whether any voxel lies below) from where it enters the box, and the
// first voxel it meets gives colour, normal, material, emission, motion and depth.
//   BINDLESS_TEXTURING      the voxel texture comes from a handle in the record
//   CLIP                    voxels between the camera and the object it keeps in sight dissolve
//   GRID                    voxel grid lines instead of texture detail
//   GBUFFER_VOX_INSTANCING  the instance id selects the record
#define BINDLESS_TEXTURING 0
#define CLIP 0
#define GRID 0
#define GBUFFER_VOX_INSTANCING 0

#include "scenecommon.h"
#include "hlsl/gbuffervoxbuffer.h"

DECLARE_TEXTURE2D(uPaletteColor, 16)
DECLARE_TEXTURE2D(uPaletteMaterial, 17)
DECLARE_TEXTURE2D(uAlbedoMap, 18)
DECLARE_TEXTURE2D(uBlendMap, 19)
DECLARE_TEXTURE2D(uNormalMap, 20)
DECLARE_TEXTURE2D(uWindowAlbedo, 21)
DECLARE_TEXTURE2D(uWindowNormal, 22)
#if !BINDLESS_TEXTURING
DECLARE_TEXTURE3DU(uVoxelTex, 23)
#endif

flat varying int vInstance;
flat varying vec3 vCamera; // the camera in box space
varying vec3 vBoxPos;      // this vertex in box space (metres from the grid's corner)

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)

void main()
{
#if GBUFFER_VOX_INSTANCING
    vInstance = gl_InstanceID;
#else
    vInstance = 0;
#endif
    GBufferVoxObject o = mubVoxObjects[vInstance];
    // Rows of the rotation; as columns they make the transposed (inverse) rotation.
    mat3 worldToBox = mat3(o.volMatrix[0].xyz, o.volMatrix[1].xyz, o.volMatrix[2].xyz);
    vec3 position = vec3(o.volMatrix[0].w, o.volMatrix[1].w, o.volMatrix[2].w);
    vec3 boxSize = o.objSize * o.voxelSize.w;
    vCamera = worldToBox * (mubCameraPos.xyz - position);
    vBoxPos = aPosition * boxSize;
    vec3 world = transpose(worldToBox) * vBoxPos + position;
    gl_Position = mubVpMatrix * vec4(world, 1.0);
}
#endif

#ifdef FRAGMENT
#if BINDLESS_TEXTURING
#extension GL_ARB_bindless_texture : require
#endif
layout(location=0) out vec4 outColor;
layout(location=1) out vec4 outNormal;
layout(location=2) out vec4 outMaterial;
layout(location=3) out vec4 outMotion;

GBufferVoxObject gObject;

uint readVoxel(vec3 u, int level)
{
#if BINDLESS_TEXTURING
    return textureLod(usampler3D(gObject.voxUIntData.xy), u, float(level)).r;
#else
    return textureLod(uVoxelTex, u, float(level)).r;
#endif
}

vec4 paletteColour(uint index)
{
    return texelFetch(uPaletteColor, ivec2(int(index), int(gObject.voxUIntData.z)), 0);
}

// 1 / |d| per axis, exact: a biased reciprocal would make the march cross cell walls early on
// nearly flat axes (false hits along silhouettes). An axis the ray runs parallel to gets a
// distance no march reaches.
vec3 reciprocalOfAbs(vec3 d)
{
    return 1.0 / max(abs(d), vec3(1e-20));
}

// One step of the digital differential analyser: the axes whose boundary comes first advance.
// Returns the axis crossed (the first of a tie).
int marchStep(inout float t, inout vec3 tMax, vec3 tDelta, inout vec3 u, vec3 du)
{
    float next = min(tMax.x, min(tMax.y, tMax.z));
    vec3 cmp = vec3(lessThanEqual(tMax, vec3(next)));
    t = next;
    tMax += tDelta * cmp;
    u += du * cmp;
    return cmp.x > 0.0 ? 0 : (cmp.y > 0.0 ? 1 : 2);
}

// Marches from o along dir for at most L; on a hit returns its distance with the palette
// index, the voxel and the axis of the face crossed; a miss returns L. `axis` comes in as the
// axis of the face the ray entered the box through and follows every step on every level: a
// run on a finer level can start on a solid cell without stepping, and its face is the one the
// coarser level last crossed.
float marchVoxels(vec3 o, vec3 dir, float L, int startLevel, float startT, out uint index, out vec3 voxel,
                  inout int axis)
{
    index = 0u;
    voxel = vec3(0.0);
    vec3 inv = reciprocalOfAbs(dir);
    vec3 sgn = sign(dir);
    vec3 z = vec3(greaterThanEqual(sgn, vec3(0.0)));
    float voxelEdge = gObject.voxelSize.w;
    bool checker = ((int(gl_FragCoord.x) + int(gl_FragCoord.y)) & 1) == 1;
    float t = startT;
    int m = startLevel;
    for (int guard = 0; guard < 64 && t < L; guard++) {
        float levelScale = exp2(float(m));
        float s = voxelEdge * levelScale;
        vec3 r = gObject.voxelSize.xyz / levelScale;
        vec3 tDelta = inv * s;
        vec3 q = (o + t * dir) / s;
        vec3 cell = floor(q);
        vec3 tMax = inv * (z + sgn * (cell - q)) * s + t;
        vec3 u = (cell + 0.5) / r;
        vec3 du = sgn / r;
        if (m == 0) {
            float limit = min(L, t + 5.0 * s);
            m = 1;
            for (int i = 0; i < 8 && t < limit; i++) {
                uint a = readVoxel(u, 0);
                if (a != 0u && (checker || paletteColour(a).a == 1.0)) {
                    index = a;
                    voxel = floor(u * gObject.voxelSize.xyz);
                    return t;
                }
                axis = marchStep(t, tMax, tDelta, u, du);
            }
        } else {
            int level = m;
            float limit = m == 1 ? min(L, t + 5.0 * s) : L;
            m = m + 1;
            for (int i = 0; i < 1024 && t < limit; i++) {
                if (readVoxel(u, level) != 0u) {
                    m = level - 1;
                    break;
                }
                axis = marchStep(t, tMax, tDelta, u, du);
            }
        }
    }
    return L;
}

#if CLIP
const float kDither[16] = float[16](1.0, 9.0, 3.0, 11.0, 13.0, 5.0, 15.0, 7.0, 4.0, 12.0, 2.0, 10.0, 16.0, 8.0, 14.0, 6.0);

// Walks the coarsest level until the cut-away ends; returns where the normal march starts,
// with `axis` the axis of the last face crossed.
float clipPrepass(vec3 o, vec3 dir, float L, mat3 boxToWorld, vec3 position, inout int axis)
{
    ivec2 p = ivec2(gl_FragCoord.xy) & 3;
    float threshold = kDither[p.y * 4 + p.x] / 17.0 + (blueNoise() * 2.0 - 1.0) / 34.0;
    vec3 inv = reciprocalOfAbs(dir);
    vec3 sgn = sign(dir);
    vec3 z = vec3(greaterThanEqual(sgn, vec3(0.0)));
    float s = gObject.voxelSize.w * 4.0;
    vec3 r = gObject.voxelSize.xyz / 4.0;
    vec3 q = o / s;
    vec3 cell = floor(q);
    vec3 tMax = inv * (z + sgn * (cell - q)) * s;
    vec3 u = (cell + 0.5) / r;
    vec3 du = sgn / r;
    float t = 0.0;
    for (int i = 0; i < 1024 && t < L; i++) {
        if (readVoxel(u, 2) != 0u) {
            vec3 world = boxToWorld * (o + t * dir) + position;
            vec4 row = vec4(mubVpMatrix[0][3], mubVpMatrix[1][3], mubVpMatrix[2][3], mubVpMatrix[3][3]);
            float depth = dot(row, vec4(world, 1.0));
            float keep = (depth - mubNearFar.x) / gObject.clipDist + 1.0 - clamp(world.y - gObject.clipHeight, 0.0, 1.0);
            if (threshold <= keep)
                break;
        }
        axis = marchStep(t, tMax, inv * s, u, du);
    }
    return t;
}
#endif

void main()
{
    gObject = mubVoxObjects[vInstance];
    vec2 tc = gl_FragCoord.xy * mubPixelSize.xy;
    blueNoiseInit(tc);
    if (gObject.alpha < 1.0 && blueNoise() > gObject.alpha)
        discard;

    mat3 worldToBox = mat3(gObject.volMatrix[0].xyz, gObject.volMatrix[1].xyz, gObject.volMatrix[2].xyz);
    mat3 boxToWorld = transpose(worldToBox);
    vec3 position = vec3(gObject.volMatrix[0].w, gObject.volMatrix[1].w, gObject.volMatrix[2].w);
    vec3 boxSize = gObject.objSize * gObject.voxelSize.w;

    // The ray from the camera to where it leaves the box.
    vec3 c = vCamera;
    vec3 dir = vBoxPos - c;
    float maxDist = length(dir);
    if (maxDist < 1e-6)
        discard;
    dir /= maxDist;
    float minDist = 0.0;
    int axis = 0;
    if (any(lessThan(c, vec3(0.0))) || any(greaterThan(c, boxSize))) {
        vec3 invDir = 1.0 / (dir + vec3(equal(dir, vec3(0.0))) * 1e-12);
        vec3 entry = min(-c * invDir, (boxSize - c) * invDir);
        minDist = max(0.0, max(entry.x, max(entry.y, entry.z)));
        // The face the ray enters through: the slab it enters last.
        axis = entry.x >= entry.y ? (entry.x >= entry.z ? 0 : 2) : (entry.y >= entry.z ? 1 : 2);
    }
    // Nearer shapes already drawn end the ray.
    float drawn = length(computePixelDir(tc) * getLinear16BitDepth(tc) * mubNearFar.y);
    if (minDist > drawn)
        discard;
    maxDist = min(maxDist, drawn);

    // The march starts a millimetre before the box so that a ray entering exactly on a face
    // still sees the face's cell; the millimetre is added to the march's length and taken off
    // every distance it returns.
    const float kLeadIn = 0.001;
    vec3 o = c + dir * (minDist - kLeadIn);
    float L = maxDist - minDist + kLeadIn;
    float startT = 0.0;
    int startLevel = 2;
#if CLIP
    startT = clipPrepass(o, dir, L, boxToWorld, position, axis);
    startLevel = 1;
#endif
    uint index;
    vec3 voxel;
    float t = marchVoxels(o, dir, L, startLevel, startT, index, voxel, axis);
    float hitDist = index != 0u ? t + minDist - kLeadIn : maxDist;
    if (hitDist >= maxDist)
        discard;

    // ---- Shading ------------------------------------------------------------------------
    vec4 colour = paletteColour(index);
    vec4 material = texelFetch(uPaletteMaterial, ivec2(int(index), int(gObject.voxUIntData.z)), 0);
    float e = material.a;
    if (index >= 1u && index <= gObject.voxUIntData.w) {
        uint k = index - 1u;
        e *= gObject.emissiveGlass[k >> 2][k & 3u];
    }
    e *= EMISSIVE_SCALE_RANGE * gObject.emmisive;

    vec3 h = c + dir * hitDist;
    vec3 boxNormal = vec3(0.0);
    boxNormal[axis] = -sign(dir[axis]);
    vec4 tile = index == 254u ? vec4(12.0, 0.0, 1.0, 0.0) : gObject.textureTile;
    vec3 world = boxToWorld * h + position;

#if GRID
    vec3 v = fract(h * 10.0);
    vec3 onLine = vec3(lessThan(v, vec3(0.02))) + vec3(greaterThan(v, vec3(0.98)));
    if (onLine.x + onLine.y + onLine.z >= 2.0)
        colour.rgb *= 0.6;
#else
    if (colour.a < 1.0) {
        vec2 across = axis == 0 ? h.yz : (axis == 1 ? h.xz : h.xy);
        vec3 windowNormal = textureLod(uWindowNormal, across * 0.2, 0.0).xyz;
        windowNormal = (axis == 0 ? windowNormal.zxy : (axis == 1 ? windowNormal.yzx : windowNormal.xyz)) - 0.5;
        float viewDistance = length(world - mubCameraPos.xyz);
        boxNormal = normalize(boxNormal + windowNormal * 0.2 * smoothstep(0.0, gObject.voxelSize.w * 64.0, viewDistance));
        colour.rgb += (textureLod(uWindowAlbedo, across * 0.2, 0.0).rgb - 0.5) * 0.2;
        material.r = 0.1;
        material.g = 1.0;
    } else {
        vec2 texCoord;
        texCoord.x = axis == 0 ? voxel.y + gObject.textureParams.y : voxel.x + gObject.textureParams.x;
        texCoord.y = axis == 2 ? voxel.y + gObject.textureParams.y : voxel.z + gObject.textureParams.z;
        // Each voxel reads one texel of its tile; the half texel keeps nearest sampling off edges.
        texCoord = (floor(texCoord) + 0.5) / 256.0;
        if (tile.x != 0.0) {
            float k = tile.x;
            vec2 at = (vec2(mod(k, 4.0), floor(k / 4.0)) + fract(texCoord)) / vec2(4.0, 8.0);
            if (e == 0.0) {
                vec3 albedo = mix(vec3(1.0), textureLod(uAlbedoMap, at, 0.0).rgb, tile.z);
                colour.rgb *= albedo;
                material.g *= clamp((albedo.r - 0.5) * 2.0, 0.0, 1.0);
            }
            vec2 d = (mix(vec2(0.5), textureLod(uNormalMap, at, 0.0).xy, tile.z) * 2.0 - 1.0) * 0.2;
            if (axis != 0)
                boxNormal.yz += d;
            if (axis != 1)
                boxNormal.xz += d;
            if (axis != 2)
                boxNormal.xy += d;
            boxNormal = normalize(boxNormal);
        }
        if (tile.y != 0.0) {
            float k = tile.y;
            vec2 at = (vec2(mod(k, 4.0), floor(k / 4.0)) + fract(texCoord)) / vec2(4.0, 4.0);
            vec4 blend = textureLod(uBlendMap, at, 0.0);
            blend.a *= tile.w;
            colour.rgb = mix(colour.rgb, blend.rgb, blend.a);
            material.g = min(material.g, 1.0 - blend.a);
        }
    }
#endif
    colour.rgb += 0.3 * gObject.highlight;
    e += 0.3 * gObject.highlight;

    vec3 worldNormal = boxToWorld * boxNormal;

    mat3 oldWorldToBox = mat3(gObject.oldVolMatrix[0].xyz, gObject.oldVolMatrix[1].xyz, gObject.oldVolMatrix[2].xyz);
    vec3 oldPosition = vec3(gObject.oldVolMatrix[0].w, gObject.oldVolMatrix[1].w, gObject.oldVolMatrix[2].w);
    vec3 oldWorld = transpose(oldWorldToBox) * h + oldPosition;
    vec4 now = mubStableVpMatrix * vec4(world, 1.0);
    vec4 before = mubOldStableVpMatrix * vec4(oldWorld, 1.0);
    vec2 motion = now.xy / (2.0 * now.w) - before.xy / (2.0 * before.w);

    int flags = 0;
    if (gObject.excludeDisocclusion.x != 0u && colour.a == 1.0)
        flags |= kExcludeDisocclusion;
    if (colour.a < 1.0)
        flags |= kIsGlassPixel;

    vec4 clip = mubVpMatrix * vec4(world, 1.0);
    gl_FragDepth = clip.z / clip.w * 0.5 + 0.5;
    outColor = vec4(colour.rgb, e / EMISSIVE_SCALE_RANGE);
    outNormal = vec4(worldNormal, flagToSNorm(flags));
    outMaterial = vec4(material.rgb, 0.0);
    outMotion = vec4(motion, 0.0, 0.0);
}
#endif
