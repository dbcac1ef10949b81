// A sound manager on a pull device, with the listener at the origin looking along -Z.
#pragma once

#include <initializer_list>
#include <string>

#include "../support/scratch_folder.h"
#include "audio/soundmanager.h"
#include "audio_test_support.h"
#include "tlib/base/tresource.h"

struct SoundFixture {
    SoundFixture() : device(new PullDevice()), sound(device) {}

    // A decoded sample of a constant level, owned by the mixer.
    TAudioSample* level(int16_t value, int frames = 48000)
    {
        const std::vector<int16_t> pcm = constantPcm(frames, value);
        return sound.mixer->createSample(pcm.data(), int64_t(frames) * 2, 48000, 1);
    }

    PullDevice* device;  // owned by the manager
    SoundManager sound;
};

// A level folder with small Ogg files of the given names, which "LEVEL/" paths reach for the
// fixture's life.
struct LevelSoundFolder {
    explicit LevelSoundFolder(std::initializer_list<const char*> names)
    {
        const std::vector<uint8_t> ogg = oggOf(sineFloat(2205, 1, 500.0, 22050, 0.5), 1, 22050);
        for (const char* name : names)
            ScratchFolder::writeFile(dir / name, std::string(ogg.begin(), ogg.end()));
        ResourceManager::get().setLevelFolder(TString(dir.path().c_str()));
    }
    ~LevelSoundFolder() { ResourceManager::get().setLevelFolder(TString()); }
    ScratchFolder dir;
};
