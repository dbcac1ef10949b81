// A clock for network time-outs that moves only when the test moves it: whether a request runs
// out of time then depends on what the test did, never on how busy the machine is.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/net/tcp_socket.h"

class DrivenNetClock : public TNetClock {
public:
    int64_t nowMs() const override
    {
        m_readings++;
        return m_now.load();
    }
    // A socket looks at the clock again at least this often while it waits.
    int32_t longestWaitMs() const override { return 2; }

    void advance(int64_t ms) { m_now += ms; }
    // The time, without counting as a reading.
    int64_t peekMs() const { return m_now.load(); }
    // How often a socket has looked at the clock: one that looked after an advance has seen it.
    uint64_t readings() const { return m_readings.load(); }

private:
    std::atomic<int64_t> m_now{1000};
    mutable std::atomic<uint64_t> m_readings{0};
};
