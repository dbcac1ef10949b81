/*
 * Looks a report's key up in a small ring of remembered keys, counts it there, and lets the first
 * report and those at powers of ten through the optional budget to the log.
 */
#include "tlib/base/tlog_repeats.h"

#include "tlib/base/tlog.h"
#include "tlib/base/tlog_budget.h"

bool TLogRepeats::print(int32_t level, const TString& text, const TString& key, TLogBudget* budget)
{
    for (Seen& seen : mSeen) {
        if (seen.count == 0 || seen.key != key)
            continue;
        seen.count++;
        if (seen.count < seen.nextTold)
            return false;
        // Moved on before the budget is asked: a refused tenth report is not retried at the
        // eleventh, but waits for the hundredth.
        seen.nextTold = seen.nextTold > INT64_MAX / 10 ? INT64_MAX : seen.nextTold * 10;
        if (budget && !budget->admit(int64_t(text.length()) + 32))
            return false;
        TLog::printf(level, "%s (the same %lld times so far)", text.c_str(), (long long)seen.count);
        return true;
    }
    Seen& fresh = mSeen[mNext];
    // The ring replaces the key added longest ago, however recently it was repeated.
    mNext = (mNext + 1) % mSeen.size();
    fresh.key = key;
    fresh.count = 1;
    fresh.nextTold = 10;
    if (budget && !budget->admit(int64_t(text.length())))
        return false;
    TLog::print(level, text);
    return true;
}

int64_t TLogRepeats::count(const TString& key) const
{
    for (const Seen& seen : mSeen)
        if (seen.count > 0 && seen.key == key)
            return seen.count;
    return 0;
}
