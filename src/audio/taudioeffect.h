// Mixer effects: the effect interface the mixer runs on voices, groups and the master sum, and
// the two effects the sound manager uses, a one-pole low-pass and a reverb, each made
// multi-channel by one mono instance per output channel (at most 8). The sound manager creates,
// attaches and deletes them; the mixer never owns them. process runs on the device's thread
// under the mixer lock; the game thread writes `amount` (and a low-pass coefficient) freely.
//
//   auto* lowPass = new TMultiChannelEffect<TMonoLowPass, TLowPassConfig>(TLowPassConfig{0.99f});
//   group->addEffect(lowPass);  lowPass->amount = 0.5f;   // half wet from the next buffer on
#pragma once

#include <atomic>
#include <cstdint>

// A float that one thread writes and another reads without a lock: every access is a relaxed
// atomic one, so a reader sees either the old or the new value and never a torn one.
class TAudioFloat {
public:
    TAudioFloat(float v = 0.0f) : mValue(v) {}
    TAudioFloat(const TAudioFloat& other) : mValue(float(other)) {}
    TAudioFloat& operator=(float v)
    {
        mValue.store(v, std::memory_order_relaxed);
        return *this;
    }
    TAudioFloat& operator=(const TAudioFloat& other) { return *this = float(other); }
    operator float() const { return mValue.load(std::memory_order_relaxed); }

private:
    std::atomic<float> mValue;
};

class TAudioFlag {
public:
    TAudioFlag(bool v = false) : mValue(v) {}
    TAudioFlag& operator=(bool v)
    {
        mValue.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator bool() const { return mValue.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> mValue;
};

// The effect interface: processes channels 0..channels-1 of per-channel float buffers in place.
class TAudioEffect {
public:
    virtual ~TAudioEffect() = default;
    virtual void process(float* const* buffers, int channels, int frames) = 0;

    // The wet share; 0 makes the effect do nothing (it keeps its state).
    TAudioFloat amount{0.0f};
};

// ---- Low-pass -------------------------------------------------------------------------------

struct TLowPassConfig {
    float coefficient = 0.99f;  // the pole, 0..1
};

// One channel of the one-pole low-pass: state = (1 - c) x + c state; out = (1 - a) x + a state.
struct TMonoLowPass {
    TAudioFloat coefficient{0.99f};
    float amount = 1.0f;
    float state = 0.0f;

    void setup(const TLowPassConfig& config)
    {
        coefficient = config.coefficient;
        amount = 1.0f;
        state = 0.0f;
    }
    void process(float* buffer, int frames);
};

// ---- Reverb ---------------------------------------------------------------------------------

struct TReverbConfig {
    float decayTime = 1.0f;    // seconds for the late reverb to fall by 60 dB
    float lateGain = 0.2f;
    float preDelay = 0.1f;     // seconds (kept as a sample count; the processing does not use it)
    float damping = 0.1f;      // 0..1
    float earlyGain = 0.0f;
    float earlyTime = 0.0f;    // the reflection time to favour, in units of 5 ms
    float earlyFilter = 0.0f;  // one-pole coefficient on the early reflections' input
    int32_t sampleRate = 48000;
};

// One channel of the reverb: eight early-reflection taps into a one-second circular buffer,
// eight damped combs in parallel and two all-passes in series. Delay memory is allocated by init
// and never again; configure changes gains and decay only.
class TMonoReverb {
public:
    static constexpr int kTaps = 8;
    static constexpr int kCombs = 8;
    static constexpr int kAllpasses = 2;
    // One second at the mixer's rate; a configuration above 48,000 Hz is set up at 48,000.
    static constexpr int kEarlyCapacity = 48000;

    TMonoReverb();
    ~TMonoReverb();
    TMonoReverb(const TMonoReverb&) = delete;
    TMonoReverb& operator=(const TMonoReverb&) = delete;

    // Builds the delay lines for the configuration's rate with random length factors, then
    // configure. Called once.
    void init(const TReverbConfig& config);
    // New decay, gains, damping and early-reflection settings; no delay length changes.
    void configure(const TReverbConfig& config);
    void setup(const TReverbConfig& config) { init(config); }
    void process(float* buffer, int frames);

    TReverbConfig config;
    int32_t tapCount = kTaps;
    int32_t earlyLength = 0;
    float* earlyBuffer = nullptr;  // kEarlyCapacity floats
    float tapFilter[kTaps] = {};
    int32_t tapDelay[kTaps] = {};
    float tapGain[kTaps] = {};
    int32_t earlyWrite = 0;

    int32_t combIndex[kCombs] = {};
    float combFeedback[kCombs] = {};
    int32_t combLength[kCombs] = {};
    float combDelay[kCombs] = {};
    float combState[kCombs] = {};
    float combDamping[kCombs] = {};
    float* combBuffer[kCombs] = {};

    int32_t allpassIndex[kAllpasses] = {};
    float allpassGain[kAllpasses] = {0.6f, 0.6f};
    int32_t allpassLength[kAllpasses] = {};
    float allpassTime[kAllpasses] = {};
    float* allpassBuffer[kAllpasses] = {};

    int32_t preDelaySamples = 0;
    float lateGain = 0.2f;
    float amount = 0.0f;

private:
    void freeLines();
};

// ---- Multi-channel --------------------------------------------------------------------------

// Eight mono instances, one per output channel, each set up with the same configuration.
template <typename Mono, typename Config>
class TMultiChannelEffect : public TAudioEffect {
public:
    static constexpr int kChannels = 8;

    explicit TMultiChannelEffect(const Config& config)
    {
        for (Mono& m : instances)
            m.setup(config);
    }

    // Nothing unless amount > 0; channels past 8 are left alone.
    void process(float* const* buffers, int channels, int frames) override
    {
        const float a = amount;
        if (!(a > 0.0f))
            return;
        if (channels > kChannels)
            channels = kChannels;
        for (int i = 0; i < channels; i++) {
            instances[i].amount = a;
            instances[i].process(buffers[i], frames);
        }
    }

    Mono instances[kChannels];
};

using TLowPassEffect = TMultiChannelEffect<TMonoLowPass, TLowPassConfig>;
using TReverbEffect = TMultiChannelEffect<TMonoReverb, TReverbConfig>;
