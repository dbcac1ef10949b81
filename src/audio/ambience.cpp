// Ambience: looping background streams asked for every frame by path and volume (the level's
// environment, triggers). Each path is opened once per level, on the group of its first
// request, and then glides and fades like any other loop. A file is the level's, but for the
// one a script set as the environment's ambience, which is that script's (its mod's): its
// opening (header pages, comments) runs in slices over the frames that ask for it, paid from
// the owner's share and charged to its account, and the loop sounds once it is open. A mod's
// ambience stops when the player switches the mod off, as its music does (StreamsOfSwitchedOffMods).
#include "audio/music_opening.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "audio/taudiosample.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"

void SoundManager::playAmbience(const TString& path, float volume, TAudioChannel* inGroup)
{
    TAudioChannel* group = inGroup ? inGroup : worldGroup;
    AmbienceSound* entry = nullptr;
    for (AmbienceSound* a : ambiences) {
        if (a->path == path) {
            entry = a;
            break;
        }
    }
    if (!entry) {
        entry = new AmbienceSound();
        entry->path = path;
        entry->group = group;
        entry->loop.manager = this;
        entry->loop.fadeRate = 0.02f;
        ambiences.push(entry);
        const bool claimed = ambienceClaim.path == path;
        entry->owner = claimed ? ambienceClaim.owner : ambienceOwner;
        // A file refused before is not read again; a missing one is reported by the opening
        // and tried once per level: the entry stays. So does one set by a mod the player
        // switched off, silent. The script's path is opened as its host found it (a mod's own
        // "MOD/" file is a "RAW:" path the resource rules would refuse); the level's by them.
        const TString file = claimed ? ambienceClaim.file : resolveResourcePath(path, "snd/ambience");
        if (ambienceModsSwitchedOff.refuses(path, entry->owner, game.registry))
            entry->modSwitchedOff = true;
        else if (!refusedStreams.refusedBefore(entry->owner.account, file))
            entry->opening = new StreamOpening(file, entry->owner.account);
    }
    if (entry->modSwitchedOff)
        return;
    if (entry->opening)
        openAmbienceBySlice(entry);
    // The ambience group's own volume already carries the option's factor.
    if (group != ambienceGroup)
        volume *= ambienceVolume;
    if (volume < 0.01f)
        return;
    entry->loop.request(volume, 1.0f, 0.0f, 1.0f);
}

void SoundManager::claimAmbience(const TString& path, const TString& file, StreamOwner owner)
{
    owner.noteAsked(game.registry);
    // Set anew where it stopped for its mod switched off: refused while the mod stays off, else
    // the stopped entry goes and the path opens again for this owner at its next ask.
    for (int32_t i = 0; i < ambiences.count(); i++) {
        AmbienceSound* entry = ambiences[i];
        if (entry->path != path || !entry->modSwitchedOff)
            continue;
        if (ambienceModsSwitchedOff.refuses(path, owner, game.registry))
            return;
        ambiences.removeAt(i);
        delete entry;  // its opening and loop went when it stopped
        break;
    }
    ambienceClaim.path = path;
    ambienceClaim.file = file;
    ambienceClaim.owner = std::move(owner);
}

void SoundManager::updateAmbiences()
{
    for (AmbienceSound* entry : ambiences) {
        if (entry->modSwitchedOff ||
            !ambienceModsSwitchedOff.stopsNow(entry->path, entry->owner, game.registry, entry->opening != nullptr))
            continue;
        silenceAmbience(entry);
        entry->modSwitchedOff = true;
        entry->owner = StreamOwner();
    }
}

void SoundManager::silenceAmbience(AmbienceSound* entry)
{
    delete entry->opening;
    entry->opening = nullptr;
    removeLoop(&entry->loop);
    entry->loop.unload();
}

void SoundManager::openAmbienceBySlice(AmbienceSound* entry)
{
    StreamOpening& opening = *entry->opening;
    StreamOpening::Result result = StreamOpening::Result::Opening;
    entry->owner.payForSlice([&opening, &result](int64_t sliceNs) {
        int64_t spent = 0;
        result = opening.resume(sliceNs, &spent);
        return spent;
    });
    switch (result) {
    case StreamOpening::Result::Opening:
        return;  // on in the next frame that asks
    case StreamOpening::Result::Opened: {
        entry->loop.playStream(opening.takeStream(), entry->group);
        TScopedLock hold(loopsLock);
        loops.push(&entry->loop);
        break;
    }
    case StreamOpening::Result::Missing:
        TLog::printf(LOG_ERROR, "Couldn't find sound loop: %s", opening.path().c_str());
        break;
    case StreamOpening::Result::Undecodable:
        refusedStreams.refuse(entry->owner.account, opening.path(),
                              "Ambience refused: " + entry->path + ": its Vorbis headers do not decode");
        break;
    case StreamOpening::Result::TooCostly:
        break;  // the meter named the file and remembers it
    }
    delete entry->opening;
    entry->opening = nullptr;
}

void SoundManager::releaseAmbiences()
{
    for (AmbienceSound* a : ambiences) {
        silenceAmbience(a);
        delete a;
    }
    ambiences.clear();
    ambienceClaim = AmbienceClaim();
}
