// Light in the air: each light with a fog scale draws its volume again at half resolution and
// marches a few samples along every pixel's view ray inside the volume, each sample lit only
// when a shadow-volume ray from the light reaches it. Additive blending, no depth target.
//   LIGHT_TYPE          1 sphere, 2 capsule, 3 cone, 4 area, 5 area light of a screen
//   BINDLESS_TEXTURING  screen lights reach their screen's image through a handle
//   INSTANCING          the instance id selects the record
#define LIGHT_TYPE 1
#define BINDLESS_TEXTURING 0
#define INSTANCING 0

#include "raytracing.h"
#include "lightvolume.h"

#if LIGHT_TYPE == AREA_SCREEN_LIGHT_TYPE && !BINDLESS_TEXTURING
DECLARE_TEXTURE2D(uScreen, 16)
#endif

#ifdef FRAGMENT
#if BINDLESS_TEXTURING
#extension GL_ARB_bindless_texture : require
#endif
layout(location=0) out vec4 outFog;

// Entry and exit distances of a ray in a sphere; false when it misses.
bool raySphere(vec3 origin, vec3 dir, vec3 centre, float radius, out float t0, out float t1)
{
    vec3 o = origin - centre;
    float b = dot(o, dir);
    float c = dot(o, o) - radius * radius;
    float h = b * b - c;
    if (h < 0.0)
        return false;
    h = sqrt(h);
    t0 = -b - h;
    t1 = -b + h;
    return true;
}

// The same for a box about the origin with half extents e.
bool rayBox(vec3 origin, vec3 dir, vec3 e, out float t0, out float t1)
{
    vec3 inv = 1.0 / (dir + vec3(equal(dir, vec3(0.0))) * 1e-7);
    vec3 a = (-e - origin) * inv, b = (e - origin) * inv;
    vec3 lo = min(a, b), hi = max(a, b);
    t0 = max(max(lo.x, lo.y), lo.z);
    t1 = min(min(hi.x, hi.y), hi.z);
    return t1 >= t0;
}

// A cone with its apex at the origin opening along +z (height h, radius ratio k per unit of
// height), capped by a sphere about the apex of radius `cap`.
bool rayCone(vec3 origin, vec3 dir, float h, float k, float cap, out float t0, out float t1)
{
    float s0, s1;
    if (!raySphere(origin, dir, vec3(0.0), cap, s0, s1))
        return false;
    // x² + y² = k² z², z > 0.
    float k2 = k * k;
    float a = dir.x * dir.x + dir.y * dir.y - k2 * dir.z * dir.z;
    float b = origin.x * dir.x + origin.y * dir.y - k2 * origin.z * dir.z;
    float c = origin.x * origin.x + origin.y * origin.y - k2 * origin.z * origin.z;
    bool inside = c <= 0.0 && origin.z >= 0.0;
    float c0 = -1e9, c1 = 1e9;
    if (abs(a) < 1e-7) {
        if (abs(b) < 1e-7) {
            if (!inside)
                return false;
        } else {
            float t = -c / (2.0 * b);
            if (inside) c1 = t; else c0 = t;
            if (inside == (b < 0.0)) { c0 = inside ? -1e9 : t; c1 = inside ? t : 1e9; }
        }
    } else {
        float d = b * b - a * c;
        if (d < 0.0)
            return false;
        d = sqrt(d);
        float r0 = (-b - d) / a, r1 = (-b + d) / a;
        float lo = min(r0, r1), hi = max(r0, r1);
        // Keep the part of the ray inside the forward nappe.
        float mid = (lo + hi) * 0.5;
        vec3 pm = origin + dir * mid;
        bool between = pm.x * pm.x + pm.y * pm.y <= k2 * pm.z * pm.z && pm.z >= 0.0;
        if (between) {
            c0 = lo;
            c1 = hi;
        } else if ((origin + dir * (hi + 1.0)).z >= 0.0) {
            c0 = hi;
        } else {
            c1 = lo;
        }
    }
    t0 = max(s0, c0);
    t1 = min(s1, c1);
    return t1 >= t0;
}

void main()
{
    DiffuseLightObject light = mubLightObjects[vInstance];
    outFog = vec4(0.0);
    vec2 tc = (gl_FragCoord.xy + 0.25) * 2.0 * mubPixelSize.xy;
    blueNoiseInitHalfResolution(tc);
    vec3 pixelDir = computePixelDir(tc);
    vec3 dir = normalize(pixelDir);
    vec3 origin = mubCameraPos.xyz;
    float sceneDist = length(pixelDir) * getLinear16BitDepth(tc) * mubNearFar.y;

    float steps = max(light.fogIterations, 1.0);
    float scale = 0.001 * light.fogScale;
    float unshadowed = max(light.unshadowed, 2.0 * light.radius);

    vec3 axisX = vec3(light.lightTransform[0].x, light.lightTransform[1].x, light.lightTransform[2].x);
    vec3 axisY = vec3(light.lightTransform[0].y, light.lightTransform[1].y, light.lightTransform[2].y);
    vec3 axisZ = vec3(light.lightTransform[0].z, light.lightTransform[1].z, light.lightTransform[2].z);
    vec3 lightPos = vec3(light.lightTransform[0].w, light.lightTransform[1].w, light.lightTransform[2].w);
    mat3 toLight = transpose(mat3(axisX, axisY, axisZ));
    vec3 localOrigin = toLight * (origin - lightPos);
    vec3 localDir = toLight * dir;

    float entry, exit;
    bool hit;
#if LIGHT_TYPE == SPHERE_LIGHT_TYPE
    lightPos += (blueNoise3() * 2.0 - 1.0) * light.radius * 0.5;
    hit = raySphere(origin, dir, lightPos, light.range, entry, exit);
#elif LIGHT_TYPE == CAPSULE_LIGHT_TYPE
    hit = rayBox(localOrigin, localDir, vec3(light.range, light.range, light.halfLength + light.range), entry, exit);
#elif LIGHT_TYPE == CONE_LIGHT_TYPE
    // A cone shines along its +z axis, as the lighting pass's attenuation has it.
    float height = light.range * light.cosUmbra;
    float ratio = sin(acos(clamp(light.cosUmbra, -1.0, 1.0))) * light.range / max(height, 1e-4);
    float cap = sqrt(height * height + ratio * height * ratio * height);
    hit = rayCone(localOrigin, localDir, height, ratio, cap, entry, exit);
#else
    // The half sphere in front of the light's plane (its +z side, where it shines).
    hit = raySphere(localOrigin, localDir, vec3(0.0), light.range, entry, exit);
    if (hit) {
        float tp = abs(localDir.z) > 1e-6 ? -localOrigin.z / localDir.z : 1e9;
        if (localOrigin.z >= 0.0) {
            if (localDir.z < 0.0) exit = min(exit, tp);
        } else {
            if (localDir.z <= 0.0) hit = false; else entry = max(entry, tp);
        }
    }
#endif
    if (!hit)
        return;
    float minDist = max(entry, 0.0);
    float maxDist = min(exit, sceneDist);
    if (maxDist < minDist)
        return;

    float segment = (maxDist - minDist) / steps;
    float start = minDist + segment * blueNoise();
    vec3 sum = vec3(0.0);
    float alpha = 0.0;
    for (float j = 0.5; j < steps; j += 1.0) {
        vec3 p = origin + dir * (start + segment * (j - 0.5));
        vec3 target = lightPos;
        vec3 colour = light.color;
#if LIGHT_TYPE == CAPSULE_LIGHT_TYPE
        target = lightPos + axisZ * clamp(dot(p - lightPos, axisZ), -light.halfLength, light.halfLength);
#elif LIGHT_TYPE == AREA_LIGHT_TYPE || LIGHT_TYPE == AREA_SCREEN_LIGHT_TYPE
        vec2 rect = clamp(vec2(dot(p - lightPos, axisX), dot(p - lightPos, axisY)), -light.area, light.area);
        target = lightPos + axisX * rect.x + axisY * rect.y;
#if LIGHT_TYPE == AREA_SCREEN_LIGHT_TYPE
        vec2 screenCoord = rect / max(light.area, vec2(1e-4)) * 0.5 + 0.5;
#if BINDLESS_TEXTURING
        colour *= texture(sampler2D(uvec2(light.texHandleLo, light.texHandleHi)), screenCoord).rgb;
#else
        colour *= texture(uScreen, screenCoord).rgb;
#endif
#endif
#endif
        vec3 toTarget = target - p;
        float dist = length(toTarget);
        if (dist < 1e-4)
            continue;
        vec3 direction = toTarget / dist;
        float attenuation = lightAttenuation(light, direction, dist, axisZ);
        float amount = scale * segment * attenuation;
        if (amount * length(colour) <= 0.001 / steps)
            continue;
        float rayLength = dist - unshadowed;
        if (rayLength > 0.0) {
            vec3 from = target - direction * unshadowed;
            if (raycastShadowVolumeSparse(from, -direction, rayLength) < rayLength)
                continue;
        }
        sum += colour * amount;
        alpha = 1.0;
    }
    outFog = vec4(sum, alpha);
}
#endif
