// Random numbers: the per-thread 15-bit generator and everything drawn from it.
#include "tlib/base/trandom.h"
#include "tlib/base/trandom_clock.h"

#include "tlib/base/tthread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace {

// The classic runtime-library LCG: 32-bit state, results from bits 16..30. A thread that never
// seeded takes its state from the process-wide source at its first draw.
thread_local uint32_t tRandomState = 0;
thread_local bool tRandomSeeded = false;
// The looks' sequence and how many RandomEffectScopes the thread is inside.
thread_local uint32_t tEffectState = 0x2545f491u;
thread_local int32_t tEffectDepth = 0;

uint64_t splitMix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The clock set by setRandomClock; null: the monotonic counter and, for threads, the source below.
std::atomic<uint64_t (*)()> gRandomClock{nullptr};

// Seeds for threads that never seeded: a start value that differs from run to run (the clocks,
// and an address that moves with the address-space layout), then one step per thread, so that
// threads of one run differ from each other as well. With a clock set, the clock's reading alone.
uint32_t nextThreadSeed() {
    if (uint64_t (*clock)() = gRandomClock.load(std::memory_order_relaxed))
        return uint32_t(splitMix64(clock()) >> 32);
    static std::atomic<uint64_t> source{
        uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
        (uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) << 17) ^
        uint64_t(reinterpret_cast<uintptr_t>(&tRandomSeeded))};
    return uint32_t(splitMix64(source.fetch_add(0x9e3779b97f4a7c15ull)) >> 32);
}

uint32_t& threadState() {
    if (!tRandomSeeded) {
        tRandomState = nextThreadSeed();
        tRandomSeeded = true;
    }
    return tRandomState;
}

uint32_t wangHash(uint32_t n) {
    uint32_t a = (n ^ 61u) ^ (n >> 16);
    a *= 9u;
    a ^= a >> 4;
    a *= 668265261u;
    a ^= a >> 15;
    return a;
}

float hashToSigned(uint32_t n) { return float(double(wangHash(n)) * (1.0 / 4294967296.0) * 2.0 - 1.0); }

TVec3& pointAt(void* points, int index, int stride) {
    return *reinterpret_cast<TVec3*>(static_cast<uint8_t*>(points) + int64_t(index) * stride);
}

}  // namespace

RandomEffectScope::RandomEffectScope() { tEffectDepth++; }
RandomEffectScope::~RandomEffectScope() { tEffectDepth--; }

int randomNext() {
    uint32_t& state = tEffectDepth > 0 ? tEffectState : threadState();
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7fffu);
}

void randomSeed(int seed) {
    tRandomState = uint32_t(seed);
    tRandomSeeded = true;
    // The looks' sequence restarts with it, from a start of its own: a seeded run repeats its
    // looks as well.
    tEffectState = wangHash(uint32_t(seed) ^ 0x2545f491u);
}

uint32_t randomState() { return threadState(); }

void randomSeedFromTime() { randomSeed(int(std::time(nullptr))); }

float randomFloat(float a, float b) { return float(randomNext()) / 32766.0f * (b - a) + a; }

int randomInt(int a, int b) {
    // The product is formed in float as the range rule asks, but the sum and the clamps run in
    // 64 bits so that wide ranges cannot overflow.
    float f = float(randomNext()) / 32766.0f * float(int64_t(b) - int64_t(a));
    int64_t v = int64_t(a) + int64_t(f);
    if (v < a)
        v = a;
    if (v > int64_t(b) - 1)
        v = int64_t(b) - 1;
    return int(v);
}

TVec3 randomDirection(float length) {
    TVec3 v;
    v.x = randomFloat(-1.0f, 1.0f);
    v.y = randomFloat(-1.0f, 1.0f);
    v.z = randomFloat(-1.0f, 1.0f);
    return normalize(v) * length;
}

TVec2 randomDirection2D(float length) {
    float x = randomFloat(-1.0f, 1.0f);
    float y = randomFloat(-1.0f, 1.0f);
    float s = length / std::sqrt(x * x + y * y + kMathEpsilon);
    return {x * s, y * s};
}

TQuat randomRotation() {
    // Shoemake's method. A draw of 32767 makes u a hair above 1; clamp so the roots stay real.
    float u = randomFloat(0.0f, 1.0f);
    if (u > 1.0f)
        u = 1.0f;
    float r1 = std::sqrt(1.0f - u), r2 = std::sqrt(u);
    float t1 = 6.2831855f * randomFloat(0.0f, 1.0f);
    float t2 = 6.2831855f * randomFloat(0.0f, 1.0f);
    return {std::sin(t1) * r1, std::cos(t1) * r1, std::sin(t2) * r2, std::cos(t2) * r2};
}

void randomStateFromClock(uint32_t& state) {
    uint64_t (*clock)() = gRandomClock.load(std::memory_order_relaxed);
    state = uint32_t((clock ? clock() : getPerformanceCounter()) % 4294967295ull);
}

void setRandomClock(uint64_t (*clock)()) { gRandomClock.store(clock, std::memory_order_relaxed); }

TVec3 randomUnitVectorFromState(uint32_t& state) {
    uint32_t s = state;
    TVec3 v(hashToSigned(s + 903017u), hashToSigned(s + 1806034u), hashToSigned(s + 2709051u));
    state = s + 2709051u;
    return normalize(v);
}

float distributeOnSphere(int iterations, void* points, int count, int stride, bool hemisphere) {
    if (count <= 0)
        return 0.0f;
    const float inv = 1.0f / float(kRandomMax);
    for (int i = 0; i < count; ++i) {
        TVec3 p;
        p.x = float(randomNext()) * inv * 2.0f - 1.0f;
        p.y = hemisphere ? float(randomNext()) * inv : float(randomNext()) * inv * 2.0f - 1.0f;
        p.z = float(randomNext()) * inv * 2.0f - 1.0f;
        pointAt(points, i, stride) = p / (p.length() + 1e-7f);
    }
    float c = std::sqrt((hemisphere ? 2.0f : 4.0f) / float(count));
    float e = 2.0f * c;
    for (int it = 0; it < iterations; ++it) {
        for (int j = 0; j < count; ++j) {
            for (int k = j + 1; k < count; ++k) {
                TVec3& pj = pointAt(points, j, stride);
                TVec3& pk = pointAt(points, k, stride);
                TVec3 d = pk - pj;
                float g = d.lengthSquared();
                if (g > 0.0f && g < e * e) {
                    float h = std::sqrt(g);
                    float l = (1.0f - h / e) * (0.4f * e) / h;
                    pj -= d * l;
                    pk += d * l;
                    pj /= pj.length() + 1e-7f;
                    pk /= pk.length() + 1e-7f;
                    if (hemisphere) {
                        if (pj.y < 0.0f)
                            pj.y = 0.0f;
                        if (pk.y < 0.0f)
                            pk.y = 0.0f;
                    }
                }
            }
        }
    }
    return 0.0f;
}
