// Ogg files whose cost is in their pages: thousands of chained streams, packets cut into the
// smallest pages the format allows, millions of one-byte pages among the headers or the audio.
// Every piece of the file read and every page walked is paid for from the running allowance, so
// the share of a frame stops such a load at its next step, with one WARNING naming the file, and
// no step reads or walks more than a small part of what the share holds.
#include <gtest/gtest.h>

#include <atomic>

#include "../support/hostile_ogg.h"
#include "../support/log_capture.h"
#include "../support/stream_bytes.h"
#include "audio/taudio.h"
#include "audio/taudiosample.h"
#include "audio_test_support.h"
#include "tlib/base/tcost_account.h"

namespace {

// A processor clock that moves one millisecond at every reading, read at every spend: a load
// given 30 ms of share ends after 30 steps, however much each step did, so the file read before
// the stop measures the steps.
std::atomic<uint64_t> gNow{0};
uint64_t steppingClock()
{
    return gNow += 1'000'000;
}

TEST(HostileOggTest, PagesAndPiecesArePaidForSoTheShareStopsTheLoadWithinSmallSteps)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // The files at their size: 35 MB of streams, and 58 MB of one-byte pages before
        // a 2 MB comment.
        {"mods/m/10000-chained.ogg", hostile_ogg::chained(10000)},
        {"mods/m/buried-comment.ogg", hostile_ogg::smallPagesWithLargePacket(1, 2 << 20, 2'000'000)},
        {"mods/m/comment-in-small-pages.ogg", hostile_ogg::smallPagesWithLargePacket(1, 2 << 20, 0)},
        {"mods/m/audio-in-small-pages.ogg", hostile_ogg::smallPagesWithLargePacket(3, 2 << 20, 0)},
        // Smaller than what the share reads, so that the walks of the pages are what stops them.
        {"mods/m/400-chained.ogg", hostile_ogg::chained(400)},
        {"mods/m/buried-audio.ogg", hostile_ogg::smallPagesWithLargePacket(3, 4096, 60'000)},
        {"mods/m/buried-small-comment.ogg", hostile_ogg::smallPagesWithLargePacket(1, 4096, 60'000)},
    };
    PullDevice device;
    TAudio mixer{&device};
    TCostAccount::setProcessorClock(steppingClock);
    constexpr int64_t kShareNs = 30'000'000;
    constexpr uint64_t kLargestStepBytes = 64 << 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream in = streamOf(c.bytes);
        LogCapture log(LOG_INFO);
        TAudioSample* sample = nullptr;
        {
            TChargeTo charge(&TCostAccount::of("hostile-ogg-test"), 0, kShareNs);
            TWorkOn on(c.name);
            sample = mixer.decodeSample(in, uint32_t(c.bytes.size()), "ogg", c.name);
        }
        EXPECT_EQ(sample, nullptr);
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_TRUE(log.contains(std::string(c.name) + " cut short: the frame's share of hostile-ogg-test"))
            << log.text();
        // The share holds 30 steps: the file read before the stop is at most that many pieces.
        EXPECT_LE(in.getReadPos(), 31 * kLargestStepBytes) << "of " << c.bytes.size();
    }
    TCostAccount::setProcessorClock(nullptr);
}

}  // namespace
