// For a test whose real part needs something of the machine: a display, a headless OpenGL
// context, the game's own executable, virtual controllers. On a developer's machine that lacks
// it the test is skipped with the reason; under CI it fails instead, because CI has all of them
// and a test that did not run must not count as passed there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// True where the environment variable CI is set to anything but a "no" (0, false, no, off), as
// CI services set it and as .ci/run does.
inline bool runningUnderCi()
{
    const char* ci = std::getenv("CI");
    if (!ci || !*ci)
        return false;
    for (const char* no : {"0", "false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})
        if (std::strcmp(ci, no) == 0)
            return false;
    return true;
}

// Ends the test (or its SetUp) for want of `reason`: a skip on a developer's machine, a failure
// with the same reason under CI.
#define SKIP_UNLESS_UNDER_CI(reason)                                                               \
    do {                                                                                           \
        if (runningUnderCi())                                                                      \
            GTEST_FAIL() << "this machine cannot run the test's real part, which CI must: " << reason; \
        else                                                                                       \
            GTEST_SKIP() << reason;                                                                \
    } while (0)
