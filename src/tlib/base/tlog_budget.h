// TLogBudget: what one source of lines the player did not write into the game (a mod's scripts,
// a level's) may put into the log: kDefaultFrameBytes in a frame and kDefaultRunBytes in the run,
// so that a script printing in every frame cannot grow log.txt by megabytes a second. A line past
// either bound is left out; the first one left out logs one WARNING naming the source and the
// bound (once for the frame bound, once for the run's). Made once per source name and kept for
// the process, so callers may hold plain pointers; any thread.
//
//   if (TLogBudget::forSource(modId)->admit(text.length()))
//       TLog::print(LOG_INFO, text);
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tstring.h"

class TLogBudget {
public:
    static constexpr int64_t kDefaultFrameBytes = int64_t(16) << 10;
    static constexpr int64_t kDefaultRunBytes = int64_t(4) << 20;

    // The budget of the named source ("" is the game's and the level's own scripts).
    static TLogBudget* forSource(const TString& name);
    // Whether a line of `bytes` may be logged now; counts it when it may. False past a bound,
    // with the bound's WARNING the first time.
    bool admit(int64_t bytes);
    // Starts a new frame for every budget (the script frame's start calls it).
    static void beginFrame();
    // The bounds of every budget (tests lower them); 0 or below: no bound.
    static void setLimits(int64_t frameBytes, int64_t runBytes);
    // Forgets what every budget wrote (tests).
    static void resetAll();

    const TString& name() const { return mName; }
    int64_t writtenThisRun() const { return mRunBytes.load(std::memory_order_relaxed); }

private:
    explicit TLogBudget(const TString& name) : mName(name) {}

    TString mName;
    std::atomic<uint64_t> mFrame{0};
    std::atomic<int64_t> mFrameBytes{0};
    std::atomic<int64_t> mRunBytes{0};
    std::atomic<bool> mFrameWarned{false};
    std::atomic<bool> mRunWarned{false};
};
