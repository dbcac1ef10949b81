// The merge of the shadow volume's changed regions: boxes that overlap or lie close are joined
// into fewer, larger boxes, so that a volley of holes re-rasterises each texel once. Pure
// functions on lists the caller owns; any thread, one range per caller.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "world/physics/geometry.h"

// One merge pass over [first, end): box a absorbs every later box b of the range that adds
// little volume to it (see the .cpp); an absorbed box's index becomes −1. True when anything
// merged.
bool mergeDirtyBoxes(TArray<TAabb>& boxes, TArray<int32_t>& indices, int32_t first, int32_t end);

// The whole merge of a list of boxes, in place: serial passes until nothing merges for short
// lists, staged merge jobs over halving ranges above 32 boxes per worker.
void mergeDirtyRegionList(TArray<TAabb>& boxes);
