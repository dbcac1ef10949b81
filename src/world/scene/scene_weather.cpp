// The weather that every fixed step spawns around the camera into the non-colliding particle
// system: rain drops with their splashes and, in heavier rain, far sheets of it; snow flakes
// that end where they meet the first surface. Columns and paths under a roof stay dry: each is
// tested with one ray against every shape but the held tool's model. Nothing falls while the
// map is open.
#include <cmath>

#include "tlib/base/tmath.h"
#include "tlib/base/trandom.h"
#include "world/particles/particlesystem.h"
#include "world/scene/environment.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

constexpr TVec3 kUp{0.0f, 1.0f, 0.0f};
// A column is tested from this high above its point; a hit nearer than kCovered to that start
// is a roof over it.
constexpr float kColumnHeight = 50.0f;
constexpr float kColumnLength = 53.0f;
constexpr float kCovered = 47.0f;
const TColor kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const TColor kSnowColour(0.85f, 0.85f, 0.85f, 1.0f);

// A flake glows with this share of the sky's light (over the light it gets as a surface), which
// makes it brighter than the sky behind it.
constexpr float kSnowGlow = 3.0f;

// The brightness of the sky's light: the environment's sky light without the level's ambient
// share (0 where there is no ambient light to measure it by).
float snowSkyLight(const Environment& e)
{
    const float sky = std::fmax(e.ambientSkyColor.x, std::fmax(e.ambientSkyColor.y, e.ambientSkyColor.z));
    return e.ambient > 0.0f ? sky / e.ambient : 0.0f;
}

ParticleSpawnParams flatParticle(int32_t orientation, int32_t tile, const TColor& colour)
{
    ParticleSpawnParams p;
    p.orientation = orientation;
    p.flat = 1;
    p.tile = tile;
    p.color = ParticleColorCurve::constant(colour);
    p.gravity = ParticleCurve::constant(0.0f);
    return p;
}

// Where the rain of a column starts: true with the start above the surface it falls on (and
// that surface point), or above the column point when nothing is below; false under a roof.
bool rainColumn(const Scene& scene, const TVec3& column, TVec3& start, bool& landed, TVec3& surface)
{
    const Filter weather;
    const TVec3 from = column + kUp * kColumnHeight;
    float t = 0.0f;
    landed = scene.raycast(from, -kUp, kColumnLength, weather, &t, nullptr, nullptr, nullptr, nullptr);
    if (landed && t < kCovered)
        return false;
    if (landed) {
        surface = from - kUp * (t - 0.1f);
        start = surface + kUp * 6.0f;
    } else {
        start = column + kUp * 3.0f;
    }
    return true;
}

// The system the weather falls into and the camera it falls around; null while nothing may
// fall (no particles or no camera yet, or the map open).
ParticleSystem* weatherSystem(Scene& scene, TTransform& camera)
{
    ParticleSystem* system = scene.particles ? scene.particles->getSystem(2) : nullptr;
    bool mapOpen = false;
    if (!system || !scene.host() || !scene.host()->weatherView(camera, mapOpen) || mapOpen)
        return nullptr;
    return system;
}

} // namespace

void Scene::spawnRainParticles()
{
    const float a = m_environment->rain;
    TTransform camera;
    ParticleSystem* system = a > 0.0f ? weatherSystem(*this, camera) : nullptr;
    if (!system)
        return;

    ParticleSpawnParams drop = flatParticle(1, 12, kWhite);
    drop.alpha = ParticleCurve::constant(0.3f);
    drop.radius = ParticleCurve::constant(0.7f);
    ParticleSpawnParams splashA = flatParticle(1, 14, kWhite);
    splashA.alpha = ParticleCurve::linear(0.5f, 0.0f);
    splashA.gravity = ParticleCurve::constant(-4.0f);
    ParticleSpawnParams splashB = flatParticle(2, 15, kWhite);
    splashB.alpha = {PARTICLE_SMOOTH, 0.0f, 0.0f, 0.5f, 0.0f};
    splashB.radius = ParticleCurve::linear(0.1f, 0.2f);
    ParticleSpawnParams sheet = flatParticle(1, 13, kWhite);
    sheet.alpha = ParticleCurve::constant(0.3f);
    sheet.radius = ParticleCurve::linear(3.0f, 3.0f);

    // Near drops, denser close to the camera, each splashing where it lands.
    const int32_t drops = int32_t(8.0f * a);
    for (int32_t i = 0; i < drops; i++) {
        const float d = 1.0f + 8.0f * std::sqrt(randomFloat(0.0f, 1.0f));
        const TVec3 column = camera.pos + TQuat::rotate(camera.rot, TVec3(randomFloat(-d, d), 0.0f, -d));
        TVec3 start, surface;
        bool landed = false;
        if (!rainColumn(*this, column, start, landed, surface))
            continue;
        if (landed) {
            const float r = randomFloat(0.4f, 1.0f);
            splashA.radius = ParticleCurve::linear(0.1f * r, 0.25f * r);
            system->spawn(splashA, surface, kUp, randomFloat(0.3f, 0.5f));
            system->spawn(splashB, surface, TVec3(), 0.6f);
        }
        system->spawn(drop, start, kUp * -10.0f, 0.6f);
    }
    // Far sheets of heavy rain.
    const int32_t sheets = int32_t(4.0f * clampf(a - 0.5f, 0.0f, 1.0f));
    for (int32_t i = 0; i < sheets; i++) {
        const TVec3 column =
            camera.pos + TQuat::rotate(camera.rot, TVec3(randomFloat(-15.0f, 15.0f), 0.0f, randomFloat(-20.0f, -8.0f)));
        TVec3 start, surface;
        bool landed = false;
        if (rainColumn(*this, column, start, landed, surface))
            system->spawn(sheet, start, kUp * -7.0f, 0.9f);
    }
}

void Scene::spawnSnowParticles()
{
    const float a = clampf(m_environment->snowAmount, 0.0f, 1.0f);
    TTransform camera;
    ParticleSystem* system = a > 0.0f ? weatherSystem(*this, camera) : nullptr;
    if (!system)
        return;

    ParticleSpawnParams flake = flatParticle(0, 8, kSnowColour);
    flake.alpha = {PARTICLE_CONSTANT, 0.2f, 0.2f, 1.0f, 1.0f};
    flake.radius = ParticleCurve::constant(0.8f);
    ParticleSpawnParams large = flatParticle(0, 1, kSnowColour);
    large.alpha = {PARTICLE_CONSTANT, 0.25f, 0.25f, 0.2f, 0.2f};
    large.radius = ParticleCurve::constant(2.0f);
    // Lit only as surfaces, the flakes got a share of the sky's light (the level's ambient, the
    // shadowing of a surface near the ground, the far side of half their pixels) and showed as
    // grey specks darker than the sky: ash. A flake of ice scatters the light of the whole sky
    // around it, so it glows with the sky's own light on top of that: white against it by day,
    // dim at night.
    const float glow = kSnowGlow * snowSkyLight(*m_environment);
    flake.emissive = ParticleCurve::constant(glow);
    large.emissive = ParticleCurve::constant(glow);

    const int32_t flakes = int32_t(24.0f * a);
    const int32_t larges = int32_t(2.0f * std::fmin(1.0f, std::fmax(0.0f, 2.0f * (a - 0.5f))));
    const Filter weather;
    for (int32_t i = 0; i < flakes + larges; i++) {
        // A point around 5 m in front of the camera, and the path that ends there.
        const TVec3 around = randomDirection(8.0f * std::sqrt(randomFloat(0.0f, 1.0f))) + TVec3(0.0f, 0.0f, -5.0f);
        const TVec3 P = camera.transformPoint(around);
        const float s = randomFloat(5.0f, 10.0f) * m_environment->snowSpeed;
        const TVec3 D = normalize(m_environment->snowDirection + randomDirection(m_environment->snowSpread));
        float h = 60.0f + s;
        raycast(P - D * 60.0f, D, 60.0f + s, weather, &h, nullptr, nullptr, nullptr, nullptr);
        // Sheltered: its path meets something before it reaches the spot.
        if (h <= 60.0f)
            continue;
        // It lives one second and ends where its path first meets a surface.
        system->spawn(i < flakes ? flake : large, P - D * (60.0f + s - h), D * s, 1.0f);
    }
}
