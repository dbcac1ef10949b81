// The music track: four bars each of A minor, F, C and G at 96 beats a minute, a soft pad of
// the chord's tones, a plucked arpeggio from the chord and a bass note on each downbeat; twice
// through, so it loops on a bar line. The ambience: wind (slowly swelling filtered noise) with
// a few bird calls, different in each ear, faded across its seam.
#include "music_ambience.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr float kPi = 3.14159265358979f;

struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed ? seed : 1) {}
    float uni()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state >> 8) / 16777216.0f;
    }
    float bi() { return uni() * 2.0f - 1.0f; }
};

float noteHz(int semitonesFromA4)
{
    return 440.0f * std::pow(2.0f, float(semitonesFromA4) / 12.0f);
}

void pluck(std::vector<float>& buf, int rate, int start, float hz, float amp, float decay)
{
    const int n = std::min(int(buf.size()) - start, int(decay * 6.0f * float(rate)));
    for (int i = 0; i < n; i++) {
        const float t = float(i) / float(rate);
        const float env = std::exp(-t / decay) * std::min(1.0f, t * 400.0f);
        buf[size_t(start + i)] += amp * env * (std::sin(2.0f * kPi * hz * t) + 0.3f * std::sin(4.0f * kPi * hz * t));
    }
}

void normalizeTo(std::vector<float>& b, float peak)
{
    float m = 0.0f;
    for (float v : b)
        m = std::max(m, std::fabs(v));
    if (m > 0.0f)
        for (float& v : b)
            v *= peak / m;
}

LongSound music()
{
    LongSound s;
    s.path = "music/meadow.ogg";
    const int rate = s.rate;
    const float beat = 60.0f / 96.0f;
    const int bars = 16;
    const int frames = int(float(bars * 4) * beat * float(rate));
    std::vector<float> left(size_t(frames), 0.0f), right(size_t(frames), 0.0f);
    // Chord roots (semitones from A4) and their triads.
    const int roots[4] = {-12, -16, -9, -14};  // A3, F3, C4, G3
    const int thirds[4] = {3, 4, 4, 4};
    Random rng(9601);
    for (int bar = 0; bar < bars; bar++) {
        const int chord = (bar / 4) % 4;
        const int tones[3] = {roots[chord], roots[chord] + thirds[chord], roots[chord] + 7};
        const int barStart = int(float(bar * 4) * beat * float(rate));
        const int barLength = int(4.0f * beat * float(rate));
        // Pad: the three tones, slowly breathing, held for the bar.
        for (int i = 0; i < barLength && barStart + i < frames; i++) {
            const float t = float(i) / float(rate);
            const float env = std::min(1.0f, t * 4.0f) * std::min(1.0f, float(barLength - i) / float(rate) * 8.0f);
            float v = 0.0f;
            for (int k = 0; k < 3; k++)
                v += std::sin(2.0f * kPi * noteHz(tones[k]) * t + float(k));
            left[size_t(barStart + i)] += 0.08f * env * v;
            right[size_t(barStart + i)] += 0.08f * env * v;
        }
        // Bass on the downbeat, arpeggio on the eighths.
        pluck(left, rate, barStart, noteHz(roots[chord] - 12), 0.35f, 0.6f);
        pluck(right, rate, barStart, noteHz(roots[chord] - 12), 0.35f, 0.6f);
        for (int e = 0; e < 8; e++) {
            const int tone = tones[(e + int(rng.uni() * 3.0f)) % 3] + (rng.uni() < 0.3f ? 12 : 0);
            const int at = barStart + int(float(e) * 0.5f * beat * float(rate));
            const float pan = 0.5f + 0.4f * std::sin(float(e));
            pluck(left, rate, at, noteHz(tone + 12), 0.2f * (1.0f - pan), 0.25f);
            pluck(right, rate, at, noteHz(tone + 12), 0.2f * pan, 0.25f);
        }
    }
    normalizeTo(left, 0.7f);
    normalizeTo(right, 0.7f);
    s.samples.resize(size_t(frames) * 2);
    for (int i = 0; i < frames; i++) {
        s.samples[size_t(i) * 2] = left[size_t(i)];
        s.samples[size_t(i) * 2 + 1] = right[size_t(i)];
    }
    return s;
}

std::vector<float> windAndBirds(int rate, int frames, uint32_t seed)
{
    Random rng(seed);
    std::vector<float> b(size_t(frames), 0.0f);
    // Wind: noise through two one-pole low-passes, swelling with two slow sines.
    float s1 = 0.0f, s2 = 0.0f;
    const float a = std::exp(-2.0f * kPi * 500.0f / float(rate));
    const float p1 = rng.uni() * 6.0f, p2 = rng.uni() * 6.0f;
    for (int i = 0; i < frames; i++) {
        s1 = (1.0f - a) * rng.bi() + a * s1;
        s2 = (1.0f - a) * s1 + a * s2;
        const float t = float(i) / float(rate);
        const float swell = 0.6f + 0.25f * std::sin(2.0f * kPi * 0.09f * t + p1) + 0.15f * std::sin(2.0f * kPi * 0.23f * t + p2);
        b[size_t(i)] = 6.0f * s2 * swell;
    }
    // Birds: short falling chirps in small groups.
    for (int call = 0; call < 5; call++) {
        const int start = int(rng.uni() * float(frames - rate));
        const float hz = 2500.0f + 1500.0f * rng.uni();
        const int chirps = 2 + int(rng.uni() * 3.0f);
        for (int c = 0; c < chirps; c++) {
            const int at = start + int(float(c) * 0.14f * float(rate));
            const int n = int(0.09f * float(rate));
            float phase = 0.0f;
            for (int i = 0; i < n && at + i < frames; i++) {
                const float t = float(i) / float(n);
                phase += 2.0f * kPi * hz * (1.0f - 0.35f * t) / float(rate);
                b[size_t(at + i)] += 0.12f * std::sin(kPi * t) * std::sin(phase);
            }
        }
    }
    // Seamless: the last second fades into the first and is dropped.
    const int x = rate;
    std::vector<float> out(b.begin(), b.end() - x);
    for (int i = 0; i < x; i++) {
        const float g = float(i) / float(x);
        out[size_t(i)] = b[size_t(i)] * g + b[size_t(frames - x + i)] * (1.0f - g);
    }
    return out;
}

LongSound outdoorAmbience()
{
    LongSound s;
    s.path = "snd/ambience/outdoor/field.ogg";
    const int frames = 13 * s.rate;
    std::vector<float> left = windAndBirds(s.rate, frames, 301), right = windAndBirds(s.rate, frames, 302);
    normalizeTo(left, 0.5f);
    normalizeTo(right, 0.5f);
    s.samples.resize(left.size() * 2);
    for (size_t i = 0; i < left.size(); i++) {
        s.samples[i * 2] = left[i];
        s.samples[i * 2 + 1] = right[i];
    }
    return s;
}

}  // namespace

void makeMusicAndAmbience(std::vector<LongSound>& out)
{
    out.push_back(music());
    out.push_back(outdoorAmbience());
}
