// TelemetrySampling: what the periodic telemetry events report between their sends - a
// performance sample (a frames-per-second histogram and memory use) and a play sample (highest
// point, top speed, valuables) - and the decision, once per frame, whether either is due (every
// 180 s, only in play). The game hands in what it knows of the frame; the platform clock times
// everything. Main thread only.
//
//   TelemetrySampling::resetPeriodTelemetry(scene.brokenVoxels);   // entering play
//   TelemetrySampling::addFrame();  TelemetrySampling::sampleStats(registry, y, speed);
//   TelemetrySampling::frameStep(registry, context);               // after the PROS pump
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class Registry;

struct PeriodTelemetry {
    static constexpr int32_t kBuckets = 121;
    double lastFrame = 0.0;
    double start = 0.0;
    int64_t brokenVoxelsAtStart = 0;
    int64_t memorySumMb = 0;
    int64_t memoryPeakMb = 0;
    int32_t histogram[kBuckets] = {};
    int64_t frames() const;
};

struct PeriodStats {
    int32_t valuablesAtStart = 0;
    double lastSample = 0.0;
    double start = 0.0;
    double lastSend = 0.0;
    int64_t topSpeed = 0;
    int64_t highestPoint = 0;
    int64_t valuables = 0;
};

// What the game knows of the frame for the periodic events.
struct TelemetryFrameContext {
    bool inPlay = false;
    int64_t brokenVoxels = 0;       // the scene's counter
    TArray<TString> activeMods;     // the active global mods
};

namespace TelemetrySampling {

constexpr double kPeriodSeconds = 180.0;

void resetPeriodTelemetry(int64_t brokenVoxels);
// At the start of every game frame; nothing before the first reset.
void addFrame();
void resetPeriodStats(Registry& registry);
void sampleStats(Registry& registry, float playerHeight, float playerSpeed);
// After the PROS pump: sends what is due (only while the client exists).
void frameStep(Registry& registry, const TelemetryFrameContext& context);

// The events; the performance event starts a fresh sample whether or not it was sent.
void sendPeriodTelemetryEvent(Registry& registry, const TelemetryFrameContext& context);
void sendPeriodStatsEvent(Registry& registry);

const PeriodTelemetry* periodTelemetry();
const PeriodStats* periodStats();
// Forgets both samples (tests).
void reset();

} // namespace TelemetrySampling
