// TScreenCapture: the screen recorder. Every captured frame is read back from the bound target
// and handed to one of eight writer threads, which encode it as a numbered JPEG (or PNG) file in
// the capture folder; the sound mix goes to "audio.wav" beside the frames, advanced by one
// frame's time per captured frame so that sound and picture stay in step. The game object
// creates one when the player starts a recording and stops it (which completes the WAV header)
// when the recording ends or the game shuts down. Main thread, apart from the writers, which
// only encode and write files.
//
//   TScreenCapture* capture = TScreenCapture::create(folder, 0, 0, w, h, renderer, mixer, 60, false);
//   every frame:  capture->captureFrame();
//   at the end:   TScreenCapture::stop(capture);   // capture is null afterwards
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class TAudio;
class TAudioDevice;
class TAudioDeviceWavFile;
class TFileOutputStream;
class TRendererContext;

class TScreenCaptureThread : public TThread {
public:
    TScreenCaptureThread(int32_t width, int32_t height, bool png, bool flip);
    void run() override;

    // Takes the frame when the writer is idle; false when it is still busy with the last one.
    bool offer(const TString& path, const std::vector<uint8_t>& pixels);
    void requestStop() { mStop.store(true); }
    bool isRunning() const { return mRunning.load(); }

private:
    bool writeFrame(const TString& path);

    TMutex mMutex;  // guards mPath, mPixels, mBusy and mPending
    TString mPath;
    std::vector<uint8_t> mPixels;
    bool mBusy = false;
    bool mPending = false;
    const int32_t mWidth, mHeight;
    const bool mPng;
    const bool mFlip;  // rows arrive bottom-up and are written in reverse
    std::atomic<bool> mStop{false};
    std::atomic<bool> mRunning{true};
};

class TScreenCapture {
public:
    static constexpr int32_t kWriterCount = 8;
    static constexpr int32_t kMaxFrames = 10000;  // "0000" to "9999"

    // Empties (or makes) the folder and starts the recorder; null, with an ERROR in the log,
    // when the folder cannot be emptied or made or the sound file cannot be opened.
    static TScreenCapture* create(const TString& folder, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                  TRendererContext* renderer, TAudio* mixer, int32_t framesPerSecond, bool png);
    // Finishes the sound file, waits for the writers, deletes the recorder and nulls the holder.
    static void stop(TScreenCapture*& capture);

    // Reads the frame back from the bound target and hands it to a writer; advances the sound
    // by one frame. Nothing once the frame limit is reached.
    void captureFrame();
    bool isFull() const { return mFrameCount >= kMaxFrames; }
    int32_t frameCount() const { return mFrameCount; }
    const TString& folder() const { return mFolder; }

private:
    TScreenCapture() = default;
    ~TScreenCapture();
    void handOut();

    int32_t mLeft = 0, mTop = 0, mWidth = 0, mHeight = 0;
    std::vector<uint8_t> mPixels;
    int32_t mFrameCount = 0;
    TString mFolder;
    TRendererContext* mRenderer = nullptr;
    TAudio* mMixer = nullptr;
    TAudioDevice* mPreviousDevice = nullptr;
    TAudioDeviceWavFile* mWavDevice = nullptr;
    TFileOutputStream* mWavStream = nullptr;
    int32_t mFramesPerSecond = 60;
    bool mPng = false;
    TScreenCaptureThread* mWriters[kWriterCount] = {};
};
