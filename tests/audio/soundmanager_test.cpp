// The sound manager's frame: option volumes and ducking, time pitch and the slow-motion
// filter, the loudest sound, focus fading, the listener, and banks and loops playing through
// the mix.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "sound_test_support.h"

namespace {

constexpr float kPi = 3.14159265358979f;

TEST(SoundManagerTest, BankAtAPositionRendersTheGainsOfDistanceAndDirection)
{
    struct Case {
        TVec3 position;
        float cameraYaw;  // radians about +Y
        double left, right;
    } cases[] = {
        {{5, 0, 0}, 0.0f, 1.0 - 0.6 * 5.0 / 5.1, 1.0},  // to the right: pan pi/2, panAmount 5/5.1
        {{-5, 0, 0}, 0.0f, 1.0, 1.0 - 0.6 * 5.0 / 5.1},
        {{0, 0, -20}, 0.0f, 0.2475, 0.2475},             // ahead, 20 m: (10 / 20.1)^2
        {{0, 0, 20}, 0.0f, 0.2475, 0.2475},              // behind
        {{5, 0, 0}, -kPi / 2, 1.0, 1.0},                 // the camera turned to face it
    };
    for (const Case& c : cases) {
        SoundFixture f;
        f.sound.update();
        f.sound.game.listenerRotation = TQuat::fromAxisAngle(TVec3{0, 1, 0}, c.cameraYaw);
        SoundBank bank(&f.sound);
        bank.variants.push(f.level(16384));
        ASSERT_NE(bank.playAt(c.position, 1.0f, 1.0f, true), 0u);
        const std::vector<int16_t> out = f.device->pull(256);
        EXPECT_NEAR(out[200] / 16384.0, c.left, 2e-3) << c.position.x << " " << c.position.z << " " << c.cameraYaw;
        EXPECT_NEAR(out[201] / 16384.0, c.right, 2e-3) << c.position.x << " " << c.position.z << " " << c.cameraYaw;
    }
}

TEST(SoundManagerTest, ListenerGainFollowsTheDistanceLaw)
{
    SoundFixture f;
    float pan = 9.0f, amount = 9.0f;
    EXPECT_FLOAT_EQ(f.sound.listenerGain({0, 0, -9.9f}, 10.0f, &pan, &amount), 1.0f);
    EXPECT_NEAR(pan, 0.0f, 1e-6f);
    EXPECT_NEAR(f.sound.listenerGain({0, 0, -20}, 10.0f), 0.2475f, 1e-4f);
    f.sound.listenerGain({3, 0, 0}, 10.0f, &pan, &amount);
    EXPECT_FLOAT_EQ(pan, kPi / 2);
    f.sound.listenerGain({0, 8, 0}, 10.0f, &pan, &amount);
    EXPECT_NEAR(amount, 0.0f, 1e-6f);
    f.sound.game.listenerPosition = {100, 0, 0};
    EXPECT_FLOAT_EQ(f.sound.listenerGain({100, 0, -5}, 6.0f), 1.0f);
}

TEST(SoundManagerTest, BankRateLimitAndVariantChoice)
{
    SoundFixture f;
    SoundBank bank(&f.sound);
    EXPECT_EQ(bank.pickVariant(1.0f), nullptr);  // no variants
    bank.variants.push(f.level(100, 100));
    bank.variants.push(f.level(200, 100));

    f.sound.game.stepCount = 10;
    ASSERT_NE(bank.pickVariant(0.5f), nullptr);
    f.sound.game.stepCount = 13;  // 0.05 s later, under the 0.2 s interval
    EXPECT_EQ(bank.pickVariant(0.5f), nullptr);
    EXPECT_EQ(bank.pickVariant(1.0f), nullptr);   // not more than twice as loud
    EXPECT_NE(bank.pickVariant(1.01f), nullptr);  // clearly louder: never refused
    f.sound.game.stepCount = 5;                   // the count went back: let through
    EXPECT_NE(bank.pickVariant(0.1f), nullptr);

    // Two variants alternate strictly; one plays every time.
    bank.minInterval = 0.0f;
    TAudioSample* last = bank.pickVariant(1.0f);
    for (int i = 0; i < 20; i++) {
        TAudioSample* next = bank.pickVariant(1.0f);
        ASSERT_NE(next, last);
        last = next;
    }
    bank.variants.pop();
    bank.lastVariant = 1;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(bank.pickVariant(1.0f), bank.variants[0]);
}

// A loop on the world group with a sample, outside the manager's list.
struct LoopFixture : SoundFixture {
    LoopFixture() : loop(&sound)
    {
        loop.sample = level(8000);
        loop.setGroup(sound.worldGroup);
    }
    ~LoopFixture() { loop.unload(); }
    SoundLoop loop;
};

TEST(SoundLoopTest, GlidesToTheRequestAndFadesOutWhenNotRequested)
{
    LoopFixture f;
    for (int frame = 1; frame <= 10; frame++) {
        f.loop.request(1.0f, 1.5f, 0.3f, 0.8f);
        f.loop.update();
        EXPECT_NEAR(f.loop.current.gain, 0.1f * frame, 1e-5f) << frame;
        EXPECT_FLOAT_EQ(f.loop.current.pitch, 1.5f);  // a starting loop does not sweep
        EXPECT_FLOAT_EQ(f.loop.current.pan, 0.3f);
    }
    EXPECT_TRUE(f.loop.voice->playing);
    EXPECT_FLOAT_EQ(float(f.loop.voice->volume), 1.0f);
    EXPECT_FLOAT_EQ(float(f.loop.voice->pitch), 1.5f);

    // Nobody asks: it fades where it is and its voice stops.
    for (int frame = 0; frame < 10; frame++)
        f.loop.update();
    EXPECT_EQ(f.loop.current.gain, 0.0f);
    EXPECT_FLOAT_EQ(f.loop.current.pan, 0.3f);
    EXPECT_FALSE(f.loop.voice->playing);

    // At 30 frames per second each frame moves twice as far.
    f.sound.game.frameTime = 1.0f / 30.0f;
    f.loop.request(1.0f, 1.0f, 0.0f, 1.0f);
    f.loop.update();
    EXPECT_NEAR(f.loop.current.gain, 0.2f, 1e-5f);
}

TEST(SoundLoopTest, PanTakesTheShortWayAroundBehind)
{
    LoopFixture f;
    f.loop.request(1.0f, 1.0f, 3.1f, 1.0f);
    f.loop.update();
    f.loop.request(1.0f, 1.0f, -3.1f, 1.0f);
    f.loop.update();
    EXPECT_NEAR(f.loop.current.pan, -3.1f, 1e-5f);
}

TEST(SoundLoopTest, LoudestRequestWinsAndStepRequestsLastUntilTheNextTick)
{
    LoopFixture f;
    f.sound.loops.push(&f.loop);
    f.loop.request(0.3f, 1.0f, 0.0f, 1.0f);
    f.loop.request(0.6f, 2.0f, 0.0f, 1.0f);
    f.loop.request(0.6f, 3.0f, 0.0f, 1.0f);  // a tie keeps the first
    f.loop.request(0.005f, 1.0f, 0.0f, 1.0f);  // below 0.01: ignored
    EXPECT_FLOAT_EQ(f.loop.frameRequest.gain, 0.6f);
    EXPECT_FLOAT_EQ(f.loop.frameRequest.pitch, 2.0f);
    f.loop.update();

    f.sound.tick();
    f.sound.game.inFixedStep = true;
    f.loop.request(0.9f, 1.0f, 0.0f, 1.0f);
    f.sound.game.inFixedStep = false;
    for (int frame = 0; frame < 20; frame++)  // frames without a step keep the step's request
        f.loop.update();
    EXPECT_FLOAT_EQ(f.loop.current.gain, 0.9f);
    f.sound.tick();
    f.loop.update();
    EXPECT_NEAR(f.loop.current.gain, 0.8f, 1e-5f);
    f.sound.loops.pop();
}

TEST(SoundManagerTest, LoudestSoundOfAFrameIsPublishedByTheNextUpdate)
{
    LoopFixture f;
    SoundBank bank(&f.sound);
    bank.variants.push(f.level(16384));
    f.sound.offerLoudest(0.4f, {1, 0, 0});
    f.sound.offerLoudest(0.4f, {2, 0, 0});
    f.loop.playAt({3, 0, 0}, 0.0f, 1.0f, true);  // volume 0 offers nothing
    f.sound.offerLoudest(0.0f, {4, 0, 0});
    f.sound.update();
    EXPECT_FLOAT_EQ(f.sound.lastSound.loudness, 0.4f);
    EXPECT_FLOAT_EQ(f.sound.lastSound.position.x, 1.0f);
    EXPECT_EQ(f.sound.loudestSound.loudness, 0.0f);

    // A bank offers volume x the variant's loudness, even when too far to be heard.
    bank.playAt({0, 0, -1000}, 0.5f, 1.0f, true);
    f.sound.update();
    EXPECT_FLOAT_EQ(f.sound.lastSound.loudness, 0.5f * bank.variants[0]->loudness);
    f.sound.update();
    EXPECT_EQ(f.sound.lastSound.loudness, 0.0f);
}

TEST(SoundManagerTest, OptionVolumesAndOneFrameDucking)
{
    SoundFixture f;
    f.sound.game.soundVolume = 80;
    f.sound.game.ambienceVolume = 50;
    f.sound.muteSounds = 0.5f;
    f.sound.update();
    EXPECT_FLOAT_EQ(float(f.sound.worldGroup->volume), 0.4f);
    EXPECT_FLOAT_EQ(float(f.sound.playerGroup->volume), 0.8f);
    EXPECT_FLOAT_EQ(f.sound.ambienceVolume, 0.25f);
    EXPECT_FLOAT_EQ(float(f.sound.ambienceGroup->volume), 0.8f * 0.25f);
    f.sound.update();
    EXPECT_FLOAT_EQ(float(f.sound.worldGroup->volume), 0.8f);
    EXPECT_FLOAT_EQ(f.sound.ambienceVolume, 0.5f);

    // Menu music off: the music group is silent in MENU only.
    f.sound.game.menu = true;
    f.sound.game.menuMusic = 0;
    f.sound.update();
    EXPECT_EQ(float(f.sound.musicGroup->volume), 0.0f);
    f.sound.game.menuMusic = 1;
    f.sound.muteMusic = 0.25f;
    f.sound.update();
    EXPECT_FLOAT_EQ(float(f.sound.musicGroup->volume), 0.75f);

    // Under water the filter closes by 0.1 per frame and the ambience follows a frame later.
    f.sound.game.cameraUnderWater = true;
    f.sound.update();
    f.sound.update();
    EXPECT_FLOAT_EQ(float(f.sound.underwaterFilter->amount), 0.2f);
    EXPECT_FLOAT_EQ(float(f.sound.ambienceGroup->volume), 0.8f * 0.5f * 0.9f);
}

TEST(SoundManagerTest, TimePitchFollowsTheTimeScaleWithTheSlowMotionFilter)
{
    SoundFixture f;
    f.sound.game.timeScale = 0.1f;
    for (int frame = 0; frame < 30; frame++)
        f.sound.update();
    EXPECT_NEAR(f.sound.timePitch, 0.3f, 1e-5f);
    EXPECT_NEAR(float(f.sound.worldGroup->pitch), 0.3f, 1e-5f);
    EXPECT_EQ(float(f.sound.playerGroup->pitch), 1.0f);
    ASSERT_NE(f.sound.slowMotionFilter, nullptr);
    EXPECT_NEAR(float(f.sound.slowMotionFilter->amount), 1.0f, 1e-5f);

    f.sound.game.timeScale = 1.0f;
    int frames = 0;
    while (f.sound.timePitch < 1.0f && frames < 100) {
        f.sound.update();
        frames++;
        if (f.sound.timePitch < 1.0f) {
            ASSERT_NE(f.sound.slowMotionFilter, nullptr);
        }
    }
    EXPECT_EQ(f.sound.timePitch, 1.0f);
    EXPECT_EQ(f.sound.slowMotionFilter, nullptr);  // removed in the update that reached 1
    EXPECT_EQ(frames, 14);
    EXPECT_EQ(f.sound.worldGroup->effects.count(), 3);
}

TEST(SoundManagerTest, FocusFadeAndVoicesByHandle)
{
    SoundFixture f;
    for (int i = 0; i < 10; i++)
        f.sound.fadeOutUnfocused();
    EXPECT_NEAR(f.sound.masterVolume(), 0.0f, 1e-6f);
    f.sound.fadeOutUnfocused();
    EXPECT_EQ(f.sound.masterVolume(), 0.0f);
    f.sound.update();
    EXPECT_NEAR(f.sound.masterVolume(), 0.1f, 1e-6f);

    SoundBank bank(&f.sound);
    bank.minInterval = 0.0f;
    bank.variants.push(f.level(100));
    const uint32_t world = bank.playAt({0, 0, -1}, 1.0f, 1.0f, false);
    const uint32_t player = bank.play(1.0f);
    EXPECT_NE(f.sound.findVoice(world), nullptr);
    EXPECT_EQ(f.sound.findVoice(player), nullptr);
    EXPECT_EQ(f.sound.findVoice(0), nullptr);
    EXPECT_EQ(bank.playAt({0, 0, -1000}, 1.0f, 1.0f, false), 0u);  // inaudible
}

}  // namespace
