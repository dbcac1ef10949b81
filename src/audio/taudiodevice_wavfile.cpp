#include "audio/taudiodevice_wavfile.h"

#include <cmath>

#include "audio/taudio.h"

TAudioDeviceWavFile::~TAudioDeviceWavFile()
{
    if (mWriter.hasData() && mWriter.outputStream)
        mWriter.close();
}

bool TAudioDeviceWavFile::start(TAudioSource* source)
{
    mSource = source;
    return true;
}

void TAudioDeviceWavFile::stop()
{
    mSource = nullptr;
}

void TAudioDeviceWavFile::open(TOutputStream* output, int sampleRate, int channelCount)
{
    mSampleRate = sampleRate;
    mChannelCount = channelCount;
    mWriter.open(output, channelCount, sampleRate, 16);
    mRecording = true;
}

void TAudioDeviceWavFile::advance(float seconds)
{
    if (!mSource)
        return;
    // The running total is kept in double: summed in float, a frame time of 1/60 s rounds to
    // a different step once an hour has passed and the sound drifts away from the picture.
    mElapsed += double(seconds);
    const int64_t target = int64_t(std::floor(double(mSampleRate) * mElapsed + 0.5));
    int64_t n = target - mFramesPulled;
    mFramesPulled = target;
    if (mChannelCount <= 0)
        return;
    while (n > 0) {
        const int frames = n < kMaxPullFrames ? int(n) : kMaxPullFrames;
        const int bytes = frames * mChannelCount * 2;
        if (mScratch.count() < bytes)
            mScratch.resize(bytes);
        mSource->render(reinterpret_cast<int16_t*>(mScratch.data()), bytes, 0, TAudio::kMainList);
        if (mRecording)
            mWriter.append(mScratch.data(), uint64_t(bytes));
        n -= frames;
    }
}

void TAudioDeviceWavFile::close()
{
    mRecording = false;
    mWriter.close();
}
