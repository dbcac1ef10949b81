// The acoustic probe against worlds that answer its rays directly: open sky leaves every room
// value at 0 and the reverb dry; a closed concrete room raises the enclosure toward 1, makes the
// late reverb audible and fades the ambience; a screen in use fades the reverb out; a small
// cabin seen from the driver's seat closes the cabin filter.
#include <gtest/gtest.h>

#include "audio/acoustic_probe.h"
#include "audio/taudioeffect.h"
#include "sound_test_support.h"
#include "tlib/base/trandom.h"

namespace {

// Nothing to hit anywhere.
struct OpenSky : AcousticWorld {
    int casts = 0;
    bool castAcousticRay(const TVec3&, const TVec3&, float, float&, TVec3&, int32_t&) override
    {
        casts++;
        return false;
    }
};

// A cube of masonry of half-size `half` around the origin, seen from inside.
struct ClosedRoom : AcousticWorld {
    float half = 3.0f;
    int casts = 0;
    bool castAcousticRay(const TVec3& o, const TVec3& d, float maxDistance, float& distance, TVec3& normal,
                         int32_t& kind) override
    {
        casts++;
        float best = maxDistance;
        int axis = -1;
        for (int a = 0; a < 3; a++) {
            const float da = (&d.x)[a], oa = (&o.x)[a];
            if (da == 0.0f)
                continue;
            const float t = ((da > 0.0f ? half : -half) - oa) / da;
            if (t >= 0.0f && t < best) {
                best = t;
                axis = a;
            }
        }
        if (axis < 0)
            return false;
        distance = best;
        normal = TVec3();
        (&normal.x)[axis] = (&d.x)[axis] > 0.0f ? -1.0f : 1.0f;
        kind = 3;  // masonry
        return true;
    }
};

TEST(AcousticProbeTest, OpenSkyStaysDryAndAClosedRoomFillsWithReverbAndMufflesTheAmbience)
{
    randomSeed(7);
    {
        SoundFixture f;
        OpenSky sky;
        f.sound.game.world = &sky;
        f.sound.game.play = true;
        for (int i = 0; i < 100; i++)
            f.sound.update();
        EXPECT_EQ(sky.casts, 200);  // one ray a side, each missing at once
        for (float v : f.sound.acoustics)
            EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(f.sound.indoorAmount, 0.0f);
        EXPECT_EQ(f.sound.reverb->instances[0].config.lateGain, 0.0f);
        EXPECT_NEAR(f.sound.reverb->instances[1].config.decayTime, 0.02f, 1e-6f);
        EXPECT_NEAR(f.sound.reverb->amount, 1.0f, 1e-5f);
    }
    {
        SoundFixture f;
        ClosedRoom room;
        f.sound.game.world = &room;
        f.sound.game.play = true;
        f.sound.update();
        EXPECT_LE(room.casts, 20);  // ten bounces a side at most
        for (int i = 0; i < 199; i++)
            f.sound.update();
        EXPECT_GT(f.sound.acoustics[0], 0.99f);
        EXPECT_GT(f.sound.acoustics[1], 0.99f);
        EXPECT_NEAR(f.sound.acoustics[4], 0.9f, 0.01f);  // masonry
        EXPECT_GT(f.sound.indoorAmount, 0.9f);
        EXPECT_FLOAT_EQ(f.sound.ambienceFilter->amount, f.sound.indoorAmount);
        EXPECT_GT(f.sound.reverb->instances[0].config.lateGain, 0.1f);
        EXPECT_GT(f.sound.reverb->instances[1].config.lateGain, 0.1f);
        // The ambience group drops toward half.
        f.sound.update();
        EXPECT_LT(f.sound.ambienceGroup->volume, 0.56f);

        // A screen in use fades the reverb out by 0.02 an update.
        f.sound.game.usingScreen = true;
        f.sound.update();
        EXPECT_NEAR(f.sound.reverb->amount, 0.98f, 1e-5f);

        // A small cabin from the driver's seat; the same room seen from outside the car is open.
        room.half = 0.6f;
        f.sound.game.inVehicleCabin = true;
        for (int i = 0; i < 300; i++)
            f.sound.update();
        EXPECT_GT(f.sound.cabinFilter->amount, 0.3f);
        f.sound.game.inVehicleCabin = false;
        f.sound.update();
        EXPECT_EQ(f.sound.cabinFilter->amount, 0.0f);
    }
}

TEST(AcousticProbeTest, OutsidePlayTheProbeDoesNotRun)
{
    SoundFixture f;
    ClosedRoom room;
    f.sound.game.world = &room;
    f.sound.update();
    EXPECT_EQ(room.casts, 0);
}

}  // namespace
