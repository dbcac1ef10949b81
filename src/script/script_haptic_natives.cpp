// Game natives of gamepad effects: loading effect files and making constant effects, playing,
// stopping and asking for them by name, and the effect a tool plays while it is held. An
// unknown name does nothing; the haptic manager guards its own library.
#include "game/camera.h"
#include "game/haptics.h"
#include "script/script_arg_checks.h"
#include "script/script_natives.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tcost_account.h"
#include "tlib/script/tscript_registration.h"

namespace {

HapticManager* haptics()
{
    ScriptWorldHost* host = scriptWorldHost();
    return host ? host->haptics() : nullptr;
}

// Gives the load of an effect file its next slice: half of what the script has left of its
// share, its time the script's; at one go outside a frame's share. What the file holds is
// charged to the mod (or to the data override's owner).
HapticLibrary::Load advanceLoad(ScriptCore& host, HapticManager& manager, const TString& name,
                                const TString& ownFolder)
{
    TChargeTo charge(host.chargedAccount(), 0, ScriptCore::loadProcessorAllowance());
    int64_t spent = 0;
    const HapticLibrary::Load load = manager.mLibrary.load(name, ownFolder, ScriptCore::loadSliceNs(), &spent);
    TLuaScript::chargeProcessorToCurrent(spent);
    return load;
}

// A name whose file is still loading is given its next slice when it is used, as when it is
// asked for again; it plays nothing until the load is done.
void goOnLoading(ScriptCore& host, HapticManager& manager, const TString& name)
{
    if (manager.mLibrary.loading(name))
        advanceLoad(host, manager, name, TString());
}

// LoadHaptic (path) -> name, or "INVALID" when the file does not load. A file whose load needs
// more than the script's share goes on at the next asks (and uses) of the name, which is the
// script's at once.
void luaLoadHaptic(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const TString name = host.resolvePath(ScriptArgs{host, args, "LoadHaptic"}.text(0));
    HapticManager* manager = haptics();
    // A file of the script's own folder ("MOD/...", or one beside the script) is opened as it
    // stands, its sounds kept inside that folder; anything else goes by the resource rules.
    const TString ownFolder = host.isOwnFile(name) ? (host.hasMod() ? host.mod().folder : host.mFolder) : TString();
    const HapticLibrary::Load load = manager ? advanceLoad(host, *manager, name, ownFolder) : HapticLibrary::Load::Failed;
    // A read the call left under way goes on after the script's ticks (goOnWithHapticsUnderWay).
    if (load == HapticLibrary::Load::Loading) {
        bool kept = false;
        for (const auto& entry : host.mHapticsUnderWay)
            kept = kept || entry.first == name;
        if (!kept)
            host.mHapticsUnderWay.push({name, ownFolder});
    }
    results.pushString(load == HapticLibrary::Load::Failed ? TString("INVALID") : name);
}

// CreateHaptic (motor 0, motor 1, trigger 0, trigger 1) -> name of a constant 0.1 s effect.
void luaCreateHaptic(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "CreateHaptic"};
    HapticEffect effect;
    for (int32_t i = 0; i < 2; i++) {
        effect.motor[i] = TCurve(TVec2(0.0f, a.number(i, 0.0f)));
        effect.trigger[i] = TCurve(TVec2(0.0f, a.number(2 + i, 0.0f)));
    }
    effect.lifetime = 0.1f;
    HapticManager* manager = haptics();
    results.pushString(manager ? manager->createEffect(TString(), effect) : TString("INVALID"));
}

// PlayHaptic (name, strength = 0).
void luaPlayHaptic(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "PlayHaptic"};
    const TString name = a.text(0);
    const float strength = a.number(1, 0.0f);
    if (HapticManager* manager = haptics()) {
        goOnLoading(host, *manager, name);
        manager->play(name, strength);
    }
}

// PlayHapticDirectional (name, position, strength = 0): balanced by where the position lies
// seen from the camera.
void luaPlayHapticDirectional(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "PlayHapticDirectional"};
    const TString name = a.text(0);
    const TVec3 at = a.vector(1, TVec3());
    const float strength = a.number(2, 0.0f);
    HapticManager* manager = haptics();
    Camera* camera = scriptCamera();
    if (manager && camera) {
        goOnLoading(host, *manager, name);
        manager->playDirectional(name, camera->mTransform, at, strength);
    }
}

// HapticIsPlaying (name) -> boolean.
void luaHapticIsPlaying(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const TString name = ScriptArgs{host, args, "HapticIsPlaying"}.text(0);
    HapticManager* manager = haptics();
    results.pushBool(manager && manager->isPlaying(name));
}

// SetToolHaptic (tool, name, strength = 1).
void luaSetToolHaptic(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "SetToolHaptic"};
    const TString tool = a.text(0);
    const TString name = a.text(1);
    const float strength = a.number(2, 1.0f);
    if (HapticManager* manager = haptics()) {
        goOnLoading(host, *manager, name);
        manager->setToolEffect(tool, name, strength);
    }
}

// StopHaptic (name).
void luaStopHaptic(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const TString name = ScriptArgs{host, args, "StopHaptic"}.text(0);
    if (HapticManager* manager = haptics())
        manager->stop(name);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaLoadHaptic, "LoadHaptic", "path (text) -> text");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaCreateHaptic, "CreateHaptic",
                "motor 0 level, motor 1 level, trigger 0 level, trigger 1 level (numbers, 0 when absent) -> text");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPlayHaptic, "PlayHaptic", "name (text), strength (number, 0 when absent) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPlayHapticDirectional, "PlayHapticDirectional",
                "name (text), position (vector), strength (number, 0 when absent) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaHapticIsPlaying, "HapticIsPlaying", "name (text) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetToolHaptic, "SetToolHaptic",
                "tool id (text), name (text), strength (number, 1 when absent) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaStopHaptic, "StopHaptic", "name (text) -> none");

}  // namespace

void goOnWithHapticsUnderWay(ScriptCore& host)
{
    HapticManager* manager = haptics();
    if (host.mHapticsUnderWay.isEmpty() || !manager)
        return;
    ScriptCore::sGoingOnUnasked = true;
    for (int32_t i = 0; i < host.mHapticsUnderWay.count();) {
        // In the order asked; a script with nothing spare goes on in a later frame.
        if (ScriptCore::spareForLoadsNs() <= 0)
            break;
        const auto [name, ownFolder] = host.mHapticsUnderWay[i];
        if (advanceLoad(host, *manager, name, ownFolder) != HapticLibrary::Load::Loading)
            host.mHapticsUnderWay.removeAt(i);
        else
            i++;
    }
    ScriptCore::sGoingOnUnasked = false;
}

void linkHapticNatives() {}
