// CrowdPairs: the broad phase's walk of one tree pairing when its shapes are heaped into one
// another. Bodies spawned at one point (a script may make hundreds a frame) overlap each other
// all at once: their pairs, the near phase's contacts and the solver's rows grow with the square
// of their number, and 5,000 one-voxel bodies at one spot took seconds a step. A pairing whose
// ordinary walk finds more than kPairsPerShape pairs per awake shape (plus kPairSlack) is walked
// here instead. A shape is crowded when more than kCrowdedOverlaps shapes of the other side of
// the pairing overlap its box; a pair of two crowded shapes is kept only while the awake one
// (within the awake tree: both) has fewer than kCrowdPartners such pairs. Every pair with a shape
// that is not crowded is kept, so a pile elsewhere in the level, the ground under the heap, or
// a box resting on a raft in it lose nothing; the pairs kept are at most kCrowdedOverlaps for
// each uncrowded shape and kCrowdPartners for each crowded one. The pairs found here depend only
// on the shapes' boxes and handles: the walk runs on trees built afresh in an order of places
// and handles, never on the world's trees, whose shape hangs on the order of filing and on their
// optimisation.
//
//   CrowdPairs crowd;                              // one per broad-phase job, kept
//   if (!treeA.collideTrees(treeB, pairs, CrowdPairs::pairBound(treeB))) {
//       pairs.clear();
//       crowd.collect(treeA, treeB, pairs);         // treeB: the awake tree
//   }
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"
#include "world/physics/dbvt.h"

class CrowdPairs {
public:
    // A shape is crowded when more shapes than this of the other side overlap its box (pairs
    // the broad phase rejects not counted). A voxel body in a packed pile overlaps at most its
    // 26 neighbours.
    static constexpr int32_t kCrowdedOverlaps = 32;
    // Pairs with crowded shapes that a crowded shape is handed: within the awake tree a pair of
    // two crowded shapes is kept while both have fewer; against another tree a crowded awake
    // shape meets this many of that tree's crowded shapes, the largest first (the ground under
    // a heap before the bodies in it).
    static constexpr int32_t kCrowdPartners = 8;
    // The ordinary walk gives way to this one past this many pairs per awake shape, plus the
    // slack: a pile holds a few per shape.
    static constexpr int32_t kPairsPerShape = 32;
    static constexpr int32_t kPairSlack = 4096;
    // Pairs the broad phase rejects (a filter's layer and mask, debris, shapes of one body)
    // cost a test each and make no contact: a shape met in more than this many such pairs of
    // the awake tree is sated, and two sated shapes are not paired any more. Without it a heap
    // whose filter rejects its pairs was searched pair by pair (4,800 bodies: 11.5 million
    // tests a step). Counting stops at this many too. An ordinary shape is never rejected by so
    // many shapes at its box.
    static constexpr int32_t kRejectedPairs = 256;

    // The most pairs the ordinary walk of a pairing whose awake tree is `awake` may find.
    static int32_t pairBound(const Dbvt& awake) { return kPairsPerShape * awake.leafCount() + kPairSlack; }

    // Appends the pairs of `other` against `awake` (the same tree: the pairs within it) that
    // the broad phase does not reject, the shape of `other` first, with the bound on crowded
    // shapes above. Returns the number of crowded shapes. Reads the trees and the shapes.
    int32_t collect(const Dbvt& other, const Dbvt& awake, TArray<ShapePair>& pairs);
    // For tests: the shape pairs the last collect tested against the broad phase's filter.
    int64_t pairsTested() const { return m_pairsTested; }

private:
    struct Box {
        TVec3 min;
        TVec3 max;
    };
    struct SortEntry {
        uint64_t key;
        int32_t leaf;
    };
    // A tree over leaves in a fixed order: node 1 is the root, node i has children 2i and 2i+1,
    // and the leaves sit from node `base` on (padded with empty boxes to a power of two).
    struct OrderedTree {
        int32_t base = 1;
        int32_t leafCount = 0;
        TArray<Box> boxes;      // per node
        TArray<Shape*> shapes;  // per leaf place; null for the padding
        // Orders the leaves by size (largest first), then by place along a space-filling
        // curve, then by the shape's handle, and fits the boxes.
        void build(const TArray<const DbvtNode*>& leaves, TArray<SortEntry>& scratch);
    };

    // Collects the leaves of `tree` whose boxes overlap `within` (all of them without it).
    static void gatherLeaves(const Dbvt& tree, const Box* within, TArray<const DbvtNode*>& out);
    // The shapes of `tree` other than the leaf's own whose boxes overlap the shape's and that
    // the broad phase does not reject, counted up to kCrowdedOverlaps + 1; the count stops as
    // well after kRejectedPairs shapes that it rejects.
    int32_t countOverlaps(const Dbvt& tree, Shape* shape, const Box& box);
    // Marks the awake tree's node (a leaf) settled, and every node above whose two children
    // are settled.
    void settle(int32_t node);
    // Marks the awake tree's node (a leaf) sated, and every node above whose two children are.
    void sate(int32_t node);
    // Per node of `tree`: every leaf under it is crowded (padding counts as crowded).
    static void markAllCrowded(const OrderedTree& tree, const TArray<uint8_t>& crowded, TArray<uint8_t>& all);
    void walkSelf(TArray<ShapePair>& pairs);
    void walkAgainst(TArray<ShapePair>& pairs);

    OrderedTree m_awake;
    OrderedTree m_other;
    TArray<const DbvtNode*> m_leaves;
    TArray<SortEntry> m_scratch;
    // Per leaf place of the awake tree: crowded, and the crowded pairs handed so far.
    TArray<uint8_t> m_crowded;
    TArray<uint8_t> m_partners;
    // Per node of the awake tree: every leaf under it is crowded and has all its crowded pairs
    // (settled), every leaf under it is crowded (all crowded); padding counts as both. No pair
    // is left between a settled node and an all-crowded one.
    TArray<uint8_t> m_settled;
    TArray<uint8_t> m_allCrowded;
    // Per leaf place of the awake tree: the rejected pairs met in the walk (up to
    // kRejectedPairs); per node: every leaf under it is sated (padding counts as sated).
    TArray<uint16_t> m_rejected;
    TArray<uint8_t> m_sated;
    int64_t m_pairsTested = 0;
    // The same for the other tree of a pairing with another tree: per leaf place crowded, per
    // node all crowded.
    TArray<uint8_t> m_otherCrowded;
    TArray<uint8_t> m_otherAllCrowded;
    struct NodePair {
        int32_t x;
        int32_t y;
    };
    TArray<NodePair> m_stack;
};
