// Achievements on the Steam stand-in: the map file, the statistics request and its answers,
// unlocks and progress with their store and telemetry events, and what happens without Steam.
#include "platform_fixture.h"

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"

#include "platform/services/achievement_map.h"
#include "platform/services/steam_achievements.h"
#include "platform/telemetry/telemetry_events.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tregistry.h"

namespace {

// The entries pull the two columns apart. "smash" appears twice with only a Steam id, first
// without and then with the progress flag; "climb" has both ids; "console_only" has only an Xbox
// id. Each column therefore yields two names, and the tests below rely on those counts and flags.
const char* const kMapXml = R"(<map>
  <a name="smash"><steamAchievementId>SMASH_ID</steamAchievementId></a>
  <a name="climb"><xboxAchievementId progress="1">7</xboxAchievementId><steamAchievementId progress="1">climb</steamAchievementId></a>
  <a name="console_only"><xboxAchievementId>9</xboxAchievementId></a>
  <a name="smash"><steamAchievementId progress="1">SMASH_LAST</steamAchievementId></a>
</map>)";

class AchievementsTest : public PlatformFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The telemetry reset is a static call, so it acts on
        // state that the tests of this program share.
        PlatformFixture::SetUp();
        TelemetryEvents::reset();
    }

    // Steam running with the game's achievements "first_steps" (done before) and "long_shift",
    // PROS signed in so that unlock events reach the telemetry stand-in.
    CSteamInterface* startWithStats(bool firstStepsDone = false)
    {
        // The achievements must be in the configuration before start() is given it. On return the
        // statistics have not arrived yet: a test that needs them runs two frames first.
        SteamFakeConfig steam = runningSteam();
        steam.achievements.push(SteamFakeAchievement{"first_steps", firstStepsDone});
        steam.achievements.push(SteamFakeAchievement{"long_shift", false});
        CSteamInterface* platform = start(steam, signingPros());
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // a pointer. A failed connection is therefore recorded here and the test carries on.
        EXPECT_TRUE(connect());
        platform->setEventRegistry(&m_registry);
        return platform;
    }

    // Counts over the whole telemetry log, so tests compare running totals and not the events
    // since the last check. The space that ends the prefix keeps out an event whose name merely
    // begins the same way.
    static int32_t unlockEvents()
    {
        int32_t n = 0;
        for (const TString& event : prosFakeLog().telemetryEvents)
            n += event.startsWith("AchievementUnlockBiEvent ") ? 1 : 0;
        return n;
    }

    // The platform is given this object's address. As a fixture member it still exists during
    // TearDown, when a local of the test body would be gone.
    Registry m_registry;
};

} // namespace

TEST_F(AchievementsTest, MapKeepsTheColumnsAchievementsAndTheLastOfATwice)
{
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "map.xml", kMapXml);
    AchievementMap map;
    ASSERT_TRUE(loadAchievementMap("steamAchievementId", map, TString((folder / "map.xml").c_str())));
    // "smash" counts once despite its two entries, and "climb" is the second.
    EXPECT_EQ(map.count(), 2);
    ASSERT_NE(map.findValue("smash"), nullptr);
    // Both the id and the flag come from the later entry: the first "smash" has SMASH_ID and no
    // progress attribute.
    EXPECT_STREQ(map.findValue("smash")->platformId.c_str(), "SMASH_LAST");
    EXPECT_TRUE(map.findValue("smash")->progress);
    ASSERT_NE(map.findValue("climb"), nullptr);
    EXPECT_TRUE(map.findValue("climb")->progress);
    EXPECT_FALSE(map.contains("console_only"));

    AchievementMap xbox;
    ASSERT_TRUE(loadAchievementMap("xboxAchievementId", xbox, TString((folder / "map.xml").c_str())));
    // Here the two are "climb" and "console_only".
    EXPECT_EQ(xbox.count(), 2);
    EXPECT_FALSE(xbox.contains("smash"));

    // An unknown column, a missing file and a file that is not XML leave the map as it was.
    AchievementMap untouched;
    // The three failing loads share one map, so the single emptiness check at the end covers them
    // all.
    EXPECT_FALSE(loadAchievementMap("gogAchievementId", untouched, TString((folder / "map.xml").c_str())));
    EXPECT_FALSE(loadAchievementMap("steamAchievementId", untouched, TString((folder / "none.xml").c_str())));
    ScratchFolder::writeFile(folder / "bad.xml", "<map><a name=\"x\"><steamAchievementId>");
    // Capturing starts just before the last load, so the message can only come from the cut-off
    // file and not from the two failures before it.
    LogCapture log;
    EXPECT_FALSE(loadAchievementMap("steamAchievementId", untouched, TString((folder / "bad.xml").c_str())));
    EXPECT_TRUE(log.contains("not valid XML"));
    EXPECT_TRUE(untouched.isEmpty());
}

TEST_F(AchievementsTest, TheEncipheredTwinIsReadBeforeThePlainFile)
{
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "map.xml", "<map><a name=\"plain\"><steamAchievementId>p</steamAchievementId></a></map>");
    std::string twin = "<map><a name=\"twin\"><steamAchievementId>t</steamAchievementId></a></map>";
    // The same routine that deciphers is run over readable text to make the enciphered file. This
    // works only as long as applying it twice gives the text back.
    unscrambleBuffer(twin.data(), 0, twin.size());
    // The twin's name is the full plain name with .skv added. The two files list different
    // achievements, so the checks show which one was read and that they are not merged.
    ScratchFolder::writeFile(folder / "map.xml.skv", twin);
    AchievementMap map;
    ASSERT_TRUE(loadAchievementMap("steamAchievementId", map, TString((folder / "map.xml").c_str())));
    EXPECT_TRUE(map.contains("twin"));
    EXPECT_FALSE(map.contains("plain"));
}

TEST_F(AchievementsTest, UnlocksReachSteamAfterTheStatisticsAndAreStoredNextFrame)
{
    // "first_steps" is already done at Steam, so its change from not completed to completed below
    // can only come from the statistics.
    CSteamInterface* platform = startWithStats(true);
    CSteamAchievements* steam = platform->steamAchievements();
    ASSERT_NE(steam, nullptr);
    EXPECT_TRUE(steam->map().contains("first_steps"));

    // Before the statistics arrive nothing reaches Steam, yet the unlock is reported.
    EXPECT_FALSE(platform->isAchievementCompleted("first_steps", 0));
    platform->completeAchievement("long_shift", 0);
    EXPECT_TRUE(steamFakeLog().setAchievements.isEmpty());
    EXPECT_EQ(unlockEvents(), 1);

    frame();  // the request goes out
    frame();  // the statistics arrive
    EXPECT_EQ(steamFakeLog().statsRequests, 1);
    ASSERT_TRUE(steam->received());
    EXPECT_TRUE(platform->isAchievementCompleted("first_steps", 0));
    // The early unlock was not kept for later: "long_shift" is still open, and only the second
    // call below sends it, which is why exactly one set call is expected.
    EXPECT_FALSE(platform->isAchievementCompleted("long_shift", 0));
    // An achievement this platform's map does not list counts as done.
    EXPECT_TRUE(platform->isAchievementCompleted("not_on_steam", 0));

    platform->completeAchievement("long_shift", 0);
    ASSERT_EQ(steamFakeLog().setAchievements.count(), 1);
    EXPECT_STREQ(steamFakeLog().setAchievements[0].c_str(), "long_shift");
    EXPECT_TRUE(steam->storePending());
    frame();  // the store
    EXPECT_EQ(steamFakeLog().storeCalls, 1);
    EXPECT_FALSE(steam->storePending());
    frame();  // Steam's unlock notice
    EXPECT_TRUE(platform->isAchievementCompleted("long_shift", 0));
    // One event for each completeAchievement call, the early one included; Steam's unlock notice
    // adds none.
    EXPECT_EQ(unlockEvents(), 2);
    EXPECT_EQ(steamFakeLog().statsRequests, 1);
}

// The unlock event runs the game's play-time accounting first and reports the total it leaves.
TEST_F(AchievementsTest, TheUnlockEventReportsThePlayTimeOfTheMoment)
{
    CSteamInterface* platform = startWithStats();
    m_registry.setFloat("savegame.stats.totalplaytime", 100.0f);
    struct Accounting {
        Registry* registry;
        int32_t runs = 0;
    } accounting{&m_registry};
    // The callback is a lambda without captures, so its state reaches it through the context
    // pointer.
    TelemetryEvents::setPlayTimeAccounting(
        [](void* context) {
            Accounting& a = *static_cast<Accounting*>(context);
            a.runs++;
            a.registry->setFloat("savegame.stats.totalplaytime", a.registry->getFloat("savegame.stats.totalplaytime") + 42.5f);
        },
        &accounting);
    platform->completeAchievement("long_shift", 0);
    // The context points at a local of this test, so the callback is taken out before that local
    // goes away.
    TelemetryEvents::setPlayTimeAccounting(nullptr, nullptr);
    EXPECT_EQ(accounting.runs, 1);
    ASSERT_EQ(unlockEvents(), 1);
    // 100 + 42.5 makes 142.5, matched here as far as 142. An event built before the accounting ran
    // would carry 100.
    EXPECT_TRUE(prosFakeLog().telemetryEvents.last().contains("\"ingameTime\":142"))
        << prosFakeLog().telemetryEvents.last().c_str();
}

TEST_F(AchievementsTest, ProgressIsShownOrSetByTheMapsFlag)
{
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "map.xml", kMapXml);
    SteamFakeConfig config = runningSteam();
    config.achievements.push(SteamFakeAchievement{"smash", false});
    config.achievements.push(SteamFakeAchievement{"climb", false});
    start(config, signingPros());
    ASSERT_TRUE(connect());
    // This object is the test's own, with its own map file, and not the platform's. The test
    // therefore calls update() itself to send the request, and the next frame brings the answer.
    CSteamAchievements steam(TString((folder / "map.xml").c_str()));
    steam.update();
    frame();
    ASSERT_TRUE(steam.received());

    // "climb" shows progress: Steam is told both reports and never asked to set it.
    steam.indicateProgress("climb", 5, 10);
    steam.indicateProgress("climb", 10, 10);
    ASSERT_EQ(steamFakeLog().progressReports.count(), 2);
    EXPECT_STREQ(steamFakeLog().progressReports[1].c_str(), "climb 10/10");
    EXPECT_TRUE(steamFakeLog().setAchievements.isEmpty());

    // An achievement absent from the map is never sent, nor does it make a store.
    config.achievements[0].achieved = true;
    steamFakeSetUp(config);
    SteamAPI_Init();
    CSteamAchievements plain(TString((folder / "map.xml").c_str()));
    plain.update();
    SteamAPI_RunCallbacks();
    ASSERT_TRUE(plain.received());
    // 10 of 10 is the maximum, so only the missing map entry can hold this report back.
    plain.indicateProgress("console_only", 10, 10);
    plain.complete("console_only");
    EXPECT_TRUE(steamFakeLog().setAchievements.isEmpty());
    EXPECT_FALSE(plain.storePending());
    // A notice carrying progress (the last "smash" of the map shows progress) is no unlock and
    // leaves the achieved flag alone.
    ASSERT_TRUE(plain.isCompleted("smash"));
    plain.indicateProgress("smash", 3, 4);
    SteamAPI_RunCallbacks();
    EXPECT_TRUE(plain.isCompleted("smash"));
}

TEST_F(AchievementsTest, WithoutAProgressFlagOnlyTheMaximumSetsItAndEveryReportStores)
{
    SteamFakeConfig config = runningSteam();
    config.achievements.push(SteamFakeAchievement{"first_steps", false});
    CSteamInterface* platform = start(config, signingPros());
    ASSERT_TRUE(connect());
    platform->setEventRegistry(&m_registry);
    frame();
    frame();
    ASSERT_TRUE(platform->steamAchievements()->received());

    // 9 of 10 sends Steam neither a set call nor a progress report, yet the next frame still makes
    // a store.
    platform->indicateAchievementProgress("first_steps", 9, 10, 0);
    EXPECT_TRUE(steamFakeLog().setAchievements.isEmpty());
    EXPECT_TRUE(steamFakeLog().progressReports.isEmpty());
    EXPECT_EQ(unlockEvents(), 0);
    frame();
    EXPECT_EQ(steamFakeLog().storeCalls, 1);

    // Reaching the maximum sets the achievement and raises the unlock event, just as completing it
    // would.
    platform->indicateAchievementProgress("first_steps", 10, 10, 0);
    ASSERT_EQ(steamFakeLog().setAchievements.count(), 1);
    EXPECT_EQ(unlockEvents(), 1);
}

TEST_F(AchievementsTest, FailedAnswersAreRetriedOrWaitedFor)
{
    struct Case {
        const char* what;
        bool loggedOn;
        int32_t statsResult;
        bool expectRequest;
    };
    const Case cases[] = {
        {"no user logged on: never asked in this run", false, steam::kResultOk, false},
        {"statistics refused: nothing reaches Steam", true, steam::kResultFail, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SteamFakeConfig config = runningSteam();
        config.loggedOn = c.loggedOn;
        config.statsResult = c.statsResult;
        config.achievements.push(SteamFakeAchievement{"first_steps", true});
        CSteamInterface* platform = start(config, signingPros());
        // Four frames are more than the request and its answer need, so a request repeated after
        // the refusal would show as a count above 1.
        for (int i = 0; i < 4; i++)
            frame();
        EXPECT_EQ(steamFakeLog().statsRequests, c.expectRequest ? 1 : 0);
        // Steam holds "first_steps" as achieved in both cases; it reads as not completed because
        // no usable statistics came.
        EXPECT_FALSE(platform->isAchievementCompleted("first_steps", 0));
        platform->completeAchievement("first_steps", 0);
        EXPECT_TRUE(steamFakeLog().setAchievements.isEmpty());
        // Each case starts the platform anew, so the previous one is taken down inside the loop.
        Platform::release();
        ProsClient::shutdown();
    }

    // A store that fails is made again each frame until it goes through; Steam refusing the
    // values (result 8) replaces the flags with Steam's own.
    SteamFakeConfig config = runningSteam();
    config.achievements.push(SteamFakeAchievement{"first_steps", false});
    config.refuseStore = true;
    CSteamInterface* platform = start(config, signingPros());
    frame();
    frame();
    platform->completeAchievement("first_steps", 0);
    frame();
    frame();
    // Two frames, two refused stores: the pending mark stays set after a failure, and that is what
    // brings the next attempt.
    EXPECT_EQ(steamFakeLog().storeCalls, 2);
    EXPECT_TRUE(platform->steamAchievements()->storePending());
    steamFakeConfig().refuseStore = false;
    steamFakeConfig().storeResult = steam::kResultInvalidParam;
    // The unlock above had set this flag. Clearing it makes Steam's value differ from the game's,
    // so the last check can tell which one won.
    steamFakeAchievement("first_steps")->achieved = false;  // Steam's own values
    frame();
    EXPECT_FALSE(platform->steamAchievements()->storePending());
    // The store went through in the frame before, which cleared the pending mark; its result
    // arrives in this one and turns the flag back.
    frame();
    EXPECT_FALSE(platform->isAchievementCompleted("first_steps", 0));
}

TEST_F(AchievementsTest, WithoutSteamNothingIsSentNotEvenTheEvent)
{
    // A default configuration, unlike runningSteam(), leaves Steam absent. There is then no
    // achievements object, and the calls below must cope with that.
    CSteamInterface* platform = start(SteamFakeConfig(), signingPros());
    platform->setEventRegistry(&m_registry);
    EXPECT_EQ(platform->steamAchievements(), nullptr);
    platform->completeAchievement("first_steps", 0);
    platform->indicateAchievementProgress("long_shift", 10, 10, 0);
    // Without Steam the answer is no, whereas with Steam running a name that the map lacks counts
    // as done.
    EXPECT_FALSE(platform->isAchievementCompleted("first_steps", 0));
    EXPECT_EQ(unlockEvents(), 0);
}
