// UI sounds of a script's UI context: literal UiSound paths of its file load before the first
// frame (only the first call of a line, only quoted ".ogg" paths), every path loads once, a
// missing one stays silent; loops sound only while the game runs and advance with the context;
// UiMute ducks the world (and the music when asked) for one frame.
#include <gtest/gtest.h>

#include <atomic>

#include "../../support/log_capture.h"
#include "../../support/silent_audio_device.h"
#include "../../support/stopped_clock.h"
#include "../../support/test_data.h"
#include "../../tlib/script/still_processor_clock.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "tlib/base/tfilestream.h"
#include "script/script_world_host.h"
#include "tlib/base/tcost_account.h"
#include "ui_test_support.h"

namespace {

SoundManager* gUiTestSound = nullptr;

class UiSoundWorld : public ScriptWorldHost {
public:
    Player* player() override { return nullptr; }
    Camera* camera() override { return nullptr; }
    SoundManager* sound() override { return gUiTestSound; }
};

class UiSoundsTest : public ::testing::Test {
protected:
    UiSoundsTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get()), sound(new SilentAudioDevice())
    {
        gUiTestSound = &sound;
        setScriptWorldHost(&world);
        sound.update();
    }
    void TearDown() override
    {
        // A test that drove the clocks or narrowed the frame hands them back even when it failed.
        TLuaScript::setFrameProcessorLimit(-1);
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
    }
    ~UiSoundsTest() override
    {
        ui.hosts.clear();
        setScriptWorldHost(nullptr);
        gUiTestSound = nullptr;
    }
    int playingPlayerVoices() const
    {
        int n = 0;
        for (const TAudioChannelPool::Entry& e : sound.playerPool->voices)
            n += e.voice->playing ? 1 : 0;
        return n;
    }

    // The game's music track beside the UI's script, under another name: a file whose decode
    // takes about half a second on a clock that moves a millisecond at every reading.
    void copyMusicBesideScript(const std::string& name)
    {
        TFileInputStream in((sourceFolder() + "/data/music/meadow.ogg").c_str());
        ASSERT_TRUE(in.isOpen());
        std::string bytes(size_t(in.getSize()), '\0');
        ASSERT_TRUE(in.readBytes(bytes.data(), bytes.size()));
        ScratchFolder::writeFile(ui.folder / name, bytes);
    }

    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
    SoundManager sound;
    UiSoundWorld world;
};

TEST_F(UiSoundsTest, LiteralPathsPreloadAndEveryPathLoadsOnce)
{
    Hud* host = ui.load("function draw() end\n"
                        "function unused(name)\n"
                        "  UiSound(\"clickdown.ogg\", 0.5) UiSound(\"clickup.ogg\")\n"
                        "  UiSound(name)\n"
                        "  UiSound(\"tools/gun0.wav\")\n"
                        "end\n");
    ASSERT_NE(host, nullptr);
    ScriptUi& context = ui.ui(*host);
    ASSERT_EQ(context.uiSounds.count(), 1);
    ASSERT_NE(context.uiSounds.findValue("clickdown.ogg"), nullptr);
    EXPECT_NE(*context.uiSounds.findValue("clickdown.ogg"), nullptr);

    ASSERT_TRUE(host->mLua.runString("UiSound('clickup.ogg') UiSound('clickup.ogg', 0.5, 1.2) UiSound('absent.ogg')"));
    EXPECT_EQ(context.uiSounds.count(), 3);
    EXPECT_EQ(*context.uiSounds.findValue("absent.ogg"), nullptr);
    EXPECT_EQ(playingPlayerVoices(), 2);
}

// A sound that is not there is one WARNING naming it and the file looked at, then its count:
// a click sound asked for on every click (or a loop asked for every frame) is not a line each.
// A preloaded path that never plays says nothing.
TEST_F(UiSoundsTest, AMissingSoundIsOneWarningThenItsCount)
{
    const struct {
        const char* call;
        const char* line;
    } cases[] = {
        {"UiSound('absent-click.ogg')", "UiSound: couldn't find \"absent-click.ogg\" (looked for as data/snd/absent-click.ogg)"},
        {"UiSoundLoop('absent-hum.ogg', 0.5)",
         "UiSoundLoop: couldn't find \"absent-hum.ogg\" (looked for as data/snd/absent-hum.ogg)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        LogCapture log(LOG_WARNING);
        Hud* host = ui.load("function draw() end\n"
                            "function unused() UiSound(\"never-played.ogg\") end\n");
        ASSERT_NE(host, nullptr);
        for (int i = 0; i < 12; i++)
            ASSERT_TRUE(host->mLua.runString(c.call));
        EXPECT_EQ(log.count(c.line), 2u) << "the first, then at 10: " << log.text();
        EXPECT_EQ(log.count("couldn't find"), 2u) << log.text();
        EXPECT_FALSE(log.contains("never-played")) << log.text();
    }
}

TEST_F(UiSoundsTest, LoopsWaitOutThePauseAndMutingLastsOneFrame)
{
    Hud* host = ui.load("function draw() end");
    ASSERT_NE(host, nullptr);
    ScriptUi& context = ui.ui(*host);
    sound.game.paused = true;
    ASSERT_TRUE(host->mLua.runString("UiSoundLoop('fire-loop.ogg', 0.8)"));
    EXPECT_EQ(context.uiLoops.count(), 0);

    sound.game.paused = false;
    ASSERT_TRUE(host->mLua.runString("UiSoundLoop('fire-loop.ogg', 0.8)"));
    ASSERT_EQ(context.uiLoops.count(), 1);
    SoundLoop* loop = *context.uiLoops.findValue("fire-loop.ogg");
    EXPECT_FLOAT_EQ(loop->range, 3.0f);
    host->updateUiSoundLoops();
    EXPECT_GT(loop->current.gain, 0.0f);

    ASSERT_TRUE(host->mLua.runString("UiMute(0.5) UiMute(0.25, true)"));
    EXPECT_FLOAT_EQ(sound.muteSounds, 0.5f);
    EXPECT_FLOAT_EQ(sound.muteMusic, 0.25f);
    sound.update();
    EXPECT_FLOAT_EQ(sound.worldGroup->volume, 0.5f);
    EXPECT_FLOAT_EQ(sound.playerGroup->volume, 1.0f);
    sound.update();
    EXPECT_FLOAT_EQ(sound.worldGroup->volume, 1.0f);

    EXPECT_FALSE(host->mLua.runString("UiSound(0/0)"));
    EXPECT_FALSE(host->mLua.runString("UiMute('half')"));
}

// A click and a loop whose loads the frame's share cut short (the script had half a millisecond
// left, and the account's clock moves a millisecond at every reading) go on when asked in a
// later frame with room, not kept silent for the rest of the level, and without a line.
TEST_F(UiSoundsTest, SoundsCutShortByTheFramesShareLoadInALaterFrame)
{
    StillProcessorClock still;  // the script's own code costs nothing
    static std::atomic<uint64_t> now{0};
    Hud* host = ui.load("function draw() end");
    ASSERT_NE(host, nullptr);
    ScriptUi& context = ui.ui(*host);
    LogCapture log(LOG_WARNING);
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "a frame with room" : "a frame whose share is spent");
        TLuaScript::beginFrame();
        TLuaScript::setFrameProcessorLimit(room ? -1 : 500'000);
        TCostAccount::setProcessorClock(room ? stoppedClock : +[] { return now += 1'000'000; });
        ASSERT_TRUE(host->mLua.runString("UiSound('clickup.ogg') UiSoundLoop('fire-loop.ogg')"));
        const TAudioSample* const* click = context.uiSounds.findValue("clickup.ogg");
        EXPECT_EQ(click && *click, room);
        SoundLoop* const* loop = context.uiLoops.findValue("fire-loop.ogg");
        ASSERT_NE(loop, nullptr);
        EXPECT_EQ((*loop)->sample != nullptr, room);
    }
    EXPECT_FALSE(log.contains("cut short")) << log.text();
    EXPECT_FALSE(log.contains("couldn't find")) << log.text();
}

// The account's clock moves a millisecond at every reading (the scripts' own clock stands still).
std::atomic<uint64_t> gUiSoundNs{0};
uint64_t uiSoundMovingClock()
{
    return gUiSoundNs += 1'000'000;
}

// Twelve mods share a frame: a share of about 8 ms, a small part of a music track's decode.
constexpr int64_t kTwelveModShareNs = 8'000'000;
// A slice ends at the first step of its decode past it: one reading of the moving clock.
constexpr int64_t kClockStepNs = 1'000'000;
constexpr int64_t kAsksPerFrame = 3;
// Frames such a share may take to decode three music tracks, two at a time, in slices.
constexpr int kSliceFramesBound = 600;

// Two clicks and a loop whose decodes need many twelve-mod shares, asked every frame: each
// decodes in slices within the script's share, at most two at a time for the owner, silent until
// done; then the clicks play and the loop keeps looping. Cut short and done again from the start
// at every ask, none of them ever played.
TEST_F(UiSoundsTest, SoundsNeedingManySharesLoadInSlicesTwoAtATimeThenPlay)
{
    StillProcessorClock still;
    for (const char* name : {"theme-a.ogg", "theme-b.ogg", "theme-loop.ogg"})
        copyMusicBesideScript(name);
    Hud* host = ui.load("function draw() end");
    ASSERT_NE(host, nullptr);
    ScriptUi& context = ui.ui(*host);
    LogCapture log(LOG_WARNING);
    const auto loaded = [&context](const char* path) {
        TAudioSample* const* sample = context.uiSounds.findValue(path);
        return sample && *sample;
    };
    int frames = 0;
    bool ready = false;
    while (!ready && frames < kSliceFramesBound) {
        TLuaScript::beginFrame();
        TLuaScript::setFrameProcessorLimit(kTwelveModShareNs);
        TCostAccount::setProcessorClock(uiSoundMovingClock);
        const uint64_t before = gUiSoundNs;
        ASSERT_TRUE(host->mLua.runString(
            "UiSound('theme-a.ogg') UiSound('theme-b.ogg') UiSoundLoop('theme-loop.ogg', 0.8)"));
        EXPECT_LE(gUiSoundNs - before, uint64_t(kTwelveModShareNs + kAsksPerFrame * kClockStepNs))
            << "within the share, each ask at most a step past its slice: " << frames;
        host->updateUiSoundLoops();
        SoundLoop* const* loop = context.uiLoops.findValue("theme-loop.ogg");
        ASSERT_NE(loop, nullptr);
        const int decoding = context.loadingUiSounds.count() + ((*loop)->loading() ? 1 : 0);
        EXPECT_LE(decoding, SoundManager::kMaxLoadsInSlicesPerOwner) << frames;
        EXPECT_EQ(playingPlayerVoices() > 0, loaded("theme-a.ogg") || loaded("theme-b.ogg")) << frames;
        if ((*loop)->sample == nullptr || (*loop)->loading()) {
            EXPECT_TRUE(!(*loop)->voice || !(*loop)->voice->playing) << "silent while it decodes: " << frames;
        }
        ready = loaded("theme-a.ogg") && loaded("theme-b.ogg") && (*loop)->sample && !(*loop)->loading();
        frames++;
    }
    ASSERT_TRUE(ready) << "after " << frames << " frames";
    EXPECT_GT(frames, 10) << "many shares' work";
    // The loop sounds, looping, frame after frame while it is asked for.
    SoundLoop* loop = *context.uiLoops.findValue("theme-loop.ogg");
    for (int frame = 0; frame < 3; frame++) {
        ASSERT_TRUE(host->mLua.runString("UiSoundLoop('theme-loop.ogg', 0.8)"));
        host->updateUiSoundLoops();
    }
    EXPECT_GT(loop->current.gain, 0.0f);
    ASSERT_NE(loop->voice, nullptr);
    EXPECT_TRUE(loop->voice->looping);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A sound whose own decode passes the allowance a load may have (measured for it alone) is
// stopped with the meter's one WARNING and refused from then on, also in frames with room.
TEST_F(UiSoundsTest, ASoundTooCostlyInItselfIsRefusedOnceAndRemembered)
{
    StillProcessorClock still;
    const struct {
        const char* call;
        const char* file;
    } cases[] = {
        {"UiSound('costly-click.ogg')", "costly-click.ogg"},
        {"UiSoundLoop('costly-loop.ogg')", "costly-loop.ogg"},
    };
    Hud* host = ui.load("function draw() end");
    ASSERT_NE(host, nullptr);
    ScriptUi& context = ui.ui(*host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        copyMusicBesideScript(c.file);
        LogCapture log(LOG_WARNING);
        TCostAccount::setWorkAllowance(0, 2'000'000);
        for (const bool room : {false, false, true, true}) {
            TLuaScript::beginFrame();
            TLuaScript::setFrameProcessorLimit(room ? -1 : kTwelveModShareNs);
            TCostAccount::setProcessorClock(uiSoundMovingClock);
            ASSERT_TRUE(host->mLua.runString(c.call));
        }
        TAudioSample* const* sample = context.uiSounds.findValue(c.file);
        SoundLoop* const* loop = context.uiLoops.findValue(c.file);
        EXPECT_TRUE(sample ? *sample == nullptr : loop && !(*loop)->sample && !(*loop)->loading());
        EXPECT_EQ(context.loadingUiSounds.count(), 0);
        EXPECT_EQ(log.count("stopped: its work passed the allowance of level"), 1u) << log.text();
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        TCostAccount::setWorkAllowance(0, 0);
    }
}

}  // namespace
