// The base behaviour of the achievement slots: an unlock is reported to telemetry.
#include "platform/services/achievement_manager.h"

#include "platform/telemetry/telemetry_events.h"

// Progress below `max` is dropped: 9 of 10 does nothing, 10 of 10 reports. No record is kept of
// earlier unlocks, so each further call at or above `max` reports again.
void AchievementManager::indicateAchievementProgress(const TString& name, uint32_t current, uint32_t max, int32_t flag)
{
    (void)flag;
    if (current >= max)
        reportUnlock(name);
}

void AchievementManager::completeAchievement(const TString& name, int32_t flag)
{
    (void)flag;
    reportUnlock(name);
}

// Both ways to unlock end here. Without an event registry the unlock is dropped silently, so
// callers need not check for one.
void AchievementManager::reportUnlock(const TString& name)
{
    if (m_eventRegistry)
        TelemetryEvents::sendAchievementUnlockEvent(*m_eventRegistry, name);
}

// This and the activity and presence calls below ignore their arguments and keep no state, so they
// can come in any order.
void AchievementManager::activityAvailabilityChange(const TArray<TString>& available,
                                                    const TArray<TString>& unavailable, int32_t flag)
{
    (void)available;
    (void)unavailable;
    (void)flag;
}

void AchievementManager::activityStart(const TString& activity)
{
    (void)activity;
}

void AchievementManager::activityEnd(const TString& activity, int32_t outcome)
{
    (void)activity;
    (void)outcome;
}

void AchievementManager::activityResume(const TString& activity, const TArray<TString>& tasks)
{
    (void)activity;
    (void)tasks;
}

void AchievementManager::activityTerminate() {}

void AchievementManager::setPresence(const TString& presence, const TString& details)
{
    (void)presence;
    (void)details;
}
