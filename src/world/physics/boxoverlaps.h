// The pairs of boxes that overlap among many boxes of any mix of sizes, found in work near the
// boxes times their neighbours rather than the square of the boxes. A level may hold tens of
// thousands of static shapes, voxels beside plates and beams; the shapes of one body that meet
// carve one another when it loads (Body::removeShapeOverlaps), and only the boxes that meet are
// worth comparing.
//
//   TArray<uint64_t> pairs;                         // b << 32 | a, a < b, sorted by b then a
//   const int64_t tested = overlappingBoxPairs(boxes, present, pairs, maxPairs);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "world/physics/geometry.h"

// Appends to `pairs` every pair (a, b), a < b, of present boxes that overlap (TAabb::overlaps),
// encoded b << 32 | a, sorted by b and then a, each once. Boxes whose `present` is 0 are left
// out. Returns the pairs of boxes compared: each box is compared with the boxes of its own size
// class near it and with the larger boxes near it, so the count grows with the boxes and their
// neighbours whatever the mix of sizes. A box that is not valid (NaN) is compared with all.
// The search stops once more than `maxPairs` pairs are found: `pairs` then holds that many more
// than it did, sorted, and the caller takes it as too many.
int64_t overlappingBoxPairs(const TArray<TAabb>& boxes, const TArray<uint8_t>& present, TArray<uint64_t>& pairs,
                            int64_t maxPairs = INT64_MAX);
