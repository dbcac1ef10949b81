// Game natives of the built-in effect scripts: per-frame updates of fire, smoke and trail states
// kept in shared userdata, bursts of explosion debris and sparks, a smoke stream from a point on
// a shape, and the tornado (body suction, funnel particles) and wind dust. They do in native code
// what a script loop would do particle by particle. AddSnow lays snow on a shape. Each effect overwrites the calling script's
// particle record and type with its own settings and leaves them so, as the particle setters
// would. All are internal only.
//
// Script numbers are checked (wrong types, NaN and infinities are script errors); counts past
// what a particle system holds are script errors too. Fields of a shared state are the script's
// own numbers and may hold anything: every loop that they drive is bounded here.
#include <cmath>

#include "script/script_arg_checks.h"
#include "script/script_natives.h"
#include "script/script_support.h"
#include "script/script_userdata.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "tlib/base/trandom.h"
#include "tlib/script/tlua_userdata.h"
#include "tlib/script/tluastack.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

enum SystemKey : int32_t { kSmoke = 0, kColliding = 1, kPlain = 2 };

constexpr float kPi = 3.14159265f;
// A burst or a stream emits at most what one system can hold.
constexpr int32_t kMaxEffectCount = ParticleSystem::kCapacity;
// A trail that falls behind its spawn times (a huge speed, a size below zero) catches up with
// at most this many particles in one call and then skips the rest of the gap.
constexpr int32_t kMaxTrailCatchUp = 256;

// Resets the script's record and names its type; the effect then fills in its settings.
ParticleSpawnParams& resetRecord(ScriptCore& host, const char* type)
{
    ParticleSpawnParams& record = scriptParticleRecord(host);
    record = ParticleSpawnParams();
    host.mParticleType = TString(type);
    return record;
}

void spawnInto(int32_t key, const ParticleSpawnParams& settings, const TVec3& at, const TVec3& velocity, float life)
{
    Scene* scene = gameScene();
    if (ParticleSystem* system = scene && scene->particles ? scene->particles->getSystem(key) : nullptr)
        system->spawnChecked(settings, at, velocity, life);
}

// The plain system when the record never collides, else the colliding one.
int32_t collidingOrPlain(const ParticleSpawnParams& record)
{
    return record.collide.start == 0.0f && record.collide.end == 0.0f ? kPlain : kColliding;
}

TVec3 randomSpread(float a, float b)
{
    const float x = randomFloat(a, b);
    const float y = randomFloat(a, b);
    const float z = randomFloat(a, b);
    return TVec3(x, y, z);
}

ParticleColorCurve darkToLight(float d, const TColor& end)
{
    const TColor start(clampf(d, 0.0f, 1.0f), clampf(0.95f * d, 0.0f, 1.0f), clampf(0.9f * d, 0.0f, 1.0f), 1.0f);
    return ParticleColorCurve::linear(start, end);
}

// The state in argument 0 when it is of type T; null when the argument is left out. A shared
// userdata of another type is refused: its fields are not T's, and reading them as T's would
// run past the object.
template <typename T>
T* stateArg(const ScriptArgs& a, const char* typeName)
{
    TLuaUserdata* data = a.args.getSharedUserdata(0);
    if (!data)
        return nullptr;
    if (data->getFields().first != T::fields().first)
        a.host.raiseError(TString::format("%s: argument 1 must be a \"%s\" state", a.native, typeName));
    return static_cast<T*>(data->getData());
}

// ---- Fire, smoke and trail states -------------------------------------------------------------

// fireUpdateCPP (fire, position, dt): ages the fire and emits 16 flames while it lives.
void luaFireUpdate(void* owner, TLuaStack& args, TLuaStack&)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("fireUpdateCPP");
    const ScriptArgs a{host, args, "fireUpdateCPP"};
    UFireUserdata* fire = stateArg<UFireUserdata>(a, "fire");
    if (!fire)
        return;
    const TVec3 at = a.vector(1, TVec3());
    fire->age += a.number(2, 0.0f);
    if (!(fire->age < fire->life))
        return;
    const float k = 1.0f - fire->age / fire->life;
    ParticleSpawnParams& record = resetRecord(host, "");
    record.color = ParticleColorCurve::linear(TColor(1.0f, 0.6f, 0.4f, 1.0f), TColor(1.0f, 0.3f, 0.2f, 1.0f));
    record.alpha = ParticleCurve::linear(1.0f, 0.0f);
    record.drag = ParticleCurve::constant(0.6f);
    record.tile = 5;
    for (int32_t i = 0; i < 16; i++) {
        const TVec3 velocity = randomSpread(-1.0f, 1.0f) * (fire->size * 10.0f * k);
        const float r = randomFloat(0.2f, 0.7f);
        const float life = 1.5f * r * r * r + 0.5f;
        record.radius = ParticleCurve::linear(clampf(fire->size * k, 0.0f, 10.0f), clampf(fire->size * k * 0.5f, 0.0f, 10.0f));
        record.gravity = ParticleCurve::linear(1.0f, randomFloat(0.0f, 10.0f));
        record.emissive = {PARTICLE_EASEOUT, 0.0f, 0.0f, randomFloat(2.0f, 5.0f), 0.0f};
        spawnInto(collidingOrPlain(record), record, at, velocity, life);
    }
}

// smokeUpdateCPP (smoke, position, dt): ages the smoke and emits up to `amount` puffs, fewer,
// lighter and thinner as it ages.
void luaSmokeUpdate(void* owner, TLuaStack& args, TLuaStack&)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("smokeUpdateCPP");
    const ScriptArgs a{host, args, "smokeUpdateCPP"};
    USmokeUserdata* smoke = stateArg<USmokeUserdata>(a, "smoke");
    if (!smoke)
        return;
    const TVec3 at = a.vector(1, TVec3());
    smoke->age += a.number(2, 0.0f);
    if (!(smoke->age < smoke->life))
        return;
    const float k = 1.0f - smoke->age / smoke->life;
    ParticleSpawnParams& record = resetRecord(host, "smoke");
    record.drag = ParticleCurve::constant(1.0f);
    const float wanted = k * smoke->amount;
    if (!(wanted >= 1.0f))
        return;
    const int32_t n = wanted < float(kMaxEffectCount) ? int32_t(wanted) : kMaxEffectCount;
    const float d = 0.8f - 0.6f * k;
    const float alpha = clampf(k, 0.0f, 1.0f);
    const float s = (0.5f * k + 0.5f) * smoke->size;
    for (int32_t i = 0; i < n; i++) {
        const float vx = randomFloat(-1.0f, 1.0f) * k;
        const float vy = (smoke->vel + 1.0f + randomFloat(-1.0f, 1.0f)) * k;
        const float vz = randomFloat(-1.0f, 1.0f) * k;
        const TVec3 spawnAt = at + randomSpread(-1.0f, 1.0f) * (0.3f * s);
        record.radius = ParticleCurve::linear(clampf(s * 0.5f, 0.0f, 10.0f), clampf(s, 0.0f, 10.0f));
        record.alpha = {PARTICLE_CONSTANT, 0.0f, 0.5f, alpha, alpha};
        record.gravity = ParticleCurve::constant(clampf(randomFloat(0.0f, smoke->gravity), -100.0f, 100.0f));
        record.color = darkToLight(d, TColor(1.0f, 0.95f, 0.9f, 1.0f));
        spawnInto(kSmoke, record, spawnAt, TVec3(vx, vy, vz), randomFloat(3.0f, 5.0f));
    }
}

// trailUpdateCPP (trail, dt) -> finished: moves the head and lays smoke along its path, one
// puff per 0.8 radius travelled.
void luaTrailUpdate(void* owner, TLuaStack& args, TLuaStack& results)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("trailUpdateCPP");
    const ScriptArgs a{host, args, "trailUpdateCPP"};
    UTrailUserdata* trail = stateArg<UTrailUserdata>(a, "trail");
    if (!trail)
        return;
    const float dt = a.number(1, 0.0f);
    trail->vel.y += dt * trail->gravity;
    trail->vel *= trail->damp;
    trail->pos += trail->vel * dt;
    trail->age += dt;
    const float k = 1.0f - trail->age / trail->life;
    if (!(k > 0.1f)) {
        results.pushBool(true);
        return;
    }
    results.pushBool(false);
    const float r = k * trail->size + 0.05f;
    const float spacing = 0.8f * r / trail->vel.length();
    ParticleSpawnParams& record = resetRecord(host, "smoke");
    record.radius = ParticleCurve::constant(clampf(r, 0.0f, 10.0f));
    record.alpha = ParticleCurve::linear(clampf(k, 0.0f, 1.0f), 0.0f);
    record.drag = ParticleCurve::constant(2.0f);
    if (!(trail->age > trail->nextSpawn))
        return;
    const float d = 0.8f - 0.5f * k;
    record.color = darkToLight(d, TColor(0.9f, 0.855f, 0.81f, 1.0f));
    int32_t spawned = 0;
    do {
        spawnInto(kSmoke, record, trail->pos, trail->vel * 0.25f, randomFloat(0.5f, 2.0f));
        trail->nextSpawn += spacing;
        if (++spawned == kMaxTrailCatchUp && trail->age > trail->nextSpawn)
            trail->nextSpawn = trail->age;
    } while (trail->age > trail->nextSpawn);
}

// ---- Explosion debris, sparks and smoke emitters -------------------------------------------------

// explosionDebrisCPP (position, count, strength): grey chips thrown out and upwards; the fast
// ones live longest.
void luaExplosionDebris(void* owner, TLuaStack& args, TLuaStack&)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("explosionDebrisCPP");
    const ScriptArgs a{host, args, "explosionDebrisCPP"};
    const TVec3 at = a.vector(0, TVec3());
    const int32_t count = a.count(1, 0, -kMaxEffectCount, kMaxEffectCount);
    const float strength = a.number(2, 0.0f);
    ParticleSpawnParams& record = resetRecord(host, "");
    record.alpha = ParticleCurve::constant(1.0f);
    record.gravity = ParticleCurve::constant(-10.0f);
    record.sticky = ParticleCurve::constant(0.2f);
    record.stretch = ParticleCurve::constant(0.0f);
    record.tile = 6;
    for (int32_t i = 0; i < count; i++) {
        const float b = randomFloat(0.0f, 1.0f);
        const float life = 3.0f * b * b * b + 0.5f;
        const float speed = (0.6f * b * b * b + 0.4f) * strength;
        const float vx = randomFloat(-1.0f, 1.0f) * speed;
        const float vy = randomFloat(-1.0f, 1.0f) * speed + 0.5f * speed;
        const float vz = randomFloat(-1.0f, 1.0f) * speed;
        const float radius = randomFloat(0.03f, 0.05f);
        record.radius = {PARTICLE_CONSTANT, 0.0f, 0.2f, radius, radius};
        const float g = randomFloat(0.2f, 0.5f);
        record.color = ParticleColorCurve::constant(TColor(g, g, g, 1.0f));
        record.rotation = {PARTICLE_EASEOUT, 0.0f, 0.0f, randomFloat(-20.0f, 20.0f), 0.0f};
        spawnInto(collidingOrPlain(record), record, at, TVec3(vx, vy, vz), life);
    }
}

// explosionSparksCPP (position, count, strength): glowing sparks flung upwards.
void luaExplosionSparks(void* owner, TLuaStack& args, TLuaStack&)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("explosionSparksCPP");
    const ScriptArgs a{host, args, "explosionSparksCPP"};
    const TVec3 at = a.vector(0, TVec3());
    const int32_t count = a.count(1, 0, -kMaxEffectCount, kMaxEffectCount);
    const float strength = a.number(2, 0.0f);
    ParticleSpawnParams& record = resetRecord(host, "");
    record.emissive = {PARTICLE_EASEOUT, 0.0f, 0.0f, 5.0f, 0.0f};
    record.gravity = ParticleCurve::constant(-10.0f);
    record.radius = {PARTICLE_EASEIN, 0.0f, 0.0f, 0.03f, 0.0f};
    record.color = ParticleColorCurve::constant(TColor(1.0f, 0.4f, 0.3f, 1.0f));
    record.tile = 4;
    for (int32_t i = 0; i < count; i++) {
        const TVec3 direction = randomSpread(-1.0f, 1.0f);
        const float g = randomFloat(0.5f * strength, 1.5f * strength);
        const TVec3 velocity(direction.x * g, direction.y * g + strength, direction.z * g);
        const float u = randomFloat(0.0f, 1.0f);
        spawnInto(collidingOrPlain(record), record, at, velocity, 5.0f * u * u);
    }
}

// FxEmitSmokeCPP (mode, shape, local position, local direction, phase, speed, style, carry)
// -> carry: a smoke stream from a point on the shape, about `v` puffs a call near the camera,
// none from 30 m; the fraction left over is handed back for the next call.
void luaFxEmitSmoke(void* owner, TLuaStack& args, TLuaStack& results)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("FxEmitSmokeCPP");
    const ScriptArgs a{host, args, "FxEmitSmokeCPP"};
    const TString mode = a.textOr(0, TString());
    const TVec3 localPosition = a.vector(2, TVec3());
    const TVec3 localDirection = a.vector(3, TVec3());
    const float phase = a.number(4, 0.0f);
    const float speed = a.number(5, 0.0f);
    const TString style = a.textOr(6, TString());
    float carry = a.numberIn(7, 0.0f, -float(kMaxEffectCount), float(kMaxEffectCount));
    const Shape* shape = scriptShape(a.handle(1));
    if (!shape)
        return;
    const TTransform t = shape->getWorldTransform();
    const TVec3 P = t.transformPoint(localPosition);
    const TVec3 D = t.rotateVector(localDirection);
    const float v = mode == "p" ? 0.9f * std::sin(3.0f * host.mTime + phase) + 1.0f : 1.0f;

    ParticleSpawnParams& record = resetRecord(host, "smoke");
    record.radius = ParticleCurve::linear(0.25f, 0.6f);
    record.alpha = ParticleCurve::linear(style == "subtle" ? 0.2f : 0.4f, 0.0f);
    // A stream slower than 1 would get a negative drag, which the particles do not take.
    record.drag = ParticleCurve::constant(clampf((speed - 1.0f) * 0.2f, 0.0f, 10.0f));
    record.color = style == "brown" ? ParticleColorCurve::linear(TColor(0.35f, 0.3f, 0.25f, 1.0f), TColor(0.8f, 0.8f, 0.8f, 1.0f))
                                    : ParticleColorCurve::constant(TColor(0.8f, 0.8f, 0.8f, 1.0f));
    const float F = v * speed;
    const float d = (uiGameLink().cameraPosition() - P).length();
    if (d < 30.0f)
        carry += (1.0f - d / 30.0f) * v;
    ParticleSpawnParams copy = record;
    copy.radius.start = clampf(copy.radius.start, 0.0f, 1.0f);
    copy.radius.end = clampf(copy.radius.end, 0.0f, 1.0f);
    while (carry > 1.0f) {
        const TVec3 o = randomSpread(-0.4f, 0.4f);
        const TVec3 at = P + (o - D * o.dot(D));
        const float life = randomFloat(2.0f, 3.0f);
        const TVec3 velocity = D * F + randomSpread(-F * 0.5f, F * 0.5f);
        spawnInto(kSmoke, copy, at, velocity, life);
        carry -= 1.0f;
    }
    results.pushFloat(carry);
}

// ---- Tornado and wind dust ------------------------------------------------------------------------

// The sway of the funnel's axis at normalised height u: anchored at both ends, widest midway.
TVec3 tornadoSway(float u, float phase)
{
    const float amplitude = 3.0f * std::sin(kPi * u);
    const float angle = 8.0f * u + phase;
    return TVec3(amplitude * std::sin(angle), 0.0f, amplitude * std::sin(0.7f * angle));
}

// TornadoBodiesSuctionCPP (centre, strength, phase, height, radius, spin, box min, box max):
// pulls the dynamic bodies in the box towards the swaying axis, lifts them and spins them.
void luaTornadoBodiesSuction(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("TornadoBodiesSuctionCPP");
    const ScriptArgs a{host, args, "TornadoBodiesSuctionCPP"};
    const TVec3 C = a.vector(0, TVec3());
    const float strength = a.number(1, 0.0f);
    const float phase = a.number(2, 0.0f);
    const float height = a.number(3, 0.0f);
    const float radius = a.number(4, 0.0f);
    const float spin = a.number(5, 0.0f);
    const TVec3 lo = a.vector(6, TVec3());
    const TVec3 hi = a.vector(7, TVec3());
    Scene* scene = gameScene();
    if (!scene)
        return;
    Filter filter;
    filter.mMask = SHAPE_QUERY_DYNAMIC;
    filter.mExclude = 0;
    TArray<Body*> bodies;
    scene->queryAabbBodies(&bodies, lo, hi, filter);
    for (Body* body : bodies) {
        const TVec3 P = body->transform.transformPoint(body->localCenterOfMass);
        const float m = body->invMass > 0.0f ? 1.0f / body->invMass : 0.0f;
        const float u = clampf((P.y - C.y) / height, 0.0f, 1.0f);
        const TVec3 axis = C + tornadoSway(u, phase);
        float dx = axis.x - P.x, dz = axis.z - P.z;
        const float d = std::sqrt(dx * dx + dz * dz);
        if (d > 0.0f) {
            dx /= d;
            dz /= d;
        }
        if (d < radius) {
            const float f = (1.0f - d / radius) * (1.0f - u);
            const float F = 3000.0f * strength * f * f / (m + 1000.0f);
            const float change[3] = {F * (dx + 0.2f * dz), 0.5f * F, F * (dz - 0.2f * dx)};
            for (int32_t i = 0; i < 3; i++) {
                // Bodies already flung fast along an axis get no more that way.
                if ((change[i] < 0.0f && body->velocity[i] < -8.0f) || (change[i] > 0.0f && body->velocity[i] > 8.0f))
                    continue;
                body->velocity[i] += change[i];
            }
            if (!(body->angularVelocity.y < -5.0f))
                body->angularVelocity.y += -0.05f * spin * F;
        }
        body->wake();
    }
}

// TornadoSpawnParticlesCPP (angle, height, bottom radius, top radius, speed, centre, alpha,
// phase, debris): 64 funnel particles crowding towards the base, 4 debris puffs at its foot
// when asked, and 4 grains of grit.
void luaTornadoSpawnParticles(void* owner, TLuaStack& args, TLuaStack&)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("TornadoSpawnParticlesCPP");
    const ScriptArgs a{host, args, "TornadoSpawnParticlesCPP"};
    const float angle = a.number(0, 0.0f);
    const float H = a.number(1, 0.0f);
    const float r0 = a.number(2, 0.0f);
    const float r1 = a.number(3, 0.0f);
    const float e = a.number(4, 0.0f);
    const TVec3 C = a.vector(5, TVec3());
    const float alpha = a.number(6, 0.0f);
    const float phase = a.number(7, 0.0f);
    const bool debris = a.boolean(8, false);

    ParticleSpawnParams* record = &resetRecord(host, "plain");
    record->collide = ParticleCurve::constant(0.0f);
    for (int32_t i = 0; i < 64; i++) {
        const float g = float(i) / 64.0f;
        const float G = g * g * g * g;
        const float theta = angle + 2.39996f * float(i + 1);
        const float R = randomFloat(0.7f, 1.3f) * (r0 + (r1 - r0) * G * G);
        const TVec3 at = C + TVec3(R * std::cos(theta), G * H, R * std::sin(theta)) + tornadoSway(G, phase);
        const TVec3 velocity = TVec3(-std::sin(theta), 1.0f - G, std::cos(theta)) * e;
        const float N = randomFloat(0.7f, 1.0f);
        record->color = ParticleColorCurve::constant(TColor(N, 0.9f * N, 0.8f * N, 1.0f));
        record->radius = ParticleCurve::constant(0.4f * R + 0.4f);
        const float a0 = (1.0f - G) * alpha;
        record->alpha = {PARTICLE_CONSTANT, 0.25f, 0.5f, a0, a0};
        spawnInto(kPlain, *record, at, velocity, 2.0f * R / e);
    }
    if (debris) {
        record = &resetRecord(host, "smoke");
        record->collide = ParticleCurve::constant(0.0f);
        record->alpha = ParticleCurve::linear(alpha, 0.0f);
        record->color = ParticleColorCurve::constant(TColor(0.9f, 0.85f, 0.8f, 1.0f));
        record->drag = ParticleCurve::constant(0.5f);
        for (int32_t i = 0; i < 4; i++) {
            record->radius = ParticleCurve::linear(0.2f, randomFloat(0.3f, 0.6f));
            const float life = randomFloat(1.0f, 3.0f);
            const float vx = randomFloat(-10.0f, 10.0f);
            const float vy = randomFloat(-2.0f, 2.0f);
            const float vz = randomFloat(-10.0f, 10.0f);
            const float px = randomFloat(-0.2f, 0.2f);
            const float py = randomFloat(0.1f, 0.2f);
            const float pz = randomFloat(-0.2f, 0.2f);
            spawnInto(kPlain, *record, C + TVec3(px, py, pz), TVec3(vx, vy, vz), life);
        }
    }
    record = &resetRecord(host, "plain");
    record->collide = ParticleCurve::constant(1.0f);
    record->tile = 6;
    record->alpha = ParticleCurve::linear(alpha, 0.0f);
    record->color = ParticleColorCurve::constant(TColor(0.4f, 0.4f, 0.4f, 1.0f));
    record->drag = ParticleCurve::constant(0.05f);
    for (int32_t i = 0; i < 4; i++) {
        record->radius = ParticleCurve::constant(randomFloat(0.01f, 0.03f));
        const float life = randomFloat(0.5f, 1.5f);
        const float vx = randomFloat(-5.0f, 5.0f);
        const float vy = randomFloat(2.0f, 10.0f);
        const float vz = randomFloat(-5.0f, 5.0f);
        spawnInto(kPlain, *record, C + randomSpread(-0.1f, 0.1f), TVec3(vx, vy, vz), life);
    }
}

// One group of wind dust: `count` particles placed around the camera between the distances,
// moving with the wind, living one second. Haze grows with its distance.
void spawnWindDust(ScriptCore& host, const ParticleSpawnParams& record, int32_t key, int32_t count, float near, float far,
                   bool radiusByDistance)
{
    const Scene* scene = gameScene();
    ParticleSpawnParams settings = record;
    for (int32_t i = 0; i < count; i++) {
        TVec3 at;
        float distance = 0.0f;
        windDustSpawnPoint(host, near, far, 1.0f, at, distance);
        const TVec3 wind = scene && scene->windActive ? scene->getWindVelocity(at, false) : TVec3();
        if (radiusByDistance)
            settings.radius = ParticleCurve::constant(distance / 10.0f);
        spawnInto(key, settings, at, wind, 1.0f);
    }
}

TColor colourArg(const ScriptArgs& a, int32_t i)
{
    const TVec3 c = a.vector(i, TVec3());
    return TColor(c.x, c.y, c.z, 1.0f);
}

// WinddustSpawnParticlesCPP (dust, grit, haze, colour, haze colour): wind-borne dust, grit and
// haze on the ground around the camera.
void luaWinddustSpawnParticles(void* owner, TLuaStack& args, TLuaStack&)
{
    RandomEffectScope looks;
    ScriptCore& host = hostOf(owner);
    host.requireInternal("WinddustSpawnParticlesCPP");
    const ScriptArgs a{host, args, "WinddustSpawnParticlesCPP"};
    const int32_t dust = a.count(0, 0, -kMaxEffectCount, kMaxEffectCount);
    const int32_t grit = a.count(1, 0, -kMaxEffectCount, kMaxEffectCount);
    const int32_t haze = a.count(2, 0, -kMaxEffectCount, kMaxEffectCount);
    const TColor colour = colourArg(a, 3);
    const TColor hazeColour = colourArg(a, 4);
    host.mFilter.mRejectTransparent = 0;

    ParticleSpawnParams& record = resetRecord(host, "plain");
    record.collide = ParticleCurve::constant(0.0f);
    record.tile = 8;
    record.color = ParticleColorCurve::constant(colour);
    record.radius = ParticleCurve::constant(0.8f);
    record.alpha = {PARTICLE_CONSTANT, 0.5f, 0.5f, 1.0f, 1.0f};
    spawnWindDust(host, record, kPlain, dust, 8.0f, 12.0f, false);

    resetRecord(host, "plain");
    record.tile = 4;
    record.color = ParticleColorCurve::constant(colour);
    record.radius = ParticleCurve::constant(0.02f);
    record.alpha = {PARTICLE_CONSTANT, 0.5f, 0.5f, 1.0f, 1.0f};
    record.collide = ParticleCurve::constant(1.0f);
    record.gravity = ParticleCurve::constant(-5.0f);
    spawnWindDust(host, record, kColliding, grit, 6.0f, 10.0f, false);

    resetRecord(host, "plain");
    record.color = ParticleColorCurve::constant(hazeColour);
    record.alpha = {PARTICLE_CONSTANT, 0.5f, 0.5f, 0.1f, 0.1f};
    record.collide = ParticleCurve::constant(1.0f);
    record.gravity = ParticleCurve::constant(-5.0f);
    spawnWindDust(host, record, kColliding, haze, 8.0f, 32.0f, true);
}

// ---- Snow ------------------------------------------------------------------------------------------

constexpr uint8_t kSnowIndex = 254;

bool hasScreenChild(const Shape& shape)
{
    for (const Entity* child = shape.firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Screen)
            return true;
    return false;
}

// AddSnow (shape, position, radius) -> false: fills the empty voxels within the radius (0.1 to
// 0.3 m) of the point with snow, growing the grid when the point lies just outside it. Mods may
// not change a level's shapes this way; screens keep their surface clear.
void luaAddSnow(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    const ScriptArgs a{host, args, "AddSnow"};
    Shape* shape = scriptShape(a.handle(0));
    const TVec3 point = a.vector(1, TVec3());
    const float r = clampf(a.number(2, 0.0f), 0.1f, 0.3f);
    results.pushBool(false);
    if (!shape || !shape->grid || shape->grid->isEmpty() || hasScreenChild(*shape) || host.hasMod())
        return;
    VoxelObject* grid = shape->grid;
    const float rv = r / grid->voxelSize;
    const int32_t C = int32_t(std::ceil(rv));
    const TVec3 local = shape->getWorldTransform().inverseTransformPoint(point) / grid->voxelSize;
    int32_t c[3];
    const int32_t size[3] = {grid->sizeX, grid->sizeY, grid->sizeZ};
    for (int32_t i = 0; i < 3; i++) {
        const float f = std::floor(local[i]);
        // Only points within 5 voxels of the grid; this also keeps the cast below defined.
        if (!(f >= -5.0f && f < float(size[i] + 5)))
            return;
        c[i] = int32_t(f);
    }
    const TAabb old = shape->worldBounds;
    int32_t lo[3], hi[3];
    bool grows = false;
    for (int32_t i = 0; i < 3; i++) {
        lo[i] = c[i] - C < 0 ? c[i] - C : 0;
        hi[i] = c[i] + C > size[i] - 1 ? c[i] + C : size[i] - 1;
        grows = grows || lo[i] < 0 || hi[i] > size[i] - 1;
    }
    if (grows) {
        moveScriptGridOrigin(shape, grid->resize(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], false));
        if (grid->sizeX != hi[0] - lo[0] + 1 || grid->sizeY != hi[1] - lo[1] + 1 || grid->sizeZ != hi[2] - lo[2] + 1)
            return;  // the grid could not grow (logged); it is as it was
        for (int32_t i = 0; i < 3; i++)
            c[i] -= lo[i];
    }
    int32_t filled = 0;
    for (int32_t z = c[2] - C; z <= c[2] + C; z++)
        for (int32_t y = c[1] - C; y <= c[1] + C; y++)
            for (int32_t x = c[0] - C; x <= c[0] + C; x++) {
                if (x < 0 || y < 0 || z < 0 || x >= grid->sizeX || y >= grid->sizeY || z >= grid->sizeZ)
                    continue;
                const float dx = float(x - c[0]), dy = float(y - c[1]), dz = float(z - c[2]);
                uint8_t& v = grid->voxels[grid->indexOf(x, y, z)];
                if (std::sqrt(dx * dx + dy * dy + dz * dz) < rv && v == 0) {
                    v = kSnowIndex;
                    filled++;
                }
            }
    // A grown grid needs its caches whether or not snow landed in it.
    if (filled > 0 || grows)
        finishScriptVoxelEdit(shape, old);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaAddSnow, "AddSnow", "shape handle, position (vector), radius (number) -> boolean");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaFireUpdate, "fireUpdateCPP",
                "fire state (userdata \"fire\"), position (vector), dt (number) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaSmokeUpdate, "smokeUpdateCPP",
                "smoke state (userdata \"smoke\"), position (vector), dt (number) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaTrailUpdate, "trailUpdateCPP",
                "trail state (userdata \"trail\"), dt (number) -> boolean");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaExplosionDebris, "explosionDebrisCPP",
                "position (vector), count (integer), strength (number) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaExplosionSparks, "explosionSparksCPP",
                "position (vector), count (integer), strength (number) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaFxEmitSmoke, "FxEmitSmokeCPP",
                "mode (text), shape handle, local position (vector), local direction (vector), phase (number), speed "
                "(number), style (text), carry (number) -> number, or none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaTornadoBodiesSuction, "TornadoBodiesSuctionCPP",
                "centre (vector), strength, phase, height, radius, spin (numbers), box min (vector), box max (vector) "
                "-> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaTornadoSpawnParticles, "TornadoSpawnParticlesCPP",
                "angle, height, bottom radius, top radius, speed (numbers), centre (vector), alpha (number), phase "
                "(number), debris (boolean, false) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaWinddustSpawnParticles, "WinddustSpawnParticlesCPP",
                "dust count, grit count, haze count (integers), colour (vector), haze colour (vector) -> none");

}  // namespace

void linkEffectNatives() {}
