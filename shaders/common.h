// Helpers every GLSL shader may use: random numbers, the golden-ratio sequences, the full-screen
// triangle pair, quaternion matrices, fast sRGB conversions, ray-plane intersection, bit fields
// and the pixel flags of the geometry buffer.
#pragma once

// Pixel flags, stored as flags / 127 in a signed-normalised channel.
#define kExcludeMotion 1
#define kExcludeDisocclusion 2
#define kIsGlass 4
#define kDisoccludedPixel 8
#define kWasDisocclusionExcluded 16
#define kIsParticles 32
#define kIsGlassPixel 64

const float alpha1 = 0.618034005;
const vec2 alpha2 = vec2(0.75487762, 0.56984027);
const vec3 alpha3 = vec3(0.819172502, 0.671043575, 0.549700439);

float rnd(vec2 co)
{
    return fract(sin(dot(co, vec2(12.9898, 78.233))) * 43758.5453);
}

vec2 rnd2(vec2 co)
{
    return vec2(rnd(co.xy), rnd(co.yx));
}

vec3 rnd3(vec2 co)
{
    float a = rnd(co.xy);
    float b = rnd(co.yx);
    return vec3(a, b, rnd(vec2(a, b)));
}

// Two triangles covering the screen, six vertices without a vertex buffer.
vec2 getFullScreenPos(int vertexId)
{
    const vec2 positions[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                      vec2(1.0, 1.0), vec2(-1.0, 1.0), vec2(-1.0, -1.0));
    return positions[vertexId % 6];
}

vec2 getFullScreenTexCoord(int vertexId)
{
    const vec2 coords[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                   vec2(1.0, 1.0), vec2(0.0, 1.0), vec2(0.0, 0.0));
    return coords[vertexId % 6];
}

// The vertex stage of every full-screen pass: two triangles at the far depth, the texture
// coordinate in vTexCoord. (No name here may start with an option's name, such as unlit's
// FULLSCREEN: the option's value replaces its "#define" line.)
#define VERTEX_MAIN_FULL_SCREEN                                         \
    void main()                                                         \
    {                                                                   \
        vTexCoord = getFullScreenTexCoord(gl_VertexID);                 \
        gl_Position = vec4(getFullScreenPos(gl_VertexID), 1.0, 1.0);    \
    }

vec4 texCoordToScreenCoord(vec2 t)
{
    return vec4(2.0 * t - 1.0, 1.0, 1.0);
}

mat3 makeRotationMatrix3(vec4 q)
{
    float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return mat3(vec3(1.0 - (yy + zz), xy + wz, xz - wy),
                vec3(xy - wz, 1.0 - (xx + zz), yz + wx),
                vec3(xz + wy, yz - wx, 1.0 - (xx + yy)));
}

mat4 makeRotationMatrix4(vec4 q)
{
    mat3 r = makeRotationMatrix3(q);
    return mat4(vec4(r[0], 0.0), vec4(r[1], 0.0), vec4(r[2], 0.0), vec4(0.0, 0.0, 0.0, 1.0));
}

mat4 makeTransformationMatrix(vec3 position, vec4 rotation, vec3 scale)
{
    mat3 r = makeRotationMatrix3(rotation);
    return mat4(vec4(r[0] * scale.x, 0.0), vec4(r[1] * scale.y, 0.0), vec4(r[2] * scale.z, 0.0), vec4(position, 1.0));
}

float convertSrgbToLinearFast(float c)
{
    return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878);
}

vec3 convertSrgbToLinearFast(vec3 c)
{
    return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878);
}

float convertLinearToSrgbFast(float c)
{
    return clamp(1.055 * pow(c, 0.416666667) - 0.055, 0.0, 1.0);
}

vec3 convertLinearToSrgbFast(vec3 c)
{
    return clamp(1.055 * pow(c, vec3(0.416666667)) - 0.055, 0.0, 1.0);
}

// The hit of a segment (origin + t * direction, t in [0, 1]) with the plane dot(n, p) = w.
bool rayPlaneIntersection(vec3 origin, vec3 direction, vec4 plane, out float t)
{
    float d = dot(plane.xyz, direction);
    t = 0.0;
    if (abs(d) < 1e-06)
        return false;
    t = (plane.w - dot(plane.xyz, origin)) / d;
    return t >= 0.0 && t <= 1.0;
}

// Offsets and sizes are taken modulo 32; a size of 0 extracts nothing.
uint bitFieldExtract(uint src, uint offset, uint size)
{
    offset = offset % 32u;
    size = size % 32u;
    if (size == 0u)
        return 0u;
    return (src >> offset) & ((1u << size) - 1u);
}

void bitFieldInsert(inout uint dst, uint src, uint offset, uint size)
{
    offset = offset % 32u;
    size = size % 32u;
    uint mask = ((1u << size) - 1u) << offset;
    dst = (dst & ~mask) | ((src << offset) & mask);
}

float flagToSNorm(int flags)
{
    return float(flags) / 127.0;
}

int snormToFlags(float value)
{
    return int(floor(value * 127.0 + 0.5));
}

bool checkFlagSNorm(float value, int flag)
{
    return (snormToFlags(value) & flag) != 0;
}
