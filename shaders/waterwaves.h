// The moving water surface shared by the view from above and the view from below: a height
// field of slow large waves, small fast ripples and the expanding rings that splashes and
// swimmers leave, and the foam that rings and rough water carry.
#pragma once
#include "hlsl/gbufferwaterbuffer.h"

varying vec3 vWorld;

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)

// The vertex stage of both views of a surface: meshes are in world space; `front` moves the
// vertex to the front of the depth range (the fragment stage decides what hides it).
void waterSurfaceVertex(bool front)
{
    vWorld = aPosition;
    vec4 p = mubMvpMatrix * vec4(aPosition, 1.0);
    if (front)
        p.z = -p.w;
    gl_Position = p;
}
#endif

#define WAVE_SPEED 1.0
#define WAVE_FREQ 14.0

float waterValueNoise(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(rnd(i), rnd(i + vec2(1.0, 0.0)), f.x), mix(rnd(i + vec2(0.0, 1.0)), rnd(i + vec2(1.0, 1.0)), f.x),
               f.y);
}

// Octaves of noise that each swing with time; every octave is finer, faster and half as strong.
float waterNoise(vec2 p, int octaves, float time)
{
    float sum = 0.0;
    float amp = 1.0;
    for (int i = 0; i < octaves; i++) {
        sum += amp * (sin(waterValueNoise(p) * 6.28 + time) * 0.5 + 0.5);
        p = mat2(0.8, -0.6, 0.6, 0.8) * p * 2.0;
        time *= 1.5;
        amp *= 0.5;
    }
    return sum;
}

// The rings' height at a point. `since` is the time since the rings were last aged (so that
// rings grow smoothly between simulation steps); a ring's crest travels outwards at WAVE_SPEED,
// weaker near its centre and fading out over its life.
float waterRingHeight(vec2 xy, float since, float scale)
{
    float h = 0.0;
    int count = min(mubRingCount.x, WATER_MAX_RINGS);
    for (int i = 0; i < count; i++) {
        vec4 ring = mubRings[i];
        float size = (ring.w + since) * WAVE_SPEED;
        float d = distance(xy, ring.xy);
        if (size <= 0.0 || d >= size)
            continue;
        float wave = sin((size - d) * WAVE_FREQ - 1.57) * 0.5 + 0.5;
        float fade = 1.0 - clamp(ring.w / max(ring.z, 1e-4), 0.0, 1.0);
        h += wave * (d / size) * (d / size) * fade * fade * scale;
    }
    return h;
}

// The surface point drifted sideways by the water's motion.
vec2 waterDrift(vec2 xy, float time)
{
    vec2 drift = vec2(waterNoise(xy * 0.07, 1, 0.4 * time), waterNoise(xy * 0.09, 1, 0.3 * time));
    return xy + drift * mubWaterParams.z * 2.0;
}

// Foam: rough water's streaks, and a white ring where a splash starts that fades over its life.
float waterFoam(vec2 xy)
{
    float foam = texture(uFoamTexture, xy * 0.13).r * texture(uFoamTexture, xy * 0.009).r * mubWaterParams.w * 0.1;
    float strongest = 0.0;
    int count = min(mubRingCount.x, WATER_MAX_RINGS);
    for (int i = 0; i < count; i++) {
        vec4 ring = mubRings[i];
        float alpha = ring.w < 0.1 ? ring.w / 0.1 : 1.0 - (ring.w - 0.1) / max(ring.z - 0.1, 1e-4);
        float s = clamp(1.0 - distance(xy, ring.xy) / 1.1, 0.0, 1.0);
        strongest = max(strongest, clamp(alpha, 0.0, 1.0) * s * s);
    }
    return foam + texture(uFoamTexture, xy * 0.52).r * strongest;
}
