// Game natives of sounds and music: loading banks and loops for a script, playing them at
// world positions, following the voices they start, and the one music track. Scripts hold
// resource handles (their own list) and voice handles (the sound manager's). A bank or loop is
// looked up by its stored path on every call, so a handle whose sound was unloaded finds
// nothing and does nothing instead of reaching freed memory.
#include <cmath>

#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "audio/taudiosample.h"
#include "game/camera.h"
#include "script/script_arg_checks.h"
#include "script/script_natives.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"

namespace {

// Sound ranges a script may set, in metres.
constexpr float kMinRange = 0.1f;
constexpr float kMaxRange = 20.0f;

SoundManager* soundManager()
{
    ScriptWorldHost* host = scriptWorldHost();
    return host ? host->sound() : nullptr;
}

TVec3 listenerPosition()
{
    if (SoundManager* sound = soundManager())
        return sound->game.listenerPosition;
    return TVec3();
}

ResourceOrigin originOf(const ScriptResource& entry)
{
    return entry.ownFile ? ResourceOrigin::User : ResourceOrigin::Content;
}

SoundBank* bankOf(const ScriptCore& host, int32_t handle)
{
    const ScriptResource* entry = host.resourceEntry(handle, ScriptResource::Sound);
    SoundManager* sound = soundManager();
    if (!entry || !sound || entry->path.isEmpty())
        return nullptr;
    return sound->findSound(entry->path, "snd", originOf(*entry));
}

SoundLoop* loopOf(const ScriptCore& host, int32_t handle)
{
    const ScriptResource* entry = host.resourceEntry(handle, ScriptResource::Loop);
    SoundManager* sound = soundManager();
    if (!entry || !sound || entry->path.isEmpty())
        return nullptr;
    return sound->findLoop(entry->path, "snd", originOf(*entry));
}

// A sound not loaded yet is asked for again when it is played, as LoadSound of it does: a decode
// going on over frames is given its next slice (half of what the script has left of its share,
// its time the script's), and one that waited its turn while others decoded starts. It plays
// nothing until the decode is done.
SoundBank* bankAskedAgain(ScriptCore& host, int32_t handle)
{
    SoundBank* bank = bankOf(host, handle);
    if (!bank || (!bank->loading() && !bank->cutShort))
        return bank;
    host.askSoundAgain(handle, ScriptResource::Sound);
    return bankOf(host, handle);
}

SoundLoop* loopAskedAgain(ScriptCore& host, int32_t handle)
{
    SoundLoop* loop = loopOf(host, handle);
    if (!loop || (!loop->loading() && !loop->cutShort))
        return loop;
    host.askSoundAgain(handle, ScriptResource::Loop);
    return loopOf(host, handle);
}

TAudioChannel* voiceOf(uint32_t handle)
{
    SoundManager* sound = soundManager();
    return sound ? sound->findVoice(handle) : nullptr;
}

uint32_t voiceHandleArg(const ScriptArgs& a, int32_t i)
{
    const float v = a.number(i, 0.0f);
    return v > 0.0f && v < 4294967040.0f ? uint32_t(v) : 0u;
}

int32_t handleArg(const ScriptArgs& a, int32_t i)
{
    return int32_t(a.numberIn(i, 0.0f, -2147483648.0f, 2147483520.0f));
}

// ---- Loading ----------------------------------------------------------------------------------

// Whether the sound of the handle is not loaded yet: its decode goes on, or waits its turn.
bool underWay(const ScriptCore& host, int32_t handle, int32_t kind)
{
    if (kind == ScriptResource::Sound) {
        const SoundBank* bank = bankOf(host, handle);
        return bank && (bank->loading() || bank->cutShort);
    }
    const SoundLoop* loop = loopOf(host, handle);
    return loop && (loop->loading() || loop->cutShort);
}

// A sound the call left under way goes on after the script's ticks (goOnWithSoundsUnderWay).
void keepUnderWay(ScriptCore& host, int32_t handle, int32_t kind)
{
    if (handle > 0 && underWay(host, handle, kind) && !host.mSoundsUnderWay.contains(handle))
        host.mSoundsUnderWay.push(handle);
}

void loadWithRange(void* owner, TLuaStack& args, TLuaStack& results, int32_t kind, const char* name)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, name};
    const TString path = a.text(0);
    const bool hasRange = a.given(1);
    const float range = clampf(a.number(1, 10.0f), kMinRange, kMaxRange);
    const int32_t handle = host.loadResource(path, kind);
    keepUnderWay(host, handle, kind);
    if (hasRange) {
        if (kind == ScriptResource::Sound) {
            if (SoundBank* bank = bankOf(host, handle))
                bank->range = range;
        } else if (SoundLoop* loop = loopOf(host, handle)) {
            loop->range = range;
        }
    }
    results.pushInt(handle);
}

// LoadSound (path, range) -> handle.
void luaLoadSound(void* owner, TLuaStack& args, TLuaStack& results)
{
    loadWithRange(owner, args, results, ScriptResource::Sound, "LoadSound");
}

// LoadLoop (path, range) -> handle.
void luaLoadLoop(void* owner, TLuaStack& args, TLuaStack& results)
{
    loadWithRange(owner, args, results, ScriptResource::Loop, "LoadLoop");
}

// UnloadSound (handle).
void luaUnloadSound(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    host.releaseResource(handleArg(ScriptArgs{host, args, "UnloadSound"}, 0), ScriptResource::Sound);
}

// UnloadLoop (handle).
void luaUnloadLoop(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    host.releaseResource(handleArg(ScriptArgs{host, args, "UnloadLoop"}, 0), ScriptResource::Loop);
}

// ---- Playing ----------------------------------------------------------------------------------

// The arguments after the handle (and the user number) of PlaySound and PlaySoundForUser.
uint32_t playBank(ScriptCore& host, const ScriptArgs& a, int32_t handle, int32_t first)
{
    const TVec3 at = a.vector(first, listenerPosition());
    const float volume = a.number(first + 1, 1.0f);
    const bool registerLoudest = a.boolean(first + 2, true);
    const float pitch = a.numberIn(first + 3, 1.0f, 0.0f, 100.0f);
    SoundBank* bank = bankAskedAgain(host, handle);
    return bank ? bank->playAt(at, volume, pitch, registerLoudest) : 0;
}

// PlaySound (handle, position, volume = 1, register = true, pitch = 1) -> voice handle.
void luaPlaySound(void* owner, TLuaStack& args, TLuaStack& results)
{
    TLuaScript::chargeRequest();
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "PlaySound"};
    results.pushFloat(float(playBank(host, a, handleArg(a, 0), 1)));
}

// PlaySoundForUser (handle, user, position, volume, register, pitch): every user hears the
// one output, so the user number selects nothing.
void luaPlaySoundForUser(void* owner, TLuaStack& args, TLuaStack& results)
{
    TLuaScript::chargeRequest();
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "PlaySoundForUser"};
    const int32_t handle = handleArg(a, 0);
    a.count(1, 0, -1000000, 1000000);
    results.pushFloat(float(playBank(host, a, handle, 2)));
}

// PlayLoop (handle, position, volume = 1, register = true, pitch = 1).
void luaPlayLoop(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest();
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "PlayLoop"};
    const int32_t handle = handleArg(a, 0);
    const TVec3 at = a.vector(1, listenerPosition());
    const float volume = a.number(2, 1.0f);
    const bool registerLoudest = a.boolean(3, true);
    const float pitch = a.numberIn(4, 1.0f, 0.0f, 100.0f);
    if (SoundLoop* loop = loopAskedAgain(host, handle))
        loop->playAt(at, volume, pitch, registerLoudest);
}

// StopSound (voice).
void luaStopSound(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    if (TAudioChannel* voice = voiceOf(voiceHandleArg(ScriptArgs{host, args, "StopSound"}, 0)))
        voice->stop();
}

// IsSoundPlaying (voice) -> boolean.
void luaIsSoundPlaying(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    TAudioChannel* voice = voiceOf(voiceHandleArg(ScriptArgs{host, args, "IsSoundPlaying"}, 0));
    results.pushBool(voice && voice->playing);
}

// GetSoundProgress (voice) -> seconds.
void luaGetSoundProgress(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    TAudioChannel* voice = voiceOf(voiceHandleArg(ScriptArgs{host, args, "GetSoundProgress"}, 0));
    results.pushFloat(voice ? voice->getPosition() : 0.0f);
}

// SetSoundProgress (voice, seconds): clamped to the sound by the voice.
void luaSetSoundProgress(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "SetSoundProgress"};
    const uint32_t handle = voiceHandleArg(a, 0);
    const float seconds = a.number(1, 0.0f);
    if (TAudioChannel* voice = voiceOf(handle))
        voice->setPosition(seconds < 0.0f ? 0.0f : seconds);
}

// GetSoundLoopProgress (handle) -> seconds.
void luaGetSoundLoopProgress(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    SoundLoop* loop = loopOf(host, handleArg(ScriptArgs{host, args, "GetSoundLoopProgress"}, 0));
    results.pushFloat(loop ? loop->position() : 0.0f);
}

// SetSoundLoopProgress (handle, seconds).
void luaSetSoundLoopProgress(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "SetSoundLoopProgress"};
    const int32_t handle = handleArg(a, 0);
    const float seconds = a.number(1, 0.0f);
    if (SoundLoop* loop = loopOf(host, handle))
        loop->setPosition(seconds < 0.0f ? 0.0f : seconds);
}

// SetSoundLoopUser (handle, user) -> false: every user shares the world group.
void luaSetSoundLoopUser(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "SetSoundLoopUser"};
    const int32_t handle = handleArg(a, 0);
    const int32_t user = a.count(1, 0, -1000000, 1000000);
    SoundLoop* loop = loopOf(host, handle);
    SoundManager* sound = soundManager();
    bool own = false;
    if (loop && sound) {
        TAudioChannel* group = sound->userGroup(user);
        loop->setGroup(group);
        own = group != sound->worldGroup;
    }
    results.pushBool(own);
}

// GetLastSound () -> loudness, position.
void luaGetLastSound(void*, TLuaStack&, TLuaStack& results)
{
    SoundManager* sound = soundManager();
    const LoudSound last = sound ? sound->lastSound : LoudSound();
    results.pushFloat(last.loudness);
    results.pushFloats(&last.position.x, 3);
}

// ---- Music ------------------------------------------------------------------------------------

// PlayMusic (path): the script's path, then the "music" folder. The track is the script's work:
// opened in slices paid from its share of the next frames and charged to its mod's account.
void luaPlayMusic(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const TString path = ScriptArgs{host, args, "PlayMusic"}.text(0);
    if (SoundManager* sound = soundManager())
        sound->playMusic(host.resolveFile(path, "music"),
                         StreamOwner::ofScript(host.chargedAccount(), host.eventScript(), host.stateToken()));
}

// StopMusic ().
void luaStopMusic(void*, TLuaStack&, TLuaStack&)
{
    if (SoundManager* sound = soundManager())
        sound->stopMusic();
}

// IsMusicPlaying () -> boolean.
void luaIsMusicPlaying(void*, TLuaStack&, TLuaStack& results)
{
    SoundManager* sound = soundManager();
    results.pushBool(sound && sound->musicVoice && sound->musicVoice->playing);
}

// SetMusicPaused (paused).
void luaSetMusicPaused(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const bool paused = ScriptArgs{host, args, "SetMusicPaused"}.boolean(0, false);
    if (SoundManager* sound = soundManager())
        sound->setMusicPaused(paused);
}

// GetMusicProgress () -> seconds.
void luaGetMusicProgress(void*, TLuaStack&, TLuaStack& results)
{
    SoundManager* sound = soundManager();
    results.pushFloat(sound && sound->musicSample ? sound->musicVoice->getPosition() : 0.0f);
}

// SetMusicProgress (seconds).
void luaSetMusicProgress(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const float seconds = ScriptArgs{host, args, "SetMusicProgress"}.number(0, 0.0f);
    SoundManager* sound = soundManager();
    if (sound && sound->musicSample)
        sound->musicVoice->setPosition(seconds < 0.0f ? 0.0f : seconds);
}

// The music keys hold for one frame: the next sound update reads and deletes them.
void setMusicKey(void* owner, TLuaStack& args, const char* native, const char* key)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const float value = ScriptArgs{host, args, native}.number(0, 0.0f);
    const ScriptHostHooks& hooks = scriptHostHooks();
    if (Registry* registry = hooks.registry ? hooks.registry() : nullptr)
        registry->setFloat(key, value);
}

// SetMusicVolume (volume).
void luaSetMusicVolume(void* owner, TLuaStack& args, TLuaStack&)
{
    setMusicKey(owner, args, "SetMusicVolume", "game.music.volume");
}

// SetMusicLowPass (amount).
void luaSetMusicLowPass(void* owner, TLuaStack& args, TLuaStack&)
{
    setMusicKey(owner, args, "SetMusicLowPass", "game.music.lowpass");
}

// The path's folder as the reference says it: the same rule as UiSound's (docs/sound.md).
#define SOUND_PATH_TEXT                                                                                     \
    "path (text: a file beside the script, a \"MOD/\" path, else a name below data/snd/, so \"snd/x.ogg\" " \
    "is data/snd/snd/x.ogg)"
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaLoadSound, "LoadSound", SOUND_PATH_TEXT ", range (number, optional) -> resource handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaLoadLoop, "LoadLoop", SOUND_PATH_TEXT ", range (number, optional) -> resource handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaUnloadSound, "UnloadSound", "resource handle -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaUnloadLoop, "UnloadLoop", "resource handle -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPlaySound, "PlaySound",
                "resource handle, position (vector, default the listener position), volume (number, 1), register "
                "(boolean, true), pitch (number, 1) -> voice handle; 0 when nothing was played or the handle fails "
                "the check");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPlaySoundForUser, "PlaySoundForUser",
                "resource handle, user (integer), position, volume (1), register (true), pitch (1) -> voice handle or "
                "0");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPlayLoop, "PlayLoop",
                "resource handle, position (default the listener position), volume (1), register (true), pitch (1) -> "
                "none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaStopSound, "StopSound", "voice handle -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsSoundPlaying, "IsSoundPlaying", "voice handle -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetSoundProgress, "GetSoundProgress", "voice handle -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetSoundProgress, "SetSoundProgress",
                "voice handle, time (number, seconds) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetSoundLoopProgress, "GetSoundLoopProgress", "resource handle -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetSoundLoopProgress, "SetSoundLoopProgress",
                "resource handle, time (seconds) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetSoundLoopUser, "SetSoundLoopUser",
                "resource handle, user (integer) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetLastSound, "GetLastSound", "none -> loudness (number), position (vector)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPlayMusic, "PlayMusic", "path (text) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaStopMusic, "StopMusic", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsMusicPlaying, "IsMusicPlaying", "none -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetMusicPaused, "SetMusicPaused", "paused (boolean) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetMusicProgress, "GetMusicProgress", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetMusicProgress, "SetMusicProgress", "time (seconds) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetMusicVolume, "SetMusicVolume", "volume (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetMusicLowPass, "SetMusicLowPass", "amount (number) -> none");

}  // namespace

void goOnWithSoundsUnderWay(ScriptCore& host)
{
    if (host.mSoundsUnderWay.isEmpty() || !soundManager())
        return;
    ScriptCore::sGoingOnUnasked = true;
    SoundManager::slicesAreAsks = false;
    for (int32_t i = 0; i < host.mSoundsUnderWay.count();) {
        const int32_t handle = host.mSoundsUnderWay[i];
        const int32_t kind =
            host.resourceEntry(handle, ScriptResource::Sound) ? ScriptResource::Sound : ScriptResource::Loop;
        // Done, failed, or released (UnloadSound, the level's end): nothing goes on.
        if (!underWay(host, handle, kind)) {
            host.mSoundsUnderWay.removeAt(i);
            continue;
        }
        // In the order asked; a script with nothing spare goes on in a later frame.
        if (ScriptCore::spareForLoadsNs() <= 0)
            break;
        host.askSoundAgain(handle, kind);
        if (!underWay(host, handle, kind))
            host.mSoundsUnderWay.removeAt(i);
        else
            i++;
    }
    SoundManager::slicesAreAsks = true;
    ScriptCore::sGoingOnUnasked = false;
}

void linkSoundNatives() {}
