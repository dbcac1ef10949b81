// Effects: the one-pole low-pass, the reverb's set-up and tail, and what amount 0 leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/taudioeffect.h"

namespace {

TEST(LowPassTest, StepResponseAndAmountZero)
{
    TLowPassEffect lowPass(TLowPassConfig{0.99f});
    lowPass.amount = 1.0f;
    std::vector<float> left(200, 1.0f), right(200, 1.0f);
    float* buffers[2] = {left.data(), right.data()};
    lowPass.process(buffers, 2, 200);
    for (int n = 1; n <= 200; n += 37)
        EXPECT_NEAR(left[size_t(n - 1)], 1.0 - std::pow(0.99, n), 1e-5) << n;
    EXPECT_EQ(left, right);
    // Only the channels asked for: instances 2..7 keep their state.
    for (int k = 2; k < 8; k++)
        EXPECT_EQ(lowPass.instances[k].state, 0.0f);

    // Amount 0: the signal passes untouched and the state waits.
    const float state = lowPass.instances[0].state;
    lowPass.amount = 0.0f;
    std::vector<float> signal = {0.5f, -0.25f, 1.0f};
    const std::vector<float> before = signal;
    float* one[1] = {signal.data()};
    lowPass.process(one, 1, 3);
    EXPECT_EQ(signal, before);
    EXPECT_EQ(lowPass.instances[0].state, state);

    // Half wet: half the input and half the filtered value.
    lowPass.amount = 0.5f;
    std::vector<float> x = {1.0f};
    float* y[1] = {x.data()};
    lowPass.process(y, 1, 1);
    const float filtered = 0.01f * 1.0f + 0.99f * state;
    EXPECT_NEAR(x[0], 0.5f + 0.5f * filtered, 1e-6f);
}

TEST(ReverbTest, SetUpFollowsTheConfiguration)
{
    TReverbConfig config;  // decay 1 s, late gain 0.2, no early reflections
    config.sampleRate = 48000;
    TMonoReverb reverb;
    reverb.init(config);
    for (int k = 0; k < TMonoReverb::kCombs; k++) {
        const double nominal = (1.0 - k / 7.0) * 0.031 + (k / 7.0) * 0.066;
        EXPECT_NEAR(reverb.combDelay[k], nominal, nominal * 0.05 + 1e-6) << k;
        EXPECT_EQ(reverb.combLength[k], int(reverb.combDelay[k] * 48000.0f));
        EXPECT_NEAR(reverb.combFeedback[k], std::pow(0.001, reverb.combDelay[k] / 1.0), 1e-5);
        EXPECT_FLOAT_EQ(reverb.combDamping[k], 0.1f);
    }
    EXPECT_NEAR(std::pow(0.001, 0.031), 0.807, 1e-3);
    EXPECT_EQ(reverb.allpassLength[0], int(48000 * 0.0071f));
    EXPECT_EQ(reverb.allpassLength[1], int(48000 * 0.0053f));
    for (int k = 0; k < TMonoReverb::kTaps; k++)
        EXPECT_EQ(reverb.tapGain[k], 0.0f);

    // Early reflections: a triangle over each tap's time in 5 ms units around earlyTime.
    config.earlyGain = 0.5f;
    config.earlyTime = 0.0f;
    reverb.configure(config);
    for (int k = 0; k < TMonoReverb::kTaps; k++) {
        const double units = reverb.tapDelay[k] / 48000.0 * 200.0;
        EXPECT_NEAR(reverb.tapGain[k], std::max(0.0, 1.0 - units / 5.0) * 0.5, 1e-5) << k;
    }
    EXPECT_NEAR(std::max(0.0, 1.0 - 1.62 / 5.0), 0.676, 1e-3);

    // Rates above one second of the early buffer are set up at 48,000.
    config.sampleRate = 96000;
    TMonoReverb fast;
    fast.init(config);
    EXPECT_EQ(fast.earlyLength, 48000);
}

TEST(ReverbTest, AmountZeroPassesTheSignalAndTheTailDecays)
{
    TReverbConfig config;
    config.sampleRate = 48000;
    TReverbEffect reverb(config);
    std::vector<float> signal(4800, 0.0f);
    signal[0] = 1.0f;
    const std::vector<float> dry = signal;
    float* buffers[1] = {signal.data()};
    reverb.process(buffers, 1, 4800);
    EXPECT_EQ(signal, dry);

    // An impulse through the wet reverb: the dry part passes at full level, then the tail
    // loses energy window by window.
    reverb.amount = 1.0f;
    const int window = 12000;  // 0.25 s
    std::vector<double> energy;
    std::vector<float> block(size_t(window), 0.0f);
    block[0] = 1.0f;
    for (int w = 0; w < 12; w++) {
        float* b[1] = {block.data()};
        reverb.process(b, 1, window);
        if (w == 0) {
            EXPECT_NEAR(block[0], 1.0f, 1e-6f);
        }
        double e = 0.0;
        for (int i = (w == 0 ? 1 : 0); i < window; i++)
            e += double(block[size_t(i)]) * block[size_t(i)];
        energy.push_back(e);
        std::fill(block.begin(), block.end(), 0.0f);
    }
    EXPECT_GT(energy[0], 1e-4);
    for (size_t w = 1; w < energy.size(); w++)
        EXPECT_LT(energy[w], energy[w - 1]) << w;
    EXPECT_LT(energy.back(), energy[0] * 1e-6);  // 3 s after: far below 60 dB down
}

}  // namespace
