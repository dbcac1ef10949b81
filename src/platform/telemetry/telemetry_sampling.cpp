// The periodic telemetry samples and events.
#include "platform/telemetry/telemetry_sampling.h"

#include "platform/platform.h"
#include "platform/platform_clock.h"
#include "platform/pros/pros_client.h"
#include "platform/telemetry/telemetry_events.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tregistry.h"

namespace {

// False until the first resetPeriodTelemetry; until then frames are not counted and no performance
// event goes out. The play sample has its own flag, so either can run without the other.
bool gHaveTelemetry = false;
PeriodTelemetry gTelemetry;
bool gHaveStats = false;
PeriodStats gStats;

int32_t valuableCount(Registry& registry)
{
    TArray<TString> keys;
    registry.listKeys("savegame.valuable", keys);
    return keys.count();
}

TJson::Element number(int64_t value)
{
    return TJson::Element(int(value));
}

} // namespace

// Each counted frame lands in exactly one bucket, so the buckets' sum is the frame count and no
// separate counter has to be kept in step.
int64_t PeriodTelemetry::frames() const
{
    int64_t n = 0;
    for (int32_t count : histogram)
        n += count;
    return n;
}

namespace TelemetrySampling {

void resetPeriodTelemetry(int64_t brokenVoxels)
{
    gTelemetry = PeriodTelemetry();
    // One clock reading serves both, so the first frame is timed from the reset and not from zero.
    gTelemetry.lastFrame = gTelemetry.start = platformSeconds();
    gTelemetry.brokenVoxelsAtStart = brokenVoxels;
    gHaveTelemetry = true;
}

void addFrame()
{
    if (!gHaveTelemetry)
        return;
    const double now = platformSeconds();
    const double seconds = now - gTelemetry.lastFrame;
    gTelemetry.lastFrame = now;
    // A frame of 0.016 s has the rate 62.5 and goes to bucket 62; one of 2 s has 0.5 and goes to
    // bucket 0. When the clock did not advance, the frame goes to the last bucket, 120.
    const double rate = seconds > 0.0 ? 1.0 / seconds : double(PeriodTelemetry::kBuckets - 1);
    // Compared as a double before the cast, because a tiny frame time gives a rate too large for
    // an int32_t. Rates of 120 and above share the last bucket.
    const int32_t bucket = rate >= double(PeriodTelemetry::kBuckets - 1) ? PeriodTelemetry::kBuckets - 1 : int32_t(rate);
    gTelemetry.histogram[bucket < 0 ? 0 : bucket]++;
    const uint64_t bytes = Platform::exists() ? Platform::get()->getProcessMemoryUsage() : 0;
    // Whole mebibytes, rounded down: 536870912 bytes are 512. The sum gets one reading per frame,
    // so dividing it by the frame count gives the average.
    const int64_t mb = int64_t(bytes >> 20);
    gTelemetry.memorySumMb += mb;
    if (mb > gTelemetry.memoryPeakMb)
        gTelemetry.memoryPeakMb = mb;
}

void resetPeriodStats(Registry& registry)
{
    gStats = PeriodStats();
    // lastSend starts at the present too, so the first play event is due a full period after the
    // reset.
    gStats.lastSample = gStats.start = gStats.lastSend = platformSeconds();
    gStats.valuablesAtStart = valuableCount(registry);
    gHaveStats = true;
}

void sampleStats(Registry& registry, float playerHeight, float playerSpeed)
{
    if (!gHaveStats)
        return;
    gStats.lastSample = platformSeconds();
    // Heights are compared as whole numbers, so 12.9 counts as 12. The peak starts at 0, so a
    // player who stays below zero reports 0.
    if (int64_t(playerHeight) > gStats.highestPoint)
        gStats.highestPoint = int64_t(playerHeight);
    if (int64_t(playerSpeed) > gStats.topSpeed)
        gStats.topSpeed = int64_t(playerSpeed);
    // Recomputed from the baseline each time and not added up, so sampling more or less often does
    // not change it.
    gStats.valuables = valuableCount(registry) - gStats.valuablesAtStart;
}

void frameStep(Registry& registry, const TelemetryFrameContext& context)
{
    if (!ProsClient::exists() || !context.inPlay)
        return;
    const double now = platformSeconds();
    // Measured from the sample's start, which the event itself moves forward by resetting the
    // sample.
    if (gHaveTelemetry && now - gTelemetry.start >= kPeriodSeconds)
        sendPeriodTelemetryEvent(registry, context);
    if (gHaveStats && now - gStats.lastSend >= kPeriodSeconds) {
        sendPeriodStatsEvent(registry);
        // The play sample is not reset by its event: peaks and length run on from its start, so
        // the second event covers about 360 s. This time moves on even when the send failed, so
        // the next try waits a full period.
        gStats.lastSend = now;
    }
}

void sendPeriodTelemetryEvent(Registry& registry, const TelemetryFrameContext& context)
{
    if (!gHaveTelemetry)
        return;
    const double seconds = platformSeconds() - gTelemetry.start;
    const int64_t frames = gTelemetry.frames();
    TJson::Element payload;
    TJson::Element& project = payload["projectContext"];
    project["LevelType"] = number(TelemetryEvents::levelType(registry));
    project["VoxelsDestroyed"] = number(context.brokenVoxels - gTelemetry.brokenVoxelsAtStart);
    // Each part of the payload is filled before the next is added, because adding a member may
    // invalidate earlier references.
    TJson::Element& event = payload["eventContext"];
    event["sceneName"] = TJson::Element(context.inPlay ? TelemetryEvents::missionId(registry) : TString("not in game"));
    TJson::Element& mods = event["activeMods"];
    mods.setType(TJson::TypeArray);
    for (const TString& mod : context.activeMods)
        mods.push(TJson::Element(mod));
    event["length"] = number(int64_t(seconds));
    TJson::Element& fps = payload["fpsInfo"];
    // 9000 frames in 180 s give 50. The test avoids a division by zero when the event is sent
    // right after a reset.
    fps["fpsAvg"] = number(seconds > 0.0 ? int64_t(double(frames) / seconds) : 0);
    TJson::Element& buckets = fps["fpsDistribution"];
    buckets.setType(TJson::TypeArray);
    for (int32_t count : gTelemetry.histogram)
        buckets.push(number(count));
    fps["frames"] = number(frames);
    TJson::Element& ping = payload["pingInfo"];
    ping["pingAvg"] = number(0);
    ping["pingDistribution"].setType(TJson::TypeArray);
    TJson::Element& bench = payload["benchmarkInfo"];
    bench["memoryUsageMax"] = number(gTelemetry.memoryPeakMb);
    bench["memoryUsageAvg"] = number(frames > 0 ? gTelemetry.memorySumMb / frames : 0);
    payload["settings"]["isChanged"] = TJson::Element(false);
    TelemetryEvents::send("PeriodTelemetryBiEvent", payload);
    // Comes after the payload has been built from the old sample. The new baseline is the same
    // counter value just reported, so no broken voxel is lost or counted twice between two events.
    resetPeriodTelemetry(context.brokenVoxels);
}

void sendPeriodStatsEvent(Registry& registry)
{
    if (!gHaveStats)
        return;
    TJson::Element payload;
    payload["eventContext"]["length"] = number(int64_t(platformSeconds() - gStats.start));
    TJson::Element result = TelemetryEvents::levelResultPayload(registry);
    // Replaces the shared rule's value: here the plain level id is sent, which stays empty where
    // missionId would fall back to the mod id.
    result["missionId"] = TJson::Element(registry.getString("game.levelid"));
    result["alarmTime"] = number(registry.getInt("options.game.campaign.time"));
    result["maxHeight"] = number(gStats.highestPoint);
    result["maxSpeed"] = number(gStats.topSpeed);
    result["valuables"] = number(gStats.valuables);
    payload["levelResult"] = result;
    payload["playerResult"] = TelemetryEvents::playerProgressPayload(registry);
    TelemetryEvents::send("PeriodStatsBiEvent", payload);
}

const PeriodTelemetry* periodTelemetry()
{
    // Points at the live sample, so its values change with later frames and resets.
    return gHaveTelemetry ? &gTelemetry : nullptr;
}

const PeriodStats* periodStats()
{
    return gHaveStats ? &gStats : nullptr;
}

void reset()
{
    // Dropping the flags is enough, since the next reset of each sample overwrites its old values.
    gHaveTelemetry = false;
    gHaveStats = false;
}

} // namespace TelemetrySampling
