// TAudioDeviceSDL: the system's sound output through the OS layer (SDL2): 48,000 Hz, signed
// 16-bit, the channels the system grants (at most 8), 512-frame buffers. Its callback takes the
// device lock and then renders (which takes the mixer lock). Made by createAudioDevice.
#pragma once

#include "audio/taudiodevice.h"

struct OsAudioDevice;

class TAudioDeviceSDL : public TAudioDevice {
public:
    static constexpr int kRate = 48000;
    static constexpr int kFrames = 512;
    static constexpr int kMaxChannels = 8;

    // Opens the default output, paused; isOpen tells whether one was found (the reason goes
    // to `error` when it was not).
    TAudioDeviceSDL();
    ~TAudioDeviceSDL() override;

    bool isOpen() const { return mDevice != nullptr; }
    const char* error() const { return mError; }

    bool start(TAudioSource* source) override;
    void stop() override;
    int sampleRate(uint8_t, uint8_t) override { return kRate; }
    int channels(uint8_t, uint8_t) override { return mChannels; }
    void suspend() override;
    void resume() override;

private:
    static void callback(void* user, int16_t* buffer, int bytes);

    OsAudioDevice* mDevice = nullptr;
    int mChannels = 0;
    TMutex mLock;
    TAudioSource* mSource = nullptr;
    bool mStarted = false;
    char mError[256] = {};
};
