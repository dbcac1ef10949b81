// The null device's pace by the wall clock: frames pulled per second of real time while the
// mixer streams a looping 44.1 kHz voice (goal: 48,000, the device's rate). A busy machine
// wakes the device's thread late and makes it skip what it owes after a long stall, which
// shows here as a shortfall; the unit test holds the pace to the device's own clock instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiodevice.h"
#include "audio/taudiosample.h"

namespace {

// A looping ramp, read from memory.
class RampStream : public TAudioStream {
public:
    RampStream() : mPcm(200000)
    {
        for (size_t i = 0; i < mPcm.size(); i++)
            mPcm[i] = int16_t(i % 30000);
    }
    int read(int16_t* buffer, int bytes) override
    {
        const size_t values = std::min(size_t(bytes / 2), mPcm.size() - mPos);
        memcpy(buffer, mPcm.data() + mPos, values * 2);
        mPos += values;
        return int(values * 2);
    }
    int length() override { return 0; }
    int position() override { return int(mPos); }
    void seek(int frame) override { mPos = std::min(mPcm.size(), size_t(frame)); }

private:
    std::vector<int16_t> mPcm;
    size_t mPos = 0;
};

void BM_NullDevicePaceWhileTheMixerStreams(benchmark::State& state)
{
    RampStream stream;  // outlives the mixer's streaming thread
    TAudioDeviceNull device;
    TAudio mixer(&device);
    TAudioChannel* voice = mixer.createGroup(0, TAudio::kMainList)->createChild();
    voice->setSource(mixer.createStreamSample(&stream, 44100, 1));
    voice->looping = true;
    voice->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    int64_t frames = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const int64_t before = device.framesPulled();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        frames += device.framesPulled() - before;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const TAudioDeviceNull::Pace pace = device.pace();
    state.counters["frames_per_second"] = double(frames) / seconds;
    state.counters["share_of_48000"] = double(frames) / seconds / 48000.0;
    state.counters["skipped_frames"] = double(pace.skipped);
}
BENCHMARK(BM_NullDevicePaceWhileTheMixerStreams)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
