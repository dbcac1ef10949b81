// The mixer the audio fuzz targets decode into: one for the whole run, on a device that never
// pulls and without the thread that refills streamed sounds, so that decoded sounds also go
// through the conversion to the mixer's rate.
#pragma once

#include "audio/taudio.h"
#include "audio/taudiodevice.h"

class FuzzSilentDevice : public TAudioDevice {
public:
    bool start(TAudioSource*) override { return true; }
    void stop() override {}
    int sampleRate(uint8_t, uint8_t) override { return 48000; }
    int channels(uint8_t, uint8_t) override { return 2; }
};

inline TAudio& fuzzMixer()
{
    static FuzzSilentDevice device;
    static TAudio* mixer = [] {
        TAudio* made = new TAudio(&device);
        // Nothing here streams: the refill thread is stopped, so that what an input covers is
        // its own work and not the thread's wake-ups that happen to fall within it (which made
        // a run from a fixed seed keep other inputs each time).
        made->streamingThread->requestQuit();
        made->streamingThread->join();
        return made;
    }();
    return *mixer;
}
