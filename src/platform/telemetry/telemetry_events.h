// TelemetryEvents: what the game reports to the PROS telemetry service, one event at a time: a
// name and a JSON object. An event goes out only while the PROS client exists and has a user;
// otherwise it is dropped (nothing is queued or retried). A payload that is not one JSON object
// is refused before it reaches the service. Main thread only; the level start keeps a few counts
// for the level end.
//
//   TelemetryEvents::sendModManagerEvent("local-my-mod", MOD_EVENT_SWITCHED_ON);
//   TelemetryEvents::sendLevelStartEvent(registry, false);  ...  sendLevelEndEvent(registry);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class Registry;
namespace TJson {
struct Element;
}

class TelemetryEvents {
public:
    // Sends the event; true when the service took it. False without a client or user, and for
    // a payload that is not a JSON object (an ERROR names the event).
    static bool send(const char* name, const TJson::Element& payload);
    // The same for an event text made elsewhere (a script): refused unless it is one JSON object.
    static bool sendText(const char* name, const TString& json);

    static void sendContentPackEvent(const TArray<TString>& modIds);
    static void sendModManagerEvent(const TString& modId, int32_t action);
    static void sendTutorialEvent(int32_t step);
    static void sendToolUpgradeEvent(Registry& registry, const TString& toolName, const TString& attribute,
                                     int32_t power, int32_t cashSpent);
    // Entering PLAY for a level; restarted: the level is the current one started again.
    static void sendLevelStartEvent(Registry& registry, bool restarted);
    // Leaving PLAY; only once per level start.
    static void sendLevelEndEvent(Registry& registry);
    // Brings "savegame.stats.totalplaytime" up to date first (the accounting otherwise runs only
    // every few minutes), so that the event reports the play time of the moment.
    static void sendAchievementUnlockEvent(Registry& registry, const TString& name);
    // The game's play-time accounting, which the unlock event forces; none: the registry's value
    // is reported as it stands.
    using PlayTimeAccounting = void (*)(void* context);
    static void setPlayTimeAccounting(PlayTimeAccounting account, void* context);
    // A frame of play: seconds in a vehicle of the kind ("boat", "truck") and with the tool;
    // customTool marks the player's script-registered tools. Empty texts add nothing; nothing
    // is kept without a client. A level start empties the tables.
    static void addUsageTime(const TString& vehicleKind, const TString& toolId, bool customTool, float seconds);
    // The level end's "levelResult" and the player's progress members, which the periodic play
    // event shares.
    static TJson::Element levelResultPayload(Registry& registry);
    static TJson::Element playerProgressPayload(Registry& registry);

    // ---- The rules the events share ----
    // "game.levelid", or the mod id when the level has no id.
    static TString missionId(Registry& registry);
    // 4 mod level, 3 challenge ("ch_"), 1 campaign, 2 sandbox, 0 other.
    static int32_t levelType(Registry& registry);
    static TString levelResult(Registry& registry);
    // The file name without its extension of a level path ("levels/town/town_day.xml" ->
    // "town_day"); empty unless a "/" comes before the last ".".
    static TString areaOf(const TString& levelPath);
    // Forgets the level-start counts (tests, and a new PROS client).
    static void reset();
};
