// A frame's share of the scripts' time narrowed for a test, on a processor clock the test drives:
// the scripts and the cost accounts read one count that every reading moves on by a tenth of a
// millisecond, so what a frame costs a mod (its scripts' time and the loads it started, on other
// threads too) is counted in readings, never taken from the machine. The share, the clocks and
// the work allowance are handed back when the scope ends, even when a check failed half-way.
//
//   DrivenShare share{kTwelveModShareNs};   // a member of the fixture
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tcost_account.h"
#include "tlib/script/tluascript.h"

class DrivenShare {
public:
    static constexpr int64_t kClockStepNs = 100'000;

    explicit DrivenShare(int64_t shareNs)
    {
        TLuaScript::setFrameProcessorLimit(shareNs);
        TLuaScript::setProcessorClock(&reading);
        TCostAccount::setProcessorClock(&reading);
    }
    ~DrivenShare()
    {
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
        TLuaScript::setProcessorClock(nullptr);
        TLuaScript::setFrameProcessorLimit(-1);
    }
    DrivenShare(const DrivenShare&) = delete;
    DrivenShare& operator=(const DrivenShare&) = delete;

    // The count as it stands, without moving it.
    static uint64_t now() { return count().load(); }

private:
    static std::atomic<uint64_t>& count()
    {
        static std::atomic<uint64_t> ns{0};
        return ns;
    }
    static uint64_t reading() { return count() += kClockStepNs; }
};
