// Output devices: where the mixer's sound goes. A device pulls from a TAudioSource (the mixer)
// whenever it needs a buffer, always output 0, list 8. The sound manager makes the real-time
// device with createAudioDevice and deletes it after the mixer; the mixer starts and stops it.
// start and stop belong to the device's owner thread; the pull runs on the device's own thread
// (the null device's, SDL's) or on the caller's (the WAV-file device).
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tthread.h"

class TAudioSource;

class TAudioDevice {
public:
    virtual bool start(TAudioSource* source) = 0;
    virtual void stop() = 0;
    virtual int sampleRate(uint8_t output, uint8_t list) = 0;
    virtual int channels(uint8_t output, uint8_t list) = 0;
    virtual ~TAudioDevice() = default;
    // Re-check the output configuration; suspend and resume follow the application's.
    virtual void onDeviceChange() {}
    virtual void suspend() {}
    virtual void resume() {}
};

// A device without sound: a thread that pulls 512 stereo frames at 48,000 Hz and throws them
// away, at real-time pace, so that everything the mix does (streams running dry, voices ending)
// happens as with a speaker. Used in tests and when the system opens no sound device.
class TAudioDeviceNull : public TAudioDevice {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kFrames = 512;

    TAudioDeviceNull() = default;
    ~TAudioDeviceNull() override;

    bool start(TAudioSource* source) override;
    void stop() override;
    int sampleRate(uint8_t, uint8_t) override { return kRate; }
    int channels(uint8_t, uint8_t) override { return kChannels; }
    void suspend() override { mSuspended = true; }
    void resume() override { mSuspended = false; }

    // Frames pulled since construction.
    int64_t framesPulled() const { return mFramesPulled.load(); }

    // Where the puller stood after its last pass since start: the seconds its clock had run,
    // the frames pulled by then and those skipped after stalls (where a real device would have
    // underrun). Pulled and skipped frames together keep pace with the clock, within a buffer.
    struct Pace {
        double seconds = 0.0;
        int64_t pulled = 0;
        int64_t skipped = 0;
    };
    Pace pace() const;

private:
    class Puller;
    void pullLoop();

    TMutex mLock;  // the device lock: held around each pull
    TAudioSource* mSource = nullptr;
    Puller* mThread = nullptr;
    TEvent mQuit;
    std::atomic<int64_t> mFramesPulled{0};
    mutable TMutex mPaceLock;
    Pace mPace;
    std::atomic<bool> mSuspended{false};
};

// The real-time device: the system's sound output when it opens one, else the null device. Logs
// which it made.
TAudioDevice* createAudioDevice();
