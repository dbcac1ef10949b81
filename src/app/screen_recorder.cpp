/*
 * Turns rendered frames into numbered image files and, when a mixer is given, the sound mix into a
 * WAV file. The main thread reads each frame into one shared buffer, and a writer copies it under
 * its mutex, then encodes it without the lock while its two flags refuse further frames. Numbers
 * are assigned before the hand-over, so writers may finish in any order. Setup redirects the mixer
 * before the writers start, and the destructor gives the mixer its former device back before
 * deleting the WAV device.
 */
#include "app/screen_recorder.h"

#include <cstring>

#include "audio/taudio.h"
#include "audio/taudiodevice_wavfile.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/gfx/timagecoder_jpeg.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

constexpr int32_t kJpegQuality = 85;
constexpr int kChannels = 2;

}  // namespace

// ---- Writer threads ------------------------------------------------------------------------------

TScreenCaptureThread::TScreenCaptureThread(int32_t width, int32_t height, bool png, bool flip)
    : TThread("TScreenCaptureThread"),
      mPixels(size_t(width) * size_t(height) * 3),
      mWidth(width),
      mHeight(height),
      mPng(png),
      mFlip(flip)
{
}

// The copy lets the caller reuse its buffer as soon as this returns. The given pixels must hold at
// least width × height × 3 bytes, since the copy length comes from the writer's own buffer.
bool TScreenCaptureThread::offer(const TString& path, const std::vector<uint8_t>& pixels)
{
    mMutex.lock();
    const bool free = !mBusy && !mPending;
    if (free) {
        mPath = path;
        memcpy(mPixels.data(), pixels.data(), mPixels.size());
        mPending = true;
    }
    mMutex.unlock();
    return free;
}

void TScreenCaptureThread::run()
{
    // A frame handed out just before the stop is still written: the recording keeps its end.
    for (;;) {
        mMutex.lock();
        const bool work = mPending;
        // The pending flag stays set during the write as well; both flags are cleared together
        // afterwards, and only then can another frame overwrite the buffer.
        if (work)
            mBusy = true;
        const TString path = mPath;
        mMutex.unlock();
        if (work) {
            // The buffer is ours while busy: the recorder hands frames only to idle writers.
            if (!writeFrame(path))
                TLog::printf(LOG_ERROR, "TScreenCapture: Could not write %s", path.c_str());
            mMutex.lock();
            mBusy = false;
            mPending = false;
            mMutex.unlock();
        } else if (mStop.load()) {
            break;
        }
        // No event wakes a writer, so it polls for work about once per millisecond.
        sleepMs(1);
    }
    mRunning.store(false);
}

bool TScreenCaptureThread::writeFrame(const TString& path)
{
    TFileOutputStream out(path, false);
    if (!out.isOpen())
        return false;
    bool ok;
    if (mPng) {
        TPngEncoder png;
        png.setAlpha(false);
        ok = png.begin(&out, mWidth, mHeight) && png.encode(mPixels.data(), mFlip);
    } else {
        TJpegEncoder jpeg;
        jpeg.setQuality(kJpegQuality);
        ok = jpeg.begin(&out, mWidth, mHeight) && jpeg.encode(mPixels.data(), mFlip);
    }
    // The close comes first so that it runs even after a failed encode; success needs both.
    return out.close() && ok;
}

// ---- Recorder -----------------------------------------------------------------------------------

TScreenCapture* TScreenCapture::create(const TString& folder, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                       TRendererContext* renderer, TAudio* mixer, int32_t framesPerSecond, bool png)
{
    // Later code relies on these checks: the size products need positive sides, and the frame rate
    // is a divisor in captureFrame.
    if (!renderer || right <= left || bottom <= top || framesPerSecond <= 0) {
        TLog::printf(LOG_ERROR, "TScreenCapture: Nothing to record into %s", folder.c_str());
        return nullptr;
    }
    if (isFolder(folder) && !deletePath(folder, true)) {
        TLog::printf(LOG_ERROR, "TScreenCapture: Could not remove folder %s", folder.c_str());
        return nullptr;
    }
    if (!createFolder(folder)) {
        TLog::printf(LOG_ERROR, "TScreenCapture: Could not create folder %s", folder.c_str());
        return nullptr;
    }

    TScreenCapture* c = new TScreenCapture();
    c->mLeft = left;
    c->mTop = top;
    c->mWidth = right - left;
    c->mHeight = bottom - top;
    // Three bytes per pixel, widened before multiplying: 1920 × 1080 needs 6,220,800 bytes.
    c->mPixels.resize(size_t(c->mWidth) * size_t(c->mHeight) * 3);
    c->mFolder = folder;
    c->mRenderer = renderer;
    c->mFramesPerSecond = framesPerSecond;
    c->mPng = png;

    if (mixer) {
        c->mWavStream = new TFileOutputStream(folder + "/audio.wav", false);
        if (!c->mWavStream->isOpen()) {
            TLog::printf(LOG_ERROR, "TScreenCapture: Could not open %s/audio.wav", folder.c_str());
            // The destructor copes with this half-built object: the writers and the WAV device are
            // still null, and the mixer has not been touched.
            delete c;
            return nullptr;
        }
        c->mMixer = mixer;
        c->mWavDevice = new TAudioDeviceWavFile();
        c->mPreviousDevice = mixer->getDevice();
        mixer->setDevice(c->mWavDevice);
        c->mWavDevice->open(c->mWavStream, mixer->sampleRate, kChannels);
    }

    // The back end reads rows bottom-up; the writers put them upright.
    for (TScreenCaptureThread*& writer : c->mWriters) {
        writer = new TScreenCaptureThread(c->mWidth, c->mHeight, png, true);
        writer->start();
    }
    return c;
}

TScreenCapture::~TScreenCapture()
{
    // The device closes while its stream is still open, because finishing the WAV header needs the
    // stream.
    if (mWavDevice) {
        mWavDevice->close();
        if (mMixer)
            mMixer->setDevice(mPreviousDevice);
    }
    if (mWavStream)
        mWavStream->close();
    // All writers are told to stop before the first join, so they finish their last frames in
    // parallel.
    for (TScreenCaptureThread* writer : mWriters)
        if (writer)
            writer->requestStop();
    for (TScreenCaptureThread*& writer : mWriters) {
        if (!writer)
            continue;
        writer->join();
        delete writer;
        writer = nullptr;
    }
    delete mWavDevice;
    delete mWavStream;
}

void TScreenCapture::stop(TScreenCapture*& capture)
{
    delete capture;
    capture = nullptr;
}

void TScreenCapture::captureFrame()
{
    if (isFull())
        return;
    // A failed read leaves both the frame number and the sound where they were, so the numbering
    // has no gap and the two stay in step.
    if (mRenderer->readPixels(mLeft, mTop, mWidth, mHeight, mPixels.data()) != 0) {
        TLog::printf(LOG_ERROR, "TScreenCapture: Frame %d could not be read back", mFrameCount);
        return;
    }
    handOut();
    // One frame's time of sound per frame: the sound follows the frames, not the clock.
    if (mWavDevice)
        mWavDevice->advance(1.0f / float(mFramesPerSecond));
}

void TScreenCapture::handOut()
{
    // The first frame becomes "/0000.jpg" or "/0000.png".
    const TString path = mFolder + TString::format("/%04d", mFrameCount) + (mPng ? ".png" : ".jpg");
    mFrameCount++;
    // The frame waits only while all eight writers are still encoding.
    for (int32_t i = 0;; i = (i + 1) % kWriterCount) {
        // Each frame's search starts at writer 0 and wraps from 7 back to 0.
        if (mWriters[i]->offer(path, mPixels))
            return;
        sleepMs(1);
    }
}
