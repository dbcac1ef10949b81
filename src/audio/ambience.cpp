// Ambience: looping background streams asked for every frame by path and volume (the level's
// environment, triggers). Each path is opened once per level, on the group of its first
// request, and then glides and fades like any other loop.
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
        entry->loop.manager = this;
        entry->loop.fadeRate = 0.02f;
        // A missing file is reported by the open and tried once per level: the entry stays.
        if (entry->loop.openStream(resolveResourcePath(path, "snd/ambience"), group)) {
            if (!entry->loop.sample)
                TLog::printf(LOG_WARNING, "Ambience could not be decoded: %s", path.c_str());
            TScopedLock hold(loopsLock);
            loops.push(&entry->loop);
        }
        ambiences.push(entry);
    }
    // The ambience group's own volume already carries the option's factor.
    if (group != ambienceGroup)
        volume *= ambienceVolume;
    if (volume < 0.01f)
        return;
    entry->loop.request(volume, 1.0f, 0.0f, 1.0f);
}

void SoundManager::releaseAmbiences()
{
    for (AmbienceSound* a : ambiences) {
        removeLoop(&a->loop);
        a->loop.unload();
        delete a;
    }
    ambiences.clear();
}
