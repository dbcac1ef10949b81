// Loading by path: numbered variants, the path maps, load jobs with fallbacks, level unloads,
// and the whole built-in set from data/snd.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../support/log_capture.h"
#include "../support/long_silence_ogg.h"
#include "../support/scratch_folder.h"
#include "../support/stopped_clock.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiofilestream.h"
#include "sound_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tresource.h"
#include "world/vox/material_sound.h"

namespace {

// Job workers for the duration of a test.
struct Workers {
    Workers() { TJobManager::create(2); }
    ~Workers() { TJobManager::destroy(); }
};

TEST(SoundLoadingTest, NumberedVariantsLoadInOrderUntilTheFirstMissingFile)
{
    SoundFixture f;
    SoundBank bank(&f.sound);
    ASSERT_TRUE(bank.load("wood/hit-s0", "snd", true));
    EXPECT_EQ(bank.resolvedPath, "data/snd/wood/hit-s0.ogg");
    EXPECT_EQ(bank.variants.count(), 3);  // hit-s0, hit-s1, hit-s2

    ASSERT_TRUE(bank.load("tools/timebomb", "snd", true));
    EXPECT_EQ(bank.path, "tools/timebomb.ogg");
    EXPECT_EQ(bank.variants.count(), 1);

    LevelSoundFolder level({"foo1.ogg", "foo2.ogg", "foo4.ogg"});
    ASSERT_TRUE(bank.load("LEVEL/foo0", "snd", true));  // 0 missing: 1 and 2 still load
    EXPECT_EQ(bank.variants.count(), 2);

    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(bank.load("LEVEL/upper.OGG", "snd", false));
    EXPECT_EQ(bank.path, "LEVEL/upper.OGG.ogg");  // the extension test is case-sensitive
    EXPECT_TRUE(log.lines().empty());
}

// A name ending in "0" decodes every numbered variant in one load: each is held at its own
// cost and decoded from the work allowance of the load, and once that is spent the rest are
// not decoded. A script asking again every tick is told once, and the bank is not decoded
// again for its mod: the later ticks spend nothing.
TEST(SoundLoadingTest, EveryVariantIsPaidForFromTheLoadsAllowance)
{
    SoundFixture f;
    ScratchFolder dir;
    const std::vector<uint8_t> ogg = longSilenceOgg(10.0, 1, 22050);
    for (int i = 0; i < 8; i++)
        ScratchFolder::writeFile(dir / ("v" + std::to_string(i) + ".ogg"), std::string(ogg.begin(), ogg.end()));
    ResourceManager::get().setLevelFolder(TString(dir.path().c_str()));
    TCostAccount::setProcessorClock(stoppedClock);
    TCostAccount& mod = TCostAccount::of("variants-test");
    const int64_t oneVariant = 10'000 + int64_t(ogg.size()) / 16 + 220'500 * 2 / 8;  // about
    const struct {
        int64_t allowance;
        bool all;
    } cases[] = {{TCostAccount::kDefaultWorkUnits, true}, {oneVariant * 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowance);
        TCostAccount::setWorkAllowance(c.allowance, 0);
        LogCapture log(LOG_WARNING);
        int64_t lastHeld = 0;
        for (int tick = 0; tick < 12; tick++) {
            SoundBank bank(&f.sound);
            TChargeTo charge(mod);
            bank.load("LEVEL/v0", "snd", true);
            int64_t held = 0;
            for (const TAudioSample* v : bank.variants)
                held += v->accountBytes;
            // A refused load decodes nothing, so the mixer has not yet collected the last
            // tick's released variants: the mod holds no more than then.
            if (bank.variants.isEmpty())
                EXPECT_LE(mod.held(), lastHeld);
            else
                EXPECT_EQ(mod.held(), held);
            lastHeld = std::max(lastHeld, mod.held());
            EXPECT_LE(TCostAccount::workSpent(), c.allowance + 11'025);
            if (c.all) {
                EXPECT_EQ(bank.variants.count(), 8);
            } else if (tick == 0) {
                EXPECT_GE(bank.variants.count(), 2);
                EXPECT_LE(bank.variants.count(), 4);
            } else {
                EXPECT_EQ(bank.variants.count(), 0) << "stopped before: not decoded again";
                EXPECT_EQ(TCostAccount::workSpent(), 0);
            }
        }
        EXPECT_EQ(log.count("stopped"), c.all ? 0u : 2u) << "once, and at the tenth time: " << log.text();
    }
    TCostAccount::setWorkAllowance(0, 0);
    TCostAccount::setProcessorClock(nullptr);
    ResourceManager::get().setLevelFolder(TString());
}

// Twelve mods load a name of eight numbered variants every tick, under one work allowance for
// the frame (each load given what the ones before it left) and their memory accounts (here a
// sixty-fourth of 256 MB a mod and 1 GB for all): the frame's loads never spend more than the
// frame's allowance, no mod holds past its bound and all of them never past the total.
TEST(SoundLoadingTest, TwelveModsLoadingVariantsEveryTickStayWithinTheFrameAndTheTotal)
{
    SoundFixture f;
    ScratchFolder dir;
    const std::vector<uint8_t> ogg = longSilenceOgg(10.0, 1, 22050);
    for (int i = 0; i < 8; i++)
        ScratchFolder::writeFile(dir / ("v" + std::to_string(i) + ".ogg"), std::string(ogg.begin(), ogg.end()));
    ResourceManager::get().setLevelFolder(TString(dir.path().c_str()));
    TCostAccount::setProcessorClock(stoppedClock);
    TCostAccount::setOwnerLimit(TCostAccount::kDefaultOwnerLimit / 64);
    TCostAccount::setAllLimit(TCostAccount::kDefaultAllLimit / 64);
    const int64_t frameAllowance = 3'000'000;  // units: a few mods' loads
    LogCapture log(LOG_WARNING);
    std::vector<std::unique_ptr<SoundBank>> banks(12);
    for (int tick = 0; tick < 6; tick++) {
        int64_t frameSpent = 0;
        for (size_t k = 0; k < banks.size(); k++) {
            const size_t mod = (size_t(tick) * 5 + k) % banks.size();  // who goes first turns
            TCostAccount& account = TCostAccount::of(TString::format("twelve-mods-%d", int(mod)));
            banks[mod].reset();  // UnloadSound
            banks[mod] = std::make_unique<SoundBank>(&f.sound);
            const int64_t left = frameAllowance - frameSpent;
            if (left <= 0)
                continue;  // the frame's allowance is spent: the rest wait for the next
            TChargeTo charge(&account, left);
            banks[mod]->load("LEVEL/v0", "snd", true);
            frameSpent += TCostAccount::workSpent();
            EXPECT_LE(account.held(), account.limit());
        }
        EXPECT_LE(frameSpent, frameAllowance + 11'025) << tick;
        EXPECT_LE(TCostAccount::all().held(), TCostAccount::all().limit()) << tick;
    }
    EXPECT_TRUE(log.contains("refused")) << "the total binds: " << log.text();
    EXPECT_LE(log.lines().size(), 12u * 8u * 2u) << "each mod's refusal of a file told once, then counted: " << log.text();
    banks.clear();
    TCostAccount::setOwnerLimit(0);
    TCostAccount::setAllLimit(0);
    TCostAccount::setProcessorClock(nullptr);
    ResourceManager::get().setLevelFolder(TString());
}

TEST(SoundLoadingTest, PathMapsLoadOncePerPathAndReportAMissingFileOnce)
{
    SoundFixture f;
    LogCapture log(LOG_ERROR);
    SoundBank* missing = f.sound.loadSound("nosuch/thing0", "snd");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->variants.isEmpty());
    EXPECT_EQ(f.sound.loadSound("nosuch/thing0", "snd"), missing);
    EXPECT_EQ(log.count("Couldn't find sound bank data/snd/nosuch/thing0.ogg"), 1u);
    // The line also says the name as the caller gave it and the folder it went below, so that a
    // script's "snd/x.ogg", looked for as data/snd/snd/x.ogg, shows its doubled folder.
    EXPECT_TRUE(log.contains("(\"nosuch/thing0\" looked for in the folder \"snd\")")) << log.text();
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(f.sound.loadedSounds.indexOf(missing), -1);

    SoundBank* pickup = f.sound.loadSound("pickup", "snd");
    EXPECT_FLOAT_EQ(pickup->minInterval, 0.01f);
    EXPECT_NE(f.sound.loadedSounds.indexOf(pickup), -1);
    f.sound.unloadSound("pickup");
    EXPECT_EQ(f.sound.loadedSounds.indexOf(pickup), -1);
    f.sound.unloadSound("never-loaded");

    SoundLoop* loop = f.sound.loadLoop("fire-loop", "snd");
    EXPECT_NE(loop->sample, nullptr);
    EXPECT_TRUE(loop->voice->looping);
    EXPECT_EQ(f.sound.loops.indexOf(loop), 0);
    SoundLoop* silent = f.sound.loadLoop("nosuch-loop", "snd");
    EXPECT_NE(silent->voice, nullptr);  // the voice stays, silent
    EXPECT_EQ(f.sound.loops.indexOf(silent), -1);
    EXPECT_TRUE(log.contains("Couldn't find sound loop: data/snd/nosuch-loop.ogg"));
    f.sound.unloadLoop("fire-loop");
    EXPECT_EQ(f.sound.loops.indexOf(loop), -1);
}

// A path of its own ("MOD/...", "LEVEL/...") does not go below the sound folder: its line names
// the file as a path the user can open and the folder that path leads to, never the resource
// manager's "RAW:" mark nor a folder it did not look in.
TEST(SoundLoadingTest, AMissingSoundOfAModOrLevelPathNamesTheFolderItWasLookedFor)
{
    SoundFixture f;
    ScratchFolder mod, level;
    ResourceManager::get().setModFolder(mod.path().c_str());
    ResourceManager::get().setLevelFolder(level.path().c_str());
    LogCapture log(LOG_ERROR);
    struct Case {
        const char* name;
        bool loop;
        std::string file;
    } cases[] = {
        {"MOD/snd/nosuch", false, mod / "snd/nosuch.ogg"},
        {"MOD/hum", true, mod / "hum.ogg"},
        {"LEVEL/deep/x0.ogg", false, level / "deep/x0.ogg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loop)
            f.sound.loadLoop(c.name, "snd");
        else
            f.sound.loadSound(c.name, "snd");
        const std::string folder = c.file.substr(0, c.file.rfind('/'));
        EXPECT_TRUE(log.contains(c.file + " (\"" + c.name + "\" looked for in the folder \"" + folder + "\")")) << log.text();
    }
    EXPECT_FALSE(log.contains("RAW:")) << log.text();
    EXPECT_FALSE(log.contains("in the folder \"snd\"")) << log.text();
    ResourceManager::get().setModFolder(TString());
    ResourceManager::get().setLevelFolder(TString());
}

TEST(SoundLoadingTest, QueuedLoadsWithAFallbackReportNothingWhenTheFallbackLoads)
{
    Workers workers;
    SoundFixture f;
    LogCapture log(LOG_ERROR);
    SoundBank bank(&f.sound);
    SoundLoop loop(&f.sound);
    f.sound.queueBankLoad(&bank, "nosuch", "snd", "clickup");
    f.sound.queueLoopLoad(&loop, "nosuch-loop", "snd", "fire-loop");
    f.sound.finishLoads();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(bank.variants.count(), 1);
    EXPECT_EQ(f.sound.loadedSounds.indexOf(&bank), 0);
    EXPECT_EQ(f.sound.loops.indexOf(&loop), 0);
    EXPECT_TRUE(f.sound.loadJobs.isEmpty());
    f.sound.loadedSounds.clear();
    f.sound.loops.clear();
}

TEST(SoundLoadingTest, LevelChangeDropsLevelSoundsAndLoadsLoopsThroughJobsWhileLoading)
{
    Workers workers;
    SoundFixture f;
    f.sound.loadSound("clickdown", "snd");
    SoundLoop* levelLoop = f.sound.loadLoop("vehicle/skid-loop", "snd");
    SoundLoop builtIn(&f.sound);
    builtIn.sample = f.level(1000);
    builtIn.setGroup(f.sound.worldGroup);
    f.sound.loops.push(&builtIn);
    builtIn.request(1.0f, 1.0f, 0.0f, 1.0f);
    builtIn.update();
    f.sound.reverb->amount = 0.7f;

    f.sound.unloadLevelSounds();
    EXPECT_TRUE(f.sound.loadedSounds.isEmpty());
    EXPECT_EQ(f.sound.soundsByPath.count(), 0);
    EXPECT_EQ(f.sound.loopsByPath.count(), 0);
    EXPECT_EQ(f.sound.loops.indexOf(levelLoop), -1);
    EXPECT_EQ(f.sound.loops.count(), 1);  // the built-in one, silenced
    EXPECT_FALSE(builtIn.voice->playing);
    EXPECT_EQ(builtIn.current.gain, 0.0f);
    EXPECT_EQ(float(f.sound.reverb->amount), 0.0f);

    // While the level loads, loops load through jobs and are filed at the end of the load.
    f.sound.setLoadingState(true);
    EXPECT_TRUE(f.sound.isLoadPhase());
    SoundLoop* queued = f.sound.loadLoop("vehicle/gravel-loop", "snd");
    SoundLoop* dropped = f.sound.loadLoop("vehicle/hydraulic-loop", "snd");
    EXPECT_EQ(f.sound.loadJobs.count(), 2);
    f.sound.unloadLoop("vehicle/hydraulic-loop");  // waits for its job and drops it
    EXPECT_EQ(f.sound.loadJobs.count(), 1);
    (void)dropped;
    f.sound.finishLoads();
    f.sound.setLoadingState(false);
    EXPECT_FALSE(f.sound.isLoadPhase());
    EXPECT_NE(f.sound.loops.indexOf(queued), -1);
    EXPECT_NE(queued->sample, nullptr);
    EXPECT_EQ(f.sound.loops.count(), 2);
    f.sound.loops.removeAtSwap(f.sound.loops.indexOf(&builtIn));
}

TEST(SoundLoadingTest, TheBuiltInSetLoadsWholeFromData)
{
    Workers workers;
    LogCapture log(LOG_WARNING);
    SoundFixture f;
    f.sound.loadBanks();
    f.sound.finishLoads();
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];

    TArray<SoundBank*> banks;
    f.sound.builtInBanks(banks);
    for (SoundBank* b : banks) {
        EXPECT_FALSE(b->variants.isEmpty()) << b->path.c_str();
        EXPECT_NE(f.sound.loadedSounds.indexOf(b), -1) << b->path.c_str();
    }
    EXPECT_EQ(f.sound.loadedSounds.count(), banks.count());
    TArray<SoundLoop*> loops;
    f.sound.builtInLoops(loops);
    int filed = 0;
    for (SoundLoop* l : loops)
        filed += f.sound.loops.indexOf(l) >= 0 ? 1 : 0;
    EXPECT_EQ(filed, loops.count() - 6);  // squeaks of six materials are never loaded
    EXPECT_EQ(f.sound.loops.count(), filed);
    EXPECT_EQ(f.sound.squeakLoops[SOUND_MATERIAL_MASONRY].voice, nullptr);
    EXPECT_NE(f.sound.squeakLoops[SOUND_MATERIAL_METAL].sample, nullptr);

    // Parameters of the set.
    EXPECT_FLOAT_EQ(f.sound.hitBanks[SOUND_MATERIAL_GLASS][0].range, 6.0f);
    EXPECT_FLOAT_EQ(f.sound.breakBanks[SOUND_MATERIAL_WOOD][2].range, 10.0f);
    EXPECT_EQ(f.sound.stepBanks[SOUND_MATERIAL_DIRT].minInterval, 0.0f);
    EXPECT_FLOAT_EQ(f.sound.dryFire.minInterval, 0.05f);
    EXPECT_FLOAT_EQ(f.sound.sprayLoop.fadeRate, 0.5f);
    EXPECT_FLOAT_EQ(f.sound.squeakLoops[SOUND_MATERIAL_WOOD].fadeRate, 0.3f);
    EXPECT_FLOAT_EQ(f.sound.fireOutLoop.fadeRate, 0.02f);
    EXPECT_EQ(f.sound.splashBanks[2].path, "water/splash-l0.ogg");

    // The under-water ambience streams, and is filed from the start.
    EXPECT_NE(f.sound.underwaterLoop.stream, nullptr);
    ASSERT_NE(f.sound.underwaterLoop.sample, nullptr);
    EXPECT_TRUE(f.sound.underwaterLoop.sample->stereo);
    EXPECT_NE(f.sound.loops.indexOf(&f.sound.underwaterLoop), -1);
    EXPECT_FLOAT_EQ(f.sound.underwaterLoop.fadeRate, 0.05f);

    // Requested, it plays through the mix.
    f.sound.update();
    f.sound.underwaterLoop.request(1.0f, 1.0f, 0.0f, 1.0f);
    for (int i = 0; i < 12; i++) {
        f.sound.update();
        f.sound.underwaterLoop.request(1.0f, 1.0f, 0.0f, 1.0f);
    }
    int loudest = 0;
    for (int i = 0; i < 10; i++)
        for (int16_t v : f.device->pull(512))
            loudest = std::max(loudest, std::abs(int(v)));
    EXPECT_GT(loudest, 1000);
}

}  // namespace

// A script's sound played in its level's last frame, or freed by the script (UnloadSound) while
// it plays: the level's end, or the unload, stops its voice and frees it at once, its bytes given
// back to the account it was charged to, while a sound of the built-in set and a UI sound play
// on; the mix after it reaches nothing freed.
TEST(SoundLoadingTest, TheLevelsEndOrAnUnloadStopsTheVoicesOfItsSoundsAndFreesThemWhileTheGamesOwnPlayOn)
{
    for (const bool levelEnds : {true, false}) {
        SCOPED_TRACE(levelEnds ? "the level ends" : "the script unloads the sound");
        SoundFixture f;
        LevelSoundFolder folder({"song.ogg"});
        TCostAccount& mod = TCostAccount::of("level-end-test");
        const int64_t before = mod.held();
        SoundBank* song = nullptr;
        {
            TChargeTo charge(mod);
            song = f.sound.loadSound("LEVEL/song", "snd");
        }
        ASSERT_EQ(song->variants.count(), 1);
        EXPECT_GT(mod.held(), before);
        const TAudioSample* songSample = song->variants[0];
        f.sound.clickDown.variants.push(f.level(1000));
        const uint32_t songVoice = song->playAt(TVec3(), 1.0f, 1.0f, false);
        const uint32_t builtInVoice = f.sound.clickDown.playAt(TVec3(), 1.0f, 1.0f, false);
        const uint32_t uiVoice = f.sound.playerPool->play(f.level(2000), 1.0f, 1.0f, 0.0f, 1.0f);
        ASSERT_NE(songVoice, 0u);
        ASSERT_NE(builtInVoice, 0u);
        f.device->pull(256);

        if (levelEnds)
            f.sound.unloadLevelSounds();
        else
            f.sound.unloadSound("LEVEL/song", "snd");
        const TAudioChannel* voice = f.sound.findVoice(songVoice);
        EXPECT_FALSE(voice && voice->playing) << "the song plays on past its end";
        EXPECT_FALSE(f.sound.mixer->samples.contains(songSample)) << "the song is kept";
        EXPECT_EQ(mod.held(), before);
        ASSERT_NE(f.sound.findVoice(builtInVoice), nullptr);
        EXPECT_TRUE(f.sound.findVoice(builtInVoice)->playing);
        ASSERT_NE(f.sound.playerPool->findVoice(uiVoice), nullptr);
        EXPECT_TRUE(f.sound.playerPool->findVoice(uiVoice)->playing);
        const std::vector<int16_t> out = f.device->pull(256);
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0) << "the built-in and UI sounds are heard";
        // The built-in set is not filed as loaded here: its variant goes before the mixer does.
        f.sound.clickDown.unload();
    }
}
