// Mixing cost. One second of 48 kHz stereo from 64 decoded mono voices on the sound manager's
// world pool, each at its own pan and pitch, in 512-frame buffers as the output device asks for
// them: time per voice per second of sound (goal: at most 0.1 ms). Next to it, the full layout
// (76 voices with the reverb and the filters working) per buffer (goal: under 2% of its
// 10.7 ms), and SDL's own mixer adding the same 64 voices at one volume, without pan, pitch or
// ramps. Each run counts heap allocations after the warm-up buffer (goal: none).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <vector>

#include "alloc_counter.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiodevice.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 512;
constexpr int kVoices = 64;

// Renders only when the benchmark asks.
class BenchDevice : public TAudioDevice {
public:
    bool start(TAudioSource* s) override
    {
        source = s;
        return true;
    }
    void stop() override { source = nullptr; }
    int sampleRate(uint8_t, uint8_t) override { return kRate; }
    int channels(uint8_t, uint8_t) override { return 2; }
    TAudioSource* source = nullptr;
};

// Ten seconds of noisy tone, different for each voice.
std::vector<int16_t> voicePcm(int index)
{
    std::vector<int16_t> pcm(size_t(kRate) * 10);
    uint32_t state = 1234u + uint32_t(index);
    for (size_t i = 0; i < pcm.size(); i++) {
        state = state * 1664525u + 1013904223u;
        const double tone = std::sin(2.0 * M_PI * (200.0 + 10.0 * index) * double(i) / kRate);
        pcm[i] = int16_t(6000.0 * tone + double(int32_t(state >> 16) % 2000));
    }
    return pcm;
}

struct MixScene {
    explicit MixScene(bool fullLayout)
    {
        device = new BenchDevice();
        sound = new SoundManager(device);
        sound->update();
        for (int v = 0; v < kVoices; v++) {
            const std::vector<int16_t> pcm = voicePcm(v);
            TAudioSample* s = sound->mixer->createSample(pcm.data(), int64_t(pcm.size()) * 2, kRate, 1);
            samples.push_back(s);
            const float pan = -3.1f + 6.2f * float(v) / float(kVoices - 1);
            const float pitch = 0.8f + 0.4f * float(v % 7) / 6.0f;
            const uint32_t handle = sound->worldPool->play(s, 0.3f, pitch, pan, 0.8f);
            sound->findVoice(handle)->looping = true;
        }
        if (fullLayout) {
            for (int v = 0; v < 8; v++) {
                const uint32_t handle = sound->playerPool->play(samples[size_t(v)], 0.2f, 1.0f, 0.0f, 1.0f);
                sound->playerPool->findVoice(handle)->looping = true;
            }
            for (int v = 0; v < 4; v++) {
                const uint32_t handle = sound->uiPool->play(samples[size_t(v + 8)], 0.2f, 1.1f, 0.5f, 0.5f);
                sound->uiPool->findVoice(handle)->looping = true;
            }
            sound->reverb->amount = 0.4f;
            sound->underwaterFilter->amount = 0.5f;
            sound->cabinFilter->amount = 0.5f;
            sound->ambienceFilter->amount = 0.5f;
        }
        out.resize(size_t(kFrames) * 2);
        render(kFrames);  // warm-up: the mixer's scratch is made by the first render
    }
    ~MixScene() { delete sound; }

    void render(int frames) { device->source->render(out.data(), frames * 4, 0, TAudio::kMainList); }

    BenchDevice* device;
    SoundManager* sound;
    std::vector<TAudioSample*> samples;
    std::vector<int16_t> out;
};

void BM_Mix64VoicesOneSecond(benchmark::State& state)
{
    MixScene scene(false);
    const int64_t before = gAllocations.load();
    for (auto _ : state) {
        for (int done = 0; done < kRate; done += kFrames)
            scene.render(std::min(kFrames, kRate - done));
        benchmark::DoNotOptimize(scene.out.data());
    }
    state.counters["allocations"] = double(gAllocations.load() - before);
    state.counters["ns_per_voice_second"] =
        benchmark::Counter(double(state.iterations()) * kVoices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mix64VoicesOneSecond)->Unit(benchmark::kMillisecond);

void BM_FullLayoutPerBuffer(benchmark::State& state)
{
    MixScene scene(true);
    const int64_t before = gAllocations.load();
    for (auto _ : state) {
        scene.render(kFrames);
        benchmark::DoNotOptimize(scene.out.data());
    }
    state.counters["allocations"] = double(gAllocations.load() - before);
    // The share of real time the mix takes (printed with an SI prefix: 8m is 0.8%).
    state.counters["share_of_real_time"] = benchmark::Counter(
        double(state.iterations()) * (double(kFrames) / kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullLayoutPerBuffer)->Unit(benchmark::kMicrosecond);

// SDL's mixer on the same voices, already expanded to stereo: one volume, no pan or pitch.
void BM_Peer_SdlMixAudioFormat64VoicesOneSecond(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> voices;
    for (int v = 0; v < kVoices; v++) {
        const std::vector<int16_t> mono = voicePcm(v);
        std::vector<int16_t> stereo(mono.size() * 2);
        for (size_t i = 0; i < mono.size(); i++)
            stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        voices.push_back(std::move(stereo));
    }
    std::vector<int16_t> out(size_t(kFrames) * 2);
    size_t position = 0;
    const int64_t before = gAllocations.load();
    for (auto _ : state) {
        for (int done = 0; done < kRate; done += kFrames) {
            const int frames = std::min(kFrames, kRate - done);
            memset(out.data(), 0, size_t(frames) * 4);
            for (const auto& v : voices)
                SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()),
                                   reinterpret_cast<const Uint8*>(v.data() + position * 2), AUDIO_S16SYS,
                                   Uint32(frames * 4), SDL_MIX_MAXVOLUME / 3);
            position = (position + size_t(frames)) % (size_t(kRate) * 9);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] = double(gAllocations.load() - before);
    state.counters["ns_per_voice_second"] =
        benchmark::Counter(double(state.iterations()) * kVoices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Peer_SdlMixAudioFormat64VoicesOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
