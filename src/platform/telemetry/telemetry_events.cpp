// The telemetry events: the send gate, the shared rules and each event's members.
#include "platform/telemetry/telemetry_events.h"

#include <ctime>

#include "platform/pros/pros_client.h"
#include "platform/pros/prosdk.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"

namespace {

// What a level start remembers for its end.
struct LevelCounts {
    // Set by a level start and cleared by the level end; the end event needs it set, so two ends
    // in a row report one level.
    bool started = false;
    // Unix seconds of the last level start. It outlives the level end, so later events can still
    // name that level; 0 before the first start and after reset().
    int32_t missionTimestamp = 0;
    // 1 for a fresh start, one more for each restart. The level end leaves it alone, because a
    // restart may follow an end.
    int32_t attempt = 0;
    // Cash and broken voxels at the start are baselines: the result reports the difference. With
    // 500 cash at the start and 800 now it reports 300, and a negative number when the player
    // holds less than at the start.
    int32_t cashAtStart = 0;
    int32_t brokenVoxelsAtStart = 0;
    // Seconds per vehicle kind and per tool id in this level; which tools are the player's own.
    THashMap<TString, float> vehicleSeconds;
    // Kept as float because a frame adds only a fraction of a second; rounding down to whole
    // seconds happens once, when the result is built.
    THashMap<TString, float> toolSeconds;
    THashMap<TString, bool> customTools;
};
// The one record shared by the level start, the usage time, the level results and the achievement
// event. It has no lock, so callers must stay on the main thread.
LevelCounts gLevel;

TJson::Element textList(const TArray<TString>& texts)
{
    TJson::Element list;
    // Typed before the loop, so that an empty list is still an array in the JSON.
    list.setType(TJson::TypeArray);
    for (const TString& text : texts)
        list.push(TJson::Element(text));
    return list;
}

TJson::Element intElement(int32_t value)
{
    return TJson::Element(int(value));
}

// Adds up the scores of the missions in the save. A mission counts from a score of 1 on: scores 3,
// 0 and 5 give the sum 8 and 2 missions played. missionsPlayed may be null when only the sum is
// wanted.
int32_t scoreSum(Registry& registry, int32_t* missionsPlayed)
{
    TArray<TString> missions;
    registry.listKeys("savegame.mission", missions);
    int32_t sum = 0;
    int32_t played = 0;
    for (const TString& mission : missions) {
        const int32_t score = registry.getInt("savegame.mission." + mission + ".score");
        if (score >= 1) {
            sum += score;
            played++;
        }
    }
    if (missionsPlayed)
        *missionsPlayed = played;
    return sum;
}

// Reads gLevel and the registry without changing either, so the periodic play event can ask for it
// in the middle of a level and the level end can ask again later. Before any level start the
// baselines are 0 and the differences are the full totals.
TJson::Element levelResultMembers(Registry& registry)
{
    TJson::Element result;
    result["missionId"] = TJson::Element(TelemetryEvents::missionId(registry));
    result["modId"] = TJson::Element(registry.getString("game.mod"));
    result["missionTimestamp"] = intElement(gLevel.missionTimestamp);
    result["result"] = TJson::Element(TelemetryEvents::levelResult(registry));
    result["primaryScore"] = intElement(registry.getInt("level.clearedprimary"));
    result["primaryScoreMax"] = intElement(registry.getInt("level.primary"));
    result["secondaryScore"] = intElement(registry.getInt("level.clearedsecondary"));
    result["secondaryScoreMax"] = intElement(registry.getInt("level.secondary"));
    // Cut to whole seconds first, then held at 0 or above: 12.9 reports 12, while 0.9 and negative
    // times report 0.
    const int32_t timeLeft = int32_t(registry.getFloat("level.timeleft"));
    result["timeLeft"] = intElement(timeLeft < 1 ? 0 : timeLeft);
    result["missionTime"] = intElement(int32_t(registry.getFloat("level.missiontime")));
    result["numberOfTargets"] = intElement(registry.getInt("challenge.score"));
    result["cash"] = intElement(registry.getInt("savegame.cash") - gLevel.cashAtStart);
    result["voxelDestroyed"] = intElement(registry.getInt("savegame.stats.brokenvoxels") - gLevel.brokenVoxelsAtStart);
    // Built apart and moved in at the end: a reference into the object would not survive the
    // next member added to it.
    TJson::Element vehicles;
    // Tools fall into one of two tables, the game's own or the player's, and no tool appears in
    // both.
    TJson::Element tools;
    TJson::Element customTools;
    for (TJson::Element* table : {&vehicles, &tools, &customTools})
        table->setType(TJson::TypeObject);
    // Every vehicle driven counts, even for less than a second; a tool from one second on.
    for (const auto& entry : gLevel.vehicleSeconds)
        vehicles[entry.first] = intElement(int32_t(entry.second));
    for (const auto& entry : gLevel.toolSeconds) {
        if (entry.second < 1.0f)
            continue;
        // addUsageTime marks a tool whenever it adds time to it; if no mark is found, the tool
        // counts as one of the game's own.
        const bool* custom = gLevel.customTools.findValue(entry.first);
        (custom && *custom ? customTools : tools)[entry.first] = intElement(int32_t(entry.second));
    }
    result["vehiclesUsed"] = vehicles;
    result["toolsUsed"] = tools;
    result["customToolsUsed"] = customTools;
    return result;
}

// The short progress block of the tool upgrade event and the periodic play event. Its score is the
// stored career value, whereas the level start and end events add up the mission scores with
// scoreSum.
TJson::Element playerInfo(Registry& registry)
{
    TJson::Element info;
    const int32_t score = registry.getInt("savegame.career.score");
    info["playerScore"] = intElement(score < 0 ? 0 : score);
    info["cash"] = intElement(registry.getInt("savegame.cash"));
    info["voxelDestroyedAll"] = intElement(registry.getInt("savegame.stats.brokenvoxels"));
    return info;
}

} // namespace

// Vehicle and tool are counted separately: a frame spent in a vehicle with a tool in hand adds its
// seconds to both tables.
void TelemetryEvents::addUsageTime(const TString& vehicleKind, const TString& toolId, bool customTool, float seconds)
{
    if (!ProsClient::exists())
        return;
    if (!vehicleKind.isEmpty()) {
        // The lookup comes first so that a running total is added to; the zero is stored only for
        // a kind not yet met in this level.
        float* total = gLevel.vehicleSeconds.findValue(vehicleKind);
        if (!total)
            total = &gLevel.vehicleSeconds.set(vehicleKind, 0.0f)->second;
        *total += seconds;
    }
    if (!toolId.isEmpty()) {
        float* total = gLevel.toolSeconds.findValue(toolId);
        if (!total)
            total = &gLevel.toolSeconds.set(toolId, 0.0f)->second;
        *total += seconds;
        gLevel.customTools.set(toolId, customTool);
    }
}

TJson::Element TelemetryEvents::levelResultPayload(Registry& registry)
{
    return levelResultMembers(registry);
}

TJson::Element TelemetryEvents::playerProgressPayload(Registry& registry)
{
    return playerInfo(registry);
}

bool TelemetryEvents::send(const char* name, const TJson::Element& payload)
{
    // Checked before the client, so a wrong payload is logged even where no event could be sent.
    if (payload.type != TJson::TypeObject) {
        TLog::printf(LOG_ERROR, "Telemetry event %s refused: its payload is not a JSON object", name);
        return false;
    }
    // No log line here: having no client or no user is an ordinary state, and the caller learns of
    // it from the false.
    if (!ProsClient::exists() || ProsClient::userHandle() == 0)
        return false;
    // Held in a variable so that the pointer from c_str() stays valid for the whole service call.
    const TString text = payload.toJson(false);
    if (prosdk_telemetry_user_event(ProsClient::userHandle(), name, 1, text.c_str()) != 0) {
        TLog::printf(LOG_WARNING, "Telemetry event %s was not taken by the service", name);
        return false;
    }
    return true;
}

bool TelemetryEvents::sendText(const char* name, const TString& json)
{
    TJson::Element payload;
    // The parser reports bad text by throwing, and this turns it into a plain false. Text that
    // parses but is no object, such as "[1]", gets through here and is refused by send.
    try {
        payload = TJson::parseText(json.c_str(), size_t(json.length()));
    } catch (...) {
        TLog::printf(LOG_ERROR, "Telemetry event %s refused: its payload is not JSON", name);
        return false;
    }
    return send(name, payload);
}

TString TelemetryEvents::missionId(Registry& registry)
{
    const TString id = registry.getString("game.levelid");
    const TString mod = registry.getString("game.mod");
    // The level's own id wins when both are set; with neither set the result is empty.
    return id.isEmpty() && !mod.isEmpty() ? mod : id;
}

// The order of the tests decides when several apply: a mod level whose id starts with "ch_" is 4
// and not 3, and a level marked both campaign and sandbox is 1.
int32_t TelemetryEvents::levelType(Registry& registry)
{
    if (!registry.getString("game.mod").isEmpty())
        return 4;
    if (registry.getString("game.levelid").startsWith("ch_"))
        return 3;
    if (registry.getBool("level.campaign"))
        return 1;
    if (registry.getBool("level.sandbox"))
        return 2;
    return 0;
}

// In a "ch_" level the challenge's state replaces the level's state, unless it is empty. The
// result is never empty, because "other" stands in for a missing state.
TString TelemetryEvents::levelResult(Registry& registry)
{
    TString result = registry.getString("level.state");
    if (registry.getString("game.levelid").startsWith("ch_")) {
        const TString challenge = registry.getString("challenge.state");
        if (!challenge.isEmpty())
            result = challenge;
    }
    return result.isEmpty() ? TString("other") : result;
}

TString TelemetryEvents::areaOf(const TString& levelPath)
{
    const int slash = levelPath.findLast("/");
    const int dot = levelPath.findLast(".");
    // In "levels/town.xml" the slash is at 6 and the dot at 11, so characters 7 to 10 give "town".
    // In "a.b/town" the dot comes before the slash, so it belongs to a folder and the result is
    // empty.
    if (slash < 0 || dot < 0 || dot < slash)
        return TString();
    return levelPath.substring(slash + 1, dot);
}

void TelemetryEvents::reset()
{
    // This clears the started flag too, so a level end that follows sends nothing until the next
    // level start.
    gLevel = LevelCounts();
}

void TelemetryEvents::sendContentPackEvent(const TArray<TString>& modIds)
{
    TArray<TString> packs;
    for (const TString& id : modIds)
        if (id.startsWith("dlc-"))
            packs.push(id);
    TJson::Element payload;
    // Sent even when no id starts with "dlc-"; the list is then an empty array.
    payload["dlcs"] = textList(packs);
    send("DLCActivatedBiEvent", payload);
}

void TelemetryEvents::sendModManagerEvent(const TString& modId, int32_t action)
{
    TJson::Element payload;
    TJson::Element& mod = payload["mod"];
    mod["name"] = TJson::Element(modId);
    mod["action"] = intElement(action);
    send("ModManagerBiEvent", payload);
}

void TelemetryEvents::sendTutorialEvent(int32_t step)
{
    TJson::Element payload;
    payload["tutorial"]["step"] = intElement(step);
    send("TutorialBiEvent", payload);
}

void TelemetryEvents::sendToolUpgradeEvent(Registry& registry, const TString& toolName, const TString& attribute,
                                           int32_t power, int32_t cashSpent)
{
    TJson::Element payload;
    // The tool part is filled completely before "playerInfo" is added, because this reference may
    // not survive a new member of the payload.
    TJson::Element& tool = payload["tool"];
    tool["toolName"] = TJson::Element(toolName);
    tool["attribute"] = TJson::Element(attribute);
    tool["power"] = intElement(power);
    tool["cashSpent"] = intElement(cashSpent);
    // The cash in here is what the registry holds at the time of the call; whether cashSpent is
    // already taken off depends on when the caller sends.
    payload["playerInfo"] = playerInfo(registry);
    send("ToolUpgradeBiEvent", payload);
}

void TelemetryEvents::sendLevelStartEvent(Registry& registry, bool restarted)
{
    // Without a client the start is not remembered at all: no attempt is counted and the baselines
    // stay as they were.
    if (!ProsClient::exists())
        return;
    gLevel.started = true;
    gLevel.missionTimestamp = int32_t(time(nullptr));
    // A fresh start gives 1, two restarts after it give 2 and 3, and the next fresh start gives 1
    // again.
    gLevel.attempt = restarted ? gLevel.attempt + 1 : 1;
    gLevel.cashAtStart = registry.getInt("savegame.cash");
    gLevel.brokenVoxelsAtStart = registry.getInt("savegame.stats.brokenvoxels");
    gLevel.vehicleSeconds.clear();
    gLevel.toolSeconds.clear();
    gLevel.customTools.clear();

    TJson::Element payload;
    TJson::Element& level = payload["level"];
    level["missionId"] = TJson::Element(missionId(registry));
    level["modId"] = TJson::Element(registry.getString("game.mod"));
    level["missionTimestamp"] = intElement(gLevel.missionTimestamp);
    level["attemptNumber"] = intElement(gLevel.attempt);
    const int32_t type = levelType(registry);
    level["levelType"] = intElement(type);
    level["area"] = TJson::Element(areaOf(registry.getString("game.levelpath")));
    level["areaScore"] = intElement(registry.getInt("level.missionsScoreSum"));
    int32_t challengeMode = 0;
    // Only type 3 looks at the suffix: "ch_x_havoc" gives 2 and an unknown suffix 0. A mod level
    // with such an id has type 4 and keeps 0.
    if (type == 3) {
        const TString id = registry.getString("game.levelid");
        challengeMode = id.endsWith("_collect") ? 1 : id.endsWith("_havoc") ? 2 : id.endsWith("_pursuit") ? 3 : 0;
    }
    level["challengeMode"] = intElement(challengeMode);

    // Adding this member may move the payload's contents, so the level reference above must not be
    // used from here on.
    TJson::Element& player = payload["playerInfo"];
    int32_t played = 0;
    // This call also fills in played, so it has to come before "missionsPlayed" is written.
    player["playerScoreAll"] = intElement(scoreSum(registry, &played));
    // The same numbers as the baselines, so the start event and the differences in the end event
    // fit together.
    player["cash"] = intElement(gLevel.cashAtStart);
    TArray<TString> tools;
    registry.listKeys("savegame.tool", tools);
    player["unlockedTools"] = textList(tools);
    player["missionsPlayed"] = intElement(played);
    player["voxelDestroyedAll"] = intElement(gLevel.brokenVoxelsAtStart);
    TArray<TString> available;
    registry.listKeys("mods.available", available);
    TArray<TString> active;
    for (const TString& id : available)
        if (registry.getBool("mods.available." + id + ".active"))
            active.push(id);
    player["mods"] = textList(active);
    send("LevelStartBiEvent", payload);
}

void TelemetryEvents::sendLevelEndEvent(Registry& registry)
{
    if (!ProsClient::exists() || !gLevel.started)
        return;
    // Cleared before sending, so an event the service did not take is not sent a second time.
    gLevel.started = false;
    TJson::Element payload;
    payload["levelResult"] = levelResultMembers(registry);
    payload["playerResult"]["playerScore"] = intElement(scoreSum(registry, nullptr));
    send("LevelEndBiEvent", payload);
}

namespace {
TelemetryEvents::PlayTimeAccounting gPlayTimeAccounting = nullptr;
// Handed back unchanged on each call; whoever sets it must keep it valid for as long as the
// accounting is set.
void* gPlayTimeContext = nullptr;
} // namespace

void TelemetryEvents::setPlayTimeAccounting(PlayTimeAccounting account, void* context)
{
    gPlayTimeAccounting = account;
    gPlayTimeContext = context;
}

// The accounting runs even when the event is dropped afterwards, because the client is checked
// only in send.
void TelemetryEvents::sendAchievementUnlockEvent(Registry& registry, const TString& name)
{
    if (gPlayTimeAccounting)
        gPlayTimeAccounting(gPlayTimeContext);
    TJson::Element payload;
    payload["achievement"]["name"] = TJson::Element(name);
    TJson::Element& player = payload["playerInfo"];
    // The start of the latest level, also when that level has already ended; 0 when none was
    // started.
    player["missionTimestamp"] = intElement(gLevel.missionTimestamp);
    player["ingameTime"] = intElement(int32_t(registry.getFloat("savegame.stats.totalplaytime")));
    send("AchievementUnlockBiEvent", payload);
}
