// The vehicles' sound sets for sndgen: per set name, an engine idle and drive loop (a few
// harmonics of a firing frequency over filtered noise, the drive loop higher and rougher), an
// ignition (a starter whine rising into the idle) and a turn-off (the idle winding down).
// Mono at 22,050 Hz; loops end where they start so that they repeat without a click.
#include "vehicle_sets.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kRate = 22050;

// A small deterministic noise source, seeded per sound.
struct Noise {
    uint32_t state;
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state & 0xffffff) / float(0x800000) - 1.0f;
    }
};

// The engine at a firing frequency: harmonics with a pulse of each combustion, plus low noise.
// `freq` gives the frequency at each sample's time fraction.
template <class Freq>
std::vector<float> engine(float seconds, Freq freq, float roughness, uint32_t seed)
{
    const int n = int(seconds * float(kRate));
    std::vector<float> out(size_t(n), 0.0f);
    Noise noise{seed ? seed : 1u};
    float phase = 0.0f, low = 0.0f;
    for (int i = 0; i < n; i++) {
        const float t = float(i) / float(n);
        phase += 2.0f * kPi * freq(t) / float(kRate);
        const float pulse = std::pow(0.5f + 0.5f * std::cos(phase), 6.0f);
        low += 0.05f * (noise.next() - low);
        out[size_t(i)] = 0.5f * std::sin(phase) + 0.25f * std::sin(2.0f * phase) + 0.12f * std::sin(3.0f * phase) +
                         0.5f * pulse + roughness * low * 4.0f;
    }
    return out;
}

void normalise(std::vector<float>& b, float peak)
{
    float m = 0.0f;
    for (float v : b)
        m = std::fmax(m, std::fabs(v));
    if (m > 0.0f)
        for (float& v : b)
            v *= peak / m;
}

// Whole cycles of the firing frequency in a loop, so that its end meets its start.
float loopFrequency(float wanted, float seconds)
{
    return std::round(wanted * seconds) / seconds;
}

} // namespace

std::vector<VehicleSound> vehicleSoundSets()
{
    struct Set {
        const char* name;
        float idleHz, driveHz, roughness;
    };
    // The demo's car, a boat's outboard motor (higher and buzzier), and "medium", the set a
    // vehicle without a "sound" of its own gets: an ordinary engine between the two.
    const Set sets[] = {{"car", 28.0f, 55.0f, 0.15f}, {"boat", 40.0f, 75.0f, 0.25f}, {"medium", 32.0f, 62.0f, 0.18f}};
    std::vector<VehicleSound> out;
    uint32_t seed = 7;
    for (const Set& s : sets) {
        const std::string base = std::string("vehicle/") + s.name;
        const float idle = loopFrequency(s.idleHz, 1.0f), drive = loopFrequency(s.driveHz, 1.0f);
        std::vector<float> b = engine(1.0f, [&](float) { return idle; }, s.roughness, seed++);
        normalise(b, 0.7f);
        out.push_back({base + "-idle", kRate, b});
        b = engine(1.0f, [&](float) { return drive; }, s.roughness * 2.0f, seed++);
        normalise(b, 0.8f);
        out.push_back({base + "-drive", kRate, b});
        // The starter turns slowly, then the engine catches and settles at idle.
        b = engine(1.2f, [&](float t) { return t < 0.5f ? 8.0f + 6.0f * t : idle * (1.0f + 0.6f * std::exp(-8.0f * (t - 0.5f))); },
                   s.roughness, seed++);
        for (size_t i = 0; i < b.size(); i++)
            b[i] *= std::fmin(1.0f, float(b.size() - i) / (0.1f * kRate));
        normalise(b, 0.8f);
        out.push_back({base + "-ignition", kRate, b});
        b = engine(0.8f, [&](float t) { return idle * (1.0f - 0.8f * t); }, s.roughness, seed++);
        for (size_t i = 0; i < b.size(); i++)
            b[i] *= 1.0f - float(i) / float(b.size());
        normalise(b, 0.6f);
        out.push_back({base + "-turnoff", kRate, b});
    }
    return out;
}
