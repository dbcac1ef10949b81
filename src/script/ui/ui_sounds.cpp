// UI sounds: the samples and loops a UI context caches by the path its script gives, the
// preloading of the paths that literal UiSound calls name, the per-frame advance of the loops,
// and the natives UiSound, UiSoundLoop and UiMute. A UI on an in-world screen plays from the
// screen and fades with the distance to it; any other UI plays without position.
#include <cmath>

#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiosample.h"
#include "game/player.h"
#include "script/script_arg_checks.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"

namespace {

SoundManager* uiSoundManager()
{
    ScriptWorldHost* host = scriptWorldHost();
    return host ? host->sound() : nullptr;
}

// How much a screen's sound fades at a distance: nothing within 2 units, silent at its range.
float screenFade(float distance, float range)
{
    return clampf((distance - 2.0f) / (range - 2.0f), 0.0f, 1.0f);
}

// The first argument of the first "UiSound(" call of a line when it is a quoted ".ogg" path.
TString preloadPathOf(const TString& line)
{
    const int32_t call = line.find("UiSound(");
    if (call < 0)
        return TString();
    const int32_t open = call + 8;
    const int32_t close = line.find(")", open);
    if (close <= open)
        return TString();
    TString inside = line.substring(open, close);
    const int32_t comma = inside.find(",");
    if (comma >= 0)
        inside = inside.substring(0, comma);
    if (!inside.contains("\""))
        return TString();
    inside = inside.replaceAll("\"", "");
    // The first word separated by white space.
    const char* text = inside.c_str();
    int64_t start = 0;
    while (text[start] == ' ' || text[start] == '\t')
        start++;
    int64_t end = start;
    while (text[end] && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
        end++;
    const TString word = inside.substring(start, end);
    return word.endsWith(".ogg") ? word : TString();
}

}  // namespace

// ---- Caches ---------------------------------------------------------------------------------------

TAudioSample* ScriptUi::getUiSound(const TString& path)
{
    if (TAudioSample** cached = uiSounds.findValue(path))
        return *cached;
    SoundManager* sound = uiSoundManager();
    TAudioSample* sample = nullptr;
    bool cutShort = false;
    if (sound) {
        TChargeTo charge(core.chargedAccount(), 0, ScriptCore::loadProcessorAllowance());  // held for the mod (or the level)
        const TString resolved = core.resolveFile(path, "snd");
        sample = sound->mixer->loadSample(resolved);
        cutShort = TCostAccount::workCutShort();
        // A file that is there but was refused has its loader's line already; one not there is
        // told by UiSound when asked for (preloading asks for what may never play).
        if (!sample && !fileExists(resolved) && !fileExists(resolved + ".skv"))
            missingUiSounds.set(path, TString::format("%s: UiSound: couldn't find \"%s\" (looked for as %s)",
                                                      core.path().c_str(), path.c_str(),
                                                      (resolved.startsWith("RAW:") ? resolved.mid(4) : resolved).c_str()));
    }
    // A path that does not load stays null and is not tried again; one whose load the frame's
    // share cut short is loaded when asked again.
    if (!cutShort)
        uiSounds.set(path, sample);
    return sample;
}

SoundLoop* ScriptUi::getUiLoop(const TString& path)
{
    SoundLoop** cached = uiLoops.findValue(path);
    // A loop whose load the frame's share cut short is loaded again, into the same loop.
    if (cached && !(*cached)->cutShort)
        return *cached;
    SoundManager* sound = uiSoundManager();
    if (!sound)
        return cached ? *cached : nullptr;
    SoundLoop* loop = cached ? *cached : new SoundLoop(sound);
    const TString resolved = core.resolvePath(path);
    TChargeTo charge(core.chargedAccount(), 0, ScriptCore::loadProcessorAllowance());
    loop->load(resolved, "snd", false, core.isOwnFile(resolved) ? ResourceOrigin::User : ResourceOrigin::Content);
    loop->range = 3.0f;
    // As for UiSound: a file that is there but was refused has its loader's line; one not there
    // is told by UiSoundLoop each time it is asked for (one line, then a count).
    const TString& looked = loop->resolvedPath;
    if (!loop->sample && !fileExists(looked) && !fileExists(looked + ".skv"))
        missingUiSounds.set(missingLoopKey(path),
                            TString::format("%s: UiSoundLoop: couldn't find \"%s\" (looked for as %s)", core.path().c_str(),
                                            path.c_str(), (looked.startsWith("RAW:") ? looked.mid(4) : looked).c_str()));
    if (!cached)
        uiLoops.set(path, loop);
    return loop;
}

void ScriptUi::releaseUiSounds()
{
    for (auto& entry : uiSounds)
        if (entry.second)
            entry.second->release();
    uiSounds.clear();
    missingUiSounds.clear();
    for (auto& entry : uiLoops)
        delete entry.second;
    uiLoops.clear();
}

void ScriptUi::preloadSounds(const TString& file)
{
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TInputStream* in = nullptr;
    if (plain.open(file))
        in = &plain;
    else if (enciphered.open(file + ".skv"))
        in = &enciphered;
    if (!in)
        return;
    while (!in->atEnd()) {
        const TString path = preloadPathOf(in->readLine());
        if (!path.isEmpty())
            getUiSound(path);
    }
}

void ScriptUi::updateSoundLoops()
{
    for (auto& entry : uiLoops)
        entry.second->update();
}

// ---- Natives --------------------------------------------------------------------------------------

namespace {

// UiSound (path, volume = 1, pitch = 1, pan = 0, panAmount = 1).
void luaUiSound(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const ScriptArgs a{*static_cast<ScriptCore*>(owner), args, "UiSound"};
    const TString path = a.text(0);
    const float volume = a.number(1, 1.0f);
    const float pitch = a.number(2, 1.0f);
    const float pan = a.number(3, 0.0f);
    const float panAmount = a.number(4, 1.0f);
    SoundManager* sound = uiSoundManager();
    TAudioSample* sample = ui->getUiSound(path);
    if (sound && !sample)
        if (const TString* missing = ui->missingUiSounds.findValue(path))
            ui->soundWarnings.print(LOG_WARNING, *missing, path);
    if (!sound || !sample)
        return;
    if (!ui->onScreen) {
        sound->playerPool->play(sample, volume, pitch, pan, panAmount);
        return;
    }
    if (sound->game.paused)
        return;
    Player* player = scriptPlayer();
    const TVec3 from = player ? player->mTransform.pos : sound->game.listenerPosition;
    const float fade = screenFade((ui->screenPosition - from).length(), ui->soundRange);
    sound->playScreenUiSound(sample, 3.0f, ui->screenPosition, volume * (1.0f - fade), pitch);
}

// UiSoundLoop (path, volume = 1, pitch = 1): for this frame; nothing while the game is paused.
void luaUiSoundLoop(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const ScriptArgs a{*static_cast<ScriptCore*>(owner), args, "UiSoundLoop"};
    const TString path = a.text(0);
    const float volume = a.number(1, 1.0f);
    const float pitch = a.number(2, 1.0f);
    SoundManager* sound = uiSoundManager();
    if (!sound || sound->game.paused)
        return;
    SoundLoop* loop = ui->getUiLoop(path);
    if (!loop)
        return;
    const TString missingKey = ScriptUi::missingLoopKey(path);
    if (const TString* missing = loop->sample ? nullptr : ui->missingUiSounds.findValue(missingKey)) {
        ui->soundWarnings.print(LOG_WARNING, *missing, missingKey);
        return;
    }
    const TVec3 camera = sound->game.listenerPosition;
    if (!ui->onScreen) {
        loop->playAt(camera, volume, pitch, true);
        return;
    }
    const float fade = screenFade((ui->screenPosition - camera).length(), ui->soundRange);
    loop->playAt(ui->screenPosition, volume * (1.0f - fade), pitch, true);
}

// UiMute (amount, music = false): ducks the world (and the music) for one frame.
void luaUiMute(void* owner, TLuaStack& args, TLuaStack&)
{
    if (!ScriptUi::of(owner))
        return;
    const ScriptArgs a{*static_cast<ScriptCore*>(owner), args, "UiMute"};
    const float amount = a.number(0, 0.0f);
    const bool music = a.boolean(1, false);
    SoundManager* sound = uiSoundManager();
    if (!sound)
        return;
    sound->muteSounds = std::fmax(sound->muteSounds, amount);
    if (music)
        sound->muteMusic = std::fmax(sound->muteMusic, amount);
}

// The path's folder as the reference says it: the same rule as LoadSound's (docs/sound.md).
#define UI_SOUND_PATH_TEXT                                                                                    \
    "path (a file beside the script, a \"MOD/\" path, else a name below data/snd/: \"light/hum.ogg\" is "      \
    "data/snd/light/hum.ogg)"
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiSound, "UiSound",
                UI_SOUND_PATH_TEXT ", volume (1 when absent), pitch (1), pan (0), panAmount (1) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiSoundLoop, "UiSoundLoop", UI_SOUND_PATH_TEXT ", volume (1), pitch (1) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiMute, "UiMute", "amount (number), music (boolean, false) -> none");

}  // namespace

void linkUiSoundNatives() {}
