// A global mod's ambience, an Ogg file of its own folder ("MOD/wind.ogg") that its script sets
// for the environment of the level the player plays: it plays from the mod's folder, and is heard
// until the player switches the mod off while the level plays (ModManager::setModActive, as the
// Mods page's switch and the "mods.deactivate" command do): it stops with a line naming it, the
// level plays on, and the mod's script, which runs on until the level's next start, sets it in
// vain (told once).
#include <gtest/gtest.h>

#include <string>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../support/test_data.h"
#include "app/game.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "play_driven_clocks_support.h"

namespace {

const char* const kWindMain = R"(
function tick()
	SetEnvironmentProperty("ambience", "MOD/wind.ogg")
end
)";

// The mod's share of the frame pays for opening its ambience: the clocks are driven, so that the
// opening takes as many frames on a busy machine as on an idle one.
class PlayModAmbienceTest : public DrivenClocksPlayTest {};

TEST_F(PlayModAmbienceTest, AModsAmbienceStopsWhenThePlayerSwitchesTheModOffWhileTheLevelPlays)
{
    // The mod's own file: a copy of a real ambience of the game's, other than the level's own.
    writeMod("wind", "Wind", kWindMain);
    const std::string ogg = ScratchFolder::readFile(sourceFolder() + "/data/snd/ambience/underwater.ogg");
    ASSERT_FALSE(ogg.empty());
    ScratchFolder::writeFile(std::string(modFolder("wind").c_str()) + "/wind.ogg", ogg);
    startAgainWithOnlyMod("local-wind");
    if (HasFatalFailure())
        return;
    driveClocks();
    playFromMenu();
    if (HasFatalFailure())
        return;

    SoundManager* sound = game->getSoundManager();
    const auto ambienceOf = [&](const char* file) -> AmbienceSound* {
        for (AmbienceSound* a : sound->ambiences)
            if (a->path.endsWith(file))
                return a;
        return nullptr;
    };
    const auto windSounds = [&] {
        const AmbienceSound* a = ambienceOf("/wind.ogg");
        return a && a->loop.voice && a->loop.voice->playing;
    };
    for (int i = 0; i < 60 && !windSounds(); i++)
        frame();
    ASSERT_TRUE(windSounds());

    LogCapture log(LOG_INFO);
    game->getModManager()->setModActive("local-wind", false);
    for (int i = 0; i < 10; i++)
        frame();
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    ASSERT_NE(sceneScriptNamed(*game->getScene(), "wind/main.lua"), nullptr) << "its script runs on";
    EXPECT_FALSE(windSounds());
    ASSERT_NE(ambienceOf("/wind.ogg"), nullptr);
    EXPECT_EQ(ambienceOf("/wind.ogg")->loop.stream, nullptr) << "its file is let go";
    // The level's own, which the mod's replaced in the environment, is not let go for it.
    ASSERT_NE(ambienceOf("outdoor/field.ogg"), nullptr);
    EXPECT_NE(ambienceOf("outdoor/field.ogg")->loop.stream, nullptr);
    EXPECT_EQ(log.count("wind.ogg"), 2u) << log.text();
    EXPECT_TRUE(log.contains("wind.ogg stopped: its mod local-wind was switched off")) << log.text();
    EXPECT_TRUE(log.contains("wind.ogg not played: its mod local-wind is switched off")) << log.text();
}

}  // namespace
