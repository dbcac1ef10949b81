// The mixer: gains and pan law, ramps, voices ending and looping, pitch, pools and handles,
// oversized renders and stream reads, and switching devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "audio/taudiochannel.h"
#include "audio_test_support.h"

// Values pass through float at full scale 1/32767 and are truncated on the way out, so an
// exact copy may come out one step nearer zero.
namespace {

constexpr float kPi = 3.14159265358979f;

// The gains multiply: voice volume 0.5 times group volume 0.8 is 0.4, so an input of 20000 comes
// out near 8000. Both volumes are set before the first pull, so that no ramp blurs the comparison.
TEST(MixerTest, MonoSineOnStereoIsTheInputTimesTheGainInBothChannels)
{
    MixerFixture f;
    const std::vector<int16_t> pcm = sinePcm(4000, 440.0, 48000, 20000.0);
    TAudioChannel* voice = f.play(pcm);
    voice->volume = 0.5f;
    f.group->volume = 0.8f;
    const std::vector<int16_t> out = f.device.pull(1024);
    for (int i = 0; i < 1024; i++) {
        ASSERT_NEAR(out[2 * i], pcm[i] * 0.4, 1.0) << i;
        ASSERT_NEAR(out[2 * i + 1], pcm[i] * 0.4, 1.0) << i;
    }
}

// One row of the pan table. `gains` must hold exactly `channels` entries, since the check loop
// indexes it by output channel.
struct PanCase {
    int channels;
    float pan;
    float amount;
    std::vector<double> gains;
};

// Constant input makes each output channel show its gain directly. On two channels, the side away
// from the sound loses 0.6 of its level at pan pi/2, scaled by the amount: 1 - 0.6 * 0.5 = 0.7 for
// amount 0.5.
TEST(MixerTest, PanLawPerChannelCount)
{
    // With amount 0 the speakers that share the sound get equal power: four at 0.5 or six at
    // 1/sqrt(6), whose squares add up to 1. In the 6 and 8 channel rows, channel 2 stays silent
    // and channel 3 has the plain level, whatever the pan.
    const double b4 = 0.5;
    const double b6 = 1.0 / std::sqrt(6.0);
    const double r = std::sqrt(0.5);
    const PanCase cases[] = {
        {1, 1.0f, 1.0f, {1}},
        {2, 0.0f, 1.0f, {1, 1}},
        {2, kPi / 2, 1.0f, {0.4, 1}},
        {2, -kPi / 2, 1.0f, {1, 0.4}},
        {2, kPi / 2, 0.5f, {0.7, 1}},
        {3, kPi / 2, 1.0f, {0.4, 1, 1}},
        {4, 0.7f, 0.0f, {b4, b4, b4, b4}},
        {4, -kPi / 4, 1.0f, {1, 0, 0, 0}},
        {6, 0.0f, 0.0f, {b4, b4, 0, 1, b4, b4}},
        {8, 0.3f, 0.0f, {b6, b6, 0, 1, b6, b6, b6, b6}},
        {8, kPi / 2, 1.0f, {0, r, 0, 1, 0, r, 0, 1}},
    };
    for (const PanCase& c : cases) {
        MixerFixture f(c.channels);
        TAudioChannel* voice = f.play(constantPcm(4096, 16384));
        voice->pan = c.pan;
        voice->panAmount = c.amount;
        const std::vector<int16_t> out = f.device.pull(256);
        // The level is constant and the first buffer has no ramp, so any frame would do; frame 100
        // is read. Dividing by 16384 turns the output back into a gain, with two 16-bit steps of
        // tolerance.
        for (int k = 0; k < c.channels; k++)
            EXPECT_NEAR(out[size_t(100 * c.channels + k)] / 16384.0, c.gains[size_t(k)], 2.0 / 16384)
                << c.channels << " channels, pan " << c.pan << ", amount " << c.amount << ", channel " << k;
    }
}

TEST(MixerTest, GainsJumpAfterStartAndRampOverOneBufferAfterAChange)
{
    MixerFixture f;
    TAudioChannel* voice = f.play(constantPcm(8192, 16384));
    voice->volume = 0.25f;  // after start: the first buffer has it at once
    std::vector<int16_t> out = f.device.pull(512);
    EXPECT_NEAR(out[0], 4096, 1);
    // Index 1022 is the left sample of frame 511, the last of the buffer: together with frame 0 it
    // shows a flat level and no fade-in from the default volume.
    EXPECT_NEAR(out[1022], 4096, 1);

    voice->volume = 1.0f;
    out = f.device.pull(512);
    // The gain moves linearly from 0.25 to 1 over the 512 frames. Halfway, at frame 256, it is
    // 0.625, which gives 10240.
    for (int i = 0; i < 512; i++) {
        const double t = i / 512.0;
        ASSERT_NEAR(out[2 * i], 16384 * ((1 - t) * 0.25 + t * 1.0), 1.0) << i;
    }
    // The ramp's last frame is only at t = 511/512, so the full gain is first reached in the
    // buffer after it.
    out = f.device.pull(512);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1023], 16384);
}

TEST(MixerTest, DecodedSampleStopsAtItsLastFrameOrWraps)
{
    {
        MixerFixture f;
        TAudioChannel* voice = f.play(rampPcm(1000));
        std::vector<int16_t> out = f.device.pull(512);
        EXPECT_NEAR(out[2 * 511], 511, 1);
        out = f.device.pull(512);
        // The second buffer starts at frame 512, so the last frame, 999, lands at 999 - 512 = 487
        // and silence begins at 488. Stopping also rewinds the voice to position 0.
        EXPECT_NEAR(out[2 * 487], 999, 1);
        EXPECT_EQ(out[2 * 488], 0);
        EXPECT_EQ(out[2 * 511 + 1], 0);
        EXPECT_FALSE(voice->playing);
        EXPECT_EQ(voice->position, 0);
    }
    {
        MixerFixture f;
        // Stereo: left names the frame, right its negative.
        std::vector<int16_t> pcm;
        for (int i = 0; i < 1000; i++) {
            pcm.push_back(int16_t(i));
            pcm.push_back(int16_t(-i));
        }
        TAudioChannel* voice = f.play(pcm, 2, true);
        std::vector<int16_t> all;
        for (int k = 0; k < 3; k++) {
            const std::vector<int16_t> out = f.device.pull(512);
            all.insert(all.end(), out.begin(), out.end());
        }
        // Three pulls make 1536 frames, so the 1000-frame loop wraps once, inside the second
        // buffer, and ends at 1536 - 1000 = 536. Opposite signs left and right would show channels
        // swapped or shifted at the seam.
        for (int i = 0; i < 1536; i++) {
            ASSERT_NEAR(all[size_t(2 * i)], i % 1000, 1) << i;
            ASSERT_NEAR(all[size_t(2 * i + 1)], -(i % 1000), 1) << i;
        }
        EXPECT_TRUE(voice->playing);
        EXPECT_EQ(voice->position, 536);
    }
}

// The three pitches multiply into one step through the sample: 1.0 * 1.5 * 2.0 moves 3 frames per
// output frame, so 512 frames leave the voice at 1536. The 8000-frame ramp is long enough that no
// case reaches its end.
TEST(MixerTest, PitchOfVoiceGroupAndMasterStepsThroughDecodedSamples)
{
    struct Case {
        float voice, group, master;
        double step;
    } cases[] = {{2.0f, 1.0f, 1.0f, 2.0}, {0.5f, 1.0f, 1.0f, 0.5}, {0.5f, 2.0f, 1.0f, 1.0}, {1.0f, 1.5f, 2.0f, 3.0}};
    for (const Case& c : cases) {
        MixerFixture f;
        TAudioChannel* voice = f.play(rampPcm(8000));
        voice->pitch = c.voice;
        f.group->pitch = c.group;
        f.mixer->pitch = c.master;
        const std::vector<int16_t> out = f.device.pull(512);
        for (int i = 0; i < 512; i++)
            ASSERT_NEAR(out[size_t(2 * i)], int(i * c.step), 1) << "step " << c.step << " frame " << i;
        EXPECT_EQ(voice->position, int(512 * c.step));
    }
}

TEST(MixerTest, PoolStealsTheVoiceStartedLongestAgoAndHandlesStayUnique)
{
    MixerFixture f;
    const std::vector<int16_t> pcm = constantPcm(48000, 100);
    // The size is in bytes, two for each 16-bit mono frame. Nothing is rendered in this test, so a
    // started voice stays busy until it is stopped or stolen.
    TAudioSample* s = f.mixer->createSample(pcm.data(), int64_t(pcm.size() * 2), 48000, 1);
    TAudioChannelPool pool(f.group, 4);
    uint32_t h[4];
    for (int i = 0; i < 4; i++) {
        h[i] = pool.play(s, 1.0f, 1.0f, 0.0f, 0.0f);
        EXPECT_EQ(pool.findVoice(h[i]), pool.voices[i].voice);
        if (i > 0) {
            EXPECT_GT(h[i], h[i - 1]);
        }
    }
    // All four voices are busy, so the fifth play takes slot 0, the earliest started. The old
    // handle must then find nothing, or its holder would control someone else's sound.
    const uint32_t fifth = pool.play(s, 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(pool.findVoice(fifth), pool.voices[0].voice);
    EXPECT_EQ(pool.findVoice(h[0]), nullptr);

    // An idle voice is taken before any is stolen.
    pool.voices[2].voice->stop();
    // Slot 1 now holds the oldest playing voice, yet the stopped slot 2 is chosen.
    const uint32_t sixth = pool.play(s, 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(pool.findVoice(sixth), pool.voices[2].voice);

    TAudioChannelPool other(f.group, 1);
    // Handles keep rising across pools, so one from this pool cannot match a voice in another. A
    // pool without voices answers 0, the handle that finds nothing.
    EXPECT_GT(other.play(s, 1.0f, 1.0f, 0.0f, 0.0f), sixth);
    TAudioChannelPool empty(f.group, 0);
    EXPECT_EQ(empty.play(s, 1.0f, 1.0f, 0.0f, 0.0f), 0u);
    EXPECT_EQ(pool.findVoice(0), nullptr);
}

// Volume and pitch are held to 0..10, pan to -pi..pi and the amount to 0..1. A NaN pan must also
// end up inside the range, here at -pi, so that it cannot spread into the gains.
TEST(MixerTest, PlayClampsItsArguments)
{
    struct Case {
        float volume, pitch, pan, amount;
        float wantVolume, wantPitch, wantPan, wantAmount;
    } cases[] = {
        {20.0f, -1.0f, 4.0f, 2.0f, 10.0f, 0.0f, kPi, 1.0f},
        {-3.0f, 20.0f, -4.0f, -1.0f, 0.0f, 10.0f, -kPi, 0.0f},
        {0.5f, 1.5f, NAN, 0.5f, 0.5f, 1.5f, -kPi, 0.5f},
    };
    MixerFixture f;
    TAudioChannelPool pool(f.group, 1);
    // The pool has a single voice, so each case overwrites the values of the one before. The null
    // sample is enough because only the stored parameters are checked.
    for (const Case& c : cases) {
        pool.play(nullptr, c.volume, c.pitch, c.pan, c.amount);
        TAudioChannel* v = pool.voices[0].voice;
        EXPECT_EQ(float(v->volume), c.wantVolume);
        EXPECT_EQ(float(v->pitch), c.wantPitch);
        EXPECT_FLOAT_EQ(float(v->pan), c.wantPan);
        EXPECT_EQ(float(v->panAmount), c.wantAmount);
    }
}

// Leaves the audio untouched and records how often it ran and with what block shape, so a test can
// tell a skipped effect from a silent one.
class CountingEffect : public TAudioEffect {
public:
    void process(float* const*, int channels, int frames) override
    {
        calls++;
        lastChannels = channels;
        lastFrames = frames;
    }
    int calls = 0;
    int lastChannels = 0;
    int lastFrames = 0;
};

// The two switches differ: a disabled mixer writes silence and skips its effects, while a disabled
// group only adds nothing, and the master effect still runs once over the 256 silent frames.
TEST(MixerTest, SilenceWithoutMasterOrGroupsAndMasterEffectsStillRun)
{
    MixerFixture f;
    f.play(constantPcm(8192, 16384));
    CountingEffect effect;
    f.mixer->addEffect(&effect);

    f.mixer->enabled = false;
    std::vector<int16_t> out = f.device.pull(256);
    EXPECT_EQ(out, std::vector<int16_t>(512, 0));
    EXPECT_EQ(effect.calls, 0);

    f.mixer->enabled = true;
    f.group->enabled = false;
    out = f.device.pull(256);
    EXPECT_EQ(out, std::vector<int16_t>(512, 0));
    EXPECT_EQ(effect.calls, 1);
    EXPECT_EQ(effect.lastChannels, 2);
    EXPECT_EQ(effect.lastFrames, 256);
    // The effect is declared after the fixture and is destroyed before it, so the mixer must let
    // go of it here.
    f.mixer->removeEffect(&effect);

    // A list that does not exist yet is made, and is silent.
    f.mixer->createGroup(0, 2);
    // Filled with 7 so that the zeros checked below prove that the render wrote the whole buffer:
    // 1024 bytes are 512 samples. Asking for list 5 grows the array to 6 entries.
    std::vector<int16_t> listed(512, 7);
    f.mixer->render(listed.data(), 1024, 0, 5);
    EXPECT_EQ(f.mixer->subLists[0].count(), 6);
    EXPECT_EQ(listed, std::vector<int16_t>(512, 0));
}

TEST(MixerTest, LongRendersAndWideDevicesStayWithinTheScratch)
{
    // 20,000 frames take three pieces; channels beyond 8 are silent.
    MixerFixture f(10);
    TAudioChannel* voice = f.play(rampPcm(30000));
    const std::vector<int16_t> out = f.device.pull(20000);
    for (int i = 0; i < 20000; i++) {
        ASSERT_NEAR(out[size_t(10 * i + 3)], i % 30000, 1) << i;  // the low-frequency channel has the plain level
        ASSERT_EQ(out[size_t(10 * i + 8)], 0);
        ASSERT_EQ(out[size_t(10 * i + 9)], 0);
    }
    // The position equals the frames pulled, so no frame is skipped or repeated where one piece
    // meets the next.
    EXPECT_EQ(voice->position, 20000);
}

TEST(MixerTest, HighPitchOnAStereoStreamReadsInPiecesOfTheLocalBlock)
{
    MixerFixture f;
    std::vector<int16_t> pcm;
    for (int i = 0; i < 20000; i++) {
        pcm.push_back(int16_t(i % 30000));
        pcm.push_back(int16_t(-(i % 30000)));
    }
    MemoryAudioStream stream(pcm, 2);
    TAudioSample* s = f.mixer->createStreamSample(&stream, 48000, 2);
    TAudioChannel* voice = f.group->createChild();
    voice->setSource(s);
    voice->pitch = 10.0f;  // 5,120 stereo frames per buffer: 20,480 bytes
    voice->start();
    const std::vector<int16_t> out = f.device.pull(512);
    // Pitch 10 reads every tenth frame, up to 5110. A piece boundary that lost or repeated frames,
    // or split a stereo pair, would break this straight line.
    for (int i = 0; i < 512; i++) {
        ASSERT_NEAR(out[size_t(2 * i)], 10 * i, 1) << i;
        ASSERT_NEAR(out[size_t(2 * i + 1)], -10 * i, 1) << i;
    }
    EXPECT_EQ(voice->position, 5120);
    EXPECT_TRUE(voice->playing);
    delete f.mixer;  // before the stream goes
    // Cleared so that the fixture, which outlives this statement, is not left with a pointer to
    // the deleted mixer.
    f.mixer = nullptr;
}

TEST(MixerTest, StreamThatRunsDryStopsTheVoiceWithSilence)
{
    MixerFixture f;
    // The stream holds 300 frames and the buffer asks for 512: frames 0 to 299 carry the ramp, the
    // rest must be zero, and the voice stops within that same render.
    MemoryAudioStream stream(rampPcm(300), 1);
    TAudioSample* s = f.mixer->createStreamSample(&stream, 48000, 1);
    TAudioChannel* voice = f.group->createChild();
    voice->setSource(s);
    voice->start();
    const std::vector<int16_t> out = f.device.pull(512);
    EXPECT_NEAR(out[2 * 299], 299, 1);
    EXPECT_EQ(out[2 * 300], 0);
    EXPECT_EQ(out[2 * 511], 0);
    EXPECT_FALSE(voice->playing);
    delete f.mixer;
    f.mixer = nullptr;
}

TEST(MixerTest, SetPositionClampsDecodedSamplesButNotStreamsOfUnknownLength)
{
    MixerFixture f;
    TAudioChannel* voice = f.play(rampPcm(4800));
    // Positions are given in seconds: 0.05 at 48000 Hz is frame 2400. Ten seconds would be frame
    // 480000, which a decoded sample of 4800 frames clamps to its end.
    voice->setPosition(0.05f);
    EXPECT_EQ(voice->position, 2400);
    EXPECT_FLOAT_EQ(voice->getPosition(), 0.05f);
    voice->setPosition(10.0f);
    EXPECT_EQ(voice->position, 4800);

    MemoryAudioStream stream(rampPcm(100), 1);
    TAudioSample* s = f.mixer->createStreamSample(&stream, 48000, 1);
    TAudioChannel* streamed = f.group->createChild();
    streamed->setSource(s);
    streamed->setPosition(10.0f);
    // While the length is unknown there is nothing to clamp to, so the seek passes through whole.
    // Once the stream reports 1000 frames, the same request stops at 1000.
    EXPECT_EQ(stream.lastSeek, 480000);
    stream.lengthFrames = 1000;
    streamed->setPosition(10.0f);
    EXPECT_EQ(stream.lastSeek, 1000);
    delete f.mixer;
    f.mixer = nullptr;
}

// A device whose callback thread holds the device lock while it waits to render, as a system
// callback does; stop lets it render and joins it.
class CallbackDevice : public TAudioDevice {
public:
    bool start(TAudioSource* s) override
    {
        source = s;
        worker = std::thread([this] {
            std::lock_guard<std::mutex> hold(lock);
            entered = true;
            while (!gate)
                std::this_thread::yield();
            int16_t buffer[1024];
            if (source)
                source->render(buffer, int(sizeof(buffer)), 0, TAudio::kMainList);
        });
        // Returns only when the worker already holds the device lock, so the test meets the
        // contested state on each run and not by luck of timing.
        while (!entered)
            std::this_thread::yield();
        return true;
    }
    void stop() override
    {
        // The order matters: the gate opens first, or the worker would spin forever and the join
        // never return. The lock is taken only after the join, because the worker keeps it until
        // its render ends.
        gate = true;
        if (worker.joinable())
            worker.join();
        std::lock_guard<std::mutex> hold(lock);
        source = nullptr;
    }
    int sampleRate(uint8_t, uint8_t) override { return 48000; }
    int channels(uint8_t, uint8_t) override { return 2; }

    std::mutex lock;
    std::thread worker;
    // Both flags are atomic because the two threads poll them without a common lock. `source` can
    // be plain: it is set before the thread starts and cleared after it is joined.
    std::atomic<bool> entered{false};
    std::atomic<bool> gate{false};
    TAudioSource* source = nullptr;
};

TEST(MixerTest, SwitchingDevicesWhileTheOldCallbackWaitsForTheMixerDoesNotDeadlock)
{
    CallbackDevice first;
    PullDevice second;
    TAudio* mixer = new TAudio(&first);
    // If setDevice held a mixer lock that render needs while it stopped the old device, the join
    // would wait for the worker and the worker for that lock. Running it on another thread lets
    // the test notice this after ten seconds.
    auto done = std::async(std::launch::async, [&] { mixer->setDevice(&second); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "setDevice deadlocked with the device callback";
        // Ends the process at once: leaving the test normally would destroy the future, whose
        // destructor waits for the stuck call and would hang the whole run.
        std::_Exit(1);
    }
    EXPECT_EQ(mixer->getDevice(), &second);
    EXPECT_EQ(second.source, mixer);
    EXPECT_EQ(first.source, nullptr);
    delete mixer;
}

}  // namespace
