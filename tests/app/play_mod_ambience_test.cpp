// A global mod's ambience, an Ogg file of its own folder ("MOD/wind.ogg") that its script sets
// for the environment of the level the player plays: it plays from the mod's folder, and is heard
// until the player switches the mod off while the level plays (ModManager::setModActive, as the
// Mods page's switch and the "mods.deactivate" command do): it stops with a line naming it, the
// level plays on, and the mod's script, which runs on until the level's next start, sets it in
// vain (told once); so does its track, also when the mod is on again before the next frame. A quicksave keeps it, and a sky of the mod's folder the script set, as the
// mod's files, not as this machine's paths, and F9 plays and shows them from the mod's folder
// again, the ambience as the mod's.
#include <gtest/gtest.h>

#include <filesystem>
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
#include "tlib/base/tcost_account.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"

namespace {

const char* const kWindMain = R"(
function tick()
	SetEnvironmentProperty("ambience", "MOD/wind.ogg")
end
)";

// Set once: the first time the player plays with the mod, not when the level starts again.
const char* const kWindOnceMain = R"(
function init()
	if not GetBool("savegame.mod.windset") then
		SetBool("savegame.mod.windset", true)
		SetEnvironmentProperty("ambience", "MOD/wind.ogg")
		SetEnvironmentProperty("skybox", "MOD/sky/dusk.dds")
	end
end
)";

// The mod's share of the frame pays for opening its ambience: the clocks are driven, so that the
// opening takes as many frames on a busy machine as on an idle one.
class PlayModAmbienceTest : public DrivenClocksPlayTest {
protected:
    // The mod "wind" with its own file: a copy of a real ambience of the game's, other than the
    // level's own; the player's only mod, and the demo level played (the caller checks
    // HasFatalFailure).
    void playWithWindMod(const char* main)
    {
        writeMod("wind", "Wind", main);
        const std::string ogg = ScratchFolder::readFile(sourceFolder() + "/data/snd/ambience/underwater.ogg");
        ASSERT_FALSE(ogg.empty());
        ScratchFolder::writeFile(std::string(modFolder("wind").c_str()) + "/wind.ogg", ogg);
        // And a sky of its own, other than the level's.
        const std::string dds = ScratchFolder::readFile(sourceFolder() + "/data/env/night.dds");
        ASSERT_FALSE(dds.empty());
        std::filesystem::create_directories(std::string(modFolder("wind").c_str()) + "/sky");
        ScratchFolder::writeFile(std::string(modFolder("wind").c_str()) + "/sky/dusk.dds", dds);
        startAgainWithOnlyMod("local-wind");
        ASSERT_FALSE(HasFatalFailure());
        driveClocks();
        playFromMenu();
    }
    AmbienceSound* ambienceOf(const char* file)
    {
        for (AmbienceSound* a : game->getSoundManager()->ambiences)
            if (a->path.endsWith(file))
                return a;
        return nullptr;
    }
    bool windSounds()
    {
        const AmbienceSound* a = ambienceOf("/wind.ogg");
        return a && a->loop.voice && a->loop.voice->playing;
    }
};

TEST_F(PlayModAmbienceTest, AModsAmbienceStopsWhenThePlayerSwitchesTheModOffWhileTheLevelPlays)
{
    playWithWindMod(kWindMain);
    if (HasFatalFailure())
        return;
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

// The mod's ambience, set in every tick, and its own track, asked for once.
const char* const kWindAndSongMain = R"(
function tick()
	SetEnvironmentProperty("ambience", "MOD/wind.ogg")
	if not songAsked then
		songAsked = true
		PlayMusic("MOD/wind.ogg")
	end
end
)";

// Switched off and on again before the next frame (two clicks of the switch, or "mods.deactivate"
// and "mods.activate" in one frame), the mod is switched off as much as over two frames: its
// track and its ambience stop, each with its line, and what its script asks for again (the
// ambience it sets in every tick) plays again, while the track it asked for once stays silent.
// Before, the switch back on hid the switch off from the sound, and both played on.
TEST_F(PlayModAmbienceTest, AModSwitchedOffAndOnAgainWithinAFrameStopsItsTrackAndItsAmbience)
{
    playWithWindMod(kWindAndSongMain);
    if (HasFatalFailure())
        return;
    SoundManager* sound = game->getSoundManager();
    const auto songPlays = [&] { return sound->musicRequest.endsWith("wind.ogg") && sound->musicVoice->playing; };
    for (int i = 0; i < 60 && !(windSounds() && songPlays()); i++)
        frame();
    ASSERT_TRUE(windSounds());
    ASSERT_TRUE(songPlays());

    LogCapture log(LOG_INFO);
    game->getModManager()->setModActive("local-wind", false);
    game->getModManager()->setModActive("local-wind", true);
    frame();
    EXPECT_FALSE(songPlays());
    EXPECT_EQ(sound->musicStream, nullptr) << "its file is let go";
    EXPECT_EQ(log.count("stopped: its mod local-wind was switched off"), 2u) << log.text();
    EXPECT_TRUE(log.contains("Music ")) << log.text();
    EXPECT_TRUE(log.contains("Ambience ")) << log.text();
    for (int i = 0; i < 60 && !windSounds(); i++)
        frame();
    EXPECT_TRUE(windSounds()) << "set again by its script, switched on";
    EXPECT_FALSE(songPlays());
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_EQ(log.count("switched off"), 2u) << log.text();
}

// The mod sets its ambience and its sky once, F5 keeps them, and the level starts again (the HUD's
// Restart, as a level's script calls it), where the mod sets nothing and the level's own ambience
// plays under the level's own sky: F9 plays the mod's ambience again, from its folder, as the
// mod's (switched off, it stops with the line of any ambience of a mod), and shows the mod's sky.
// The quicksave names the files, the mod's main.lua among them, by the mod, not by this machine's
// paths, so that the same files are found wherever the game and the mod lie.
TEST_F(PlayModAmbienceTest, F9GivesBackTheAmbienceAndTheSkyAModSetOnceFromItsFolder)
{
    playWithWindMod(kWindOnceMain);
    if (HasFatalFailure())
        return;
    const TString duskFile = modFolder("wind") + "/sky/dusk.dds";
    const Environment& environment = game->getScene()->environment();
    for (int i = 0; i < 60 && !(windSounds() && environment.skyboxPath == duskFile); i++)
        frame();
    ASSERT_TRUE(windSounds());
    ASSERT_EQ(environment.skyboxPath, duskFile);

    const TString path = game->quicksavePath();
    deletePath(path, false);
    key("f5");
    for (int i = 0; i < 200 && (game->getScene()->quicksaveInProgress.load() != 0 || game->quicksaveWaiting()); i++)
        frame();
    ASSERT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK);
    TMemoryStream record;
    ASSERT_EQ(sceneInflateFile(path, record), SCENE_LOAD_OK);
    const std::string bytes(reinterpret_cast<const char*>(record.getData()), size_t(record.getSize()));
    EXPECT_EQ(bytes.find(modFolder("wind").c_str()), std::string::npos) << "the quicksave holds this machine's path of the mod";

    LogCapture log(LOG_INFO);
    ASSERT_TRUE(game->getHudScreen()->mLua.runString("Restart()"));
    for (int i = 0; i < 120 && !log.contains("Loaded in"); i++)
        frame();
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 120));
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    ASSERT_EQ(game->getScene()->environment().ambiencePath, "outdoor/field.ogg") << "set once, not again";
    ASSERT_EQ(game->getScene()->environment().skyboxName, "cloudy.dds");
    ASSERT_FALSE(windSounds());

    quickload();
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 60 && !windSounds(); i++)
        frame();
    EXPECT_TRUE(windSounds()) << log.text();
    EXPECT_EQ(game->getScene()->environment().skyboxPath, duskFile);
    // The mod's main.lua comes back from its folder too, its state with it.
    ScriptCore* main = sceneScriptNamed(*game->getScene(), "wind/main.lua");
    ASSERT_NE(main, nullptr) << log.text();
    EXPECT_EQ(main->path(), modFolder("wind") + "/main.lua");
    const AmbienceSound* wind = ambienceOf("/wind.ogg");
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(wind->owner.account, &TCostAccount::of("local-wind")) << "opened as the mod's";
    EXPECT_FALSE(log.contains("Refused resource path")) << log.text();
    EXPECT_FALSE(log.contains("Couldn't find sound loop")) << log.text();
    EXPECT_EQ(log.errorCount(), 0u) << log.text();

    log.take();
    game->getModManager()->setModActive("local-wind", false);
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_FALSE(windSounds());
    EXPECT_TRUE(log.contains("wind.ogg stopped: its mod local-wind was switched off")) << log.text();
}

}  // namespace
