// A pad's rumble is sent every frame for a few frame intervals: steady at any frame rate above
// one frame a second (a fixed tenth of a second lapsed between slow frames and pulsed), never
// shorter than before at ordinary rates, and a stalled game's pad falls quiet within a second.
#include "app/gamepad_devices.h"

#include <gtest/gtest.h>

namespace {

uint64_t gPadClockMs = 0;
uint64_t padClock()
{
    return gPadClockMs;
}

TEST(RumblePacingTest, EachFramesRumbleOutlastsTheNextFrameWithinASecond)
{
    const struct {
        uint64_t frameMs;  // the interval between frames
        uint32_t rumbleMs;
    } rates[] = {
        {0, RumblePacing::kMinMs},    // two sends at one moment
        {16, RumblePacing::kMinMs},   // 60 frames a second: as before
        {33, RumblePacing::kMinMs},   // 30
        {100, 300},                   // 10: three intervals
        {200, 600},                   // 5
        {500, RumblePacing::kMaxMs},  // 2: the bound of a stalled game
        {5000, RumblePacing::kMaxMs}, // a stall: quiet within the bound
    };
    for (const auto& rate : rates) {
        SCOPED_TRACE(rate.frameMs);
        gPadClockMs = 1000;
        RumblePacing pacing(padClock);
        EXPECT_EQ(pacing.frameDurationMs(), RumblePacing::kMinMs) << "the first frame has no interval yet";
        for (int frame = 0; frame < 5; frame++) {
            gPadClockMs += rate.frameMs;
            const uint32_t rumble = pacing.frameDurationMs();
            EXPECT_EQ(rumble, rate.rumbleMs);
            EXPECT_LE(rumble, RumblePacing::kMaxMs);
            // Above one frame a second the motors run until the next frame sends again.
            if (rate.frameMs <= RumblePacing::kMaxMs) {
                EXPECT_GT(rumble, rate.frameMs);
            }
        }
    }
}

}  // namespace
