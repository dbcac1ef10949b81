// The demo level, heard: from the menu's Play the level's music track and its outdoor ambience
// sound, the small wooden box that drops as the level starts knocks as wood, and a recording
// through the WAV-file device holds audible sound. Headless on the software OpenGL driver with the real
// game object, driven by the window's input events only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/game.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiodevice_wavfile.h"
#include "game_test_support.h"
#include "tlib/base/tstream.h"
#include "world/vox/material_sound.h"
#include "world/entity/body.h"
#include "world/scene/scene.h"

namespace {

class PlaySoundTest : public HeadlessGameTest {};

} // namespace

TEST_F(PlaySoundTest, TheDemoLevelPlaysItsMusicAndAmbienceAndADroppedBoxKnocks)
{
    // As a player, from the splash through the menu's Play; the small wooden box, tagged awake,
    // drops in the level's first half second of play.
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    SoundManager* sound = game->getSoundManager();
    float loudest = 0.0f;
    TVec3 where;
    for (int i = 0; i < 90; i++) {
        frame();
        if (sound->lastSound.loudness > loudest) {
            loudest = sound->lastSound.loudness;
            where = sound->lastSound.position;
        }
    }
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    // 64 voxels of wood: the small wooden hit.
    EXPECT_GT(sound->hitBanks[SOUND_MATERIAL_WOOD][0].lastVolume, 0.0f);
    EXPECT_GT(loudest, 0.0f);
    // The terminal beside the spawn point hums from its screen, a candidate for the loudest sound
    // of every frame and louder there than the small knock: the loudest is heard from the
    // terminal, and the box lies where it knocked, by (3.4, 0, -4.8).
    EXPECT_TRUE((where - TVec3(4.5f, 0.0f, -1.9f)).length() < 1.0f) << "the terminal's hum";
    bool boxLanded = false;
    for (Entity* e : game->getScene()->kindList(EntityKind::Body)) {
        const Body* body = static_cast<Body*>(e);
        boxLanded |= body->dynamic && (body->transform.pos - TVec3(3.2f, 0.0f, -5.0f)).length() < 0.5f;
    }
    EXPECT_TRUE(boxLanded) << "the dropped box landed by (3.4, 0, -4.8)";

    // The music of the level's script, open and playing.
    EXPECT_TRUE(TString(sound->musicCurrent).endsWith("music/meadow.ogg")) << sound->musicCurrent.c_str();
    ASSERT_NE(sound->musicSample, nullptr);
    EXPECT_TRUE(sound->musicVoice->playing);

    // The environment's outdoor ambience, open and faded in.
    ASSERT_EQ(sound->ambiences.count(), 1);
    EXPECT_EQ(sound->ambiences[0]->path, "outdoor/field.ogg");
    EXPECT_NE(sound->ambiences[0]->loop.sample, nullptr);
    EXPECT_GT(sound->ambiences[0]->loop.current.gain, 0.5f);
    EXPECT_EQ(sound->indoorAmount, sound->indoorAmount);  // the probe ran without NaN
    EXPECT_LT(sound->indoorAmount, 0.5f) << "the spawn point is out in the open";

    // Half a second recorded through the WAV-file device.
    TMemoryStream wavFile;
    TAudioDeviceWavFile recorder;
    sound->mixer->setDevice(&recorder);
    recorder.open(&wavFile, 48000, 2);
    for (int i = 0; i < 30; i++) {
        frame();
        recorder.advance(float(Game::kFixedStep));
    }
    recorder.close();
    sound->mixer->setDevice(sound->device);
    ASSERT_GT(wavFile.getSize(), 44u);
    const int16_t* pcm = reinterpret_cast<const int16_t*>(wavFile.getData() + 44);
    const size_t values = size_t(wavFile.getSize() - 44) / 2;
    EXPECT_NEAR(double(values), 48000.0 * 0.5 * 2.0, 400.0);
    int peak = 0;
    for (size_t i = 0; i < values; i++)
        peak = std::max(peak, std::abs(int(pcm[i])));
    EXPECT_GT(peak, 1000) << "music and ambience are audible";
}
