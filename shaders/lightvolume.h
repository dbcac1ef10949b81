// What the light-volume passes ("diffuselight", "fog") share: the record selected per draw or
// instance, the vertex stage that places the light's mesh (the unit sphere scaled by the light's
// reach and size for sphere lights), and the light's attenuation towards a point.
#pragma once
#include "hlsl/diffuselightbuffer.h"
#include "hlsl/diffuselight.h"

flat varying int vInstance;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)

void main()
{
#if INSTANCING
    vInstance = gl_InstanceID;
#else
    vInstance = 0;
#endif
    DiffuseLightObject light = mubLightObjects[vInstance];
    float scale = LIGHT_TYPE == SPHERE_LIGHT_TYPE ? light.range + light.radius : 1.0;
    vec4 p = vec4(aPosition * scale, 1.0);
    vec3 world = vec3(dot(light.lightTransform[0], p), dot(light.lightTransform[1], p), dot(light.lightTransform[2], p));
    gl_Position = mubVpMatrix * vec4(world, 1.0);
}
#endif

// The light reaching a point `dist` metres away along `dirToLight` (from the point towards the
// light): a smooth window to the reach over distance squared, cones cut by their soft edge, area
// lights by the angle to their plane. Zero beyond the reach.
float lightAttenuation(DiffuseLightObject light, vec3 dirToLight, float dist, vec3 axisZ)
{
    if (dist > light.range)
        return 0.0;
    float q = dist * light.invRange;
    float win = max(1.0 - q * q * q * q, 0.0);
    float attenuation = win * win / (dist * dist + 0.1);
#if LIGHT_TYPE == CONE_LIGHT_TYPE
    attenuation *= smoothstep(0.0, 1.0, clamp((dot(-dirToLight, axisZ) - light.cosUmbra) * light.delim, 0.0, 1.0));
#elif LIGHT_TYPE == AREA_LIGHT_TYPE || LIGHT_TYPE == AREA_SCREEN_LIGHT_TYPE
    attenuation *= clamp(dot(-dirToLight, axisZ), 0.0, 1.0);
#endif
    return attenuation;
}
