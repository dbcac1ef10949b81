// Achievements in Steam's user statistics.
#include "platform/services/steam_achievements.h"

#include <cstring>

CSteamAchievements::CSteamAchievements(const TString& mapPath)
{
    if (ISteamUtils* utils = SteamUtils())
        m_gameId = uint64_t(utils->GetAppID() & 0xffffffu);
    m_user = SteamUser();
    m_stats = SteamUserStats();
    loadAchievementMap("steamAchievementId", m_map, mapPath);
}

void CSteamAchievements::update()
{
    if (!m_requested) {
        // Without a logged-on user there are no statistics to ask for in this run.
        if (m_stats && m_user && m_user->BLoggedOn())
            m_requested = m_stats->RequestCurrentStats();
        else
            m_requested = true;
    }
    if (m_received && m_storePending && m_stats)
        m_storePending = !m_stats->StoreStats();
}

void CSteamAchievements::rebuildCompletion()
{
    m_received = true;
    m_completed.clear();
    const uint32_t count = m_stats->GetNumAchievements();
    for (uint32_t i = 0; i < count; i++) {
        const char* name = m_stats->GetAchievementName(i);
        if (!name)
            continue;
        bool achieved = false;
        m_stats->GetAchievement(name, &achieved);
        m_completed.set(TString(name), achieved);
    }
}

void CSteamAchievements::onStatsReceived(const steam::UserStatsReceived& record)
{
    if (m_stats && record.gameId == m_gameId && record.result == steam::kResultOk)
        rebuildCompletion();
}

void CSteamAchievements::onStatsStored(const steam::UserStatsStored& record)
{
    // Steam refused the values and sent its own: take those.
    if (m_stats && record.gameId == m_gameId && record.result == steam::kResultInvalidParam)
        rebuildCompletion();
}

void CSteamAchievements::onAchievementStored(const steam::UserAchievementStored& record)
{
    // A notice with progress is not an unlock.
    if (record.gameId != m_gameId || record.maxProgress != 0)
        return;
    const TString name(record.name, int32_t(strnlen(record.name, sizeof record.name)));
    if (bool* achieved = m_completed.findValue(name))
        *achieved = record.curProgress == 0;
}

bool CSteamAchievements::isCompleted(const TString& name) const
{
    if (!m_received)
        return false;
    // Achievements this platform does not know count as done, so scripts do not wait for them.
    if (!m_map.contains(name))
        return true;
    const bool* achieved = m_completed.findValue(name);
    return achieved && *achieved;
}

void CSteamAchievements::indicateProgress(const TString& name, uint32_t current, uint32_t max)
{
    if (!m_received || !m_stats)
        return;
    const AchievementIds* ids = m_map.findValue(name);
    if (!ids)
        return;
    if (ids->progress)
        m_stats->IndicateAchievementProgress(name.c_str(), current, max);
    else if (current >= max)
        m_stats->SetAchievement(name.c_str());
    m_storePending = true;
}

void CSteamAchievements::complete(const TString& name)
{
    if (!m_received || !m_stats || !m_map.contains(name))
        return;
    // Steam knows the achievement by the game's own name.
    m_stats->SetAchievement(name.c_str());
    m_storePending = true;
}
