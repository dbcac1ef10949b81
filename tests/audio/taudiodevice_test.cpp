// Output devices: the null device's real-time pace, the WAV-file device's frame accounting and
// file, and the system device through SDL's dummy driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/taudiodevice_sdl.h"
#include "audio/taudiodevice_wavfile.h"
#include "audio/twav.h"
#include "../support/eventually.h"
#include "../support/log_capture.h"
#include "../support/stream_bytes.h"
#include "audio_test_support.h"
#include "tlib/base/tthread.h"

namespace {

// Counts what it is asked to render.
class CountingSource : public TAudioSource {
public:
    void render(int16_t* buffer, int bytes, uint8_t, uint8_t) override
    {
        memset(buffer, 0, size_t(bytes));
        calls++;
        totalBytes += bytes;
        lastBytes = bytes;
        if (bytes > largestBytes)
            largestBytes = bytes;
    }
    std::atomic<int> calls{0};
    std::atomic<int64_t> totalBytes{0};
    std::atomic<int> lastBytes{0};
    std::atomic<int> largestBytes{0};
};

// The pace is checked against the device's own clock: on a crowded machine its thread wakes
// late, and the frames it owes are pulled at its next pass or, after a long stall, skipped, so
// a wall-clock rate measured from outside falls short of 48,000 a second without a fault.
// (bench/audio measures that rate.)
TEST(NullDeviceTest, PullsAtRealTimePaceWhileTheMixerStreams)
{
    MemoryAudioStream stream(rampPcm(200000), 1);  // outlives the mixer's streaming thread
    TAudioDeviceNull device;
    TAudio mixer(&device);
    TAudioSample* s = mixer.createStreamSample(&stream, 44100, 1);
    TAudioChannel* voice = mixer.createGroup(0, TAudio::kMainList)->createChild();
    voice->setSource(s);
    voice->looping = true;
    voice->start();

    // A second of sound: a device that stops pulling never gets there.
    ASSERT_TRUE(eventually([&] { return device.pace().pulled >= 48000; }))
        << "pulled " << device.framesPulled() << " frames";
    const TAudioDeviceNull::Pace pace = device.pace();
    // 48,000 frames for each second of its clock, within one buffer, pulled or skipped.
    EXPECT_NEAR(double(pace.pulled + pace.skipped), pace.seconds * 48000.0, TAudioDeviceNull::kFrames)
        << pace.seconds << " s";
    // How much was skipped rather than pulled follows how often the machine lets the device's
    // thread run, so it is not a verdict here; that a second was pulled at all is (above).
    EXPECT_GE(device.framesPulled(), pace.pulled);
}

TEST(NullDeviceTest, StopEndsThePullsAndSuspendHoldsThem)
{
    CountingSource source;
    TAudioDeviceNull device;
    device.start(&source);
    ASSERT_TRUE(eventually([&] { return source.calls >= 3; }));
    EXPECT_EQ(source.lastBytes.load(), 512 * 2 * 2);
    // Suspended, the device goes on counting its pulls but renders nothing: a render that had
    // begun before the suspension may still finish, none after it.
    device.suspend();
    const int held = source.calls;
    const int64_t frames = device.framesPulled();
    ASSERT_TRUE(eventually([&] { return device.framesPulled() >= frames + 4 * TAudioDeviceNull::kFrames; }));
    EXPECT_LE(source.calls.load(), held + 1);
    device.resume();
    const int resumed = source.calls;
    ASSERT_TRUE(eventually([&] { return source.calls > resumed; }));
    device.stop();
    const int stopped = source.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(source.calls.load(), stopped);
}

TEST(WavFileDeviceTest, OneSecondOfFramesMakesAValidStereoFile)
{
    PullDevice speaker;
    TAudio mixer(&speaker);
    TAudioChannel* voice = mixer.createGroup(0, TAudio::kMainList)->createChild();
    const std::vector<int16_t> pcm = constantPcm(96000, 12000);
    voice->setSource(mixer.createSample(pcm.data(), int64_t(pcm.size()) * 2, 48000, 1));
    voice->looping = true;
    voice->start();

    TMemoryStream file;
    TAudioDeviceWavFile recorder;
    mixer.setDevice(&recorder);
    EXPECT_EQ(speaker.stops, 1);
    recorder.open(&file, mixer.sampleRate, 2);
    for (int i = 0; i < 60; i++) {
        recorder.advance(1.0f / 60.0f);
        ASSERT_EQ(recorder.framesPulled(), int64_t(800) * (i + 1));
    }
    recorder.close();
    mixer.setDevice(&speaker);
    EXPECT_EQ(speaker.source, &mixer);

    ASSERT_EQ(file.getSize(), 44u + 192000u);
    file.setReadPos(0);
    TWavReader reader;
    ASSERT_TRUE(reader.open(file, file.getSize()));
    EXPECT_EQ(reader.channels, 2);
    EXPECT_EQ(reader.sampleRate, 48000);
    EXPECT_EQ(reader.dataBytes, 192000);
    const int16_t* data = reinterpret_cast<const int16_t*>(file.getData() + 44);
    EXPECT_NEAR(data[0], 12000, 1);
    EXPECT_NEAR(data[2 * 47999 + 1], 12000, 1);
}

TEST(WavFileDeviceTest, LongFramesPullInPiecesAndLongRecordingsDoNotDrift)
{
    CountingSource source;
    TMemoryStream file;
    TAudioDeviceWavFile device;
    device.open(&file, 48000, 2);
    device.start(&source);
    device.advance(1.0f);
    EXPECT_EQ(source.totalBytes.load(), 48000 * 4);
    EXPECT_EQ(source.largestBytes.load(), TAudioDeviceWavFile::kMaxPullFrames * 4);
    EXPECT_EQ(source.calls.load(), 6);  // 5 x 8,192 + 7,040

    // An hour of 60 frames per second pulls the frames of exactly that time. A running total
    // kept in float would round each step of 1/60 s to its grid by then and drift by seconds.
    const float step = 1.0f / 60.0f;
    TMemoryStream unused;
    TAudioDeviceWavFile hour;
    hour.start(&source);
    hour.open(&unused, 48000, 2);
    hour.close();  // not recording: frames are pulled and dropped
    float floatTotal = 0.0f;
    for (int i = 0; i < 60 * 3600; i++) {
        hour.advance(step);
        floatTotal += step;
    }
    EXPECT_EQ(hour.framesPulled(), int64_t(std::floor(48000.0 * 216000.0 * double(step) + 0.5)));
    EXPECT_NEAR(double(hour.framesPulled()), 48000.0 * 3600.0, 10.0);
    EXPECT_GT(std::fabs(double(floatTotal) - 3600.0), 1.0);
    EXPECT_EQ(unused.getSize(), 0u);
}

TEST(SystemDeviceTest, SdlOutputPullsThroughItsCallbackUntilStopped)
{
    // SDL's dummy driver plays like a device without needing one.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    LogCapture log;
    TAudioDevice* device = createAudioDevice();
    ASSERT_NE(dynamic_cast<TAudioDeviceSDL*>(device), nullptr) << "SDL opened no dummy device";
    EXPECT_TRUE(log.contains("Sound output: dummy device"));
    EXPECT_GE(device->channels(0, TAudio::kMainList), 1);
    EXPECT_LE(device->channels(0, TAudio::kMainList), 8);
    EXPECT_EQ(device->sampleRate(0, TAudio::kMainList), 48000);

    CountingSource source;
    device->start(&source);
    EXPECT_TRUE(eventually([&] { return source.calls >= 3; }));
    device->stop();
    const int stopped = source.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(source.calls.load(), stopped);
    delete device;

    // Without any device the null device stands in, and says so.
    setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
    TAudioDevice* fallback = createAudioDevice();
    EXPECT_NE(dynamic_cast<TAudioDeviceNull*>(fallback), nullptr);
    EXPECT_TRUE(log.contains("No sound device"));
    delete fallback;
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
