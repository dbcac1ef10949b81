// The engine's random numbers. The main generator is a small linear congruential generator with
// 15-bit results (0..32767) and one state per thread. A thread that never calls randomSeed
// starts from a seed of a process-wide source that differs between threads and between runs
// (ids drawn on workers must not repeat from run to run); randomSeed makes a thread's sequence
// repeatable. Nothing in the engine uses the platform's rand(). On top of it:
// ranges, directions and rotations. A second, stateless hash generator lets voxel scripts own
// their state. Everything here is safe on any thread (each thread draws from its own sequence).
#pragma once

#include <cstdint>

#include "tlib/base/tmath.h"

// Largest value randomNext returns.
constexpr int kRandomMax = 32767;

// The next raw draw of the calling thread, 0..32767.
int randomNext();
// Restarts the calling thread's sequence, and its looks' sequence (RandomEffectScope) from a
// start derived from the same seed.
void randomSeed(int seed);
// Where the calling thread's sequence stands: randomSeed(int(randomState())) later resumes it
// there (a saved game keeps the sequence its steps draw from).
uint32_t randomState();
// Seeds the calling thread with the wall-clock time in seconds.
void randomSeedFromTime();

// While one is alive, the calling thread's draws come from a second sequence of its own, the
// one particles and other looks draw from. Nothing is kept of a look in a saved game, so its
// draws must leave the main sequence where it stands: holes, pieces and pushes after a load
// then draw what they drew in the game that was never saved. Scopes nest.
class RandomEffectScope {
public:
    RandomEffectScope();
    ~RandomEffectScope();
    RandomEffectScope(const RandomEffectScope&) = delete;
    RandomEffectScope& operator=(const RandomEffectScope&) = delete;
};

// draw/32766 × (b - a) + a. The divisor is one less than the largest draw, so a draw of 32767
// lands a hair above b (a + 1.0000305·(b - a)).
float randomFloat(float a, float b);
// An integer in [a, b - 1]; b - 1 when a ≥ b.
int randomInt(int a, int b);
// A direction of the given length from three draws in x, y, z order (not uniform on the sphere:
// the cube's corners are favoured); Z when all three draws are 0.
TVec3 randomDirection(float length);
TVec2 randomDirection2D(float length);
// A uniformly distributed rotation.
TQuat randomRotation();

// Hash generator state, owned by the caller.
void randomStateFromClock(uint32_t& state);
// A unit vector from the state; advances the state.
TVec3 randomUnitVectorFromState(uint32_t& state);

// Spreads `count` points (TVec3 at `stride` bytes apart) evenly over the unit sphere, or over
// the upper half (y ≥ 0) when `hemisphere` is set, by pairwise repulsion. Starts from random
// points of the calling thread's sequence.
float distributeOnSphere(int iterations, void* points, int count, int stride, bool hemisphere);
