// Game natives of particles: the setters that edit a script's particle record (colour, the
// curves, orientation, tile, flags, type) and SpawnParticle, which spawns one particle with a
// copy of the record, or one of four preset kinds in its older form. Script numbers are checked
// (wrong types and NaN are script errors) and then clamped into each setting's range; the
// particle systems' checked spawn guards the rest.
#include "script/script_arg_checks.h"
#include "script/script_natives.h"
#include "script/script_support.h"
#include "script/scriptcore.h"
#include "tlib/base/trandom.h"
#include "tlib/script/tluastack.h"
#include "tlib/script/tscript_registration.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

// The values are the keys that particleSystem hands to getSystem.
enum ParticleSystemKey : int32_t { kSmokeSystem = 0, kCollidingSystem = 1, kPlainSystem = 2 };

ParticleSpawnParams& recordOf(ScriptCore& host)
{
    return scriptParticleRecord(host);
}

// Null without a scene or its particles; luaSpawnParticle then spawns nothing and raises no error,
// its arguments having been checked already.
ParticleSystem* particleSystem(int32_t key)
{
    Scene* scene = gameScene();
    return scene && scene->particles ? scene->particles->getSystem(key) : nullptr;
}

// A curve setter's arguments: (start, end, interpolation, fade in, fade out), numbers checked.
ParticleCurve curveArgs(const ScriptArgs& a, float lo, float hi)
{
    // These five calls are made for their checks alone and their results are dropped:
    // readParticleParamArgs reads the same arguments again from the raw stack, with the range
    // applied.
    a.number(0, 0.0f);
    a.number(1, 0.0f);
    a.textOr(2, TString());
    a.number(3, 0.0f);
    a.number(4, 0.0f);
    ParticleParam p;
    readParticleParamArgs(p, a.args, lo, hi);
    // A curve lists mode and fades before its start and end, while the script passes the fades
    // last, so the order here matters: five values swapped among the floats would still compile.
    return {p.mode, p.fadeIn, p.fadeOut, p.start, p.end};
}

// Each setter replaces the whole curve in the record, so nothing of an earlier call to the same
// setter survives. The curve is complete before it is stored.
#define CURVE_SETTER(function, name, field, lo, hi)                                      \
    void function(void* owner, TLuaStack& args, TLuaStack&)                              \
    {                                                                                    \
        ScriptCore& host = *static_cast<ScriptCore*>(owner);                             \
        recordOf(host).field = curveArgs(ScriptArgs{host, args, name}, lo, hi);          \
    }

// The last two arguments are the range of the curve's values. A radius may be stored up to 10 here
// even for smoke; luaSpawnParticle narrows it to 1 when it spawns.
CURVE_SETTER(luaParticleAlpha, "ParticleAlpha", alpha, 0.0f, 1.0f)
CURVE_SETTER(luaParticleRadius, "ParticleRadius", radius, 0.0f, 10.0f)
CURVE_SETTER(luaParticleGravity, "ParticleGravity", gravity, -100.0f, 100.0f)
CURVE_SETTER(luaParticleDrag, "ParticleDrag", drag, 0.0f, 10.0f)
CURVE_SETTER(luaParticleEmissive, "ParticleEmissive", emissive, 0.0f, 32.0f)
CURVE_SETTER(luaParticleRotation, "ParticleRotation", rotation, -100.0f, 100.0f)
CURVE_SETTER(luaParticleCollide, "ParticleCollide", collide, 0.0f, 1.0f)
CURVE_SETTER(luaParticleStretch, "ParticleStretch", stretch, -10.0f, 10.0f)
CURVE_SETTER(luaParticleSticky, "ParticleSticky", sticky, 0.0f, 1.0f)

#undef CURVE_SETTER

// ParticleReset ().
void luaParticleReset(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    // Assigned in place, so the host keeps the same record object. The type lives beside the
    // record, not in it, and has to be cleared separately.
    recordOf(host) = ParticleSpawnParams();
    host.mParticleType = TString();
}

// ParticleType (type): only "smoke" changes what SpawnParticle does.
void luaParticleType(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    // The text is only compared at the spawn, so a script may set the type before or after the
    // curves with the same result.
    host.mParticleType = ScriptArgs{host, args, "ParticleType"}.text(0);
}

// ParticleTile (index) of the 4 × 4 atlas, clamped to it.
void luaParticleTile(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    // Clamping before the conversion keeps huge numbers within int32_t: 20 gives tile 15, and 3.9
    // gives tile 3.
    recordOf(host).tile = int32_t(clampf(ScriptArgs{host, args, "ParticleTile"}.number(0, 0.0f), 0.0f, 15.0f));
}

// ParticleFlags (flags): the low 16 bits of the integer (-1 sets them all).
void luaParticleFlags(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    // The limit of 4.0e18 lies below 2^63 (about 9.2e18), so the conversion to int64_t is defined.
    // Going through the signed type keeps the bit pattern of negative numbers: -1 becomes 0xFFFF,
    // and 65537 keeps only its low bits and becomes 1.
    const float v = clampf(ScriptArgs{host, args, "ParticleFlags"}.number(0, 0.0f), -4.0e18f, 4.0e18f);
    recordOf(host).flags = uint16_t(uint64_t(int64_t(v)) & 0xFFFFu);
}

// ParticleColor (r, g, b [, r2, g2, b2, interpolation, fade in, fade out]).
void luaParticleColor(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "ParticleColor"};
    auto component = [&](int32_t i) { return clampf(a.number(i, 0.0f), 0.0f, 1.0f); };
    const TColor start(component(0), component(1), component(2), 1.0f);
    // A reference into the record: both branches below write straight to the script's colour.
    ParticleColorCurve& colour = recordOf(host).color;
    // Three arguments or fewer mean one colour for the whole life. From the fourth on, the end
    // colour is read too, with 0 as the fallback for its components.
    if (args.count < 4) {
        colour = ParticleColorCurve::constant(start);
        return;
    }
    const TColor end(component(3), component(4), component(5), 1.0f);
    ParticleColor read;
    readParticleColorArgs(read, start, end, a.textOr(6, TString()), a.number(7, 0.0f), a.number(8, 0.0f));
    colour = {read.mode, read.fadeIn, read.fadeOut, read.start, read.end};
}

// ParticleOrientation (text): keywords "normalup", "up", "fixed" and "flat".
void luaParticleOrientation(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const TString text = ScriptArgs{host, args, "ParticleOrientation"}.text(0);
    ParticleSpawnParams& record = recordOf(host);
    // "normalup" contains "up" and must be tested first, or the second branch would catch it. This
    // branch leaves the orientation as it was.
    if (text.contains("normalup"))
        record.normalUp = 1;
    else if (text.contains("up"))
        record.orientation = 2;
    else
        record.orientation = text.contains("fixed") ? 1 : 0;
    // Read apart from the other keywords, so it combines with them: "up flat" gives orientation 2
    // and flat 1. A text without it clears the flag.
    record.flat = text.contains("flat") ? 1 : 0;
}

// The preset kinds of the older SpawnParticle form.
bool presetParticle(const TString& type, float size, ParticleSpawnParams& p, int32_t& system)
{
    // Starts from the defaults, not from the script's record, so the Particle setters have no
    // effect on the preset kinds.
    p = ParticleSpawnParams();
    if (type == "smoke" || type == "darksmoke") {
        const bool dark = type == "darksmoke";
        system = kSmokeSystem;
        p.color = ParticleColorCurve::constant(dark ? TColor(0, 0, 0, 1) : TColor(1, 1, 1, 1));
        // In the order mode, fade in, fade out, start, end: alpha goes from 0.5 to 0 with a fade
        // in of 0.05.
        p.alpha = {PARTICLE_LINEAR, 0.05f, 0.0f, 0.5f, 0.0f};
        p.radius = ParticleCurve::linear(size * 0.5f, size);
        p.gravity = dark ? ParticleCurve::linear(0.0f, -1.0f) : ParticleCurve::linear(-2.0f, -4.0f);
        p.drag = ParticleCurve::constant(dark ? 0.001f : 0.0f);
        p.collide = ParticleCurve::linear(0.0f, 1.0f);
        return true;
    }
    if (type == "fire") {
        system = kPlainSystem;
        p.color = ParticleColorCurve::linear(TColor(1.0f, 0.9f, 0.8f, 1.0f), TColor(1.0f, 0.5f, 0.4f, 1.0f));
        p.alpha = ParticleCurve::linear(0.5f, 0.0f);
        // Grows tenfold: a size of 5 gives a radius from 0.5 to 5.
        p.radius = ParticleCurve::linear(size * 0.1f, size);
        p.gravity = ParticleCurve::linear(0.0f, 1.0f);
        p.drag = ParticleCurve::constant(0.001f);
        p.emissive = ParticleCurve::linear(10.0f, 0.0f);
        return true;
    }
    if (type == "water") {
        system = kCollidingSystem;
        p.color = ParticleColorCurve::linear(TColor(1, 1, 1, 1), TColor(0.7f, 0.7f, 0.8f, 1.0f));
        p.alpha = {PARTICLE_LINEAR, 0.05f, 0.0f, 0.5f, 0.0f};
        // Doubles over the life: the largest size luaSpawnParticle lets through, 5, ends at a
        // radius of 10, the upper limit of ParticleRadius too.
        p.radius = ParticleCurve::linear(size, 2.0f * size);
        p.gravity = ParticleCurve::linear(0.0f, -10.0f);
        p.drag = ParticleCurve::constant(0.001f);
        p.stretch = ParticleCurve::constant(2.0f);
        p.collide = ParticleCurve::linear(0.0f, 1.0f);
        // Drawn anew at each spawn, so drops of one script can differ in tile.
        p.tile = randomInt(0, 2);
        return true;
    }
    // An unknown kind leaves the system key untouched, and the caller returns without spawning or
    // raising an error.
    return false;
}

// SpawnParticle (position, velocity, lifetime) with the script's record, or
// SpawnParticle (type, position, velocity, size, lifetime) of a preset kind.
void luaSpawnParticle(void* owner, TLuaStack& args, TLuaStack&)
{
    // Charged before anything is read, so a call that ends up spawning nothing counts as well.
    TLuaScript::chargeRequest();
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "SpawnParticle"};
    // The first argument decides the form: a non-empty text names a preset kind, anything else is
    // read as the position of the record form.
    if (args.isString(0) && !args.getString(0).isEmpty()) {
        const TString type = args.getString(0);
        const TVec3 at = a.vector(1, TVec3());
        const TVec3 velocity = a.vector(2, TVec3());
        float size = a.number(3, 0.0f);
        const float lifetime = clampf(a.number(4, 0.0f), 0.0f, 10.0f);
        // The limit depends on the kind: a size of 3 becomes 1 for "smoke", whose radius then runs
        // from 0.5 to 1, but stays 3 for "fire".
        size = clampf(size, 0.0f, type == "smoke" ? 1.0f : 5.0f);
        ParticleSpawnParams preset;
        int32_t key = 0;
        if (!presetParticle(type, size, preset, key))
            return;
        if (ParticleSystem* system = particleSystem(key))
            system->spawnChecked(preset, at, velocity, lifetime);
        return;
    }
    const TVec3 at = a.vector(0, TVec3());
    const TVec3 velocity = a.vector(1, TVec3());
    const float lifetime = a.number(2, 0.0f);
    // A copy, so that the smoke limits below do not reach the script's record: a radius of 4
    // spawns as 1 while the type is "smoke" and as 4 again once the type changes.
    ParticleSpawnParams record = recordOf(host);
    int32_t key = kCollidingSystem;
    if (host.mParticleType == "smoke") {
        record.radius.start = clampf(record.radius.start, 0.0f, 1.0f);
        record.radius.end = clampf(record.radius.end, 0.0f, 1.0f);
        key = kSmokeSystem;
    } else if (record.collide.start == 0.0f && record.collide.end == 0.0f) {
        // Without collision at either end of the curve the plain system is enough; a curve from 0
        // to 1 stays with the colliding one. Smoke goes to its own system whatever its collide
        // curve says.
        key = kPlainSystem;
    }
    if (ParticleSystem* system = particleSystem(key))
        system->spawnChecked(record, at, velocity, lifetime);
}

// The setters and SpawnParticle have internal linkage, so scripts reach them only through these
// registrations, under the quoted name.
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleReset, "ParticleReset", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleType, "ParticleType", "type (text) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleTile, "ParticleTile", "tile (integer) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleColor, "ParticleColor",
                "r, g, b [, r2, g2, b2, interpolation, fade in, fade out] -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleAlpha, "ParticleAlpha", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleRadius, "ParticleRadius", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleGravity, "ParticleGravity", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleDrag, "ParticleDrag", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleEmissive, "ParticleEmissive", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleRotation, "ParticleRotation", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleCollide, "ParticleCollide", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleStretch, "ParticleStretch", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleSticky, "ParticleSticky", "curve arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleOrientation, "ParticleOrientation", "text -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaParticleFlags, "ParticleFlags", "flags (integer) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSpawnParticle, "SpawnParticle",
                "position (vector), velocity (vector), lifetime (number) -> none");

}  // namespace

ParticleSpawnParams& scriptParticleRecord(ScriptCore& host)
{
    // Setters and spawns all come through here, so a script that spawns before setting anything
    // gets a record of defaults.
    if (!host.mParticleRecord)
        host.mParticleRecord = new ParticleSpawnParams();
    return *host.mParticleRecord;
}

// Empty on purpose: the call from linkScriptNatives is a reference that makes the linker take this
// object file from the library, and the registrations above come with it.
void linkParticleNatives() {}
