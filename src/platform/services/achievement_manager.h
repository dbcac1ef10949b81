// AchievementManager: achievements and activities as scripts report them: unlocks, progress, the
// completed test, and the activity and presence calls that only console platforms use. A base of
// the platform object, handed out through Platform::getAchievementManager and cached by the game
// object. The base sends the telemetry unlock event (once the game has handed in its registry);
// platforms add their own store. Main thread only. The flag arguments are passed by the callers
// and read by none.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class Registry;

class AchievementManager {
public:
    // The operations keep their order; implementations rely on it.
    virtual ~AchievementManager() = default;

private:
    virtual void reservedSlot1() {}
    virtual void reservedSlot2() {}

public:
    virtual bool isAchievementCompleted(const TString& name, int32_t flag) = 0;
    virtual void indicateAchievementProgress(const TString& name, uint32_t current, uint32_t max, int32_t flag);
    virtual void completeAchievement(const TString& name, int32_t flag);
    virtual void activityAvailabilityChange(const TArray<TString>& available, const TArray<TString>& unavailable,
                                            int32_t flag);
    virtual void activityStart(const TString& activity);
    virtual void activityEnd(const TString& activity, int32_t outcome);
    virtual void activityResume(const TString& activity, const TArray<TString>& tasks);
    virtual void activityTerminate();
    virtual void setPresence(const TString& presence, const TString& details);

    // The registry the unlock event reads; null stops the events (the game goes).
    void setEventRegistry(Registry* registry) { m_eventRegistry = registry; }

protected:
    // The unlock event of the telemetry.
    void reportUnlock(const TString& name);

private:
    virtual void reservedSlot12() {}

    Registry* m_eventRegistry = nullptr;
};
