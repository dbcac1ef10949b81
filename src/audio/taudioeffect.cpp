/*
 * Filters one channel of float samples in place, with a one-pole low-pass or a reverb. The
 * reverb's init must come before process: it allocates the delay lines, picks their lengths and
 * ends in configure, which derives gains from those lengths. Filter states and ring positions live
 * on between calls, so the sound continues without a seam from one buffer to the next.
 */
#include "audio/taudioeffect.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tmem/tmem.h"
#include "tlib/base/trandom.h"

namespace {

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float* allocZeroed(int32_t count)
{
    float* p = static_cast<float*>(TAllocFunc(uint64_t(count) * sizeof(float)));
    memset(p, 0, uint64_t(count) * sizeof(float));
    return p;
}

// Early-reflection tap times in seconds.
const float kTapTimes[TMonoReverb::kTaps] = {0.0081f, 0.0215f, 0.0225f, 0.0268f, 0.027f, 0.0298f, 0.0458f, 0.0485f};

}  // namespace

// ---- Low-pass -------------------------------------------------------------------------------

void TMonoLowPass::process(float* buffer, int frames)
{
    // Written as a negation so that a NaN amount returns here too.
    if (!(amount > 0.0f))
        return;
    const float c = coefficient;
    const float a = amount;
    float s = state;
    for (int i = 0; i < frames; i++) {
        const float x = buffer[i];
        s = (1.0f - c) * x + c * s;
        buffer[i] = (1.0f - a) * x + a * s;
    }
    state = s;
}

// ---- Reverb ---------------------------------------------------------------------------------

TMonoReverb::TMonoReverb()
{
    earlyBuffer = allocZeroed(kEarlyCapacity);
}

TMonoReverb::~TMonoReverb()
{
    freeLines();
    TFreeFunc(earlyBuffer);
}

void TMonoReverb::freeLines()
{
    for (float*& b : combBuffer) {
        TFreeFunc(b);
        b = nullptr;
    }
    for (float*& b : allpassBuffer) {
        TFreeFunc(b);
        b = nullptr;
    }
}

void TMonoReverb::init(const TReverbConfig& cfg)
{
    freeLines();
    // The early buffer holds one second of at most 48,000 samples; a rate that is no rate at
    // all would give delay lines of no length, which nothing can wrap around.
    int32_t rate = cfg.sampleRate;
    if (rate > kEarlyCapacity || rate < 1)
        rate = kEarlyCapacity;
    const float r = float(rate);

    const float allpassTimes[kAllpasses] = {0.0071f, 0.0053f};
    for (int k = 0; k < kAllpasses; k++) {
        allpassTime[k] = allpassTimes[k];
        // Truncated to whole samples: at 48,000 Hz, 0.0071 s gives 340. At 100 Hz it would give 0,
        // but process reads a slot before it wraps, so one is the least.
        allpassLength[k] = int32_t(r * allpassTimes[k]);
        if (allpassLength[k] < 1)
            allpassLength[k] = 1;
        allpassGain[k] = 0.6f;
        allpassIndex[k] = 0;
        allpassBuffer[k] = allocZeroed(allpassLength[k]);
    }
    for (int k = 0; k < kCombs; k++) {
        const float f = float(k) / 7.0f;
        // The combs spread evenly from 31 to 66 ms, then shift by up to 5% at random, so each
        // instance gets its own set of lengths.
        combDelay[k] = ((1.0f - f) * 0.031f + f * 0.066f) * randomFloat(0.95f, 1.05f);
        combLength[k] = int32_t(combDelay[k] * r);
        if (combLength[k] < 1)
            combLength[k] = 1;
        combBuffer[k] = allocZeroed(combLength[k]);
        combIndex[k] = 0;
        combState[k] = 0.0f;
    }
    for (int k = 0; k < kTaps; k++) {
        tapDelay[k] = int32_t(r * kTapTimes[k] * randomFloat(0.9f, 1.1f));
        tapFilter[k] = 0.0f;
    }
    memset(earlyBuffer, 0, sizeof(float) * kEarlyCapacity);
    earlyLength = rate;
    earlyWrite = 0;
    tapCount = kTaps;
    configure(cfg);
}

void TMonoReverb::configure(const TReverbConfig& cfg)
{
    config = cfg;
    lateGain = cfg.lateGain;
    const float rate = cfg.sampleRate > 0 ? float(cfg.sampleRate) : float(kEarlyCapacity);
    float pre = cfg.preDelay;
    pre = pre < 0.0f ? 0.0f : (pre > 1.0f ? 1.0f : pre);
    preDelaySamples = int32_t(pre * rate);
    for (int k = 0; k < kCombs; k++) {
        // The gain for one trip round the comb, so that the trips within decayTime multiply to
        // 0.001 (-60 dB). A 0.05 s comb with a 1 s decay makes 20 trips at about 0.708 each.
        combFeedback[k] = std::pow(0.001f, combDelay[k] / cfg.decayTime);
        combDamping[k] = clamp01(cfg.damping);
    }
    // The gain peaks where the tap's delay, in 5 ms units, equals earlyTime and falls to zero 5
    // units away. A 10 ms tap is 2 units: earlyTime 2 gives full earlyGain, 4.5 half, 7 none.
    for (int k = 0; k < kTaps; k++)
        tapGain[k] = clamp01(1.0f - std::fabs(float(tapDelay[k]) / rate * 200.0f - cfg.earlyTime) / 5.0f) * cfg.earlyGain;
}

void TMonoReverb::process(float* buffer, int frames)
{
    const float a = amount;
    const float ef = config.earlyFilter;
    const int32_t L = earlyLength;
    for (int i = 0; i < frames; i++) {
        const float x = buffer[i];

        for (int k = 0; k < kTaps; k++) {
            tapFilter[k] = (1.0f - ef) * x + ef * tapFilter[k];
            // Taps add ahead of the read position, so each slot has gathered its echoes by the
            // time it is read.
            int32_t at = tapDelay[k] + earlyWrite;
            if (at >= L)
                at %= L;
            earlyBuffer[at] += tapFilter[k] * tapGain[k];
        }
        const float early = earlyBuffer[earlyWrite];
        // Clears the slot read one sample ago; left alone, its echoes would sound again a full
        // ring later.
        earlyBuffer[earlyWrite == 0 ? L - 1 : earlyWrite - 1] = 0.0f;
        if (++earlyWrite >= L)
            earlyWrite = 0;

        float u = 0.0f;
        for (int k = 0; k < kCombs; k++) {
            float* line = combBuffer[k];
            // The slot about to be overwritten holds the value from combLength samples ago, so the
            // ring's length is the delay.
            const float out = line[combIndex[k]];
            const float d = combDamping[k];
            const float s = (out * combFeedback[k] + x) * (1.0f - d) + d * combState[k];
            combState[k] = s;
            line[combIndex[k]] = s;
            if (++combIndex[k] >= combLength[k])
                combIndex[k] = 0;
            u += out;
        }
        float v = u * 0.125f;
        for (int k = 0; k < kAllpasses; k++) {
            float* line = allpassBuffer[k];
            const float held = line[allpassIndex[k]];
            const float g = allpassGain[k];
            line[allpassIndex[k]] = held * g + v;
            v = held - g * v;
            if (++allpassIndex[k] >= allpassLength[k])
                allpassIndex[k] = 0;
        }
        // The dry sample is in both shares, so this equals x + a * (v * lateGain + early): amount
        // scales only the reverb, and the dry level never drops.
        buffer[i] = (v * lateGain + x + early) * a + (1.0f - a) * x;
    }
}
