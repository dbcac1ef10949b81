// A mod's sounds end with its level: a mod plays a song with PlaySound and keeps a hum going with
// PlayLoop, and the player leaves the level (the pause menu's Main menu, or a restart). In what
// follows no voice mixes a sound of the mod's old level, nothing of it is left among the mixer's
// sounds, and the mod's account holds none of their bytes; the menu is silent but for its own
// music, and the mod's sounds play again in the next level, held once. A quickload keeps the
// level and its sounds. Real game object, headless, driven clocks as the other tests of a mod's
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "../support/long_track_ogg.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiodevice_wavfile.h"
#include "audio/taudiosample.h"
#include "game_test_support.h"
#include "play_driven_clocks_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "tlib/script/tluascript.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"

namespace {

// Loads a song and a hum on its first tick, then plays the song once and the hum at every tick.
const char* const kLevelSoundsMain = R"(
voice = 0
function tick()
	if not song then
		song = LoadSound("MOD/song.ogg")
		hum = LoadLoop("MOD/hum.ogg")
		return
	end
	if voice == 0 then
		voice = PlaySound(song)
	end
	PlayLoop(hum)
	humming = IsSoundPlaying(voice) and 1 or 0
end
)";

class PlayModLevelSoundsTest : public DrivenClocksPlayTest {
protected:
    static constexpr int64_t kFrameOfAllMods = 100'000'000;

    // Voices the mixer plays with a sound charged to the account, and the sounds it holds for it.
    struct Held {
        int playingVoices = 0;
        int samples = 0;
        int released = 0;         // samples released by their holder, waiting to be freed
        int playingReleased = 0;  // voices still playing one of those
    };
    Held heldFor(const TCostAccount& account)
    {
        TAudio& mixer = *game->getSoundManager()->mixer;
        TAudioLock hold(&mixer);
        Held held;
        for (const TAudioSample* s : mixer.samples) {
            held.samples += s->account == &account;
            held.released += s->account == &account && !s->alive;
        }
        for (int output = 0; output < 2; output++)
            for (const TAudioChannel* group : mixer.mainLists[output])
                for (const TAudioChannel* voice : group->children)
                    if (voice->playing && voice->source && voice->source->account == &account) {
                        held.playingVoices++;
                        held.playingReleased += !voice->source->alive;
                    }
        return held;
    }

    // The mod's script in the level, once its song plays and its hum is asked for.
    ScriptCore* untilTheModPlays()
    {
        ScriptCore* mod = sceneScriptNamed(*game->getScene(), "levelsounds/main.lua");
        EXPECT_NE(mod, nullptr);
        if (!mod)
            return nullptr;
        for (int i = 0; i < 200 && (mod->mLua.getGlobalInt("voice") == 0 || mod->mLua.getGlobalInt("humming") == 0); i++)
            timedPass();
        EXPECT_NE(mod->mLua.getGlobalInt("voice"), 0) << "the song does not play";
        EXPECT_EQ(mod->mLua.getGlobalInt("humming"), 1);
        return mod;
    }

    // The peak of what the world and player groups mix in a quarter of a second, without a
    // frame of the game in between (music and ambience turned down for it).
    int worldPeak()
    {
        SoundManager* sound = game->getSoundManager();
        const float music = sound->musicGroup->volume, ambience = sound->ambienceGroup->volume;
        sound->musicGroup->volume = 0.0f;
        sound->ambienceGroup->volume = 0.0f;
        TMemoryStream wavFile;
        TAudioDeviceWavFile recorder;
        sound->mixer->setDevice(&recorder);
        recorder.open(&wavFile, 48000, 2);
        recorder.advance(0.25f);
        recorder.close();
        sound->mixer->setDevice(sound->device);
        sound->musicGroup->volume = music;
        sound->ambienceGroup->volume = ambience;
        int peak = 0;
        if (wavFile.getSize() > 44) {
            const int16_t* pcm = reinterpret_cast<const int16_t*>(wavFile.getData() + 44);
            for (size_t i = 0; i < size_t(wavFile.getSize() - 44) / 2; i++)
                peak = std::max(peak, std::abs(int(pcm[i])));
        }
        return peak;
    }
};

TEST_F(PlayModLevelSoundsTest, TheModsSoundsStopAndGiveBackTheirBytesWhenTheLevelEnds)
{
    writeMod("levelsounds", "Level sounds", kLevelSoundsMain);
    // A song of a minute (11.5 MB at the mixer's rate) and a hum of twenty seconds.
    const LongTrack song = longTrackOgg(60.0, 2.0, 4096, 0.3f, 2, 48000);
    const LongTrack hum = longTrackOgg(20.0, 2.0, 4096, 0.3f, 1, 44100);
    ScratchFolder::writeFile((modFolder("levelsounds") + "/song.ogg").c_str(), std::string(song.bytes.begin(), song.bytes.end()));
    ScratchFolder::writeFile((modFolder("levelsounds") + "/hum.ogg").c_str(), std::string(hum.bytes.begin(), hum.bytes.end()));
    startAgainWithOnlyMod("local-levelsounds");
    if (HasFatalFailure())
        return;
    const TCostAccount& account = TCostAccount::of("local-levelsounds");
    const int64_t heldBefore = account.held();
    driveClocks();
    TLuaScript::setFrameProcessorLimit(kFrameOfAllMods);
    LogCapture log(LOG_WARNING);
    playFromMenu();
    if (HasFatalFailure())
        return;

    const int64_t songBytes = int64_t(60 * 48000) * 4;
    int64_t heldInPlay = 0;
    // The ways a level ends for its mod: the pause menu's Main menu, then Play again; a restart.
    // A quickload keeps the level, and with it the sounds its scripts hold (their handles come back
    // with the quicksave): nothing of theirs is released, and nothing is held twice.
    for (const char* way : {"main menu", "restart", "quickload", "main menu"}) {
        SCOPED_TRACE(way);
        ScriptCore* mod = untilTheModPlays();
        ASSERT_NE(mod, nullptr);
        const int64_t held = account.held() - heldBefore;
        EXPECT_GE(held, songBytes);
        EXPECT_GT(worldPeak(), 1000) << "the song and the hum are heard in play";
        if (heldInPlay == 0)
            heldInPlay = held;
        EXPECT_LE(held, heldInPlay) << "the mod holds more in this level than in its first: "
                                    << double(held) / 1048576.0 << " MB against " << double(heldInPlay) / 1048576.0;
        EXPECT_EQ(heldFor(account).playingVoices, 2) << "the song and the hum";

        if (std::string(way) == "quickload") {
            key("f5");
            for (int i = 0; i < 200 && (game->getScene()->quicksaveInProgress.load() != 0 || game->quicksaveWaiting()); i++)
                frame();
            ASSERT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK);
            quickload();
            if (HasFatalFailure())
                return;
            const Held left = heldFor(account);
            EXPECT_EQ(left.playingReleased, 0) << "voices of released sounds play on";
            EXPECT_EQ(left.released, 0) << "released sounds are kept";
            EXPECT_LE(account.held() - heldBefore, heldInPlay);
        } else if (std::string(way) == "restart") {
            // As the level's own script's Restart() does (a global mod may not end the level):
            // the level loads again at once, and its new scripts load their sounds anew.
            ASSERT_TRUE(mod->mLua.runString("lastLevel = 1"));
            game->restartLevel();
            for (int i = 0; i < 60 && game->getPendingState() != GAME_STATE_NONE; i++)
                frame();
            ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
            ScriptCore* again = sceneScriptNamed(*game->getScene(), "levelsounds/main.lua");
            ASSERT_NE(again, nullptr);
            ASSERT_EQ(again->mLua.getGlobalInt("lastLevel"), 0) << "the level did not restart";
            const Held left = heldFor(account);
            EXPECT_EQ(left.playingReleased, 0) << "voices of the last level's sounds play on";
            EXPECT_EQ(left.released, 0) << "sounds of the last level are kept";
        } else {
            leaveToMainMenu();
            if (HasFatalFailure())
                return;
            const Held left = heldFor(account);
            EXPECT_EQ(left.playingVoices, 0) << "voices of the mod's sounds play on past its level";
            EXPECT_EQ(left.samples, 0) << "sounds of the mod's are kept past its level";
            EXPECT_EQ(account.held(), heldBefore) << double(account.held() - heldBefore) / 1048576.0
                                                  << " MB held for the mod past its level";
            EXPECT_EQ(worldPeak(), 0) << "the menu is silent but for its music";
            playFromMenu();
        }
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

}  // namespace
