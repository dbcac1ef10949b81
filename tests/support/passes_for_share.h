// The passes of a script's busy loop that make its frame take a given processor time, for tests
// of a mod whose own Lua takes most of its share. `frameWith(passes)` runs one frame of the script
// with its loop set to that many passes and answers the processor time the frame used; a pass
// costs the same each time, so two frames (none and `probe` passes) tell the fixed part and the
// cost of a pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

template <class FrameWith>
int passesForProcessor(FrameWith frameWith, int64_t targetNs, int probe = 10)
{
    const int64_t fixed = frameWith(0);
    const int64_t perPass = (frameWith(probe) - fixed) / probe;
    EXPECT_GT(perPass, 0) << "a pass of the loop costs nothing on the script's clock";
    return perPass > 0 ? int((targetNs - fixed) / perPass) : 0;
}
