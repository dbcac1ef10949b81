// The clock the random sequences start from when nobody seeds them: randomStateFromClock (a
// voxel script's generator, at every load, run and argument-less Randomize) and the first draw of
// a thread that never called randomSeed. It is the monotonic counter unless set. A run that must
// repeat itself whatever the machine's speed sets one of its own: the fuzz check's programs set a
// clock that counts its readings, so the same inputs draw the same numbers at any load.
#pragma once

#include <cstdint>

// Null restores the monotonic counter. Takes effect for the starts made from then on (a thread
// that drew already keeps its sequence).
void setRandomClock(uint64_t (*clock)());
