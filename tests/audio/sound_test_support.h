// A sound manager on a pull device, with the listener at the origin looking along -Z.
#pragma once

#include "audio/soundmanager.h"
#include "audio_test_support.h"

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
