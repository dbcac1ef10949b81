// sndgen: writes the game's built-in sound set, procedural sounds made from noise, filters and
// decaying tones, as Ogg Vorbis files under <data folder>/snd at the paths the sound manager
// loads. Every file draws from its own random sequence seeded by its path, so a rerun writes
// the same bytes.
//
//   sndgen data          # writes data/snd/...
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "music_ambience.h"
#include "ogg_writer.h"
#include "vehicle_sets.h"

namespace {

constexpr float kPi = 3.14159265358979f;

using Buf = std::vector<float>;

// ---- Random numbers -----------------------------------------------------------------------

struct Rng {
    // Must never be zero: the xorshift steps would leave a zero state at zero. The constructor
    // hashes the seed text and replaces a zero hash by 1.
    uint32_t state;
    explicit Rng(const std::string& seedText)
    {
        uint32_t h = 2166136261u;
        for (unsigned char c : seedText)
            h = (h ^ c) * 16777619u;
        state = h ? h : 1;
    }
    // Each draw moves the state on, so the number and order of draws in a recipe are part of its
    // result; an extra draw changes what follows it.
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float uni() { return float(next() >> 8) / 16777216.0f; }  // 0..1
    float bi() { return uni() * 2.0f - 1.0f; }                 // -1..1
    float range(float a, float b) { return a + (b - a) * uni(); }
};

// ---- Signal building blocks -----------------------------------------------------------------

Buf noise(int n, Rng& rng)
{
    Buf b(static_cast<size_t>(n));
    for (float& v : b)
        v = rng.bi();
    return b;
}

// One-pole filter: the state moves towards the input by the share 1 - a per sample. At 900 Hz and
// 44100 samples a second a is about 0.88, so 12% of the distance is covered. The weights sum to 1,
// so a constant level settles at its own value.
void lowpass(Buf& b, float cutoff, int rate)
{
    const float a = std::exp(-2.0f * kPi * cutoff / float(rate));
    float s = 0.0f;
    for (float& v : b) {
        s = (1.0f - a) * v + a * s;
        v = s;
    }
}

void highpass(Buf& b, float cutoff, int rate)
{
    const float a = std::exp(-2.0f * kPi * cutoff / float(rate));
    float s = 0.0f;
    for (float& v : b) {
        s = (1.0f - a) * v + a * s;
        v -= s;
    }
}

// A band-pass biquad (constant peak gain), centre in Hz, q the sharpness.
void bandpass(Buf& b, float centre, float q, int rate)
{
    // Kept below half the sample rate, where sin(w) falls to zero and alpha with it. At 22050
    // samples a second the limit is about 9922 Hz.
    centre = std::min(centre, 0.45f * float(rate));
    const float w = 2.0f * kPi * centre / float(rate);
    const float alpha = std::sin(w) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    const float b0 = alpha / a0, b2 = -alpha / a0;
    const float a1 = -2.0f * std::cos(w) / a0, a2 = (1.0f - alpha) / a0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : b) {
        const float y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

// Attack ramp over `attack` seconds, then exponential decay with time constant `decay`.
void envelope(Buf& b, int rate, float attack, float decay)
{
    // The decay clock starts when the ramp ends, so the gain peaks at 1 at t = attack. With attack
    // 0.002 and decay 0.025 it is down to about 0.37 at 0.027 s. An attack of 0 skips the ramp and
    // its division.
    for (size_t i = 0; i < b.size(); i++) {
        const float t = float(i) / float(rate);
        const float rise = attack > 0.0f ? std::min(1.0f, t / attack) : 1.0f;
        b[i] *= rise * std::exp(-std::max(0.0f, t - attack) / decay);
    }
}

// Adds to what the buffer holds, so several calls build up a set of partials. Callers that want a
// steady tone pass a decay of 1e6 seconds, which leaves the level practically unchanged over a
// sound's length.
void addTone(Buf& b, int rate, float freq, float amp, float decay, float phase = 0.0f)
{
    for (size_t i = 0; i < b.size(); i++) {
        const float t = float(i) / float(rate);
        b[i] += amp * std::sin(2.0f * kPi * freq * t + phase) * std::exp(-t / decay);
    }
}

// Samples that would land past the end of dst are dropped; the destination never grows. The offset
// must not be negative, since it is converted to an unsigned index.
void mixInto(Buf& dst, const Buf& src, float gain, int offset = 0)
{
    for (size_t i = 0; i < src.size() && size_t(offset) + i < dst.size(); i++)
        dst[size_t(offset) + i] += gain * src[i];
}

void normalize(Buf& b, float peak)
{
    // Scales up as well as down. An all-zero buffer is left as it is, which avoids dividing by
    // zero.
    float m = 0.0f;
    for (float v : b)
        m = std::max(m, std::fabs(v));
    if (m > 0.0f)
        for (float& v : b)
            v *= peak / m;
}

// Short fades at both ends so that no sound starts or stops with a click.
void fadeEdges(Buf& b, int rate, float seconds = 0.004f)
{
    // Half the length is the limit, so the two ramps never overlap. At 48000 samples a second
    // 0.004 s is 192 samples, and the outermost sample on each side becomes exactly 0. When k is 0
    // the loop does not run and nothing is divided.
    const size_t k = std::min(b.size() / 2, size_t(seconds * float(rate)));
    for (size_t i = 0; i < k; i++) {
        const float g = float(i) / float(k);
        b[i] *= g;
        b[b.size() - 1 - i] *= g;
    }
}

// Makes a seamless loop: the last `seconds` fade into the first, and are then dropped.
Buf makeLoop(const Buf& b, int rate, float seconds)
{
    // The output starts with b[size - x], the sample that follows its own last one, so a repeat
    // continues the signal and then blends over to the start. A 1.6 s buffer with 0.3 s of fade
    // gives 1.3 s. The cap at half matters for light/spark: of 13230 samples a fade of 8820 is
    // asked for, 6615 is used, and 6615 samples come out.
    const size_t x = std::min(b.size() / 2, size_t(seconds * float(rate)));
    Buf out(b.begin(), b.end() - long(x));
    for (size_t i = 0; i < x; i++) {
        const float g = float(i) / float(x);
        out[i] = b[i] * g + b[b.size() - x + i] * (1.0f - g);
    }
    return out;
}

// A slow random wobble around 1: the sum of three low sines.
Buf wobble(int n, int rate, Rng& rng, float depth, float speed)
{
    // Each sine adds at most depth / 3, so the result stays between 1 - depth and 1 + depth. Six
    // numbers are drawn whatever the length is.
    Buf w(size_t(n), 1.0f);
    for (int k = 0; k < 3; k++) {
        const float f = speed * rng.range(0.5f, 1.5f);
        const float p = rng.range(0.0f, 2.0f * kPi);
        for (int i = 0; i < n; i++)
            w[size_t(i)] += depth / 3.0f * std::sin(2.0f * kPi * f * float(i) / float(rate) + p);
    }
    return w;
}

// ---- Materials ------------------------------------------------------------------------------

struct Material {
    // Also the folder below snd/ and, through the path, part of each file's random seed;
    // squeakLoop and addMaterialSounds compare it as text.
    const char* name;
    int rate;              // sample rate of its files
    float bandCentre;      // where the noise of a hit sits, Hz
    float bandQ;
    float noiseDecay;      // seconds
    float f0;              // fundamental of the ringing part (0: none)
    std::vector<float> partials;
    float toneDecay;
    float toneMix;         // share of the ringing part
    float grit;            // high crackle on breaking
};

const std::vector<Material>& materials()
{
    // Built once and never changed: the job lambdas keep references to the entries.
    // addSingleSounds picks entries by index (0 wood, 1 masonry, 2 metal), so new ones belong at
    // the end.
    static const std::vector<Material> list = {
        {"wood", 48000, 700.0f, 1.6f, 0.05f, 210.0f, {1.0f, 2.3f, 3.9f}, 0.07f, 0.45f, 0.4f},
        {"masonry", 22050, 320.0f, 0.8f, 0.09f, 0.0f, {}, 0.0f, 0.0f, 0.7f},
        {"metal", 44100, 1500.0f, 1.2f, 0.03f, 430.0f, {1.0f, 2.76f, 5.40f, 8.93f, 13.34f}, 0.55f, 0.85f, 0.3f},
        {"glass", 44100, 4200.0f, 1.0f, 0.02f, 2300.0f, {1.0f, 1.61f, 2.87f, 4.31f}, 0.25f, 0.7f, 1.0f},
        {"foliage", 22050, 2600.0f, 0.7f, 0.14f, 0.0f, {}, 0.0f, 0.0f, 0.2f},
        {"plastic", 48000, 1200.0f, 1.4f, 0.03f, 520.0f, {1.0f, 1.9f, 3.1f}, 0.05f, 0.45f, 0.3f},
        {"dirt", 22050, 180.0f, 0.7f, 0.10f, 0.0f, {}, 0.0f, 0.0f, 0.15f},
        {"ice", 44100, 5000.0f, 1.2f, 0.02f, 3100.0f, {1.0f, 2.1f, 3.7f}, 0.12f, 0.4f, 0.9f},
    };
    return list;
}

// Small, medium, large: pitch factor, length and decay factor.
const float kSizePitch[3] = {1.4f, 1.0f, 0.7f};
const float kSizeSeconds[3] = {0.16f, 0.26f, 0.42f};
const float kSizeDecay[3] = {0.7f, 1.0f, 1.5f};
const char kSizeLetter[3] = {'s', 'm', 'l'};

// Noise and ringing part share one pitch factor, so the size and the random shift move both
// together. The noise peaks at 1 - toneMix and the ring at toneMix, 0.15 and 0.85 for metal, which
// keeps the sum within 1. A material with an f0 of 0 skips the ring and its random draws.
Buf impactOf(const Material& m, int size, Rng& rng, float seconds)
{
    const int n = int(seconds * float(m.rate));
    const float pitch = kSizePitch[size] * rng.range(0.94f, 1.06f);
    Buf body = noise(n, rng);
    bandpass(body, m.bandCentre * pitch, m.bandQ, m.rate);
    envelope(body, m.rate, 0.001f, m.noiseDecay * kSizeDecay[size]);
    normalize(body, 1.0f - m.toneMix);
    if (m.f0 > 0.0f) {
        Buf ring(size_t(n), 0.0f);
        for (size_t k = 0; k < m.partials.size(); k++) {
            // Higher partials are weaker and die sooner: for medium metal the first has level 1
            // and a decay of 0.55 s, the fourth 0.25 and 0.275 s. The detuning of up to 1% varies
            // the ratios between partials from hit to hit.
            const float f = m.f0 * pitch * m.partials[k] * rng.range(0.99f, 1.01f);
            addTone(ring, m.rate, f, 1.0f / float(k + 1), m.toneDecay * kSizeDecay[size] / std::sqrt(float(k + 1)),
                    rng.range(0.0f, 2.0f * kPi));
        }
        normalize(ring, m.toneMix);
        mixInto(body, ring, 1.0f);
    }
    return body;
}

// ---- Recipes --------------------------------------------------------------------------------

struct Sound {
    int rate;
    int channels;
    Buf samples;  // interleaved
};

Sound mono(int rate, Buf b, float peak = 0.85f)
{
    // The fade comes after the scaling, so it can only lower the peak. The buffer is taken by
    // value, so a caller that passes a named one keeps it unchanged.
    normalize(b, peak);
    fadeEdges(b, rate);
    return {rate, 1, std::move(b)};
}

Sound stereo(int rate, const Buf& left, const Buf& right, float peak = 0.85f)
{
    // Both sides are scaled together, which keeps their balance. right must be at least as long as
    // left, whose length sets the frame count. No edge fade is applied here.
    Buf out(left.size() * 2);
    for (size_t i = 0; i < left.size(); i++) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    normalize(out, peak);
    return {rate, 2, std::move(out)};
}

Sound hit(const Material& m, int size, Rng& rng)
{
    return mono(m.rate, impactOf(m, size, rng, kSizeSeconds[size]));
}

// Scatters many short impacts and lays a high-passed noise layer over them. The piece count grows
// with size and grit: large glass gets 5 + 10 + 8 = 23, small dirt 5 + 0 + 1 = 6.
Sound breaking(const Material& m, int size, Rng& rng)
{
    const float seconds = kSizeSeconds[size] * 2.2f;
    const int n = int(seconds * float(m.rate));
    Buf out(size_t(n), 0.0f);
    const int pieces = 5 + 5 * size + int(m.grit * 8.0f);
    for (int p = 0; p < pieces; p++) {
        // The power bunches the pieces towards the start: a draw of 0.5 becomes 0.33. Starts lie
        // within the first 60% of the length and a piece lasts about 27% of it, so none is cut
        // off.
        const float at = std::pow(rng.uni(), 1.6f) * seconds * 0.6f;
        const float gain = std::exp(-at * 4.0f) * rng.range(0.4f, 1.0f);
        Buf piece = impactOf(m, size, rng, kSizeSeconds[size] * 0.6f);
        mixInto(out, piece, gain, int(at * float(m.rate)));
    }
    Buf grit = noise(n, rng);
    highpass(grit, 2500.0f, m.rate);
    envelope(grit, m.rate, 0.002f, seconds * 0.25f);
    mixInto(out, grit, 0.3f * m.grit);
    return mono(m.rate, out);
}

Sound slideLoop(const Material& m, int size, Rng& rng)
{
    const int rate = 22050;
    const float seconds = 1.6f;
    const int n = int(seconds * float(rate));
    Buf b = noise(n, rng);
    bandpass(b, m.bandCentre * kSizePitch[size] * 0.8f, 0.9f, rate);
    const Buf w = wobble(n, rate, rng, 0.6f, 3.0f);
    for (int i = 0; i < n; i++)
        b[size_t(i)] *= w[size_t(i)];
    // A faint steady tone at half the fundamental: 215 Hz at level 0.0425 for medium metal. It is
    // added before makeLoop, so the cross-fade covers the seam of the tone as well.
    if (m.f0 > 0.0f)
        addTone(b, rate, m.f0 * kSizePitch[size] * 0.5f, 0.05f * m.toneMix, 1e6f);
    return mono(rate, makeLoop(b, rate, 0.3f), 0.7f);
}

Sound squeakLoop(const Material& m, Rng& rng)
{
    const int rate = 44100;
    const int n = int(1.2f * float(rate));
    const float f0 = std::string(m.name) == "metal" ? 900.0f : 380.0f;
    Buf b(size_t(n), 0.0f);
    float phase = 0.0f;
    const Buf w = wobble(n, rate, rng, 0.5f, 2.0f);
    for (int i = 0; i < n; i++) {
        const float t = float(i) / float(rate);
        const float f = f0 * (1.0f + 0.03f * std::sin(2.0f * kPi * 6.0f * t));
        // The phase is summed step by step because the frequency swings by 3% six times a second;
        // computing it as f times t would make the swing grow wider as t grows. For metal f moves
        // between 873 and 927 Hz.
        phase += 2.0f * kPi * f / float(rate);
        b[size_t(i)] = (std::sin(phase) + 0.4f * std::sin(2.0f * phase) + 0.2f * std::sin(3.0f * phase)) * w[size_t(i)];
    }
    return mono(rate, makeLoop(b, rate, 0.2f), 0.6f);
}

// A footstep-like tap of a material: a short band of noise with a quick decay.
Sound tap(const Material& m, Rng& rng, float seconds, float pitch, float decay)
{
    const int rate = 22050;
    const int n = int(seconds * float(rate));
    Buf b = noise(n, rng);
    bandpass(b, std::min(m.bandCentre, 3000.0f) * pitch * rng.range(0.9f, 1.1f), 1.0f, rate);
    envelope(b, rate, 0.002f, decay);
    Buf thump = noise(n, rng);
    lowpass(thump, 180.0f, rate);
    envelope(thump, rate, 0.003f, decay * 1.5f);
    // The filters change the level of each layer by different amounts, so both are set to fixed
    // peaks before mixing; mono then scales the sum.
    normalize(thump, 0.5f);
    normalize(b, 0.8f);
    mixInto(b, thump, 1.0f);
    return mono(rate, b);
}

// Splashes: noise with a burst of bubbles (short rising chirps).
Sound splash(Rng& rng, float seconds, int bubbles, int rate = 22050)
{
    const int n = int(seconds * float(rate));
    Buf b = noise(n, rng);
    bandpass(b, 1400.0f, 0.6f, rate);
    envelope(b, rate, 0.01f, seconds * 0.3f);
    // Each bubble glides from f to 2f over 30 ms, 661 samples at 22050, and sin(kPi * t) brings it
    // in and out at zero level. Starts fall in the first 70%, so in a splash of 0.2 s the last one
    // ends by 0.17 s.
    for (int k = 0; k < bubbles; k++) {
        const int at = int(rng.uni() * 0.7f * float(n));
        const float f = rng.range(400.0f, 1200.0f);
        const int len = int(0.03f * float(rate));
        float phase = 0.0f;
        for (int i = 0; i < len && at + i < n; i++) {
            const float t = float(i) / float(len);
            phase += 2.0f * kPi * f * (1.0f + t) / float(rate);
            b[size_t(at + i)] += 0.3f * std::sin(phase) * std::sin(kPi * t);
        }
    }
    return mono(rate, b);
}

// Crunch of snow: many tiny grains of high noise.
Sound crunch(Rng& rng, float seconds)
{
    const int rate = 22050;
    const int n = int(seconds * float(rate));
    Buf b(size_t(n), 0.0f);
    // Forty grains of 6 ms, 132 samples each, start in the first 80% and may overlap. The gain
    // falls with the start position, to about 0.2 of its drawn value for the latest one.
    for (int k = 0; k < 40; k++) {
        const int at = int(rng.uni() * 0.8f * float(n));
        Buf grain = noise(int(0.006f * float(rate)), rng);
        highpass(grain, 3000.0f, rate);
        mixInto(b, grain, rng.range(0.3f, 1.0f) * std::exp(-float(at) / float(n) * 2.0f), at);
    }
    return mono(rate, b);
}

// The tone sits at half the noise centre, 1250 Hz for a centre of 2500. The two parts decay with
// time constants of 6 and 10 ms, so a larger seconds mostly lengthens the quiet tail.
Sound click(Rng& rng, int rate, float centre, float seconds = 0.05f)
{
    const int n = int(seconds * float(rate));
    Buf b = noise(n, rng);
    bandpass(b, centre, 2.0f, rate);
    envelope(b, rate, 0.0005f, 0.006f);
    addTone(b, rate, centre * 0.5f, 0.2f, 0.01f);
    return mono(rate, b);
}

// Each tone is followed by its gap, the last one included, so the error sound of two tones lasts 2
// * (0.09 + 0.02) = 0.22 s. beepLoop relies on this for the silence between repeats.
Sound beep(int rate, const std::vector<float>& freqs, float each, float gap = 0.0f)
{
    const int perTone = int(each * float(rate));
    const int perGap = int(gap * float(rate));
    Buf b(size_t((perTone + perGap) * int(freqs.size())), 0.0f);
    for (size_t k = 0; k < freqs.size(); k++) {
        Buf t(size_t(perTone), 0.0f);
        addTone(t, rate, freqs[k], 1.0f, 1e6f);
        addTone(t, rate, freqs[k] * 2.0f, 0.25f, 1e6f);
        // Faded one by one: the decay of 1e6 leaves the tones at full level to the end, and they
        // would click at the gaps.
        fadeEdges(t, rate, 0.01f);
        mixInto(b, t, 1.0f, int(k) * (perTone + perGap));
    }
    return mono(rate, b, 0.6f);
}

// The frequency moves in a straight line from f0 to f1 while sin(kPi * t) swells the level and
// lets it fall again. Noise centred between the two, 240 Hz for 80 to 400, is added only when rng
// is given and noiseShare is above 0.
Sound sweep(int rate, float f0, float f1, float seconds, float noiseShare = 0.0f, Rng* rng = nullptr)
{
    const int n = int(seconds * float(rate));
    Buf b(size_t(n), 0.0f);
    float phase = 0.0f;
    for (int i = 0; i < n; i++) {
        const float t = float(i) / float(n);
        phase += 2.0f * kPi * (f0 + (f1 - f0) * t) / float(rate);
        b[size_t(i)] = std::sin(phase) * std::sin(kPi * t);
    }
    if (rng && noiseShare > 0.0f) {
        Buf nz = noise(n, *rng);
        bandpass(nz, (f0 + f1) * 0.5f, 0.8f, rate);
        envelope(nz, rate, seconds * 0.3f, seconds * 0.4f);
        normalize(nz, noiseShare);
        mixInto(b, nz, 1.0f);
    }
    return mono(rate, b, 0.6f);
}

// A gunshot or a blast: a sharp noise burst, a low boom and, for blasts, a rumbling tail.
Buf blast(int rate, Rng& rng, float seconds, float brightness, float boom, float tail)
{
    // Returns raw samples without the final scaling, so that a caller can wrap them as mono or
    // pair two as stereo. brightness is the cut-off of the noise in Hz; a tail of 0 skips the
    // rumble and its random draws.
    const int n = int(seconds * float(rate));
    Buf b = noise(n, rng);
    lowpass(b, brightness, rate);
    envelope(b, rate, 0.0008f, seconds * 0.12f);
    Buf low(size_t(n), 0.0f);
    addTone(low, rate, rng.range(48.0f, 70.0f), boom, seconds * 0.2f);
    mixInto(b, low, 1.0f);
    if (tail > 0.0f) {
        Buf rumble = noise(n, rng);
        lowpass(rumble, 250.0f, rate);
        envelope(rumble, rate, seconds * 0.05f, seconds * 0.35f);
        normalize(rumble, tail);
        mixInto(b, rumble, 1.0f);
    }
    return b;
}

Sound whoosh(Rng& rng, int rate, float seconds, float centre)
{
    const int n = int(seconds * float(rate));
    Buf b = noise(n, rng);
    bandpass(b, centre, 0.9f, rate);
    for (int i = 0; i < n; i++)
        b[size_t(i)] *= std::pow(std::sin(kPi * float(i) / float(n)), 2.0f);
    return mono(rate, b, 0.7f);
}

// ---- Loops ------------------------------------------------------------------------------------

Sound noiseLoop(Rng& rng, int rate, bool isStereo, float seconds, float low, float high, float wobbleDepth,
                float wobbleSpeed, float tone = 0.0f, float toneLevel = 0.0f)
{
    // A low or high of 0 switches that filter off. The cross-fade makes the file 0.25 s shorter
    // than seconds: 1.0 gives 0.75 s.
    const int n = int(seconds * float(rate));
    auto side = [&](Rng& r) {
        Buf b = noise(n, r);
        if (high > 0.0f)
            lowpass(b, high, rate);
        if (low > 0.0f)
            highpass(b, low, rate);
        // Set to 1 before the wobble and the tone, so toneLevel is measured against the same noise
        // peak whatever the filters took away.
        normalize(b, 1.0f);
        const Buf w = wobble(n, rate, r, wobbleDepth, wobbleSpeed);
        for (int i = 0; i < n; i++)
            b[size_t(i)] *= w[size_t(i)];
        if (tone > 0.0f) {
            addTone(b, rate, tone, toneLevel, 1e6f);
            addTone(b, rate, tone * 2.01f, toneLevel * 0.4f, 1e6f);
        }
        return makeLoop(b, rate, 0.25f);
    };
    if (!isStereo)
        return mono(rate, side(rng), 0.7f);
    // The right side gets its own generator, seeded by one draw from the first, so the two sides
    // differ and a rerun still repeats both.
    Rng other(std::to_string(rng.next()));
    const Buf l = side(rng);
    const Buf r = side(other);
    return stereo(rate, l, r, 0.7f);
}

Sound crackleLoop(Rng& rng, int rate, float seconds, float density, float bed)
{
    const int n = int(seconds * float(rate));
    Buf b = noise(n, rng);
    lowpass(b, 900.0f, rate);
    normalize(b, bed);
    // Pops per second times length: the fire loop gets 35 * 2 = 70. One that starts close to the
    // end is cut short by mixInto.
    const int pops = int(density * seconds);
    for (int k = 0; k < pops; k++) {
        const int at = int(rng.uni() * float(n));
        Buf pop = noise(int(0.004f * float(rate)), rng);
        highpass(pop, 1500.0f, rate);
        mixInto(b, pop, rng.range(0.2f, 1.0f), at);
    }
    return mono(rate, makeLoop(b, rate, 0.2f), 0.7f);
}

Sound beepLoop(int rate, float freq, float on, float off)
{
    Sound s = beep(rate, {freq}, on, off);
    return s;
}

// The long ambience under water: a slow rumble with bubbles, different on each side.
Sound underwater(Rng& rng)
{
    const int rate = 44100;
    const float seconds = 24.0f;
    const int n = int(seconds * float(rate));
    auto side = [&](Rng& r) {
        Buf b = noise(n, r);
        lowpass(b, 220.0f, rate);
        lowpass(b, 220.0f, rate);
        normalize(b, 1.0f);
        const Buf w = wobble(n, rate, r, 0.5f, 0.15f);
        for (int i = 0; i < n; i++)
            b[size_t(i)] *= w[size_t(i)];
        // Bubbles last 20 to 60 ms and rise from f to 2.5f. They are added before makeLoop, so one
        // near an end is blended across the seam; the last second is folded into the first, which
        // leaves 23 s.
        for (int k = 0; k < 60; k++) {
            const int at = int(r.uni() * float(n));
            const float f = r.range(250.0f, 700.0f);
            const int len = int(r.range(0.02f, 0.06f) * float(rate));
            float phase = 0.0f;
            for (int i = 0; i < len && at + i < n; i++) {
                const float t = float(i) / float(len);
                phase += 2.0f * kPi * f * (1.0f + 1.5f * t) / float(rate);
                b[size_t(at + i)] += 0.25f * std::sin(phase) * std::sin(kPi * t);
            }
        }
        return makeLoop(b, rate, 1.0f);
    };
    Rng other(std::to_string(rng.next()));
    const Buf l = side(rng);
    const Buf r = side(other);
    return stereo(rate, l, r, 0.6f);
}

// ---- The set --------------------------------------------------------------------------------

struct Job {
    // Seeds the generator as well, so renaming a sound that draws random numbers also changes its
    // samples.
    std::string path;  // below snd/, without ".ogg"
    std::function<Sound(Rng&)> make;
};

void addMaterialSounds(std::vector<Job>& jobs)
{
    // m is captured by reference, which holds because materials() keeps its list for the whole
    // run; size is a loop variable and must be copied. Each of the 8 materials gives 18 sounds by
    // size and 6 steps, jumps and landings, wood and metal one more: 194 in all.
    for (const Material& m : materials()) {
        const std::string base = std::string(m.name) + "/";
        for (int size = 0; size < 3; size++) {
            const std::string letter(1, kSizeLetter[size]);
            for (int v = 0; v < 3; v++)
                jobs.push_back({base + "hit-" + letter + std::to_string(v), [&m, size](Rng& r) { return hit(m, size, r); }});
            // The variants share a recipe and its arguments; they differ only because the number
            // in the path changes the seed.
            for (int v = 0; v < 2; v++)
                jobs.push_back(
                    {base + "break-" + letter + std::to_string(v), [&m, size](Rng& r) { return breaking(m, size, r); }});
            jobs.push_back({base + "slide-" + letter + "-loop", [&m, size](Rng& r) { return slideLoop(m, size, r); }});
        }
        if (std::string(m.name) == "wood" || std::string(m.name) == "metal")
            jobs.push_back({base + "squeak-loop", [&m](Rng& r) { return squeakLoop(m, r); }});
        for (int v = 0; v < 4; v++)
            jobs.push_back({base + "step" + std::to_string(v), [&m](Rng& r) { return tap(m, r, 0.09f, 1.0f, 0.025f); }});
        jobs.push_back({base + "jump0", [&m](Rng& r) { return tap(m, r, 0.12f, 0.8f, 0.035f); }});
        jobs.push_back({base + "land0", [&m](Rng& r) { return tap(m, r, 0.22f, 0.6f, 0.06f); }});
    }
}

void addSingleSounds(std::vector<Job>& jobs)
{
    auto add = [&jobs](const std::string& path, std::function<Sound(Rng&)> make) { jobs.push_back({path, make}); };
    auto variants = [&add](const std::string& stem, int count, std::function<Sound(Rng&)> make) {
        for (int v = 0; v < count; v++)
            add(stem + std::to_string(v), make);
    };

    variants("water/step", 3, [](Rng& r) { return splash(r, 0.2f, 3); });
    add("water/jump0", [](Rng& r) { return splash(r, 0.3f, 5); });
    add("water/land0", [](Rng& r) { return splash(r, 0.45f, 8); });
    variants("snow/step", 3, [](Rng& r) { return crunch(r, 0.16f); });
    add("snow/jump0", [](Rng& r) { return crunch(r, 0.2f); });
    add("snow/land0", [](Rng& r) { return crunch(r, 0.3f); });

    // The rate is given twice and must match: blast computes the samples with it, mono uses it for
    // the fade and as the rate of the file.
    variants("tools/gun", 2, [](Rng& r) { return mono(48000, blast(48000, r, 0.35f, 6000.0f, 0.4f, 0.0f)); });
    add("tools/shotgun0", [](Rng& r) { return mono(48000, blast(48000, r, 0.6f, 4000.0f, 0.6f, 0.2f)); });
    add("tools/launcher0", [](Rng& r) { return whoosh(r, 48000, 0.5f, 900.0f); });
    variants("tools/sledge", 2, [](Rng& r) { return whoosh(r, 48000, 0.3f, 600.0f); });
    add("tools/plank-attach0", [](Rng& r) { return tap(materials()[0], r, 0.15f, 1.0f, 0.04f); });
    add("tools/plank-detach0", [](Rng& r) { return tap(materials()[0], r, 0.12f, 1.3f, 0.03f); });
    add("tools/wire-attach0", [](Rng& r) { return click(r, 48000, 2500.0f); });
    add("tools/wire-detach0", [](Rng& r) { return click(r, 48000, 1800.0f); });
    add("tools/timebomb", [](Rng&) { return beep(48000, {1760.0f}, 0.08f); });
    add("tools/booster-ignition", [](Rng& r) { return sweep(48000, 80.0f, 400.0f, 0.6f, 0.8f, &r); });
    add("tools/steroid", [](Rng& r) { return sweep(48000, 200.0f, 900.0f, 0.5f, 0.2f, &r); });
    add("tools/rifle0", [](Rng& r) { return mono(48000, blast(48000, r, 0.7f, 9000.0f, 0.5f, 0.15f)); });
    add("tools/scope0", [](Rng& r) { return click(r, 48000, 3200.0f); });
    add("tools/dryfire0", [](Rng& r) { return click(r, 48000, 4000.0f, 0.03f); });
    add("bullet-pass0", [](Rng& r) { return sweep(44100, 2200.0f, 1500.0f, 0.25f, 0.6f, &r); });
    variants("bullet-hit", 2, [](Rng& r) { return hit(materials()[1], 0, r); });
    add("grab0", [](Rng& r) { return click(r, 48000, 900.0f, 0.06f); });
    add("throw/s0", [](Rng& r) { return whoosh(r, 22050, 0.25f, 1200.0f); });
    add("throw/m0", [](Rng& r) { return whoosh(r, 22050, 0.35f, 900.0f); });
    add("throw/l0", [](Rng& r) { return whoosh(r, 22050, 0.5f, 600.0f); });
    add("error", [](Rng&) { return beep(48000, {220.0f, 180.0f}, 0.09f, 0.02f); });
    add("tool-select", [](Rng& r) { return click(r, 48000, 1500.0f); });
    add("tool-select-fail", [](Rng&) { return beep(48000, {300.0f, 300.0f}, 0.05f, 0.03f); });
    variants("water/splash-l", 2, [](Rng& r) { return splash(r, 0.9f, 16, 44100); });
    variants("water/splash-m", 2, [](Rng& r) { return splash(r, 0.6f, 10, 44100); });
    variants("water/splash-s", 2, [](Rng& r) { return splash(r, 0.35f, 5); });
    variants("light/spark", 2, [](Rng& r) { return crackleLoop(r, 44100, 0.3f, 60.0f, 0.05f); });
    add("pickup", [](Rng&) { return beep(48000, {660.0f, 880.0f, 1320.0f}, 0.06f); });
    add("clickdown", [](Rng& r) { return click(r, 48000, 2000.0f); });
    add("clickup", [](Rng& r) { return click(r, 48000, 2600.0f); });
    // r2 is seeded in a statement of its own and each side draws from its own generator, so the
    // order in which the two blast arguments are evaluated cannot change the result.
    add("explosion/s0", [](Rng& r) {
        Rng r2(std::to_string(r.next()));
        return stereo(44100, blast(44100, r, 1.0f, 3000.0f, 0.5f, 0.5f), blast(44100, r2, 1.0f, 3000.0f, 0.5f, 0.5f));
    });
    add("explosion/m0", [](Rng& r) {
        Rng r2(std::to_string(r.next()));
        return stereo(44100, blast(44100, r, 1.6f, 2500.0f, 0.6f, 0.7f), blast(44100, r2, 1.6f, 2500.0f, 0.6f, 0.7f));
    });
    add("explosion/l0", [](Rng& r) {
        Rng r2(std::to_string(r.next()));
        return stereo(44100, blast(44100, r, 2.4f, 2000.0f, 0.8f, 0.9f), blast(44100, r2, 2.4f, 2000.0f, 0.8f, 0.9f));
    });
    add("vehicle/outofgas", [](Rng& r) { return crackleLoop(r, 22050, 0.6f, 20.0f, 0.3f); });
    add("vehicle/gearshift0", [](Rng& r) { return tap(materials()[2], r, 0.2f, 0.5f, 0.04f); });
    add("rope-break0", [](Rng& r) { return click(r, 44100, 1200.0f, 0.12f); });
    add("screen-on", [](Rng& r) { return sweep(48000, 300.0f, 1200.0f, 0.25f, 0.1f, &r); });
    add("screen-off", [](Rng& r) { return sweep(48000, 1200.0f, 200.0f, 0.25f, 0.1f, &r); });

    // Loops.
    add("tools/plank-stretch-loop", [](Rng& r) { return squeakLoop(materials()[0], r); });
    add("tools/wire-stretch-loop", [](Rng& r) { return squeakLoop(materials()[2], r); });
    add("tools/spray-loop", [](Rng& r) { return noiseLoop(r, 44100, false, 1.0f, 3000.0f, 0.0f, 0.1f, 4.0f); });
    add("tools/extinguisher-loop", [](Rng& r) { return noiseLoop(r, 44100, true, 1.2f, 1200.0f, 9000.0f, 0.15f, 3.0f); });
    add("tools/blowtorch-loop", [](Rng& r) { return noiseLoop(r, 44100, false, 1.2f, 0.0f, 1200.0f, 0.2f, 8.0f); });
    add("tools/blowtorch-hit-loop", [](Rng& r) { return crackleLoop(r, 44100, 1.0f, 200.0f, 0.4f); });
    add("tools/booster-loop", [](Rng& r) { return noiseLoop(r, 44100, true, 1.2f, 0.0f, 700.0f, 0.2f, 5.0f, 90.0f, 0.2f); });
    add("tools/leafblower-loop", [](Rng& r) { return noiseLoop(r, 44100, false, 1.2f, 400.0f, 4000.0f, 0.1f, 2.0f, 180.0f, 0.3f); });
    add("water/float-loop", [](Rng& r) { return noiseLoop(r, 22050, true, 2.0f, 200.0f, 1500.0f, 0.7f, 0.6f); });
    add("fire-loop", [](Rng& r) { return crackleLoop(r, 44100, 2.0f, 35.0f, 0.5f); });
    add("fire-out-loop", [](Rng& r) { return noiseLoop(r, 44100, false, 1.5f, 2000.0f, 0.0f, 0.2f, 1.0f); });
    add("vehicle/reverse-loop", [](Rng& r) { return noiseLoop(r, 22050, false, 1.0f, 0.0f, 600.0f, 0.1f, 2.0f, 320.0f, 0.4f); });
    add("vehicle/reverse-beep-loop", [](Rng&) { return beepLoop(22050, 1000.0f, 0.4f, 0.4f); });
    add("vehicle/gravel-loop", [](Rng& r) { return crackleLoop(r, 22050, 1.5f, 120.0f, 0.3f); });
    add("vehicle/skid-loop", [](Rng& r) { return noiseLoop(r, 22050, false, 1.0f, 600.0f, 3000.0f, 0.3f, 5.0f, 700.0f, 0.3f); });
    add("vehicle/skid-gravel-loop", [](Rng& r) { return crackleLoop(r, 22050, 1.5f, 200.0f, 0.6f); });
    add("vehicle/hydraulic-loop", [](Rng& r) { return noiseLoop(r, 22050, false, 1.0f, 0.0f, 900.0f, 0.1f, 1.0f, 240.0f, 0.5f); });
    add("vehicle/suspension-loop", [](Rng& r) { return squeakLoop(materials()[2], r); });
    add("vehicle/brake-squeak-loop", [](Rng& r) { return squeakLoop(materials()[2], r); });

    add("ambience/underwater", [](Rng& r) { return underwater(r); });
}

// Rough quality per format: enough for game effects, small on disk.
float qualityFor(const Sound& s)
{
    return s.channels == 2 ? -0.1f : 0.0f;
}

// Encodes samples and writes them to a file; adds the bytes to `total`. False (reported) when
// it cannot.
bool writeOgg(const std::filesystem::path& file, const std::vector<float>& samples, int channels, int rate,
              float quality, int serial, uint64_t& total)
{
    OggEncodeOptions options;
    options.channels = channels;
    options.sampleRate = rate;
    options.quality = quality;
    options.serial = serial;
    std::vector<uint8_t> bytes;
    // The count is per channel: 88200 interleaved stereo values are 44100 frames. Encoding comes
    // before the file is opened, so a failure here leaves an existing file untouched.
    if (!encodeOggVorbis(samples.data(), int64_t(samples.size()) / channels, options, bytes)) {
        fprintf(stderr, "sndgen: cannot encode %s\n", file.string().c_str());
        return false;
    }
    std::filesystem::create_directories(file.parent_path());
    FILE* f = fopen(file.string().c_str(), "wb");
    // A failed open skips the write; the handle is closed before the result is looked at, so both
    // outcomes release it.
    const bool written = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        fclose(f);
    if (!written) {
        fprintf(stderr, "sndgen: cannot write %s\n", file.string().c_str());
        return false;
    }
    total += bytes.size();
    return true;
}

// Sounds added after the music: written last, so that every earlier file keeps its bytes.
void addLateSounds(std::vector<Job>& jobs)
{
    // A lamp's hum: mains buzz (100 Hz and its overtone) over a faint low rustle.
    jobs.push_back({"light/hum", [](Rng& r) { return noiseLoop(r, 22050, false, 1.0f, 0.0f, 400.0f, 0.05f, 1.0f, 100.0f, 0.6f); }});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sndgen <data folder>\n");
        return 2;
    }
    const std::filesystem::path root = std::filesystem::path(argv[1]) / "snd";
    std::vector<Job> jobs;
    addMaterialSounds(jobs);
    addSingleSounds(jobs);
    // The vehicles' sound sets come last, so that every file before them keeps its bytes.
    for (const VehicleSound& v : vehicleSoundSets()) {
        // The samples are copied into the job, so it does not depend on the list returned by
        // vehicleSoundSets. They are written as given, with no scaling or fade, and the generator
        // is ignored.
        const Sound sound{v.rate, 1, v.samples};
        jobs.push_back({v.path, [sound](Rng&) { return sound; }});
    }

    uint64_t total = 0;
    // Counts on over all three groups, so each file gets a different number. A sound inserted
    // early would renumber everything after it.
    int serial = 1000;
    for (const Job& job : jobs) {
        // A fresh generator for each job: how many numbers one sound draws has no effect on
        // another.
        Rng rng(job.path);
        const Sound sound = job.make(rng);
        if (!writeOgg(root / (job.path + ".ogg"), sound.samples, sound.channels, sound.rate, qualityFor(sound),
                      serial++, total))
            return 1;
    }
    // The demo level's music and ambience, written below the data folder itself.
    std::vector<LongSound> longSounds;
    makeMusicAndAmbience(longSounds);
    // Unlike the job paths, these are used as they come, with no .ogg appended here.
    for (const LongSound& sound : longSounds)
        if (!writeOgg(std::filesystem::path(argv[1]) / sound.path, sound.samples, sound.channels, sound.rate, -0.1f,
                      serial++, total))
            return 1;
    std::vector<Job> late;
    addLateSounds(late);
    for (const Job& job : late) {
        Rng rng(job.path);
        const Sound sound = job.make(rng);
        if (!writeOgg(root / (job.path + ".ogg"), sound.samples, sound.channels, sound.rate, qualityFor(sound),
                      serial++, total))
            return 1;
    }
    printf("sndgen: %zu files, %llu bytes\n", jobs.size() + longSounds.size() + late.size(), (unsigned long long)total);
    return 0;
}
