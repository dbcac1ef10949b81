// TAudioDeviceWavFile: the device of the screen recorder. The recorder switches the mixer to it
// (TAudio::setDevice), opens it on the "audio.wav" stream, advances it by one video frame's time
// per captured frame, and closes it, which writes the collected sound as a RIFF/WAVE file.
// Driven by the recorder's thread only; its render takes the mixer lock.
#pragma once

#include "audio/taudiodevice.h"
#include "audio/twav.h"
#include "tlib/base/tarray.h"

class TOutputStream;

class TAudioDeviceWavFile : public TAudioDevice {
public:
    // An advance pulls at most this many frames per render, so a long frame time never asks
    // the mixer for more than it mixes at once and the scratch block stays small.
    static constexpr int kMaxPullFrames = 8192;

    TAudioDeviceWavFile() = default;
    // Writes the file when data is still held and an output is set.
    ~TAudioDeviceWavFile() override;

    bool start(TAudioSource* source) override;
    void stop() override;
    int sampleRate(uint8_t, uint8_t) override { return mSampleRate; }
    int channels(uint8_t, uint8_t) override { return mChannelCount; }

    void open(TOutputStream* output, int sampleRate, int channelCount);
    // Pulls round(sampleRate x total elapsed) frames minus those already pulled.
    void advance(float seconds);
    // Stops recording and writes the file (nothing when no sound was collected). The output
    // stays open; its owner closes it.
    void close();

    bool isRecording() const { return mRecording; }
    int64_t framesPulled() const { return mFramesPulled; }

private:
    TAudioSource* mSource = nullptr;
    TWavWriter mWriter;
    TArray<uint8_t> mScratch;
    bool mRecording = false;
    double mElapsed = 0.0;
    int64_t mFramesPulled = 0;
    int mSampleRate = 0;
    int mChannelCount = 0;
};
