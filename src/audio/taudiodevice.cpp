// The null device and the choice of the real-time device.
#include "audio/taudiodevice.h"

#include "audio/taudio.h"
#include "audio/taudiodevice_sdl.h"
#include "os/audio/os_audio.h"
#include "tlib/base/tlog.h"

// Pulls sound from a source at clock pace and discards it, and chooses between that and the
// system's output. start hands over the source and launches this thread, whose pullLoop renders
// each buffer under the device lock until stop sets the quit event and joins it.
class TAudioDeviceNull::Puller : public TThread {
public:
    explicit Puller(TAudioDeviceNull* owner) : TThread("TAudioDeviceNull"), mOwner(owner) {}
    void run() override { mOwner->pullLoop(); }

private:
    TAudioDeviceNull* mOwner;
};

TAudioDeviceNull::~TAudioDeviceNull()
{
    stop();
}

bool TAudioDeviceNull::start(TAudioSource* source)
{
    {
        TScopedLock hold(mLock);
        mSource = source;
    }
    if (!mThread) {
        // Clears what an earlier stop set, or the new thread could leave after its first pass.
        mQuit.reset();
        mThread = new Puller(this);
        mThread->start();
    }
    return true;
}

void TAudioDeviceNull::stop()
{
    // The pull in progress finishes first, so after stop the source is never rendered again.
    if (mThread) {
        mQuit.set();
        // Joined without holding mLock: the thread takes that lock for each pull, so waiting under
        // it could deadlock.
        mThread->join();
        delete mThread;
        mThread = nullptr;
    }
    TScopedLock hold(mLock);
    mSource = nullptr;
}

void TAudioDeviceNull::pullLoop()
{
    int16_t buffer[kFrames * kChannels];
    const double frequency = double(getPerformanceFrequency());
    const uint64_t start = getPerformanceCounter();
    int64_t pulled = 0;  // frames pulled or skipped
    int64_t skipped = 0;
    {
        TScopedLock hold(mPaceLock);
        mPace = Pace();
    }
    for (;;) {
        const double elapsed = double(getPerformanceCounter() - start) / frequency;
        const int64_t due = int64_t(elapsed * kRate);
        // After a stall (a debugger, a loaded machine) the missed time is dropped, as a real
        // device would underrun, instead of being rendered in one burst.
        if (due - pulled > kRate / 10) {
            // At most 4,800 frames (100 ms) stay owed: pulled 48,000 with 96,000 due skips 43,200,
            // and nine buffers then follow.
            skipped += due - kRate / 10 - pulled;
            pulled = due - kRate / 10;
        }
        while (pulled + kFrames <= due) {
            {
                TScopedLock hold(mLock);
                // Without a source or while suspended the frames still count as pulled, so no
                // backlog builds up.
                if (mSource && !mSuspended)
                    mSource->render(buffer, int(sizeof(buffer)), 0, TAudio::kMainList);
            }
            pulled += kFrames;
            mFramesPulled.fetch_add(kFrames);
        }
        {
            TScopedLock hold(mPaceLock);
            mPace = Pace{elapsed, pulled - skipped, skipped};
        }
        const double next = double(pulled + kFrames) / kRate;
        // The added 1 rounds up, so the thread does not wake just too early: 10.67 ms becomes 11.
        int waitMs = int((next - elapsed) * 1000.0) + 1;
        if (waitMs < 1)
            waitMs = 1;
        if (mQuit.wait(waitMs))
            return;
    }
}

TAudioDeviceNull::Pace TAudioDeviceNull::pace() const
{
    TScopedLock hold(mPaceLock);
    return mPace;
}

TAudioDevice* createAudioDevice()
{
    TAudioDeviceSDL* device = new TAudioDeviceSDL();
    if (device->isOpen()) {
        TLog::printf(LOG_INFO, "Sound output: %s device, %d channels at %d Hz", osAudioDriverName(),
                     device->channels(0, TAudio::kMainList), TAudioDeviceSDL::kRate);
        return device;
    }
    // Logged before the delete, because the device supplies the error text.
    TLog::printf(LOG_WARNING, "No sound device (%s): sound is mixed and discarded", device->error());
    delete device;
    return new TAudioDeviceNull();
}
