// FireRandom: a random sequence owned by one stage of the fire step. The engine's own random
// numbers come from a sequence per thread, so a stage run as a job would draw from whichever
// worker took it; each stage instead draws from its own sequence, seeded from the fire system's
// seed and step number, and a burning scene then comes out the same on any number of workers.
// Same generator and the same range and direction rules as randomFloat / randomDirection.
//
//   FireStepRandoms randoms(seed, step);   // one sequence per stage of this step
//   float r = randoms.lights.range(0.9f, 1.0f);
#pragma once

#include <cstdint>

#include "tlib/base/tmath.h"

class FireRandom {
public:
    explicit FireRandom(uint32_t seed) : mState(seed) {}

    // A seed for one stage of one step: neighbouring steps and stages land far apart.
    static uint32_t mix(uint32_t seed, uint32_t step, uint32_t stage)
    {
        uint64_t z = (uint64_t(seed) << 32 | step) + 0x9e3779b97f4a7c15ull * (stage + 1);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }

    // 0..32767.
    int next()
    {
        mState = mState * 214013u + 2531011u;
        return int((mState >> 16) & 0x7fffu);
    }
    float range(float a, float b) { return float(next()) / 32766.0f * (b - a) + a; }
    // A vector of the given length from three draws in x, y, z order.
    TVec3 direction(float length)
    {
        TVec3 v;
        v.x = range(-1.0f, 1.0f);
        v.y = range(-1.0f, 1.0f);
        v.z = range(-1.0f, 1.0f);
        return normalize(v) * length;
    }

private:
    uint32_t mState;
};

// The sequences of one step, one per stage that draws.
struct FireStepRandoms {
    FireStepRandoms(uint32_t seed, uint32_t step)
        : lights(FireRandom::mix(seed, step, 0)), scorch(FireRandom::mix(seed, step, 1)),
          spread(FireRandom::mix(seed, step, 2)), flames(FireRandom::mix(seed, step, 3)),
          sparks(FireRandom::mix(seed, step, 4)), smoke(FireRandom::mix(seed, step, 5))
    {
    }
    FireRandom lights, scorch, spread, flames, sparks, smoke;
};
