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

// Lua of a busy mod's own work, for the loop measured above: makeRecords(n) makes the script's
// records and walkRecords(passes) moves each of them that many times (a pass costs the same each
// time). A test's script puts it before its own text.
constexpr char kBusyRecordsLua[] = R"(
function makeRecords(n)
	records = {}
	for i = 1, n do records[i] = {x = i % 97, vx = (i % 7) - 3} end
end
function walkRecords(passes)
	for pass = 1, passes or 0 do
		for i = 1, #records do
			local r = records[i]
			r.x = r.x + r.vx * 0.016
			if r.x > 100 or r.x < -100 then r.vx = -r.vx end
		end
	end
end
)";
