// A global mod's ambience, set by its script for the environment of the level the player plays,
// heard until the player switches the mod off while the level plays (ModManager::setModActive, as
// the Mods page's switch and the "mods.deactivate" command do): it stops with a line naming it,
// the level plays on, and the mod's script, which runs on until the level's next start, sets it
// in vain (told once).
#include <gtest/gtest.h>

#include <string>

#include "../support/log_capture.h"
#include "app/game.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"

namespace {

const char* const kWindMain = R"(
function tick()
	SetEnvironmentProperty("ambience", "underwater.ogg")
end
)";

class PlayModAmbienceTest : public HostileModPlayTest {};

TEST_F(PlayModAmbienceTest, AModsAmbienceStopsWhenThePlayerSwitchesTheModOffWhileTheLevelPlays)
{
    // A file of the game's data other than the level's own ambience.
    writeMod("wind", "Wind", kWindMain);
    startAgainWithOnlyMod("local-wind");
    if (HasFatalFailure())
        return;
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
        const AmbienceSound* a = ambienceOf("underwater.ogg");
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
    ASSERT_NE(ambienceOf("underwater.ogg"), nullptr);
    EXPECT_EQ(ambienceOf("underwater.ogg")->loop.stream, nullptr) << "its file is let go";
    // The level's own, which the mod's replaced in the environment, is not let go for it.
    ASSERT_NE(ambienceOf("outdoor/field.ogg"), nullptr);
    EXPECT_NE(ambienceOf("outdoor/field.ogg")->loop.stream, nullptr);
    EXPECT_EQ(log.count("underwater.ogg"), 2u) << log.text();
    EXPECT_TRUE(log.contains("underwater.ogg stopped: its mod local-wind was switched off")) << log.text();
    EXPECT_TRUE(log.contains("underwater.ogg not played: its mod local-wind is switched off")) << log.text();
}

}  // namespace
