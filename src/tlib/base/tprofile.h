// Profiler samples: where the time of a frame goes, by category. Any floor measures its work
// with a ProfilerScope (or adds a time with profilerAddSample); the samples land in the one
// accumulator set that the profiler's owner installs (the game's Profiler), and are dropped
// while none is installed or it is paused. Main thread: the accumulators take no lock.
//
//   { ProfilerScope scope(PROFILE_PHYSICS); stepPhysics(); }
#pragma once

#include <cstdint>

#include "os/os_time.h"

enum ProfilerCategory : int32_t {
    PROFILE_CPU_TOTAL = 0,
    PROFILE_DESTRUCTION = 1,
    PROFILE_PARTICLE = 2,
    PROFILE_PATH_PLANNING = 3,
    PROFILE_PHYSICS = 4,
    PROFILE_RENDERING = 5,
    PROFILE_SCREEN = 6,
    PROFILE_SCRIPT = 7,
    PROFILE_WATER = 8,
    PROFILE_CATEGORY_COUNT = 9,
};

// "CPU total", "Destruction", "Particle", "Path planning", "Physics", "Rendering", "Screen",
// "Script", "Water"; "" for any other value.
const char* profilerCategoryName(int32_t category);

// The accumulators of the current frame, in milliseconds, that samples add to.
struct TProfileSamples {
    float accumulator[PROFILE_CATEGORY_COUNT] = {};
    bool paused = false;        // the game is paused: samples are not added
    double msPerTick = 1.0e-6;  // milliseconds per tick of the performance counter
};

// The installed accumulators; null when nobody profiles.
extern TProfileSamples* gProfileSamples;

inline void profilerAddSample(int32_t category, float seconds)
{
    TProfileSamples* samples = gProfileSamples;
    if (samples && !samples->paused && uint32_t(category) < uint32_t(PROFILE_CATEGORY_COUNT))
        samples->accumulator[category] += seconds * 1000.0f;
}

// Measures its own life and adds it to the category.
class ProfilerScope {
public:
    explicit ProfilerScope(int32_t category) : mCategory(category), mStart(osPerformanceCounter()) {}
    ~ProfilerScope()
    {
        const uint64_t end = osPerformanceCounter();
        TProfileSamples* samples = gProfileSamples;
        if (samples && !samples->paused && uint32_t(mCategory) < uint32_t(PROFILE_CATEGORY_COUNT))
            samples->accumulator[mCategory] += float(double(end - mStart) * samples->msPerTick);
    }
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    int32_t mCategory;
    uint64_t mStart;
};
