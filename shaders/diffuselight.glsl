// Light volumes: each light's mesh is drawn over the pixels it may reach and adds its light,
// with one shadow ray per pixel towards a random point of the light. Additive blending; the
// stencil test keeps the pixels the ambient pass marked (those with geometry).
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
layout(location=0) out vec4 outLight;

void main()
{
    DiffuseLightObject light = mubLightObjects[vInstance];
    vec2 tc = gl_FragCoord.xy * mubPixelSize.xy;
    vec3 position = computeWorldPos(computePixelDir(tc), getLinear16BitDepth(tc));
    vec3 n = textureLod(uSmoothNormal, tc, 0.0).xyz;
    outLight = vec4(0.0);
    if (dot(n, n) < 0.01)
        return;
    n = normalize(n);
    blueNoiseInit(tc);

    vec3 axisX = vec3(light.lightTransform[0].x, light.lightTransform[1].x, light.lightTransform[2].x);
    vec3 axisY = vec3(light.lightTransform[0].y, light.lightTransform[1].y, light.lightTransform[2].y);
    vec3 axisZ = vec3(light.lightTransform[0].z, light.lightTransform[1].z, light.lightTransform[2].z);
    vec3 lightPos = vec3(light.lightTransform[0].w, light.lightTransform[1].w, light.lightTransform[2].w);
    vec3 colour = light.color;

    vec3 randomOffset = normalize(blueNoise3() - 0.5 + vec3(1e-5)) * light.radius;
    vec3 offset;
#if LIGHT_TYPE == CAPSULE_LIGHT_TYPE
    offset = axisZ * light.halfLength * (blueNoise() * 2.0 - 1.0) + randomOffset;
#elif LIGHT_TYPE == AREA_LIGHT_TYPE || LIGHT_TYPE == AREA_SCREEN_LIGHT_TYPE
    vec2 r = blueNoise2() * 2.0 - 1.0;
    offset = axisX * light.area.x * r.x + axisY * light.area.y * r.y;
#if LIGHT_TYPE == AREA_SCREEN_LIGHT_TYPE
    vec2 screenCoord = r * 0.5 + 0.5;
#if BINDLESS_TEXTURING
    colour *= texture(sampler2D(uvec2(light.texHandleLo, light.texHandleHi)), screenCoord).rgb;
#else
    colour *= texture(uScreen, screenCoord).rgb;
#endif
#endif
#else
    offset = randomOffset;
#endif

    vec3 toLight = lightPos + offset - position;
    float distSq = dot(toLight, toLight);
    if (distSq < 0.01 || distSq > light.range * light.range)
        return;
    float dist = sqrt(distSq);
    vec3 dirToLight = toLight / dist;
    float attenuation = lightAttenuation(light, dirToLight, dist, axisZ);
    if (attenuation <= 0.0)
        return;

    float contrib = dot(dirToLight, n) * attenuation;
    float brightness = contrib * (colour.r + colour.g + colour.b);
    if (brightness <= 0.02)
        return;
    if (brightness < 0.04 && (brightness - 0.02) / 0.02 < blueNoise())
        return;

    float rayLength = dist - max(light.unshadowed, 2.0 * light.radius);
    if (rayLength > 0.0) {
        vec3 start = position + jitterPosition(n, dirToLight);
        float hitDist = blockedInScreenspace(start, dirToLight) ? 0.0 : raycastShadowVolumeSparse(start, dirToLight, rayLength);
        if (hitDist < rayLength)
            return;
    }
    outLight = vec4(colour * contrib, 1.0);
}
#endif
