// Ambience: looping background streams asked for every frame by path and volume (the level's
// environment, triggers). Each path is opened once per level, on the group of its first
// request, and then glides and fades like any other loop. A file is the level's: its opening
// (header pages, comments) runs in slices of the level's share over the frames that ask for it,
// charged to the level's account, and the loop sounds once it is open.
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
        // A file refused before is not read again; a missing one is reported by the opening
        // and tried once per level: the entry stays.
        const TString file = resolveResourcePath(path, "snd/ambience");
        if (!refusedStreams.refusedBefore(ambienceOwner.account, file))
            entry->opening = new StreamOpening(file, ambienceOwner.account);
    }
    if (entry->opening)
        openAmbienceBySlice(entry);
    // The ambience group's own volume already carries the option's factor.
    if (group != ambienceGroup)
        volume *= ambienceVolume;
    if (volume < 0.01f)
        return;
    entry->loop.request(volume, 1.0f, 0.0f, 1.0f);
}

void SoundManager::openAmbienceBySlice(AmbienceSound* entry)
{
    // The level's openings of a frame share one slice: the first ones asked go on first.
    const int64_t share = ambienceOwner.sliceNs ? ambienceOwner.sliceNs() : INT64_MAX;
    if (share != INT64_MAX && ambienceOpeningNsThisFrame >= share)
        return;
    const int64_t slice = share == INT64_MAX ? share : share - ambienceOpeningNsThisFrame;
    int64_t spent = 0;
    StreamOpening& opening = *entry->opening;
    const StreamOpening::Result result = opening.resume(slice, &spent);
    ambienceOpeningNsThisFrame += spent;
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
        refusedStreams.refuse(ambienceOwner.account, opening.path(),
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
        delete a->opening;
        removeLoop(&a->loop);
        a->loop.unload();
        delete a;
    }
    ambiences.clear();
}
