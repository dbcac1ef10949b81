// The base behaviour of the achievement slots. The unlock event belongs to the telemetry events,
// which are not part of this build yet: until then an unlock reports nothing.
#include "platform/services/achievement_manager.h"

void AchievementManager::indicateAchievementProgress(const TString& name, uint32_t current, uint32_t max, int32_t flag)
{
    (void)name;
    (void)current;
    (void)max;
    (void)flag;
}

void AchievementManager::completeAchievement(const TString& name, int32_t flag)
{
    (void)name;
    (void)flag;
}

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
