// CrowdPairs: the broad phase's walk of one tree pairing when its shapes are heaped into one
// another. Bodies spawned at one point (a script may make hundreds a frame) overlap each other
// all at once: their pairs, the near phase's contacts and the solver's rows grow with the square
// of their number, and 5,000 one-voxel bodies at one spot took seconds a step. A pairing whose
// ordinary walk finds more than kPairsPerShape pairs per awake shape (plus kPairSlack) is walked
// here instead.
//
// The walk sorts shapes into classes by what the broad phase's filter reads of each (layer,
// mask, flags, motion: broadPhaseFilterKey) and leaves out at once every part of the trees
// whose classes cannot meet, so a heap whose filter keeps its bodies apart costs no test per
// pair. A shape is crowded when more than kCrowdedOverlaps shapes of the other side whose class
// meets its own overlap its box; a pair of two crowded shapes is kept only while the awake one
// (within the awake tree: both) has fewer than kCrowdPartners such pairs. Every pair the filter
// lets meet with a shape that is not crowded is kept, so a pile elsewhere in the level, the
// ground under the heap, or a crate resting on a slab in a heap its filter keeps away lose
// nothing; the pairs kept are at most kCrowdedOverlaps for each uncrowded shape and
// kCrowdPartners for each crowded one. The pairs found here depend only on the shapes' boxes,
// filters and handles: the walk runs on trees built afresh in an order of places and handles,
// never on the world's trees, whose shape hangs on the order of filing and on their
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
    // A shape is crowded when more shapes than this of the other side, of classes that meet its
    // own, overlap its box. A voxel body in a packed pile overlaps at most its 26 neighbours.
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
    // Pairs of classes that meet may still be rejected (shapes of one body, a joint that keeps
    // its shapes apart, or classes past kFilterClasses): each costs a test and makes no
    // contact. A shape met in more than this many such pairs of the awake tree is sated, and two
    // sated shapes are not paired any more. A sated shape is crowded (each such pair is an
    // overlap of a class that meets its own), so no pair with an uncrowded shape is lost.
    static constexpr int32_t kRejectedPairs = 256;
    // Filter classes told apart in one walk; shapes of further classes share the last one, which
    // meets every class (their pairs are then tested one by one).
    static constexpr int32_t kFilterClasses = 64;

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
    // Class masks: bit c stands for filter class c.
    using ClassMask = uint64_t;
    // The filter classes of one walk and which of them meet.
    struct FilterClasses {
        TArray<uint32_t> keys;
        ClassMask meets[kFilterClasses];
        void clear() { keys.clear(); }
        int32_t classOf(const Shape* shape);
    };
    // A tree over leaves in a fixed order: node 1 is the root, node i has children 2i and 2i+1,
    // and the leaves sit from node `base` on (padded with empty boxes to a power of two).
    struct OrderedTree {
        int32_t base = 1;
        int32_t leafCount = 0;
        TArray<Box> boxes;      // per node
        TArray<Shape*> shapes;  // per leaf place; null for the padding
        // Per node: the classes of the shapes under it, of those that are not crowded, and of
        // those still open to pairs with crowded shapes (not settled); with the classes that
        // meet each (padding has none).
        TArray<ClassMask> classes, uncrowded, open;
        TArray<ClassMask> meetClasses, meetUncrowded, meetOpen;
        TArray<int8_t> leafClass; // per leaf place
        // Orders the leaves by size (largest first), then by place along a space-filling
        // curve, then by the shape's handle, and fits the boxes and the classes.
        void build(const TArray<const DbvtNode*>& leaves, TArray<SortEntry>& scratch, FilterClasses& filters);
        // Fills the classes each node's classes meet, once every tree of the walk is built.
        void fitMeets(const FilterClasses& filters);
        // Fills the uncrowded and open masks from the crowded leaves.
        void markCrowded(const TArray<uint8_t>& crowded);
        // The leaf place settled: it takes no more pairs with crowded shapes.
        void settle(int32_t leaf);
    };

    // Collects the leaves of `tree` whose boxes overlap `within` (all of them without it).
    static void gatherLeaves(const Dbvt& tree, const Box* within, TArray<const DbvtNode*>& out);
    // The shapes of `tree` other than the leaf's own whose boxes overlap the leaf's and whose
    // classes meet its own, counted up to kCrowdedOverlaps + 1.
    int32_t countOverlaps(const OrderedTree& tree, const OrderedTree& of, int32_t leaf);
    // Marks the awake tree's node (a leaf) sated, and every node above whose two children are.
    void sate(int32_t node);
    void walkSelf(TArray<ShapePair>& pairs);
    void walkAgainst(TArray<ShapePair>& pairs);

    FilterClasses m_filters;
    OrderedTree m_awake;
    OrderedTree m_other;
    TArray<const DbvtNode*> m_leaves;
    TArray<SortEntry> m_scratch;
    // Per leaf place of the awake tree: crowded, and the crowded pairs handed so far.
    TArray<uint8_t> m_crowded;
    TArray<uint8_t> m_partners;
    // Per leaf place of the awake tree: the rejected pairs met in the walk (up to
    // kRejectedPairs); per node: every leaf under it is sated (padding counts as sated).
    TArray<uint16_t> m_rejected;
    TArray<uint8_t> m_sated;
    int64_t m_pairsTested = 0;
    // Per leaf place of the other tree of a pairing with another tree: crowded.
    TArray<uint8_t> m_otherCrowded;
    struct NodePair {
        int32_t x;
        int32_t y;
    };
    TArray<NodePair> m_stack;
};
