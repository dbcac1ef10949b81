// Waiting for another thread without timing it: polls a condition until it holds. The limit
// only catches a hang, so it is far above anything a machine with every core busy takes.
#pragma once

#include <chrono>
#include <thread>

// True as soon as `done()` holds; false once `limitSeconds` have passed without it.
template <class Done>
bool eventually(Done done, double limitSeconds = 60.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
