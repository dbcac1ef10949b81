// UI sounds: the samples and loops a UI context caches by the path its script gives, the
// preloading of the paths that literal UiSound calls name, the per-frame advance of the loops,
// and the natives UiSound, UiSoundLoop and UiMute. A UI on an in-world screen plays from the
// screen and fades with the distance to it; any other UI plays without position.
#include <algorithm>
#include <cmath>
#include <functional>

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

namespace {

enum class UiSoundLoad { Ended, GoingOn };

// A UI sound's load, run as a script's LoadSound runs its (soundloading.cpp), so that both doors
// load alike: at one go outside a script's call; inside one, in slices of half of what the
// script has left of its share, one slice at each ask, its time the script's. A sound whose
// decode needs several shares (an ordinary music loop where twelve mods share the frame) thus
// loads over frames instead of being cut short at every ask. The owner has at most
// SoundManager::kMaxLoadsInSlicesPerOwner going, LoadSound's among them: a further one waits for
// an ask after one is done. A file whose own cost passes the allowance is stopped with the
// meter's one WARNING and remembered, as at one go. A load not asked for (a UiSound of a click
// asked once) gives its place to another of the owner's and `dropped` empties what it made, to
// start anew at the next ask (SoundManager::dropWhenIdle). Runs inside the owner's TChargeTo.
UiSoundLoad runUiSoundLoad(SoundLoadInSlices*& going, const std::function<bool()>& load,
                           std::function<void()> dropped)
{
    const int64_t slice = ScriptCore::loadSliceNs();
    if (!going && slice <= 0) {
        load();
        return UiSoundLoad::Ended;
    }
    if (!going) {
        going = SoundManager::beginLoadInSlices(load);
        SoundManager::dropWhenIdle(going, std::move(dropped));
    }
    if (!going)
        return UiSoundLoad::GoingOn;  // waits its turn
    int64_t spent = 0;
    const TResumableWork::State state = SoundManager::resumeLoadInSlices(going, slice, &spent);
    TLuaScript::chargeProcessorToCurrent(spent);
    return state == TResumableWork::State::Working ? UiSoundLoad::GoingOn : UiSoundLoad::Ended;
}

}  // namespace

TAudioSample* ScriptUi::getUiSound(const TString& path)
{
    if (TAudioSample** cached = uiSounds.findValue(path))
        return *cached;
    SoundManager* sound = uiSoundManager();
    if (!sound) {
        uiSounds.set(path, nullptr);
        return nullptr;
    }
    TChargeTo charge(core.chargedAccount(), 0, ScriptCore::loadProcessorAllowance());  // held for the mod (or the level)
    const TString resolved = core.resolveFile(path, "snd");
    LoadingUiSound** known = loadingUiSounds.findValue(path);
    LoadingUiSound* decode = known ? *known : new LoadingUiSound();
    TAudio* mixer = sound->mixer;
    const UiSoundLoad state = runUiSoundLoad(
        decode->load,
        [decode, mixer, resolved] {
            decode->sample = mixer->loadSample(resolved);
            return decode->sample != nullptr;
        },
        [decode] {
            if (decode->sample)
                decode->sample->release();
            decode->sample = nullptr;
        });
    if (state == UiSoundLoad::GoingOn) {
        // Silent until the decode is done; one waiting its turn starts at a later ask.
        if (!known && decode->load)
            loadingUiSounds.set(path, decode);
        else if (!known)
            delete decode;
        return nullptr;
    }
    TAudioSample* sample = decode->sample;
    if (known)
        loadingUiSounds.remove(path);
    delete decode;
    const bool cutShort = TCostAccount::workCutShort();
    // A file that is there but was refused has its loader's line already; one not there is
    // told by UiSound when asked for (preloading asks for what may never play).
    if (!sample && !fileExists(resolved) && !fileExists(resolved + ".skv"))
        missingUiSounds.set(path, TString::format("%s: UiSound: couldn't find \"%s\" (looked for as %s)",
                                                  core.path().c_str(), path.c_str(),
                                                  (resolved.startsWith("RAW:") ? resolved.mid(4) : resolved).c_str()));
    // A path that does not load stays null and is not tried again; one whose load at one go the
    // frame's share cut short is loaded when asked again.
    if (!cutShort)
        uiSounds.set(path, sample);
    return sample;
}

SoundLoop* ScriptUi::getUiLoop(const TString& path)
{
    SoundLoop** cached = uiLoops.findValue(path);
    // A loop decoding in slices is given its next slice; one whose load at one go the frame's
    // share cut short, or that waits its turn to load in slices, is loaded again into the same loop.
    if (cached && !(*cached)->cutShort && !(*cached)->loading())
        return *cached;
    SoundManager* sound = uiSoundManager();
    if (!sound)
        return cached ? *cached : nullptr;
    SoundLoop* loop = cached ? *cached : new SoundLoop(sound);
    if (!cached)
        uiLoops.set(path, loop);
    loop->range = 3.0f;
    const TString resolved = core.resolvePath(path);
    const ResourceOrigin origin = core.isOwnFile(resolved) ? ResourceOrigin::User : ResourceOrigin::Content;
    TChargeTo charge(core.chargedAccount(), 0, ScriptCore::loadProcessorAllowance());
    const UiSoundLoad state = runUiSoundLoad(
        loop->loadInSlices, [loop, resolved, origin] { return loop->load(resolved, "snd", false, origin); },
        [loop] {
            loop->unload();
            loop->cutShort = true;
        });
    if (state == UiSoundLoad::GoingOn) {
        // Silent while it decodes (SoundLoop::playAt); one waiting its turn is asked again.
        loop->cutShort = !loop->loading();
        return loop;
    }
    // As for UiSound: a file that is there but was refused has its loader's line; one not there
    // is told by UiSoundLoop each time it is asked for (one line, then a count).
    const TString& looked = loop->resolvedPath;
    if (!loop->sample && !fileExists(looked) && !fileExists(looked + ".skv"))
        missingUiSounds.set(missingLoopKey(path),
                            TString::format("%s: UiSoundLoop: couldn't find \"%s\" (looked for as %s)", core.path().c_str(),
                                            path.c_str(), (looked.startsWith("RAW:") ? looked.mid(4) : looked).c_str()));
    return loop;
}

void ScriptUi::releaseUiSounds()
{
    for (auto& entry : loadingUiSounds) {
        // The decode stops at its next step before what it made is let go.
        dropLoadInSlices(entry.second->load);
        if (entry.second->sample)
            entry.second->sample->release();
        delete entry.second;
    }
    loadingUiSounds.clear();
    waitingUiSounds.clear();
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
    // A loop still decoding is not driven: its voice is the load's until it is done.
    for (auto& entry : uiLoops)
        if (!entry.second->loading())
            entry.second->update();
}

void ScriptUi::playUiSample(TAudioSample* sample, const WaitingUiSound& how)
{
    SoundManager* sound = uiSoundManager();
    if (!sound || !sample)
        return;
    if (!onScreen) {
        sound->playerPool->play(sample, how.volume, how.pitch, how.pan, how.panAmount);
        return;
    }
    if (sound->game.paused)
        return;
    Player* player = scriptPlayer();
    const TVec3 from = player ? player->mTransform.pos : sound->game.listenerPosition;
    const float fade = screenFade((screenPosition - from).length(), soundRange);
    sound->playScreenUiSound(sample, 3.0f, screenPosition, how.volume * (1.0f - fade), how.pitch);
}

void ScriptUi::goOnWithWaitingUiSounds()
{
    if (waitingUiSounds.isEmpty())
        return;
    if (!uiSoundManager()) {
        waitingUiSounds.clear();
        return;
    }
    // In the order asked; one asked in this draw had its slice at the ask.
    TArray<std::pair<int64_t, TString>> order;
    for (const auto& entry : waitingUiSounds)
        if (entry.second.askedInDraw != soundDraws)
            order.push({entry.second.askedInDraw, entry.first});
    if (order.isEmpty())
        return;
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    core.mLua.runAsCurrent([&] {
        ScriptCore::beginLoadsGoingOn();
        ScriptCore::sGoingOnUnasked = true;
        SoundManager::slicesAreAsks = false;
        for (const auto& [asked, path] : order) {
            (void)asked;
            if (!uiSounds.contains(path)) {
                // A script with nothing spare goes on in a later draw.
                if (ScriptCore::spareForLoadsNs() <= 0)
                    break;
                getUiSound(path);
                if (!uiSounds.contains(path))
                    continue;  // still loading, or waiting its turn
            }
            const WaitingUiSound how = *waitingUiSounds.findValue(path);
            waitingUiSounds.remove(path);
            playUiSample(*uiSounds.findValue(path), how);
        }
        SoundManager::slicesAreAsks = true;
        ScriptCore::sGoingOnUnasked = false;
        ScriptCore::endLoadsGoingOn();
    });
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
    const ScriptUi::WaitingUiSound how{volume, pitch, pan, panAmount, ui->soundDraws};
    // Still loading: it plays when ready unless asked again (goOnWithWaitingUiSounds); the last
    // ask's volume and pitch are the ones it plays with.
    if (sound && !sample && !ui->uiSounds.contains(path)) {
        ui->waitingUiSounds.set(path, how);
        return;
    }
    ui->waitingUiSounds.remove(path);
    ui->playUiSample(sound ? sample : nullptr, how);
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
