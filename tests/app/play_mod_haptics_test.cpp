// A mod's own rumble, felt as a player feels it: the player presses his gamepad's cross button,
// and the mod's earthquake effect - an effect file of its own whose motors follow a recording
// that takes several of a mod's shares of the frame to read (8 ms when twelve mods share it) -
// is read over the next frames, each within the share, and then shakes the pad. A hostile effect
// file in its place is refused once, with one WARNING, and the player still switches the mod off
// from the Mods page. The clocks are driven (DrivenClocksPlayTest); the pad is a virtual one, on
// the same system controller path a real one takes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <string>

#include "../support/machine_required.h"
#include "../support/scratch_folder.h"
#include "../support/wav_header.h"
#include "app/game.h"
#include "game/haptics.h"
#include "game/input/gameinput.h"
#include "game/input/generic_input_backend.h"
#include "game_test_support.h"
#include "os/video/os_gamepad.h"
#include "platform/services/input_backend.h"
#include "play_driven_clocks_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tpath.h"
#include "tlib/script/tluascript.h"

namespace {

// The cross button sets the quake off; the mod asks for its effect every tick until it plays,
// as a mod that simply retries does.
const char* const kQuakeMain = R"(
function tick()
	if InputPressed("jump") then
		shaking = true
	end
	if shaking and not shaken then
		quake = LoadHaptic("MOD/haptic/quake.xml")
		PlayHaptic(quake, 1)
		shaken = HapticIsPlaying(quake)
	end
end
)";

const char* const kQuakeEffect = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- An earthquake: the heavy motor follows the low rumble, the light one the rattle. -->
<haptic>
	<lifetime>60</lifetime>
	<keypoints type="motor" index="0">
		<file src="quake.wav" channel="0"/>
	</keypoints>
	<keypoints type="motor" index="1">
		<file src="quake.wav" channel="1"/>
	</keypoints>
</haptic>
)";

// The quake's length, and the rumble's levels, which the pad's motors should receive.
constexpr uint32_t kQuakeSeconds = 60;
constexpr float kLowRumble = 0.8f;
constexpr float kHighRumble = 0.4f;

// A recording of an earthquake as a sound designer hands it over: a minute of stereo at 48 kHz
// (11 MB), noise of a steady level on each channel (the low rumble left, the rattle right).
std::string quakeRecording()
{
    constexpr uint32_t kRate = 48'000;
    constexpr uint32_t kFrames = kRate * kQuakeSeconds;
    std::string wav = wavHeader(2, kRate, kFrames * 4);
    wav.reserve(wav.size() + kFrames * 4);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < kFrames; i++) {
        for (float level : {kLowRumble, kHighRumble}) {
            noise = noise * 1664525u + 1013904223u;
            const float unit = float(noise >> 8) / float(1u << 24) * 2.0f - 1.0f;
            const int16_t sample = int16_t(unit * level * 32767.0f);
            wav.append(reinterpret_cast<const char*>(&sample), 2);
        }
    }
    return wav;
}

// The hostile form: sixty envelope lines of a 2 MB sound just under an envelope's key bound,
// which once made 62.9 million keys and froze the game for minutes.
std::string hostileEnvelopeEffect()
{
    std::string xml = "<haptic><lifetime>20</lifetime><keypoints type=\"motor\" index=\"0\">";
    for (int i = 0; i < 60; i++)
        xml += "<file src=\"quake.wav\"/>\n";
    return xml + "</keypoints></haptic>";
}

std::string monoWavOfKeys(int32_t samples)
{
    const uint32_t data = uint32_t(samples) * 2;
    return wavHeader(1, 1000, data) + std::string(data, '\x10');
}

class PlayModHapticsTest : public DrivenClocksPlayTest {
protected:
    void TearDown() override
    {
        if (pad >= 0)
            osGamepadDetachVirtual(pad);
        DrivenClocksPlayTest::TearDown();
    }

    // The quake mod with the effect file and sound given, switched on; the demo level played
    // from the menu until its fade-in is over; the player's pad plugged in; then the clocks
    // driven and the frame shared as by twelve mods (the caller checks IsSkipped and
    // HasFatalFailure).
    void playWithQuakeModOnThePad(const std::string& effect, const std::string& sound)
    {
        writeMod("quake", "Quake", kQuakeMain);
        createFolder(modFolder("quake") + "/haptic");
        ScratchFolder::writeFile((modFolder("quake") + "/haptic/quake.xml").c_str(), effect);
        ScratchFolder::writeFile((modFolder("quake") + "/haptic/quake.wav").c_str(), sound);
        startAgainAndPlayOnlyMod("local-quake");
        if (HasFatalFailure())
            return;
        settleFade();
        mod = sceneScriptNamed(*game->getScene(), "quake/main.lua");
        ASSERT_NE(mod, nullptr);
        effectName = mod->resolvePath("MOD/haptic/quake.xml");
        haptics = game->getHaptics();
        plugInPad();
        if (IsSkipped() || HasFatalFailure())
            return;
        driveClocks();
        TLuaScript::setFrameProcessorLimit(kShareNs);
    }
    // The player picks up his gamepad in the level: it is plugged in and found at the input's
    // next look for new pads, which the pads' own clock, driven here, says is due.
    void plugInPad()
    {
        pad = osGamepadAttachVirtual(0x054C, 0x05C4, "virtual ds4");
        if (pad < 0)
            SKIP_UNLESS_UNDER_CI("no virtual controllers: " << SDL_GetError());
        auto* backend = dynamic_cast<GenericInputBackend*>(game->getInputBackend());
        ASSERT_NE(backend, nullptr);
        backend->setClock(padClock);
        padClockMs += 60'000;
        timedPass();
        InputDeviceInfo devices;
        backend->getDeviceNames(&devices);
        ASSERT_EQ(devices.devices.count(), 3) << "keyboard, mouse and the pad";
    }
    // The pad's cross, down for a pass and up again.
    void pressCross()
    {
        osGamepadSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, true);
        passWithinShare();
        osGamepadSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, false);
    }
    // A pass of the run's main loop in which the mod's script keeps within its share; returns
    // what the pass cost the main thread (timedPass).
    double passWithinShare()
    {
        const double seconds = timedPass();
        EXPECT_LE(mod->mLua.processorUsedThisFrame(), kShareNs) << "the mod's processor time of the frame";
        return seconds;
    }
    bool padRumble(float& low, float& high) const { return osGamepadVirtualRumble(pad, &low, &high); }

    static uint32_t padClock() { return padClockMs; }
    static inline uint32_t padClockMs = 0;
    static constexpr int64_t kFrameOfAllMods = 100'000'000;
    static constexpr int64_t kShareNs = kFrameOfAllMods / 12;
    ScriptCore* mod = nullptr;
    HapticManager* haptics = nullptr;
    TString effectName;  // the mod's effect file as the library names it
    int32_t pad = -1;
};

// The quake set off with the cross: the name is the mod's at once, the recording is read in the
// next frames, each within the mod's share, never cut short, and the pad then shakes at the
// recording's levels. No line.
TEST_F(PlayModHapticsTest, AModsRumbleLongerThanAShareIsReadOverFramesAndShakesThePad)
{
    playWithQuakeModOnThePad(kQuakeEffect, quakeRecording());
    if (IsSkipped() || HasFatalFailure())
        return;
    LogCapture log(LOG_WARNING);
    float low = -1.0f, high = -1.0f;
    ASSERT_TRUE(padRumble(low, high));
    EXPECT_EQ(low, 0.0f) << "still before the quake";

    pressCross();
    EXPECT_EQ(game->getGameInput()->lastDevice, 2) << "the pad is the device he plays with";
    EXPECT_TRUE(haptics->mLibrary.loading(effectName)) << "read over the frames to come";
    constexpr int kMostFrames = 40;
    int frames = 1;
    while (frames < kMostFrames && !haptics->isPlaying(effectName)) {
        passWithinShare();
        frames++;
    }
    ASSERT_TRUE(haptics->isPlaying(effectName)) << "not playing in " << frames << " frames: " << log.text();
    EXPECT_GT(frames, 2) << "more than a share's work";
    EXPECT_EQ(haptics->mLibrary.effects.findValue(effectName)->motor[0].keyCount(), kQuakeSeconds * 1000)
        << "a key a millisecond";

    // The pad shakes at the recording's levels while the quake goes on: what a frame sent, read
    // before the window's messages are pumped. Each frame's rumble lasts 100 ms of the wall
    // clock unless the next frame sends it again, and a pump later than that (a frame of the
    // software renderer on a busy machine) lets the system end it, as it should.
    frame();
    EXPECT_LE(mod->mLua.processorUsedThisFrame(), kShareNs);
    ASSERT_TRUE(padRumble(low, high));
    const GameInput& gi = *game->getGameInput();
    EXPECT_NEAR(low, kLowRumble, 0.05f) << "last device " << int(gi.lastDevice) << ", sent "
                                        << gi.hapticOutput.leftMotor;
    EXPECT_NEAR(high, kHighRumble, 0.05f) << "last device " << int(gi.lastDevice) << ", sent "
                                          << gi.hapticOutput.rightMotor;
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// The player sets the quake off and, while its effect is still being read, leaves the level and
// switches the mod off from the Mods page: the load is dropped with the level, nothing of it is
// kept or held for the mod, and no line is written about it.
TEST_F(PlayModHapticsTest, ALoadGoingOnIsDroppedWhenThePlayerSwitchesTheModOff)
{
    playWithQuakeModOnThePad(kQuakeEffect, quakeRecording());
    if (IsSkipped() || HasFatalFailure())
        return;
    LogCapture log(LOG_WARNING);
    TCostAccount& account = TCostAccount::of("local-quake");
    const int64_t before = account.held();

    pressCross();
    ASSERT_TRUE(haptics->mLibrary.loading(effectName));
    EXPECT_GT(account.held(), before) << "the recording read so far is the mod's";
    switchOffOnlyModFromPlay("local-quake", "quake/main.lua");
    EXPECT_FALSE(haptics->mLibrary.loading(effectName));
    EXPECT_FALSE(haptics->mLibrary.effects.contains(effectName));
    EXPECT_EQ(account.held(), before) << "what the load held is given back";
    EXPECT_FALSE(log.contains("quake")) << log.text();
}

// The mod's effect file swapped for the hostile one: refused at the first ask with one WARNING
// naming it, refused at every later ask without being read again (its count alone), each pass
// cheap; the pad stays still and the player switches the mod off from the Mods page.
TEST_F(PlayModHapticsTest, AHostileEffectFileIsRefusedOnceAndThePlayerSwitchesTheModOff)
{
    playWithQuakeModOnThePad(hostileEnvelopeEffect(), monoWavOfKeys(1'048'000));
    if (IsSkipped() || HasFatalFailure())
        return;
    LogCapture log(LOG_WARNING);

    pressCross();
    for (int tick = 0; tick < 30; tick++)
        EXPECT_LT(passWithinShare(), kSlowestPass);
    EXPECT_EQ(std::string(mod->mLua.getGlobalString("quake").c_str()), "INVALID");
    EXPECT_FALSE(haptics->isPlaying(effectName));
    float low = -1.0f, high = -1.0f;
    ASSERT_TRUE(padRumble(low, high));
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 0.0f);
    int refusals = 0;
    for (const std::string& line : log.lines())
        refusals += line.find("refused: its curves have more than") != std::string::npos &&
                    line.find("times so far") == std::string::npos;
    EXPECT_EQ(refusals, 1) << log.text();
    EXPECT_TRUE(log.contains("quake/haptic/quake.xml")) << "the line names the file: " << log.text();
    EXPECT_TRUE(log.contains("the same 10 times so far")) << "then a count: " << log.text();

    switchOffOnlyModFromPlay("local-quake", "quake/main.lua");
}

}  // namespace
