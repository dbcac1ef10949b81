// CSteamAchievements: the Steam side of achievements. It asks Steam once for the user's
// statistics, keeps Steam's achieved flag per achievement, sets achievements and shows progress
// in Steam's user statistics, and stores them on the next frame (retrying a failed store each
// frame). Only achievements of the map's "steamAchievementId" column reach Steam, and only after
// the statistics have arrived. Made by the Steam platform once Steam runs; main thread only, the
// answers arrive in SteamAPI_RunCallbacks.
#pragma once

#include <cstdint>

#include "platform/services/achievement_map.h"
#include "platform/steam/steam_callback.h"

class CSteamAchievements {
public:
    explicit CSteamAchievements(const TString& mapPath = kAchievementMapPath);

    // The per-frame step: the statistics request, then a pending store.
    void update();
    bool isCompleted(const TString& name) const;
    void indicateProgress(const TString& name, uint32_t current, uint32_t max);
    void complete(const TString& name);

    bool received() const { return m_received; }
    bool storePending() const { return m_storePending; }
    const AchievementMap& map() const { return m_map; }

private:
    void onStatsReceived(const steam::UserStatsReceived& record);
    void onStatsStored(const steam::UserStatsStored& record);
    void onAchievementStored(const steam::UserAchievementStored& record);
    void rebuildCompletion();

    SteamCallback<CSteamAchievements, steam::UserStatsReceived> m_statsReceived{
        this, &CSteamAchievements::onStatsReceived, steam::kUserStatsReceived};
    SteamCallback<CSteamAchievements, steam::UserStatsStored> m_statsStored{
        this, &CSteamAchievements::onStatsStored, steam::kUserStatsStored};
    SteamCallback<CSteamAchievements, steam::UserAchievementStored> m_achievementStored{
        this, &CSteamAchievements::onAchievementStored, steam::kUserAchievementStored};
    uint64_t m_gameId = 0;
    ISteamUser* m_user = nullptr;
    ISteamUserStats* m_stats = nullptr;
    AchievementMap m_map;
    bool m_requested = false;
    bool m_received = false;
    bool m_storePending = false;
    THashMap<TString, bool> m_completed;
};
