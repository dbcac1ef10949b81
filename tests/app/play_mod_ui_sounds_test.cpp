// A mod's own music, played through its UI as a player hears it: a loop of UiSoundLoop and a
// sound of UiSound whose decodes take several of a mod's shares of the frame (8 ms when twelve
// mods share it). Their loads go on over the next frames, silent meanwhile, and then the loop
// sounds and the sound plays, never cut short at every ask. The clocks are driven
// (DrivenClocksPlayTest).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
