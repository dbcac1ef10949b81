// Game natives of the level's look and weather - the environment record by the level files'
// property names (any case) - and of gravity and wind. Values are clamped to the ranges the
// renderer handles; a change of the sky, sun, ambient light or night lights takes effect at the
// scene's next frame update.
#include <cmath>

#include "audio/soundmanager.h"
#include "script/script_natives.h"
#include "script/script_world_host.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tvec.h"
#include "tlib/script/tscript_registration.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"

namespace {

using P = EnvironmentProperty;

constexpr float kDegToRad = 0.01745329f;
constexpr float kRadToDeg = 57.29578f;

// A property stored as 1 to 3 plain numbers, each clamped to lo..hi.
struct NumberProperty {
    P property;
    float* (*field)(Environment&);
    int32_t count;
    float lo, hi;
    bool apply;
};

const NumberProperty kNumbers[] = {
    {P::skyboxtint, [](Environment& e) { return &e.skyboxTint.r; }, 3, 0.0f, 1.0f, true},
    {P::skyboxbrightness, [](Environment& e) { return &e.skyboxBrightness; }, 1, 0.0f, 100.0f, true},
    {P::constant, [](Environment& e) { return &e.ambientConstant.r; }, 3, 0.0f, 1.0f, false},
    {P::ambient, [](Environment& e) { return &e.ambient; }, 1, 0.0f, 100.0f, true},
    {P::ambientexponent, [](Environment& e) { return &e.ambientExponent; }, 1, 0.0f, 10.0f, false},
    {P::fogColor, [](Environment& e) { return &e.fogColor.r; }, 3, 0.0f, 1.0f, false},
    {P::sunBrightness, [](Environment& e) { return &e.sunBrightness; }, 1, 0.0f, 100.0f, true},
    {P::sunColorTint, [](Environment& e) { return &e.sunColorTint.r; }, 3, 0.0f, 1.0f, true},
    {P::sunSpread, [](Environment& e) { return &e.sunSpread; }, 1, 0.0f, 1.0f, false},
    {P::sunLength, [](Environment& e) { return &e.sunLength; }, 1, 0.1f, 64.0f, false},
    {P::sunFogScale, [](Environment& e) { return &e.sunFogScale; }, 1, 0.0f, 100.0f, false},
    {P::sunGlare, [](Environment& e) { return &e.sunGlare; }, 1, 0.0f, 10.0f, false},
    {P::exposure, [](Environment& e) { return &e.exposure.x; }, 2, 0.0f, 100.0f, false},
    {P::brightness, [](Environment& e) { return &e.exposureScale; }, 1, 0.0f, 100.0f, false},
    {P::wetness, [](Environment& e) { return &e.wetness; }, 1, 0.0f, 1.0f, false},
    {P::puddleamount, [](Environment& e) { return &e.puddleAmount; }, 1, 0.0f, 1.0f, false},
    {P::rain, [](Environment& e) { return &e.rain; }, 1, 0.0f, 1.0f, false},
    {P::fogscale, [](Environment& e) { return &e.fogScale; }, 1, 0.0f, 100.0f, false},
    {P::slippery, [](Environment& e) { return &e.slippery; }, 1, 0.0f, 1.0f, false},
    {P::waterhurt, [](Environment& e) { return &e.waterHurt; }, 1, 0.0f, 10.0f, false},
};

// The property of a name, without regard to case; "snowonground" is the level file's only.
bool propertyOf(const TString& name, P& out)
{
    const TString lower = name.toLower();
    for (int32_t i = 0; i < int32_t(P::Count); i++)
        if (P(i) != P::snowonground && environmentPropertyToString(P(i)).toLower() == lower) {
            out = P(i);
            return true;
        }
    return false;
}

const NumberProperty* numberProperty(P p)
{
    for (const NumberProperty& n : kNumbers)
        if (n.property == p)
            return &n;
    return nullptr;
}

// A finite number of the arguments; anything else reads as 0.
float finiteArg(const TLuaStack& args, int32_t i)
{
    const float v = args.getFloat(i);
    return std::isfinite(v) ? v : 0.0f;
}

P requireProperty(ScriptCore& host, const TString& name)
{
    P p;
    if (!propertyOf(name, p))
        host.raiseError("Unknown environment property " + name.toLower());
    return p;
}

// GetEnvironmentProperty (name) -> the values.
void luaGetEnvironmentProperty(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const P p = requireProperty(host, args.getString(0));
    Scene* scene = gameScene();
    if (!scene)
        return;
    Environment& e = scene->environment();
    if (const NumberProperty* n = numberProperty(p)) {
        const float* v = n->field(e);
        for (int32_t i = 0; i < n->count; i++)
            results.pushFloat(v[i]);
        return;
    }
    switch (p) {
    case P::skybox: results.pushString(host.toScriptPath(e.skyboxPathAsked(), "env")); break;
    case P::skyboxrot: results.pushFloat(e.skyboxRotation * kRadToDeg); break;
    case P::fogParams:
        results.pushFloat(e.fogParams.x);
        results.pushFloat(e.fogParams.x + e.fogParams.y);
        results.pushFloat(e.fogParams.z);
        results.pushFloat(e.fogParams.w);
        break;
    case P::sunDir: pushScriptVec(results, e.autoSunDirection ? TVec3() : e.sunDirection); break;
    case P::puddlesize: results.pushFloat(e.puddleFrequency > 0.0f ? 0.01f / e.puddleFrequency : 0.0f); break;
    case P::nightlight: results.pushBool(e.nightLight); break;
    case P::ambience:
        results.pushString(host.toScriptPath(host.fileOf(e.ambiencePath, "snd/ambience"), "snd/ambience"));
        results.pushFloat(e.ambienceVolume);
        break;
    case P::snowdir:
        results.pushFloat(e.snowDirection.x);
        results.pushFloat(e.snowDirection.y);
        results.pushFloat(e.snowDirection.z);
        results.pushFloat(e.snowSpread);
        break;
    case P::snowamount:
        results.pushFloat(e.snowAmount);
        results.pushFloat(e.snowSpeed);
        break;
    case P::wind: pushScriptVec(results, e.wind); break;
    default: break;
    }
}

// SetEnvironmentProperty (name, values...).
void luaSetEnvironmentProperty(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const P p = requireProperty(host, args.getString(0));
    Scene* scene = gameScene();
    if (!scene)
        return;
    Environment& e = scene->environment();
    if (const NumberProperty* n = numberProperty(p)) {
        float* v = n->field(e);
        for (int32_t i = 0; i < n->count; i++)
            v[i] = clampf(args.getFloat(1 + i), n->lo, n->hi);
        e.changed = e.changed || n->apply;
        return;
    }
    switch (p) {
    case P::skybox: {
        const TString name = args.getString(1);
        host.requireStoredLength("SetEnvironmentProperty", "a sky's path", name, 1024);
        // The name kept for a saved game is the resolved one: a sky beside the script stays
        // the same file when the game is loaded again, whoever loads it.
        const TString resolved = host.resolvePath(name);
        // The file is the script's to read, in slices within its share, as its own work; the
        // sky shown stays until it is read.
        const StreamOwner owner = StreamOwner::ofScript(host.chargedAccount(), host.eventScript(), host.stateToken());
        e.askSky(resolved, host.fileOf(resolved, "env"), owner.account, owner.payer);
        break;
    }
    case P::skyboxrot:
        e.skyboxRotation = clampf(finiteArg(args, 1), -36000.0f, 36000.0f) * kDegToRad;
        e.changed = true;
        break;
    case P::fogParams: {
        const float start = clampf(args.getFloat(1), 0.0f, 1000.0f), end = clampf(args.getFloat(2), 0.0f, 1000.0f);
        e.fogParams = TVec4(start, end - start, clampf(args.getFloat(3), 0.0f, 1.0f), clampf(args.getFloat(4), 0.0f, 100.0f));
        break;
    }
    case P::sunDir: {
        const TVec3 d(finiteArg(args, 1), finiteArg(args, 2), finiteArg(args, 3));
        if (args.count == 4 && d.length() > 0.0f) {
            e.sunDirection = TQuat::rotateInverse(TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), e.skyboxRotation), normalize(d));
            e.autoSunDirection = false;
        } else {
            e.autoSunDirection = true;
        }
        e.changed = true;
        break;
    }
    case P::puddlesize: e.puddleFrequency = 0.01f / clampf(args.getFloat(1), 0.1f, 1.0f); break;
    case P::nightlight:
        e.nightLight = args.getBool(1);
        e.changed = true;
        break;
    case P::ambience: {
        const TString path = args.getString(1);
        host.requireStoredLength("SetEnvironmentProperty", "an ambience path", path, 1024);
        e.ambiencePath = host.resolvePath(path);
        e.ambienceVolume = args.count < 3 ? 1.0f : clampf(args.getFloat(2), 0.0f, 100.0f);
        // The file is the script's to pay for (its mod's), not the level's whose environment
        // holds the path; it is opened as the script's other files are (fileOf): a file of the
        // mod's own folder as it stands, anything else by the resource rules.
        ScriptWorldHost* world = scriptWorldHost();
        if (SoundManager* sound = world ? world->sound() : nullptr)
            sound->claimAmbience(e.ambiencePath, host.fileOf(e.ambiencePath, "snd/ambience"),
                                 StreamOwner::ofScript(host.chargedAccount(), host.eventScript(), host.stateToken()));
        break;
    }
    case P::snowdir: {
        const TVec3 d(finiteArg(args, 1), finiteArg(args, 2), finiteArg(args, 3));
        e.snowDirection = d.length() > 0.0f ? normalize(d) : TVec3(0.0f, 0.0f, 1.0f);
        e.snowSpread = finiteArg(args, 4);
        break;
    }
    case P::snowamount:
        e.snowAmount = finiteArg(args, 1);
        e.snowSpeed = args.count < 3 ? e.snowAmount : finiteArg(args, 2);
        break;
    case P::wind: e.wind = TVec3(finiteArg(args, 1), finiteArg(args, 2), finiteArg(args, 3)); break;
    default: break;
    }
}

// SetEnvironmentDefault (): the reset values, applied at the next frame update.
void luaSetEnvironmentDefault(void*, TLuaStack&, TLuaStack&)
{
    if (Scene* scene = gameScene()) {
        scene->environment().reset();
        scene->environment().changed = true;
    }
}

void luaGetGravity(void*, TLuaStack&, TLuaStack& results)
{
    const Scene* scene = gameScene();
    pushScriptVec(results, scene && scene->physics() ? scene->physics()->solver().gravity : TVec3());
}

// SetGravity (vector): until the next level load, which sets (0, -10, 0) again. A gravity that
// is not finite is refused; each axis is held within kScriptMaxGravity (scriptGravity).
void luaSetGravity(void* owner, TLuaStack& args, TLuaStack&)
{
    const Scene* scene = gameScene();
    TVec3 g;
    if (scene && scene->physics() && scriptGravity(hostOf(owner), "SetGravity", scriptVecArg(args, 0), g))
        scene->physics()->solver().gravity = g;
}

// GetWindVelocity (point) -> the wind there; zero while no wind blows.
void luaGetWindVelocity(void*, TLuaStack& args, TLuaStack& results)
{
    const Scene* scene = gameScene();
    pushScriptVec(results, scene && scene->windActive ? scene->getWindVelocity(scriptVecArg(args, 0), false) : TVec3());
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetEnvironmentProperty, "GetEnvironmentProperty",
                "name -> the property's values as listed");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetEnvironmentProperty, "SetEnvironmentProperty", "name, values... -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetEnvironmentDefault, "SetEnvironmentDefault", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetGravity, "GetGravity", "none -> vector");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetGravity, "SetGravity", "gravity (vector) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetWindVelocity, "GetWindVelocity", "point (vector) -> vector");

}  // namespace

void linkEnvironmentNatives() {}
