// Music and ambience through the sound manager on a pull device: a music request opens its
// stream at the next update and a new path replaces the old track from its start; a missing or
// undecodable file leaves silence with one log line; the music keys hold for one frame; ambience
// paths open once per level, the loudest request wins and the world group carries the option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../support/hostile_ogg.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "audio/taudiochannel.h"
#include "audio/taudioeffect.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"
#include "sound_test_support.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

// A scratch folder holding two short tracks and a file that is not Ogg at all.
struct MusicFiles {
    MusicFiles()
    {
        write("low.ogg", oggOf(sineFloat(44100, 2, 300.0, 22050, 0.5), 2, 22050));
        write("high.ogg", oggOf(sineFloat(44100, 2, 1200.0, 22050, 0.5), 2, 22050));
        ScratchFolder::writeFile(dir / "broken.ogg", std::string(4000, 'x'));
    }
    void write(const char* name, const std::vector<uint8_t>& bytes)
    {
        ScratchFolder::writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
    }
    TString path(const char* name) const { return TString((dir / name).c_str()); }
    ScratchFolder dir;
};

int peakOf(const std::vector<int16_t>& pcm)
{
    int peak = 0;
    for (int16_t v : pcm)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

TEST(MusicTest, ARequestPlaysFromTheNextUpdateAndANewPathStartsTheNewTrackFromItsBeginning)
{
    MusicFiles files;
    SoundFixture f;
    f.sound.playMusic(files.path("low.ogg"));
    EXPECT_FALSE(f.sound.musicVoice->playing);  // requested, not yet open
    f.sound.update();
    ASSERT_NE(f.sound.musicSample, nullptr);
    EXPECT_TRUE(f.sound.musicVoice->playing);
    EXPECT_GT(peakOf(f.device->pull(9600)), 3000);
    const float playedFor = f.sound.musicVoice->getPosition();
    EXPECT_GT(playedFor, 0.1f);

    // The same path again changes nothing: the track goes on where it is.
    TAudioSample* low = f.sound.musicSample;
    f.sound.playMusic(files.path("low.ogg"));
    f.sound.update();
    EXPECT_EQ(f.sound.musicSample, low);
    EXPECT_GE(f.sound.musicVoice->getPosition(), playedFor);

    // Paused, then asked again: the pause is cleared and the track resumes.
    f.sound.setMusicPaused(true);
    EXPECT_FALSE(f.sound.musicVoice->playing);
    f.sound.playMusic(files.path("low.ogg"));
    f.sound.update();
    EXPECT_TRUE(f.sound.musicVoice->playing);

    f.sound.playMusic(files.path("high.ogg"));
    f.sound.update();
    EXPECT_EQ(f.sound.musicCurrent, files.path("high.ogg"));
    EXPECT_TRUE(f.sound.musicVoice->playing);
    EXPECT_LT(f.sound.musicVoice->getPosition(), 0.05f);
    EXPECT_GT(peakOf(f.device->pull(9600)), 3000);

    f.sound.stopMusic();
    EXPECT_EQ(f.sound.musicSample, nullptr);
    EXPECT_FALSE(f.sound.musicVoice->playing);
    EXPECT_EQ(peakOf(f.device->pull(4800)), 0);
}

TEST(MusicTest, AMissingOrUndecodableTrackIsSilentWithOneLogLineAndNoRetry)
{
    MusicFiles files;
    struct Case {
        const char* name;
        int32_t level;
        const char* message;
    } cases[] = {
        {"absent.ogg", LOG_ERROR, "Music not found"},
        {"broken.ogg", LOG_WARNING, "Music could not be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundFixture f;
        LogCapture log(c.level);
        f.sound.playMusic(files.path(c.name));
        for (int i = 0; i < 3; i++)
            f.sound.update();
        EXPECT_EQ(log.count(c.message), 1u);
        EXPECT_EQ(f.sound.musicSample, nullptr);
        EXPECT_FALSE(f.sound.musicVoice->playing);
        EXPECT_EQ(peakOf(f.device->pull(4800)), 0);
        // A good track afterwards plays as usual.
        f.sound.playMusic(files.path("low.ogg"));
        f.sound.update();
        EXPECT_TRUE(f.sound.musicVoice->playing);
    }
}

// A chained track (a second of tone, then 2,000 streams of silence) plays and loops its first
// stream; the streaming never walks the others, so no pull of the device waits for it.
TEST(MusicTest, AChainedTrackLoopsItsFirstStreamAndNoPullWalksTheStreamsAfterIt)
{
    MusicFiles files;
    std::vector<std::vector<uint8_t>> streams(2001, hostile_ogg::oneSecond());
    streams[0] = oggOf(sineFloat(22050, 1, 500.0, 22050, 0.5), 1, 22050);
    files.write("chain.ogg", hostile_ogg::chainOf(streams));
    SoundFixture f;
    LogCapture log(LOG_WARNING);
    f.sound.playMusic(files.path("chain.ogg"));
    f.sound.update();
    ASSERT_NE(f.sound.musicStream, nullptr);
    const TVorbisDecoder& decoder = f.sound.musicStream->decoder;
    const auto pagesWalked = [&] {
        TAudioLock hold(f.sound.mixer);
        return decoder.pagesWalked();
    };
    // Three and a half seconds in pulls of a tenth: every one of them sounds the tone.
    for (int i = 0; i < 35; i++) {
        const int64_t before = pagesWalked();
        EXPECT_GT(peakOf(f.device->pull(4800)), 3000) << "pull " << i;
        EXPECT_LE(pagesWalked() - before, 64) << "pull " << i;
    }
    EXPECT_EQ(log.count("is a chain of streams: only its first one plays"), 1u) << log.text();
}

TEST(MusicTest, VolumeAndLowPassKeysHoldForOneFrameAndWaitWhileThePauseLasts)
{
    MusicFiles files;
    SoundFixture f;
    Registry registry;
    f.sound.game.registry = &registry;
    f.sound.playMusic(files.path("low.ogg"));
    registry.setFloat("game.music.volume", 0.5f);
    registry.setFloat("game.music.lowpass", 0.7f);
    f.sound.update();
    EXPECT_FLOAT_EQ(f.sound.musicVoice->volume, 0.5f);
    EXPECT_FLOAT_EQ(f.sound.musicFilter->amount, 0.7f);
    EXPECT_FALSE(registry.hasKey("game.music.volume"));
    EXPECT_FALSE(registry.hasKey("game.music.lowpass"));
    f.sound.update();
    EXPECT_FLOAT_EQ(f.sound.musicVoice->volume, 1.0f);
    EXPECT_FLOAT_EQ(f.sound.musicFilter->amount, 0.0f);

    f.sound.game.paused = true;
    registry.setFloat("game.music.volume", 0.2f);
    f.sound.update();
    EXPECT_FLOAT_EQ(f.sound.musicVoice->volume, 1.0f);
    EXPECT_FALSE(registry.hasKey("game.music.volume"));
}

TEST(AmbienceTest, APathOpensOncePerLevelAndTheLoudestRequestOfAFrameWins)
{
    MusicFiles files;
    // Ambience paths are resource paths: the files stand in for a level's own.
    ResourceManager::get().setLevelFolder(TString(files.dir.path().c_str()));
    SoundFixture f;
    f.sound.game.ambienceVolume = 50;
    f.sound.update();
    const TString low = TString("LEVEL/low.ogg");
    f.sound.playAmbience(low, 0.3f, f.sound.ambienceGroup);
    f.sound.playAmbience(low, 0.6f, f.sound.ambienceGroup);
    ASSERT_EQ(f.sound.ambiences.count(), 1);
    SoundLoop& loop = f.sound.ambiences[0]->loop;
    ASSERT_NE(loop.sample, nullptr);
    EXPECT_EQ(loop.group, f.sound.ambienceGroup);
    EXPECT_FLOAT_EQ(loop.frameRequest.gain, 0.6f);  // the group's own volume halves it
    f.sound.update();
    EXPECT_FLOAT_EQ(loop.current.gain, 0.02f);      // glides in at 0.02 a frame
    EXPECT_GT(peakOf(f.device->pull(4800)), 0);

    // On the world group the option's factor applies to the request itself.
    const TString high = TString("LEVEL/high.ogg");
    f.sound.playAmbience(high, 1.0f, nullptr);
    EXPECT_FLOAT_EQ(f.sound.ambiences[1]->loop.frameRequest.gain, 0.5f);

    // A missing file is reported once and tried once per level.
    LogCapture log(LOG_ERROR);
    const TString absent = TString("LEVEL/absent.ogg");
    for (int i = 0; i < 3; i++) {
        f.sound.playAmbience(absent, 1.0f, f.sound.ambienceGroup);
        f.sound.update();
    }
    EXPECT_EQ(log.count("Couldn't find sound loop"), 1u);
    EXPECT_EQ(f.sound.ambiences.count(), 3);

    f.sound.unloadLevelSounds();
    EXPECT_EQ(f.sound.ambiences.count(), 0);
    f.sound.playAmbience(absent, 1.0f, f.sound.ambienceGroup);
    EXPECT_EQ(log.count("Couldn't find sound loop"), 2u);
    ResourceManager::get().setLevelFolder(TString());
}

}  // namespace
