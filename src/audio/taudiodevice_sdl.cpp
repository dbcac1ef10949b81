/*
 * Plays whichever source start last handed over through the system's audio callback, and silence
 * while there is none. mLock guards the source pointer and the started flag against that callback.
 * Pausing and unpausing stay outside the lock, because a pause waits for a running callback, which
 * itself needs the lock to finish.
 */
#include "audio/taudiodevice_sdl.h"

#include <cstring>

#include "audio/taudio.h"
#include "os/audio/os_audio.h"

TAudioDeviceSDL::TAudioDeviceSDL()
{
    OsAudioFormat granted;
    mDevice = osAudioOpen(kRate, kMaxChannels, kFrames, &TAudioDeviceSDL::callback, this, &granted, mError,
                          int(sizeof(mError)));
    if (mDevice)
        mChannels = granted.channels;
}

TAudioDeviceSDL::~TAudioDeviceSDL()
{
    osAudioClose(mDevice);
}

void TAudioDeviceSDL::callback(void* user, int16_t* buffer, int bytes)
{
    TAudioDeviceSDL* self = static_cast<TAudioDeviceSDL*>(user);
    TScopedLock hold(self->mLock);
    if (self->mSource)
        self->mSource->render(buffer, bytes, 0, TAudio::kMainList);
    else
        memset(buffer, 0, size_t(bytes));
}

bool TAudioDeviceSDL::start(TAudioSource* source)
{
    {
        TScopedLock hold(mLock);
        mSource = source;
        mStarted = true;
    }
    osAudioPause(mDevice, false);
    return true;
}

void TAudioDeviceSDL::stop()
{
    // Pausing waits for a running callback; only then is the source forgotten.
    osAudioPause(mDevice, true);
    TScopedLock hold(mLock);
    mSource = nullptr;
    mStarted = false;
}

void TAudioDeviceSDL::suspend()
{
    osAudioPause(mDevice, true);
}

void TAudioDeviceSDL::resume()
{
    // The flag is copied out under the lock, so that a device never started, or stopped since,
    // stays paused.
    bool started;
    {
        TScopedLock hold(mLock);
        started = mStarted;
    }
    if (started)
        osAudioPause(mDevice, false);
}
