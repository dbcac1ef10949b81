// An output device that starts and stops and never asks for sound: a sound manager on it mixes
// only when a test or benchmark renders by hand, and no device thread runs beside the test.
#pragma once

#include "audio/taudiodevice.h"

class SilentAudioDevice : public TAudioDevice {
public:
    bool start(TAudioSource*) override { return true; }
    void stop() override {}
    int sampleRate(uint8_t, uint8_t) override { return 48000; }
    int channels(uint8_t, uint8_t) override { return 2; }
};
