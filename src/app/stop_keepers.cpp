// The registered keepers and the passes that run them (see stop_keepers.h).
#include "app/stop_keepers.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tlib/base/tlog.h"

namespace {

struct Keeper {
    const char* what = nullptr;
    StopKeeper keep = nullptr;
    void* owner = nullptr;
};

// A handful of owners at most: the game, the editor.
constexpr int kMaxKeepers = 8;
Keeper gKeepers[kMaxKeepers];
// Guards the list and serialises the passes: a keeper never runs twice at once.
std::mutex gKeepLock;
std::atomic<StopKeepOutcome> gOutcome{StopKeepOutcome::NotYet};

// Polls rather than waiting in try_lock_for: that waits in pthread_mutex_clocklock, which the
// thread checker of our compiler does not see, so under it every pass the watchdog ran looked
// like an unlock of a mutex nobody held. A pass takes milliseconds; a poll every millisecond is
// nothing beside the stop's grace.
bool lockWithin(double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (gKeepLock.try_lock())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void addStopKeeper(const char* what, StopKeeper keeper, void* owner)
{
    std::lock_guard<std::mutex> lock(gKeepLock);
    for (Keeper& slot : gKeepers) {
        if (!slot.keep) {
            slot = Keeper{what, keeper, owner};
            return;
        }
    }
    TLog::printf(LOG_WARNING, "Stop: no room for a keeper of %s; a stop does not keep it", what);
}

void removeStopKeeper(StopKeeper keeper, void* owner)
{
    std::lock_guard<std::mutex> lock(gKeepLock);
    for (Keeper& slot : gKeepers)
        if (slot.keep == keeper && slot.owner == owner)
            slot = Keeper();
}

bool keepForTheStop(StopKeepSource source, double waitSeconds)
{
    const bool live = source == StopKeepSource::Live;
    if (!live && (gOutcome.load() == StopKeepOutcome::Kept || gOutcome.load() == StopKeepOutcome::NothingChanged))
        return true;
    if (live)
        gKeepLock.lock();
    else if (!lockWithin(waitSeconds))
        return false;  // the main thread's own pass is under way and did not end in time
    std::lock_guard<std::mutex> lock(gKeepLock, std::adopt_lock);
    // The main thread may have kept everything while this thread waited.
    if (!live && (gOutcome.load() == StopKeepOutcome::Kept || gOutcome.load() == StopKeepOutcome::NothingChanged))
        return true;

    bool allKept = true;
    bool wroteAny = false;
    for (const Keeper& keeper : gKeepers) {
        if (!keeper.keep)
            continue;
        TString report;
        const bool kept = keeper.keep(keeper.owner, source, report);
        allKept = allKept && kept;
        if (!kept)
            TLog::printf(LOG_ERROR, "Stop: %s could not be written: %s", keeper.what, report.c_str());
        else if (!report.isEmpty())
            TLog::printf(LOG_INFO, "Stop: %s written%s: %s", keeper.what,
                         live ? "" : " from the copy kept at the end of the last frame", report.c_str());
        wroteAny = wroteAny || (kept && !report.isEmpty());
    }
    // A pass that failed stays failed for the watchdog's message, unless a later one (the main
    // thread's, after the watchdog's) keeps everything.
    gOutcome.store(!allKept ? StopKeepOutcome::Failed
                   : wroteAny || gOutcome.load() == StopKeepOutcome::Kept ? StopKeepOutcome::Kept
                                                                          : StopKeepOutcome::NothingChanged);
    return allKept;
}

StopKeepOutcome stopKeepOutcome()
{
    return gOutcome.load();
}

void forgetStopKeepOutcome()
{
    gOutcome.store(StopKeepOutcome::NotYet);
}
