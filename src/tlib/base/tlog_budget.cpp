// The log output budgets of the sources (see tlog_budget.h).
#include "tlib/base/tlog_budget.h"

#include "tlib/base/tarray.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"

namespace {

// Starts at 1 while mFrame in a new budget starts at 0, so the first admit of a budget takes its
// frame as new.
std::atomic<uint64_t> gLogBudgetFrame{1};
std::atomic<int64_t> gFrameLimit{TLogBudget::kDefaultFrameBytes};
std::atomic<int64_t> gRunLimit{TLogBudget::kDefaultRunBytes};

struct LogBudgets {
    TMutex lock;
    TArray<TLogBudget*> list;
};

// Built on first use and not deleted, so the pointers handed out stay valid even while static
// objects are destroyed at exit.
LogBudgets& logBudgets()
{
    static LogBudgets* budgets = new LogBudgets();
    return *budgets;
}

TString sourceText(const TString& name)
{
    return name.isEmpty() ? TString("the game's and the level's scripts") : "mod " + name;
}

}  // namespace

// Search and insertion happen under one lock, so two threads asking for a new name at once get the
// same budget.
TLogBudget* TLogBudget::forSource(const TString& name)
{
    LogBudgets& budgets = logBudgets();
    TScopedLock lock(budgets.lock);
    for (TLogBudget* budget : budgets.list)
        if (budget->mName == name)
            return budget;
    TLogBudget* budget = new TLogBudget(name);
    budgets.list.push(budget);
    return budget;
}

bool TLogBudget::admit(int64_t bytes)
{
    const uint64_t frame = gLogBudgetFrame.load(std::memory_order_relaxed);
    uint64_t seen = mFrame.load(std::memory_order_relaxed);
    // beginFrame just advances the counter; each budget notices here, at its next line. The
    // exchange succeeds for one thread, so the byte count is cleared once per frame.
    if (seen != frame && mFrame.compare_exchange_strong(seen, frame, std::memory_order_relaxed))
        mFrameBytes.store(0, std::memory_order_relaxed);
    const int64_t runLimit = gRunLimit.load(std::memory_order_relaxed);
    const int64_t frameLimit = gFrameLimit.load(std::memory_order_relaxed);
    // A line may fill the bound exactly: with 100 bytes left, one of 100 passes and one of 101
    // does not.
    if (runLimit > 0 && mRunBytes.load(std::memory_order_relaxed) + bytes > runLimit) {
        // exchange returns the old value, so one thread alone logs the warning. That line goes
        // straight to TLog and is not charged.
        if (!mRunWarned.exchange(true))
            TLog::printf(LOG_WARNING,
                         "The log output of %s passed %lld bytes in this run: its further lines are left out",
                         sourceText(mName).c_str(), (long long)runLimit);
        return false;
    }
    if (frameLimit > 0 && mFrameBytes.load(std::memory_order_relaxed) + bytes > frameLimit) {
        if (!mFrameWarned.exchange(true))
            TLog::printf(LOG_WARNING,
                         "The log output of %s passed %lld bytes in one frame: its further lines of each such "
                         "frame are left out",
                         sourceText(mName).c_str(), (long long)frameLimit);
        return false;
    }
    // A refused line is not counted, so a shorter one may still fit afterwards.
    mFrameBytes.fetch_add(bytes, std::memory_order_relaxed);
    mRunBytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

void TLogBudget::beginFrame()
{
    gLogBudgetFrame.fetch_add(1, std::memory_order_relaxed);
}

void TLogBudget::setLimits(int64_t frameBytes, int64_t runBytes)
{
    gFrameLimit.store(frameBytes, std::memory_order_relaxed);
    gRunLimit.store(runBytes, std::memory_order_relaxed);
}

void TLogBudget::resetAll()
{
    LogBudgets& budgets = logBudgets();
    TScopedLock lock(budgets.lock);
    // Clearing the flags as well lets each bound warn again.
    for (TLogBudget* budget : budgets.list) {
        budget->mFrameBytes.store(0);
        budget->mRunBytes.store(0);
        budget->mFrameWarned.store(false);
        budget->mRunWarned.store(false);
    }
}
