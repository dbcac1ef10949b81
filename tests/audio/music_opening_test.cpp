// A mod's music and a level's ambience opened as their owner's work: the header pages and comments of its track are read in
// slices of the mod's share of each frame, charged to its account, and the track plays a few
// frames later (an ambience loop too, from the frames that ask for it); a file whose headers cannot be taken is refused once with one WARNING naming it,
// and asked for again is refused at once and counted. The game's own track opens as it always did.
#include <gtest/gtest.h>

#include <atomic>

#include "../support/hostile_ogg.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "audio/music_opening.h"
#include "audio/taudiochannel.h"
#include "sound_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"

namespace {

// The processor clock of every thread, driven: each reading is a tenth of a millisecond after
// the one before, and the meter reads it at every spend, so the time an opening takes is counted
// in its steps, never taken from the machine.
constexpr int64_t kMusicClockStepNs = 100'000;
std::atomic<uint64_t> gMusicClockNs{0};
uint64_t musicDrivenClock()
{
    return gMusicClockNs += kMusicClockStepNs;
}

// What a frame gives each of twelve mods (the frame's allowance of all mods' scripts over twelve).
constexpr int64_t kTwelveModShareNs = 100'000'000 / 12;

// The hostile tracks, and an ordinary one, in a scratch folder of a mod.
struct MusicTracks {
    MusicTracks()
    {
        write("buried-comment.ogg", hostile_ogg::smallPagesWithLargePacket(1, 2 << 20, 2'000'000));
        write("large-comment.ogg", hostile_ogg::smallPagesWithLargePacket(1, 2'300'000, 0));
        write("10000-chained.ogg", hostile_ogg::chained(10000));
        write("plain.ogg", oggOf(sineFloat(22050, 1, 500.0, 22050, 0.5), 1, 22050));
    }
    void write(const char* name, const std::vector<uint8_t>& bytes)
    {
        ScratchFolder::writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
    }
    TString path(const char* name) const { return TString((dir / name).c_str()); }
    ScratchFolder dir;
};

class MusicOpeningTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tracks = new MusicTracks(); }
    static void TearDownTestSuite()
    {
        delete tracks;
        tracks = nullptr;
    }
    void SetUp() override { TCostAccount::setProcessorClock(&musicDrivenClock); }
    void TearDown() override
    {
        TCostAccount::setProcessorClock(nullptr);
        TCostAccount::setWorkAllowance(0, 0);
        account.forgetRefusedWork();
    }

    // A mod at a twelve-mod share: half the share is the opening's, half its scripts'.
    StreamOwner mod()
    {
        StreamOwner owner;
        owner.account = &account;
        owner.payer = [](const StreamSlice& slice) { slice(kTwelveModShareNs / 2); };
        return owner;
    }

    // Updates until the request's opening ends (at most `frames`), checking that no frame
    // spends more than the share on it; the frames it took.
    int updateUntilOpened(SoundFixture& f, int frames)
    {
        int taken = 0;
        do {
            const uint64_t before = gMusicClockNs.load();
            f.sound.update();
            taken++;
            EXPECT_LE(int64_t(gMusicClockNs.load() - before), kTwelveModShareNs) << "frame " << taken;
        } while (f.sound.musicOpening && taken < frames);
        return taken;
    }

    static MusicTracks* tracks;
    TCostAccount& account = TCostAccount::of("music-opening-test");
};

MusicTracks* MusicOpeningTest::tracks = nullptr;

TEST_F(MusicOpeningTest, AModsTrackOpensInSlicesOfItsShareAndPlaysWithinABoundOfFrames)
{
    const struct {
        const char* name;
        int atLeastFrames;  // the frames its opening needs at the share
    } cases[] = {
        {"large-comment.ogg", 2},  // 2.3 MB of comment in 255-byte pages
        {"10000-chained.ogg", 1},  // only the first stream's headers are read before it plays
        {"plain.ogg", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundFixture f;
        LogCapture log(LOG_WARNING);
        const uint64_t before = gMusicClockNs.load();
        f.sound.playMusic(tracks->path(c.name), mod());
        const int frames = updateUntilOpened(f, 200);
        EXPECT_GE(frames, c.atLeastFrames) << "opened whole in one frame";
        EXPECT_LE(frames, 40);
        EXPECT_GT(gMusicClockNs.load(), before) << "the opening was charged to nobody";
        f.sound.update();
        ASSERT_NE(f.sound.musicSample, nullptr);
        EXPECT_TRUE(f.sound.musicVoice->playing);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

TEST_F(MusicOpeningTest, ATrackWhoseHeadersCannotBeTakenIsRefusedOnceAndThenCounted)
{
    // 58 MB of one-byte pages before a 2 MB comment: its headers run past their bound.
    const TString buried = tracks->path("buried-comment.ogg");
    SoundFixture f;
    LogCapture log(LOG_INFO);
    f.sound.playMusic(buried, mod());
    const int frames = updateUntilOpened(f, 400);
    EXPECT_GE(frames, 2) << "walked whole in one frame";
    EXPECT_FALSE(f.sound.musicOpening);
    EXPECT_EQ(f.sound.musicSample, nullptr);
    EXPECT_FALSE(f.sound.musicVoice->playing);
    const std::string named = "Music refused: " + std::string(buried.c_str());
    EXPECT_EQ(log.count(named), 1u) << log.text();
    EXPECT_EQ(log.linesAtLeast(LOG_WARNING).size(), 2u) << log.text();  // the decoder's reason and the refusal

    // Another track, then the refused one again: refused at once, without reading it.
    for (int round = 0; round < 3; round++) {
        f.sound.playMusic(tracks->path("plain.ogg"), mod());
        updateUntilOpened(f, 40);
        EXPECT_TRUE(f.sound.musicVoice->playing);
        const uint64_t before = gMusicClockNs.load();
        f.sound.playMusic(buried, mod());
        f.sound.update();
        EXPECT_EQ(gMusicClockNs.load(), before);
        EXPECT_FALSE(f.sound.musicVoice->playing);
    }
    EXPECT_EQ(log.count(named), 1u) << log.text();
    EXPECT_EQ(log.count("run past"), 1u) << log.text();
}

TEST_F(MusicOpeningTest, ATrackTooCostlyForTheAllowanceIsStoppedOnceNamedAndRemembered)
{
    // An allowance smaller than the large comment's walk: the file is too costly in itself.
    TCostAccount::setWorkAllowance(20'000, 0);
    const TString large = tracks->path("large-comment.ogg");
    SoundFixture f;
    LogCapture log(LOG_INFO);
    f.sound.playMusic(large, mod());
    updateUntilOpened(f, 400);
    EXPECT_EQ(f.sound.musicSample, nullptr);
    const std::vector<std::string> warnings = log.linesAtLeast(LOG_WARNING);
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    EXPECT_NE(warnings[0].find("large-comment.ogg"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("music-opening-test"), std::string::npos) << warnings[0];

    f.sound.playMusic(tracks->path("plain.ogg"), mod());
    updateUntilOpened(f, 40);
    f.sound.playMusic(large, mod());
    const uint64_t before = gMusicClockNs.load();
    f.sound.update();
    EXPECT_LE(int64_t(gMusicClockNs.load() - before), 5 * kMusicClockStepNs) << "read again";
    EXPECT_EQ(f.sound.musicSample, nullptr);
    EXPECT_EQ(log.linesAtLeast(LOG_WARNING).size(), 1u) << log.text();
}

TEST_F(MusicOpeningTest, ANewTrackOrAStopWhileATrackOpensDropsItsOpening)
{
    SoundFixture f;
    f.sound.playMusic(tracks->path("large-comment.ogg"), mod());
    f.sound.update();
    ASSERT_NE(f.sound.musicOpening, nullptr);
    f.sound.playMusic(tracks->path("plain.ogg"), mod());
    updateUntilOpened(f, 40);
    EXPECT_EQ(f.sound.musicCurrent, tracks->path("plain.ogg"));
    ASSERT_NE(f.sound.musicSample, nullptr);
    EXPECT_TRUE(f.sound.musicVoice->playing);

    f.sound.playMusic(tracks->path("large-comment.ogg"), mod());
    f.sound.update();
    ASSERT_NE(f.sound.musicOpening, nullptr);
    f.sound.stopMusic();
    EXPECT_EQ(f.sound.musicOpening, nullptr);
    f.sound.update();
    EXPECT_EQ(f.sound.musicSample, nullptr);
    EXPECT_FALSE(f.sound.musicVoice->playing);
}

TEST_F(MusicOpeningTest, TheGamesOwnTrackOpensAtTheFirstUpdateAsBefore)
{
    SoundFixture f;
    f.sound.playMusic(tracks->path("large-comment.ogg"));
    f.sound.update();
    EXPECT_EQ(f.sound.musicOpening, nullptr);
    ASSERT_NE(f.sound.musicSample, nullptr);
    EXPECT_TRUE(f.sound.musicVoice->playing);
}

// The level's ambience, asked for every frame as the scene asks, on the level's folder.
class AmbienceOpeningTest : public MusicOpeningTest {
protected:
    void SetUp() override
    {
        MusicOpeningTest::SetUp();
        ResourceManager::get().setLevelFolder(tracks->path(""));
    }
    void TearDown() override
    {
        ResourceManager::get().setLevelFolder(TString());
        MusicOpeningTest::TearDown();
    }

    // Asks for the path each frame until its opening ends (at most `frames`), checking that no
    // frame spends more than the share on it; the frames it took.
    int askUntilOpened(SoundFixture& f, const TString& path, int frames)
    {
        int taken = 0;
        do {
            const uint64_t before = gMusicClockNs.load();
            f.sound.playAmbience(path, 1.0f, f.sound.ambienceGroup);
            f.sound.update();
            taken++;
            EXPECT_LE(int64_t(gMusicClockNs.load() - before), kTwelveModShareNs) << "frame " << taken;
        } while (f.sound.ambiences.count() > 0 && f.sound.ambiences[0]->opening && taken < frames);
        return taken;
    }
};

TEST_F(AmbienceOpeningTest, ALevelsAmbienceOpensInSlicesOfItsShareAndSoundsWithinABoundOfFrames)
{
    const struct {
        const char* name;
        int atLeastFrames;
    } cases[] = {
        {"LEVEL/large-comment.ogg", 2},
        {"LEVEL/10000-chained.ogg", 1},
        {"LEVEL/plain.ogg", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundFixture f;
        f.sound.ambienceOwner = mod();
        LogCapture log(LOG_WARNING);
        const uint64_t before = gMusicClockNs.load();
        const int frames = askUntilOpened(f, c.name, 200);
        EXPECT_GE(frames, c.atLeastFrames) << "opened whole in one frame";
        EXPECT_LE(frames, 40);
        EXPECT_GT(gMusicClockNs.load(), before) << "the opening was charged to nobody";
        ASSERT_EQ(f.sound.ambiences.count(), 1);
        EXPECT_NE(f.sound.ambiences[0]->loop.sample, nullptr);
        EXPECT_EQ(f.sound.ambiences[0]->loop.group, f.sound.ambienceGroup);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

TEST_F(AmbienceOpeningTest, AnAmbienceWhoseHeadersCannotBeTakenIsRefusedOnceAndThenCounted)
{
    const TString buried("LEVEL/buried-comment.ogg");
    SoundFixture f;
    f.sound.ambienceOwner = mod();
    LogCapture log(LOG_INFO);
    const int frames = askUntilOpened(f, buried, 400);
    EXPECT_GE(frames, 2) << "walked whole in one frame";
    ASSERT_EQ(f.sound.ambiences.count(), 1);
    EXPECT_EQ(f.sound.ambiences[0]->loop.sample, nullptr);
    EXPECT_EQ(log.count("Ambience refused: LEVEL/buried-comment.ogg"), 1u) << log.text();
    EXPECT_EQ(log.linesAtLeast(LOG_WARNING).size(), 2u) << log.text();  // the decoder's reason and the refusal

    // Asked for every frame, and again after the level's sounds went: never read again.
    for (int round = 0; round < 3; round++) {
        f.sound.unloadLevelSounds();
        const uint64_t before = gMusicClockNs.load();
        askUntilOpened(f, buried, 5);
        EXPECT_EQ(gMusicClockNs.load(), before);
    }
    EXPECT_EQ(log.count("Ambience refused: LEVEL/buried-comment.ogg"), 1u) << log.text();
    EXPECT_EQ(log.count("run past"), 1u) << log.text();
}

}  // namespace
