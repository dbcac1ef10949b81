// The fixture of the play tests that measure a mod's loads by their steps: the hostile-mod play
// test with driven clocks. Each thread's processor clock moves a fixed step at every reading, so
// a decode costs by its steps on any machine; the scripts' own clock stands still, so that a
// mod's share of the frame is what its loads take. The frame's limit and the clocks are handed
// back in TearDown, even when a check failed half-way.
#pragma once

#include <cstdint>

#include "../support/stopped_clock.h"
#include "play_hostile_mod_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/script/tluascript.h"

class DrivenClocksPlayTest : public HostileModPlayTest {
protected:
    static constexpr uint64_t kReadingNs = 60'000;

    void TearDown() override
    {
        handBackClocks();
        HostileModPlayTest::TearDown();
    }
    // The machine's clocks and no frame limit again, as a case of a table ends.
    static void handBackClocks()
    {
        TLuaScript::setFrameProcessorLimit(-1);
        TLuaScript::setProcessorClock(nullptr);
        TCostAccount::setProcessorClock(nullptr);
    }
    // From here on: the scripts' clock stands still and every load's clock is driven.
    static void driveClocks()
    {
        TLuaScript::setProcessorClock(&stoppedClock);
        TCostAccount::setProcessorClock(&drivenClock);
    }

private:
    static uint64_t drivenClock()
    {
        thread_local uint64_t now = 0;
        return now += kReadingNs;
    }
};
