// A mod's own music, played through its UI as a player hears it: a loop of UiSoundLoop and a
// sound of UiSound whose decodes take several of a mod's shares of the frame (8 ms when twelve
// mods share it). Their loads go on over the next frames, silent meanwhile, and then the loop
// sounds and the sound plays, never cut short at every ask. The clocks are driven
// (DrivenClocksPlayTest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/long_track_ogg.h"
#include "../support/scratch_folder.h"
#include "../support/test_data.h"
#include "app/game.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "game_test_support.h"
#include "play_driven_clocks_support.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "tlib/base/tcost_account.h"
#include "tlib/script/tluascript.h"

namespace {

const char* const kUiSoundsMain = R"(
function draw()
	if wantSounds then
		UiSoundLoop("MOD/theme-loop.ogg", 0.8)
		UiSound("MOD/theme.ogg")
	end
end
)";

class PlayModUiSoundsTest : public DrivenClocksPlayTest {};

TEST_F(PlayModUiSoundsTest, AModsMusicThroughItsUiPlaysWithinAFewFramesWhenTwelveModsShareTheFrame)
{
    writeMod("music", "Music", kUiSoundsMain);
    std::ifstream track(sourceFolder() + "/data/music/meadow.ogg", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(track), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    for (const char* name : {"theme-loop.ogg", "theme.ogg"})
        ScratchFolder::writeFile((modFolder("music") + "/" + name).c_str(), bytes);
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-music", &log);
    if (HasFatalFailure())
        return;
    ScriptCore* mod = sceneScriptNamed(*game->getScene(), "music/main.lua");
    ASSERT_NE(mod, nullptr);
    ScriptUi* ui = static_cast<ScriptUi*>(mod->ui());
    ASSERT_NE(ui, nullptr);

    driveClocks();
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    constexpr int kMostFrames = 60;
    TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / 12);
    ASSERT_TRUE(mod->mLua.runString("wantSounds = true"));
    const auto soundPlays = [&] {
        TAudioSample* const* sample = ui->uiSounds.findValue("MOD/theme.ogg");
        if (!sample || !*sample)
            return false;
        for (const TAudioChannelPool::Entry& e : game->getSoundManager()->playerPool->voices)
            if (e.voice->playing && e.voice->source == *sample)
                return true;
        return false;
    };
    const auto loopSounds = [&] {
        SoundLoop* const* loop = ui->uiLoops.findValue("MOD/theme-loop.ogg");
        return loop && (*loop)->sample && !(*loop)->loading() && (*loop)->voice && (*loop)->voice->playing;
    };
    int frames = 0;
    while (frames < kMostFrames && !(soundPlays() && loopSounds())) {
        timedPass();
        frames++;
    }
    EXPECT_TRUE(soundPlays()) << "not played in " << frames << " frames";
    EXPECT_TRUE(loopSounds()) << "not looping in " << frames << " frames";
    EXPECT_GT(frames, 2) << "more than a share's work";
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_FALSE(log.contains("cut short")) << log.text();
    EXPECT_FALSE(log.contains("stopped")) << log.text();
}

// A mod's button that rings a sound chosen from a table (no literal path, so nothing loads it
// before the UI's first frame), asked for once, at the player's click; and a hum asked in every
// draw once `humming` names one.
const char* const kButtonMain = R"(
rings = {"MOD/ring-1.ogg", "MOD/ring-2.ogg", "MOD/ring-3.ogg"}
hums = {"MOD/hum.ogg"}
presses = 0
function draw()
	UiMakeInteractive()
	UiTranslate(UiCenter(), UiMiddle())
	UiAlign("center middle")
	UiFont("DejaVuSans.ttf", 48)
	if UiTextButton("Ring", 600, 400) then
		presses = presses + 1
		UiSound(rings[choice])
	end
	if humming then
		UiSound(hums[humming])
	end
end
)";

// A sound asked for once whose decode does not fit in the slice of that one ask (the frame's
// share of one of twelve mods, or a longer sound with one mod) goes on loading and plays when
// it is ready, once; one that fits plays at the click. A sound asked in every draw still starts
// one voice a draw, never two. Before, the first two were silent for good.
TEST_F(PlayModUiSoundsTest, ASoundAButtonAsksForOncePlaysWhenItsDecodeTakesSeveralShares)
{
    writeMod("ring", "Ring", kButtonMain);
    const struct {
        const char* file;
        int mods;
        double seconds;
        bool everyDraw;
    } kRows[] = {{"ring-1.ogg", 1, 2.0, false},
                 {"ring-2.ogg", 1, 60.0, false},
                 {"ring-3.ogg", 12, 6.0, false},
                 {"hum.ogg", 12, 6.0, true}};
    for (const auto& row : kRows) {
        const LongTrack track = longTrackOgg(row.seconds, std::min(row.seconds, 2.0), 4096, 0.3f, 2, 48000);
        ScratchFolder::writeFile((modFolder("ring") + "/" + row.file).c_str(),
                                 std::string(track.bytes.begin(), track.bytes.end()));
    }
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-ring", &log);
    if (HasFatalFailure())
        return;
    ScriptCore* mod = sceneScriptNamed(*game->getScene(), "ring/main.lua");
    ASSERT_NE(mod, nullptr);
    ScriptUi* ui = static_cast<ScriptUi*>(mod->ui());
    ASSERT_NE(ui, nullptr);
    driveClocks();
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    const auto voicesOf = [&](const char* file) {
        TAudioSample* const* sample = ui->uiSounds.findValue(TString("MOD/") + file);
        int voices = 0;
        for (const TAudioChannelPool::Entry& e : game->getSoundManager()->playerPool->voices)
            voices += sample && *sample && e.voice->playing && e.voice->source == *sample ? 1 : 0;
        return voices;
    };
    for (int i = 0; i < 3; i++)
        frame();  // the button drawn once, under the mouse
    for (int r = 0; r < int(std::size(kRows)); r++) {
        const auto& row = kRows[r];
        SCOPED_TRACE(std::string(row.file) + ", " + std::to_string(row.mods) + " mods sharing the frame");
        TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / row.mods);
        const int most = 60 + int(row.seconds / 2.0);
        int frames = 0;
        if (row.everyDraw) {
            ASSERT_TRUE(mod->mLua.runString("humming = 1"));
            while (frames < most && voicesOf(row.file) == 0) {
                frame();
                frames++;
            }
            EXPECT_EQ(voicesOf(row.file), 1) << "one voice in the draw it became ready in";
            ASSERT_TRUE(mod->mLua.runString("humming = nil"));
        } else {
            ASSERT_TRUE(mod->mLua.runString(("choice = " + std::to_string(r + 1)).c_str()));
            const int pressed = mod->mLua.getGlobalInt("presses");
            click(int(device.width) / 2, int(device.height) / 2);
            while (frames < most && voicesOf(row.file) == 0) {
                frame();
                frames++;
            }
            EXPECT_EQ(mod->mLua.getGlobalInt("presses"), pressed + 1) << "the click pressed the button";
            for (int i = 0; i < 5; i++)
                frame();
            EXPECT_EQ(voicesOf(row.file), 1) << "played once, " << frames << " frames after the press";
        }
        std::printf("[ measured ] %s with %d mods: played %d frames after the ask\n", row.file, row.mods, frames);
        EXPECT_LT(frames, most);
        if (row.seconds <= 2.0 && row.mods == 1) {
            EXPECT_LE(frames, 1) << "a sound that fits plays at the click";
        }
    }
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

}  // namespace
