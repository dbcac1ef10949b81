// The telemetry events on the PROS stand-in: the send gate, the level start and end with the
// counts kept between them, the shared rules, and payloads that are not JSON objects.
#include "platform_fixture.h"

#include "../support/log_capture.h"

#include "platform/mods/mod_manager.h"
#include "platform/telemetry/telemetry_events.h"
#include "platform/telemetry/telemetry_sampling.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tregistry.h"

namespace {

// Drives the telemetry senders through static calls and checks them by the text the fake PROS log
// keeps for each accepted event: a name, a space, then a JSON payload. A test typically signs in,
// fills its registry, calls the senders and reads the payloads back by position, so the order of
// sends matters. The senders and the sampling keep state between calls, such as the counts taken
// at a level start, so the fixture resets both before each test. Frame times come from TestClock,
// which a test moves by hand before it adds a frame.
class TelemetryEventsTest : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        // The counts and samples sit behind static functions and outlive the fixture object, so a
        // level start left open by one test would otherwise reach the next.
        TelemetryEvents::reset();
        TelemetrySampling::reset();
    }
    void TearDown() override
    {
        TelemetrySampling::reset();
        PlatformFixture::TearDown();
    }

    // The names of the accepted events, in order.
    static std::vector<std::string> eventNames()
    {
        std::vector<std::string> names;
        // The name ends at the first space; later spaces belong to the payload.
        for (const TString& event : prosFakeLog().telemetryEvents)
            names.push_back(event.substring(0, event.find(" ")).c_str());
        return names;
    }

    // Looks up object[group][name] and yields an empty element when either step fails, so a
    // missing field shows up as a failed expectation rather than a null dereference. The result
    // refers into the object passed in, which must live as long as it is used.
    static const TJson::Element& member(const TJson::Element& object, const char* group, const char* name)
    {
        // Static, because the function returns a reference that has to stay valid after the call.
        static const TJson::Element missing;
        const TJson::Member* g = object.asObject() ? object.asObject()->find(group) : nullptr;
        const TJson::Member* m = g && g->second.asObject() ? g->second.asObject()->find(name) : nullptr;
        return m ? m->second : missing;
    }

    // Brings up a signed-in client. A test that expects accepted events calls this before it sends
    // them.
    void signIn()
    {
        start(runningSteam(), signingPros());
        ASSERT_TRUE(connect());
    }

    // The payload of the index-th accepted event, which must be named name.
    static TJson::Element sentEvent(int32_t index, const char* name)
    {
        const TArray<TString>& events = prosFakeLog().telemetryEvents;
        EXPECT_LT(index, events.count());
        // EXPECT_LT only records the failure, so this return is what keeps the index below within
        // the array.
        if (index >= events.count())
            return TJson::Element();
        const TString& event = events[index];
        const int space = event.find(" ");
        EXPECT_STREQ(event.substring(0, space).c_str(), name);
        const TString json = event.mid(space + 1);
        return TJson::parseText(json.c_str(), size_t(json.length()));
    }

    // Fresh for each test, since gtest builds a new fixture object every time.
    Registry m_registry;
};

} // namespace

TEST_F(TelemetryEventsTest, EventsGoOutOnlyWithASignedInUser)
{
    // No client: nothing is sent and the level start keeps no counts.
    TelemetryEvents::sendModManagerEvent("local-a", MOD_EVENT_SWITCHED_ON);
    TelemetryEvents::sendLevelStartEvent(m_registry, false);
    // The start above was made without a client, so this end has nothing to pair with.
    TelemetryEvents::sendLevelEndEvent(m_registry);
    EXPECT_TRUE(prosFakeLog().telemetryEvents.isEmpty());

    signIn();
    TelemetryEvents::sendModManagerEvent("local-a", MOD_EVENT_PUBLISHED);
    TelemetryEvents::sendTutorialEvent(3);
    TArray<TString> ids;
    ids.push("dlc-brasswick");
    ids.push("local-a");
    TelemetryEvents::sendContentPackEvent(ids);
    ASSERT_EQ(prosFakeLog().telemetryEvents.count(), 3);
    const TJson::Element mod = sentEvent(0, "ModManagerBiEvent");
    EXPECT_STREQ(mod.asObject()->find("mod")->second.asObject()->find("name")->second.asString()->c_str(), "local-a");
    // The action travels as a number: MOD_EVENT_PUBLISHED arrives as 4.
    EXPECT_EQ(sentEvent(0, "ModManagerBiEvent").asObject()->find("mod")->second.asObject()->find("action")->second.asInt(), 4);
    EXPECT_EQ(sentEvent(1, "TutorialBiEvent").asObject()->find("tutorial")->second.asObject()->find("step")->second.asInt(), 3);
    const TJson::Element packs = sentEvent(2, "DLCActivatedBiEvent");
    const TJson::Array* list = packs.asObject()->find("dlcs")->second.asArray();
    ASSERT_NE(list, nullptr);
    // Two ids went in; "local-a" is left out of the list.
    ASSERT_EQ(list->count(), 1);
    EXPECT_STREQ((*list)[0].asString()->c_str(), "dlc-brasswick");
}

TEST_F(TelemetryEventsTest, LevelEndFollowsOneLevelStartWithTheCountsSinceIt)
{
    signIn();
    m_registry.setString("game.levelid", "ch_town_havoc");
    m_registry.setString("game.levelpath", "levels/town/town_day.xml");
    m_registry.setInt("savegame.cash", 100);
    m_registry.setInt("savegame.stats.brokenvoxels", 1000);
    m_registry.setInt("savegame.mission.a.score", 5);
    // A score of 0 does not count as played: the scores 5 and 0 give playerScoreAll 5 and
    // missionsPlayed 1.
    m_registry.setInt("savegame.mission.b.score", 0);
    m_registry.setBool("mods.available.local-x.active", true);
    // Available but not active, so the player's mod list holds one entry.
    m_registry.setBool("mods.available.local-y.active", false);
    TelemetryEvents::sendLevelStartEvent(m_registry, false);
    TelemetryEvents::sendLevelStartEvent(m_registry, true);

    // Index 1 is the second start of the same level, hence attempt number 2.
    const TJson::Element start = sentEvent(1, "LevelStartBiEvent");
    const TJson::Object* level = start.asObject()->find("level")->second.asObject();
    EXPECT_EQ(level->find("attemptNumber")->second.asInt(), 2);
    // The "ch_" id with no mod set gives type 3, the rule SharedRules checks on its own.
    EXPECT_EQ(level->find("levelType")->second.asInt(), 3);
    EXPECT_EQ(level->find("challengeMode")->second.asInt(), 2);
    EXPECT_STREQ(level->find("area")->second.asString()->c_str(), "town_day");
    const TJson::Object* player = start.asObject()->find("playerInfo")->second.asObject();
    EXPECT_EQ(player->find("playerScoreAll")->second.asInt(), 5);
    EXPECT_EQ(player->find("missionsPlayed")->second.asInt(), 1);
    ASSERT_EQ(player->find("mods")->second.asArray()->count(), 1);

    // The end reports differences from the values at the start: 130 - 100 = 30 cash and 1500 -
    // 1000 = 500 voxels.
    m_registry.setInt("savegame.cash", 130);
    m_registry.setInt("savegame.stats.brokenvoxels", 1500);
    TelemetryEvents::sendLevelEndEvent(m_registry);
    TelemetryEvents::sendLevelEndEvent(m_registry);  // no second end without a start
    // Two starts and one end.
    ASSERT_EQ(prosFakeLog().telemetryEvents.count(), 3);
    const TJson::Element end = sentEvent(2, "LevelEndBiEvent");
    const TJson::Object* result = end.asObject()->find("levelResult")->second.asObject();
    EXPECT_EQ(result->find("cash")->second.asInt(), 30);
    EXPECT_EQ(result->find("voxelDestroyed")->second.asInt(), 500);
    EXPECT_STREQ(result->find("result")->second.asString()->c_str(), "other");
}

TEST_F(TelemetryEventsTest, SharedRules)
{
    // The rows fix the precedence of the level types: a mod wins (4), then the "ch_" prefix (3),
    // then campaign (1), then sandbox (2), else 0. So "ch_town" with campaign set is still 3, and
    // "lee" with both flags set is 1. The mission is the level id, or the mod's id when the level
    // id is empty.
    struct Case {
        const char* levelId;
        const char* mod;
        bool campaign;
        bool sandbox;
        int32_t type;
        const char* mission;
    } cases[] = {
        {"ch_town", "local-m", false, false, 4, "ch_town"},  // a mod level even with "ch_"
        {"", "local-m", false, false, 4, "local-m"},
        {"ch_town", "", true, false, 3, "ch_town"},
        {"lee", "", true, true, 1, "lee"},
        {"lee", "", false, true, 2, "lee"},
        {"lee", "", false, false, 0, "lee"},
    };
    for (const Case& c : cases) {
        // A new registry per row, so that no value carries over from the row before.
        Registry registry;
        registry.setString("game.levelid", c.levelId);
        registry.setString("game.mod", c.mod);
        registry.setBool("level.campaign", c.campaign);
        registry.setBool("level.sandbox", c.sandbox);
        EXPECT_EQ(TelemetryEvents::levelType(registry), c.type) << c.levelId << " " << c.mod;
        EXPECT_STREQ(TelemetryEvents::missionId(registry).c_str(), c.mission);
    }
    EXPECT_STREQ(TelemetryEvents::areaOf("levels/town/town_day.xml").c_str(), "town_day");
    // The area is the file name without its extension; with no extension there is no area.
    EXPECT_STREQ(TelemetryEvents::areaOf("levels/town/town_day").c_str(), "");
    // The dot lies in a folder name, before the last slash, and does not count as an extension.
    EXPECT_STREQ(TelemetryEvents::areaOf("v1.2/level").c_str(), "");
}

// Payloads that are not one JSON object never reach the service, from our side or its own.
TEST_F(TelemetryEventsTest, PayloadsThatAreNotJsonObjectsAreRefused)
{
    signIn();
    LogCapture log(LOG_WARNING);
    // "[1, 2]", "\"text\"" and "42" are valid JSON but not objects, so parsing successfully is not
    // enough to pass.
    for (const char* text : {"not json", "[1, 2]", "\"text\"", "{\"a\": ", "42", ""})
        EXPECT_FALSE(TelemetryEvents::sendText("TutorialBiEvent", text)) << text;
    EXPECT_TRUE(TelemetryEvents::sendText("TutorialBiEvent", "{\"tutorial\": {\"step\": 1}}"));
    // The one event is the valid object just sent; the six refused texts left no trace in the
    // list.
    EXPECT_EQ(prosFakeLog().telemetryEvents.count(), 1);
    EXPECT_TRUE(log.contains("refused"));
    // Calls the service directly, past the check in sendText; a nonzero result is its refusal.
    EXPECT_NE(prosdk_telemetry_user_event(ProsClient::userHandle(), "TutorialBiEvent", 1, "[]"), 0);
    EXPECT_NE(prosdk_telemetry_user_event(ProsClient::userHandle(), "TutorialBiEvent", 1, "{"), 0);
}

TEST_F(TelemetryEventsTest, FrameRatesFallIntoTheirBuckets)
{
    TelemetrySampling::addFrame();  // nothing before the first sample
    EXPECT_EQ(TelemetrySampling::periodTelemetry(), nullptr);
    TelemetrySampling::resetPeriodTelemetry(0);
    // The bucket is the frame rate rounded down and capped at 120: 1/200 s is 200 fps and lands in
    // 120, 3 s is 0.33 fps and lands in 0. The 1e-9 offsets put two frames just on either side of
    // 30 fps, in 29 and 30.
    const struct {
        double seconds;
        int32_t bucket;
    } frames[] = {{1.0 / 30.0 + 1e-9, 29}, {1.0 / 30.0 - 1e-9, 30}, {1.0 / 200.0, 120}, {0.5, 2}, {3.0, 0}};
    for (const auto& f : frames) {
        // The clock moves first, because a frame's length is the time passed when it is added.
        TestClock::advance(f.seconds);
        TelemetrySampling::addFrame();
    }
    const PeriodTelemetry* sample = TelemetrySampling::periodTelemetry();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->frames(), 5);
    for (const auto& f : frames)
        EXPECT_GE(sample->histogram[f.bucket], 1) << f.bucket;
    // The five buckets differ and each holds at least one frame, so a sum of 5 means exactly one
    // in each.
    EXPECT_EQ(sample->histogram[0] + sample->histogram[2] + sample->histogram[29] + sample->histogram[30] +
                  sample->histogram[120],
              5);
}

TEST_F(TelemetryEventsTest, PeriodicEventsComeEveryThreeMinutesOnlyInPlay)
{
    signIn();
    m_registry.setString("game.levelid", "lee");
    // 100 is the broken voxel count the sample starts from; play reports 160, so the event carries
    // 60.
    TelemetrySampling::resetPeriodTelemetry(100);
    TelemetrySampling::resetPeriodStats(m_registry);
    TelemetryFrameContext menu;
    TelemetryFrameContext play;
    play.inPlay = true;
    play.brokenVoxels = 160;
    play.activeMods.push("local-a");

    // However long the menu stays open, nothing is sent.
    for (int i = 0; i < 4; i++) {
        // Four steps make 400 s, well past the three minutes, so only the menu context holds the
        // events back.
        TestClock::advance(100.0);
        TelemetrySampling::addFrame();
        TelemetrySampling::frameStep(m_registry, menu);
    }
    EXPECT_TRUE(prosFakeLog().telemetryEvents.isEmpty());

    // In play both are due at once; the performance sample starts afresh.
    TelemetrySampling::sampleStats(m_registry, -3.0f, 7.9f);
    m_registry.setBool("savegame.valuable.coin", true);
    TelemetrySampling::sampleStats(m_registry, 2.5f, 1.0f);
    TelemetrySampling::frameStep(m_registry, play);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"PeriodTelemetryBiEvent", "PeriodStatsBiEvent"}));
    const TJson::Element perf = sentEvent(0, "PeriodTelemetryBiEvent");
    EXPECT_EQ(member(perf, "projectContext", "VoxelsDestroyed").asInt(), 60);
    // The frames and the 400 s spent in the menu still belong to the sample, though nothing was
    // sent then.
    EXPECT_EQ(member(perf, "fpsInfo", "frames").asInt(), 4);
    EXPECT_EQ(member(perf, "eventContext", "length").asInt(), 400);
    EXPECT_STREQ(member(perf, "eventContext", "sceneName").asString()->c_str(), "lee");
    // One entry for each bucket from 0 to 120.
    EXPECT_EQ(member(perf, "fpsInfo", "fpsDistribution").asArray()->count(), 121);
    const TJson::Element stats = sentEvent(1, "PeriodStatsBiEvent");
    EXPECT_EQ(member(stats, "levelResult", "maxHeight").asInt(), 2);
    EXPECT_EQ(member(stats, "levelResult", "maxSpeed").asInt(), 7);
    EXPECT_EQ(member(stats, "levelResult", "valuables").asInt(), 1);
    // An object even though no vehicle was used.
    EXPECT_EQ(member(stats, "levelResult", "vehiclesUsed").type, TJson::TypeObject);

    // A minute later nothing more; the next performance event counts only the frames since.
    TestClock::advance(60.0);
    TelemetrySampling::addFrame();
    TelemetrySampling::frameStep(m_registry, play);
    EXPECT_EQ(prosFakeLog().telemetryEvents.count(), 2);
    // 60 + 120 = 180 s since the last events, so both are due again.
    TestClock::advance(120.0);
    TelemetrySampling::addFrame();
    TelemetrySampling::frameStep(m_registry, play);
    ASSERT_EQ(prosFakeLog().telemetryEvents.count(), 4);
    // Index 2 because the performance event goes out before the stats event.
    EXPECT_EQ(member(sentEvent(2, "PeriodTelemetryBiEvent"), "fpsInfo", "frames").asInt(), 2);
}

TEST_F(TelemetryEventsTest, LevelEndListsTheVehiclesAndToolsOfItsLevel)
{
    signIn();
    TelemetryEvents::addUsageTime("boat", "sledge", false, 5.0f);  // before the start: forgotten
    TelemetryEvents::sendLevelStartEvent(m_registry, false);
    TelemetryEvents::addUsageTime("truck", "", false, 0.4f);
    // Times add up before they are cut to whole seconds: 0.6 + 0.6 = 1.2 gives 1, where cutting
    // each call would give 0.
    TelemetryEvents::addUsageTime("", "sledge", false, 0.6f);
    TelemetryEvents::addUsageTime("", "sledge", false, 0.6f);
    TelemetryEvents::addUsageTime("", "spraycan", false, 0.5f);
    // One call credits both the vehicle and the tool; the true flag files the tool under
    // customToolsUsed instead of toolsUsed.
    TelemetryEvents::addUsageTime("boat", "laser", true, 2.5f);
    TelemetryEvents::sendLevelEndEvent(m_registry);
    const TJson::Element end = sentEvent(1, "LevelEndBiEvent");
    const TJson::Object* vehicles = member(end, "levelResult", "vehiclesUsed").asObject();
    ASSERT_NE(vehicles, nullptr);
    EXPECT_EQ(vehicles->count(), 2);
    // A vehicle used for under a second is still listed, with 0.
    EXPECT_EQ(vehicles->find("truck")->second.asInt(), 0);
    // 2 from the 2.5 s after the start; with the 5 s before it this would be 7.
    EXPECT_EQ(vehicles->find("boat")->second.asInt(), 2);
    const TJson::Object* tools = member(end, "levelResult", "toolsUsed").asObject();
    ASSERT_NE(tools, nullptr);
    // The 0.5 s of "spraycan" does not appear among the tools.
    EXPECT_EQ(tools->count(), 1);
    EXPECT_EQ(tools->find("sledge")->second.asInt(), 1);
    const TJson::Object* custom = member(end, "levelResult", "customToolsUsed").asObject();
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->find("laser")->second.asInt(), 2);
}
