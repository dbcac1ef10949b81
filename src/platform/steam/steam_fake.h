// The in-process Steam behind steam_api.h: deterministic, no network, no credentials. Everything
// it answers comes from one SteamFakeConfig: whether Steam runs and which interfaces it offers,
// the workshop's items with their install folders, the results of every asynchronous call and
// the latency of the answers in pump ticks (an answer requested now arrives in the latency-th
// SteamAPI_RunCallbacks from now). The default config is "Steam is not running". What the
// services asked of it is counted in SteamFakeLog. Main thread only, like Steam itself.
//
//   SteamFakeConfig steam;
//   steam.running = true;
//   steam.items.push(SteamFakeItem{.id = 7, .subscribed = true, .folder = "/tmp/item7"});
//   steamFakeSetUp(steam);
#pragma once

#include <cstdint>

#include "platform/steam/steam_api.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

// One item of the workshop as the fake Steam knows it.
struct SteamFakeItem {
    steam::ItemId id = 0;
    bool subscribed = false;
    // Where the content lies once installed. Empty: Steam says installed yet names no folder.
    TString folder;
    bool installed = false;      // the content is on disk
    bool needsUpdate = false;    // a newer version waits to be downloaded
    uint32_t installedTime = 0;  // time stamp of the content on disk
    // What a details query reports.
    int32_t detailsResult = steam::kResultOk;
    TString title;
    TString description;
    TString tags;
    steam::SteamId owner = 0;
    uint32_t timeCreated = 0;
    uint32_t timeUpdated = 0;
    int32_t visibility = 0;
    // What a download does: its result, and the content time stamp it leaves (0: timeUpdated).
    int32_t downloadResult = steam::kResultOk;
    bool refuseDownload = false;
    uint32_t downloadedTime = 0;
    int32_t downloadLatency = 0;  // pump ticks of the download; 0: the config's latency
    // Set by the fake while a download runs.
    bool downloading = false;
};

// One achievement of the game as the fake Steam's user statistics hold it.
struct SteamFakeAchievement {
    TString name;
    bool achieved = false;
};

struct SteamFakeConfig {
    bool running = false;  // SteamAPI_Init succeeds
    // Which interfaces Steam offers once running.
    bool hasClient = true;
    bool hasUser = true;
    bool hasUtils = true;
    bool hasFriends = true;
    bool hasUgc = true;
    bool hasUserStats = true;

    steam::AppId appId = 2100;
    steam::SteamId userId = 76561197960265729ull;
    bool loggedOn = true;
    bool steamDeck = false;
    bool overlayEnabled = false;
    // Steam shows its gamepad text input when asked.
    bool showsTextInput = true;

    // Pump ticks from a request to its answer (at least 1).
    int32_t latency = 1;

    // The authentication ticket: its bytes and the result its response carries.
    TString ticket = "fake-steam-ticket";
    int32_t ticketResult = steam::kResultOk;

    // The workshop.
    TArray<SteamFakeItem> items;
    // Details queries: the result of the whole query, the I/O-failure flag, an empty answer,
    // and queries that cannot be created or sent.
    int32_t queryResult = steam::kResultOk;
    bool queryIoFailure = false;
    bool queryFindsNothing = false;
    bool refuseQueryCreate = false;
    bool refuseQuerySend = false;
    // Publishing.
    bool refuseCreate = false;
    int32_t createResult = steam::kResultOk;
    steam::ItemId nextItemId = 9000;
    bool refuseStartUpdate = false;
    bool refuseSubmit = false;
    int32_t submitResult = steam::kResultOk;
    uint64_t uploadBytes = 1000;  // reported as total by the update progress

    // User statistics: the game's achievements, the result the statistics arrive with, and a
    // store that cannot be made or that Steam answers with a result.
    TArray<SteamFakeAchievement> achievements;
    int32_t statsResult = steam::kResultOk;
    bool refuseStatsRequest = false;
    bool refuseStore = false;
    int32_t storeResult = steam::kResultOk;
};

// What the services asked of the fake since it was set up.
struct SteamFakeLog {
    // The last submitted item update.
    struct Update {
        steam::ItemId item = 0;
        TString title;
        TString description;
        bool descriptionSet = false;
        TString content;
        TString preview;
        bool previewSet = false;
        int32_t visibility = -1;
        TArray<TString> tags;
        TString changeNote;
    };

    int32_t initCalls = 0;
    int32_t shutdownCalls = 0;
    int32_t pumps = 0;
    int32_t ticketRequests = 0;
    TArray<steam::AuthTicket> cancelledTickets;
    bool warningHookSet = false;
    TArray<TString> overlayPages;
    TArray<steam::ItemId> deletedItems;
    TArray<steam::ItemId> subscribeCalls;
    TArray<steam::ItemId> unsubscribeCalls;
    TArray<steam::ItemId> downloadCalls;
    int32_t detailsQueries = 0;
    int32_t createCalls = 0;
    int32_t submitCalls = 0;
    Update lastUpdate;
    TArray<TString> textInputs;  // the description of each gamepad text input shown
    uint32_t textInputMaxChars = 0;
    // User statistics.
    int32_t statsRequests = 0;
    int32_t storeCalls = 0;
    TArray<TString> setAchievements;
    // "name current/max" per progress report.
    TArray<TString> progressReports;
};

// Replaces the config, forgets every pending answer and log entry, and stops the fake. The
// objects registered for callbacks stay registered (they unregister themselves when they go).
void steamFakeSetUp(const SteamFakeConfig& config);
// The live config: tests change items between pumps (a new subscription, a finished download).
SteamFakeConfig& steamFakeConfig();
SteamFakeLog& steamFakeLog();
// Answers waiting for a pump, and callback or call-result objects currently registered.
int32_t steamFakePendingAnswers();
int32_t steamFakeRegistrations();
// The item with that id in the live config; null when there is none.
SteamFakeItem* steamFakeItem(steam::ItemId id);
// The player closes the gamepad text input: callback 714 arrives with the next pump.
void steamFakeDismissTextInput(bool submitted, const TString& text);
// The achievement of that name in the live config; null when there is none.
SteamFakeAchievement* steamFakeAchievement(const TString& name);
