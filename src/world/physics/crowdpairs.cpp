/*
 * Lists the shape pairs between two box trees, or within one, and limits the pairs made among
 * heavily overlapping shapes. collect drives it: it gathers leaves, sorts them into array-shaped
 * trees with filter-class masks per node, counts overlaps to mark crowded shapes, then runs
 * walkSelf or walkAgainst. The order of these steps matters, because building the second tree can
 * still add classes that meet those of the first, and the walks read masks filled by fitMeets and
 * markCrowded. During a walk, settle and sate update the marks that later steps use to skip
 * subtrees. The working arrays are members reused from call to call, so one object serves one
 * collect at a time.
 */
#include "world/physics/crowdpairs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "world/entity/shape.h"
#include "world/physics/physics.h"

namespace {

inline bool crowdBoxesOverlap(const TVec3& aMin, const TVec3& aMax, const TVec3& bMin, const TVec3& bMax)
{
    // The comparisons are strict, so boxes that only touch do not overlap, and the inverted boxes
    // used as padding overlap nothing.
    return aMax.x > bMin.x && bMax.x > aMin.x && aMax.y > bMin.y && bMax.y > aMin.y && aMax.z > bMin.z &&
           bMax.z > aMin.z;
}

// The low 9 bits of v spread to every third bit.
inline uint32_t spreadBits(uint32_t v)
{
    // Each step doubles the gaps between groups of bits until two zero bits follow each one: 7
    // (binary 111) becomes 0x49 (binary 1001001). Three such values shifted by 0, 1 and 2
    // interleave without colliding.
    v &= 0x1FF;
    v = (v | (v << 16)) & 0x030000FF;
    v = (v | (v << 8)) & 0x0300F00F;
    v = (v | (v << 4)) & 0x030C30C3;
    v = (v | (v << 2)) & 0x09249249;
    return v;
}

// Sizes by powers of two of a centimetre, larger first: 0 for a box of 2.6 km or more.
inline uint32_t sizeRank(const TVec3& min, const TVec3& max)
{
    const TVec3 d = max - min;
    const float longest = fmaxf(d.x, fmaxf(d.y, d.z)) * 100.0f;
    int exponent = 0;
    if (longest >= 1.0f)
        frexpf(longest, &exponent); // longest = m·2^exponent, m in [0.5, 1)
    // A 1 m box is 100 cm, below 2^7, so its rank is 31 - 7 = 24, and a 2 m box gets 23. Boxes
    // under a centimetre keep exponent 0 and rank 31, so the rank fits the five bits it has in the
    // sort key.
    return exponent >= 31 ? 0u : uint32_t(31 - exponent);
}

} // namespace

// Sorts the leaves by one packed key, lays them out from node base on, then merges boxes and class
// masks upwards. It reads the leaf list only during the call, which lets collect reuse the same
// list for the second tree.
void CrowdPairs::OrderedTree::build(const TArray<const DbvtNode*>& leaves, TArray<SortEntry>& scratch,
                                    FilterClasses& filters)
{
    leafCount = leaves.count();
    // The smallest power of two that holds the leaves: 5 leaves give base 8, with places 5 to 7 as
    // padding.
    base = 1;
    while (base < leafCount)
        base *= 2;
    // Places along the curve are measured in the box of the leaves' centres.
    TVec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const DbvtNode* leaf : leaves) {
        const TVec3 c = (leaf->min + leaf->max) * 0.5f;
        for (int k = 0; k < 3; k++) {
            lo[k] = fminf(lo[k], c[k]);
            hi[k] = fmaxf(hi[k], c[k]);
        }
    }
    TVec3 scale;
    // A flat axis gets scale 0 instead of a division by zero, so it adds nothing to the place on
    // the curve. Otherwise centres map to 0..511, the nine bits spreadBits takes.
    for (int k = 0; k < 3; k++)
        scale[k] = hi[k] > lo[k] ? 511.0f / (hi[k] - lo[k]) : 0.0f;
    scratch.resize(leafCount);
    for (int32_t i = 0; i < leafCount; i++) {
        const DbvtNode* leaf = leaves[i];
        const TVec3 c = (leaf->min + leaf->max) * 0.5f;
        uint32_t curve = 0;
        for (int k = 0; k < 3; k++) {
            const float q = (c[k] - lo[k]) * scale[k];
            curve |= spreadBits(q >= 511.0f ? 511u : (q > 0.0f ? uint32_t(q) : 0u)) << k;
        }
        // The key holds, from the top, 5 bits of size rank, 27 bits of curve and 32 bits of
        // handle. Size therefore outweighs place, and the handle only decides between leaves equal
        // in both.
        const uint64_t order = uint64_t(sizeRank(leaf->min, leaf->max)) << 27 | curve;
        scratch[i] = SortEntry{order << 32 | uint32_t(leaf->shape()->handle), i};
    }
    std::sort(scratch.begin(), scratch.end(), [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });

    boxes.resize(2 * base);
    shapes.resize(base);
    leafClass.resize(base);
    classes.resize(2 * base);
    for (int32_t i = 0; i < base; i++) {
        Box& box = boxes[base + i];
        if (i < leafCount) {
            const DbvtNode* leaf = leaves[scratch[i].leaf];
            box.min = leaf->min;
            box.max = leaf->max;
            shapes[i] = leaf->shape();
            leafClass[i] = int8_t(filters.classOf(shapes[i]));
            classes[base + i] = ClassMask(1) << leafClass[i];
        } else {
            // An inverted box leaves a merge by fminf and fmaxf unchanged, so padding never widens
            // a parent.
            box.min = TVec3(FLT_MAX, FLT_MAX, FLT_MAX);
            box.max = TVec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
            shapes[i] = nullptr;
            leafClass[i] = -1;
            classes[base + i] = 0;
        }
    }
    // Counting down means both children are finished before their parent. With base 1 the root is
    // itself the leaf and the loop does not run.
    for (int32_t n = base - 1; n >= 1; n--) {
        const Box& a = boxes[2 * n];
        const Box& b = boxes[2 * n + 1];
        Box& box = boxes[n];
        box.min = TVec3(fminf(a.min.x, b.min.x), fminf(a.min.y, b.min.y), fminf(a.min.z, b.min.z));
        box.max = TVec3(fmaxf(a.max.x, b.max.x), fmaxf(a.max.y, b.max.y), fmaxf(a.max.z, b.max.z));
        classes[n] = classes[2 * n] | classes[2 * n + 1];
    }
}

// Must follow the last build of the walk: classOf adds bits to the masks of older classes when a
// new class meets them, and a copy taken earlier would lack those bits.
void CrowdPairs::OrderedTree::fitMeets(const FilterClasses& filters)
{
    meetClasses.resize(2 * base);
    for (int32_t i = 0; i < base; i++)
        meetClasses[base + i] = shapes[i] ? filters.meets[leafClass[i]] : 0;
    for (int32_t n = base - 1; n >= 1; n--)
        meetClasses[n] = meetClasses[2 * n] | meetClasses[2 * n + 1];
}

// Needs fitMeets first, since two of the masks are copied from meetClasses. It also reopens each
// place that an earlier walk settled.
void CrowdPairs::OrderedTree::markCrowded(const TArray<uint8_t>& crowded)
{
    uncrowded.resize(2 * base);
    open.resize(2 * base);
    meetUncrowded.resize(2 * base);
    meetOpen.resize(2 * base);
    for (int32_t i = 0; i < base; i++) {
        const ClassMask own = classes[base + i];
        // A crowded leaf drops out of the uncrowded masks but stays in the open ones until it is
        // settled.
        uncrowded[base + i] = shapes[i] && !crowded[i] ? own : 0;
        open[base + i] = own;
        meetUncrowded[base + i] = uncrowded[base + i] ? meetClasses[base + i] : 0;
        meetOpen[base + i] = meetClasses[base + i];
    }
    for (int32_t n = base - 1; n >= 1; n--) {
        uncrowded[n] = uncrowded[2 * n] | uncrowded[2 * n + 1];
        open[n] = open[2 * n] | open[2 * n + 1];
        meetUncrowded[n] = meetUncrowded[2 * n] | meetUncrowded[2 * n + 1];
        meetOpen[n] = meetOpen[2 * n] | meetOpen[2 * n + 1];
    }
}

void CrowdPairs::OrderedTree::settle(int32_t leaf)
{
    int32_t node = base + leaf;
    open[node] = 0;
    meetOpen[node] = 0;
    for (node /= 2; node >= 1; node /= 2) {
        const ClassMask o = open[2 * node] | open[2 * node + 1];
        const ClassMask m = meetOpen[2 * node] | meetOpen[2 * node + 1];
        // A node's masks depend only on its two children, so once one is unchanged the nodes above
        // it are too.
        if (o == open[node] && m == meetOpen[node])
            break;
        open[node] = o;
        meetOpen[node] = m;
    }
}

// Finds the shape's class by its filter key, or adds one. Masks go both ways, so a class added
// later also shows up in the masks of those before it.
int32_t CrowdPairs::FilterClasses::classOf(const Shape* shape)
{
    const uint32_t key = broadPhaseFilterKey(shape);
    for (int32_t c = 0; c < keys.count(); c++)
        if (keys[c] == key)
            return c;
    // With 64 classes, 63 keys get a class of their own, numbered 0 to 62, and shapes with further
    // keys share class 63.
    if (keys.count() == kFilterClasses - 1)
        return kFilterClasses - 1;
    // A new class: the pairs it meets among those known, and the last class meets all.
    const int32_t c = keys.count();
    keys.push(key);
    // Plain assignment also wipes what an earlier walk left here, as clear only empties the keys.
    meets[c] = ClassMask(1) << (kFilterClasses - 1);
    // The loop includes c itself, because shapes with the same key may or may not meet each other.
    for (int32_t d = 0; d <= c; d++)
        if (broadPhaseFilterKeysMeet(key, keys[d])) {
            meets[c] |= ClassMask(1) << d;
            meets[d] |= ClassMask(1) << c;
        }
    meets[kFilterClasses - 1] = ~ClassMask(0);
    return c;
}

// Replaces the contents of out. A node outside the box is dropped with its whole subtree, and the
// order of the result does not matter because build sorts it.
void CrowdPairs::gatherLeaves(const Dbvt& tree, const Box* within, TArray<const DbvtNode*>& out)
{
    out.clear();
    if (!tree.root())
        return;
    TInlineArray<const DbvtNode*, Dbvt::kInlineStack> stack;
    stack.push(tree.root());
    while (!stack.isEmpty()) {
        const DbvtNode* node = stack.last();
        stack.pop();
        if (within && !crowdBoxesOverlap(node->min, node->max, within->min, within->max))
            continue;
        if (node->isLeaf()) {
            out.push(node);
        } else {
            stack.push(node->first());
            stack.push(node->child1);
        }
    }
}

int32_t CrowdPairs::countOverlaps(const OrderedTree& tree, const OrderedTree& of, int32_t leaf)
{
    const Box& box = of.boxes[of.base + leaf];
    const ClassMask meets = of.meetClasses[of.base + leaf];
    const Shape* shape = of.shapes[leaf];
    int32_t count = 0;
    TInlineArray<int32_t, 64> stack;
    stack.push(1);
    while (!stack.isEmpty()) {
        const int32_t node = stack.last();
        stack.pop();
        if (!(tree.classes[node] & meets) ||
            !crowdBoxesOverlap(tree.boxes[node].min, tree.boxes[node].max, box.min, box.max))
            continue;
        if (node < tree.base) {
            stack.push(2 * node);
            // Comparing shapes keeps a leaf from counting itself when both trees are the same.
            // Counting ends at 33, which is enough to show that the limit of 32 is passed and
            // bounds the work in a dense heap.
            stack.push(2 * node + 1);
        } else if (tree.shapes[node - tree.base] != shape && ++count > kCrowdedOverlaps) {
            break;
        }
    }
    return count;
}

void CrowdPairs::sate(int32_t node)
{
    // In this numbering node ^ 1 is the sibling: for node 5 it is 4, and both have parent 2. The
    // climb ends at the first sibling not yet sated.
    m_sated[node] = 1;
    for (; node > 1 && m_sated[node ^ 1]; node /= 2)
        m_sated[node / 2] = 1;
}

// The two arguments are taken as one tree when they are the same object. If either side has no
// leaves to offer, it returns 0 and leaves pairs as it was.
int32_t CrowdPairs::collect(const Dbvt& other, const Dbvt& awake, TArray<ShapePair>& pairs)
{
    const bool same = &other == &awake;
    m_pairsTested = 0;
    m_filters.clear();
    gatherLeaves(awake, nullptr, m_leaves);
    if (m_leaves.isEmpty() || !other.root())
        return 0;
    m_awake.build(m_leaves, m_scratch, m_filters);
    if (!same) {
        // The root box covers the awake shapes, so leaves of the other tree outside it cannot pair
        // and are left out before sorting.
        const Box within = m_awake.boxes[1];
        gatherLeaves(other, &within, m_leaves);
        if (m_leaves.isEmpty())
            return 0;
        m_other.build(m_leaves, m_scratch, m_filters);
    }
    const OrderedTree& partners = same ? m_awake : m_other;
    m_awake.fitMeets(m_filters);
    if (!same)
        m_other.fitMeets(m_filters);

    const int32_t base = m_awake.base;
    m_crowded.resize(base);
    m_partners.resize(base);
    m_rejected.resize(base);
    m_sated.resize(2 * base);
    int32_t crowded = 0;
    for (int32_t i = 0; i < base; i++) {
        Shape* shape = m_awake.shapes[i];
        m_crowded[i] = shape && countOverlaps(partners, m_awake, i) > kCrowdedOverlaps;
        crowded += m_crowded[i];
        m_partners[i] = 0;
        m_rejected[i] = 0;
        // Padding starts out sated; otherwise a node with padding below it could never become
        // sated.
        m_sated[base + i] = shape ? 0 : 1;
    }
    for (int32_t n = base - 1; n >= 1; n--)
        m_sated[n] = m_sated[2 * n] && m_sated[2 * n + 1];
    m_awake.markCrowded(m_crowded);

    if (same) {
        walkSelf(pairs);
    } else {
        m_otherCrowded.resize(m_other.base);
        for (int32_t i = 0; i < m_other.base; i++)
            m_otherCrowded[i] = m_other.shapes[i] && countOverlaps(m_awake, m_other, i) > kCrowdedOverlaps;
        m_other.markCrowded(m_otherCrowded);
        walkAgainst(pairs);
    }
    // Counts crowded shapes of the awake tree only, even when the other tree has some too.
    return crowded;
}

// Walks pairs of nodes of the awake tree. Starting from the root paired with itself, it reaches
// each two different leaves at most once, with the earlier place as the first shape.
void CrowdPairs::walkSelf(TArray<ShapePair>& pairs)
{
    const int32_t base = m_awake.base;
    const TArray<Box>& boxes = m_awake.boxes;
    m_stack.clear();
    m_stack.push({1, 1});
    while (!m_stack.isEmpty()) {
        // Masks and sated marks are checked when a pair is popped, not when it is pushed, because
        // pairs handled in between may have settled or sated shapes below it.
        const NodePair p = m_stack.last();
        m_stack.pop();
        const int32_t x = p.x, y = p.y;
        // A pair is kept when the filter classes meet and one of the two is not crowded, or
        // neither is settled; nothing under x and y may give such a pair, or both are sated.
        const OrderedTree& t = m_awake;
        // On inner nodes the masks are unions, so passing only means a pair may exist below; on
        // two leaves the test is exact for their classes.
        if (!(t.meetUncrowded[x] & t.classes[y]) && !(t.meetClasses[x] & t.uncrowded[y]) &&
            !(t.meetOpen[x] & t.open[y]))
            continue;
        if (m_sated[x] && m_sated[y])
            continue;
        if (x == y) {
            if (x < base) {
                // A node against itself splits into its left half, left against right, and its
                // right half. Pushing right against left as well would give each pair twice.
                m_stack.push({2 * x, 2 * x});
                m_stack.push({2 * x, 2 * x + 1});
                m_stack.push({2 * x + 1, 2 * x + 1});
            }
            continue;
        }
        if (!crowdBoxesOverlap(boxes[x].min, boxes[x].max, boxes[y].min, boxes[y].max))
            continue;
        const bool leafX = x >= base, leafY = y >= base;
        if (leafX && leafY) {
            const int32_t i = x - base, j = y - base;
            Shape* a = m_awake.shapes[i];
            Shape* b = m_awake.shapes[j];
            m_pairsTested++;
            if (isBroadPhasePairRejected(a, b)) {
                // Two sated shapes are never tested: each such test brings one shape nearer.
                if (m_rejected[i] < kRejectedPairs && ++m_rejected[i] == kRejectedPairs)
                    sate(x);
                if (m_rejected[j] < kRejectedPairs && ++m_rejected[j] == kRejectedPairs)
                    sate(y);
                continue;
            }
            // Two crowded shapes meet while both have fewer crowded partners than their share.
            if (m_crowded[i] && m_crowded[j]) {
                if (m_partners[i] >= kCrowdPartners || m_partners[j] >= kCrowdPartners)
                    continue;
                // The eighth crowded pair settles a shape: with counts 7 and 3, this pair makes
                // them 8 and 4, and only the first is settled. It can still pair with uncrowded
                // shapes.
                if (++m_partners[i] == kCrowdPartners)
                    m_awake.settle(i);
                if (++m_partners[j] == kCrowdPartners)
                    m_awake.settle(j);
            }
            pairs.push({a, b});
        } else if (leafX) {
            m_stack.push({x, 2 * y});
            m_stack.push({x, 2 * y + 1});
        } else if (leafY) {
            m_stack.push({2 * x, y});
            m_stack.push({2 * x + 1, y});
        } else {
            m_stack.push({2 * x + 1, 2 * y + 1});
            m_stack.push({2 * x + 1, 2 * y});
            m_stack.push({2 * x, 2 * y + 1});
            // Pushed last and so popped first: the lower places, which hold the larger shapes, are
            // walked before the rest.
            m_stack.push({2 * x, 2 * y});
        }
    }
}

// Walks the other tree against the awake one, where x of a stack entry is the other tree's node
// and y the awake node. Only awake shapes have a share of crowded pairs to use up; a crowded shape
// of the other tree may appear in any number.
void CrowdPairs::walkAgainst(TArray<ShapePair>& pairs)
{
    const int32_t base = m_awake.base, otherBase = m_other.base;
    const TArray<Box>& boxes = m_awake.boxes;
    const TArray<Box>& otherBoxes = m_other.boxes;
    // The other tree's first children are walked first, so that a crowded awake shape meets
    // the other tree's crowded shapes in their order: the largest first.
    m_stack.clear();
    m_stack.push({1, 1});
    while (!m_stack.isEmpty()) {
        const NodePair p = m_stack.last();
        m_stack.pop();
        const int32_t t = p.x, x = p.y;
        // A pair is kept when the filter classes meet and the other tree's shape is not
        // crowded, or the awake one is not settled (crowded or not).
        if (!(m_other.meetUncrowded[t] & m_awake.classes[x]) && !(m_other.meetClasses[t] & m_awake.open[x]))
            continue;
        if (!crowdBoxesOverlap(otherBoxes[t].min, otherBoxes[t].max, boxes[x].min, boxes[x].max))
            continue;
        const bool leafT = t >= otherBase, leafX = x >= base;
        if (leafT && leafX) {
            const int32_t i = x - base;
            Shape* a = m_other.shapes[t - otherBase];
            Shape* b = m_awake.shapes[i];
            m_pairsTested++;
            if (isBroadPhasePairRejected(a, b))
                continue;
            // The increment comes last in the condition, so only pairs crowded on both sides
            // count. At the eighth the awake shape's open masks are cleared, and later crowded
            // partners fail the mask test above.
            if (m_crowded[i] && m_otherCrowded[t - otherBase] && ++m_partners[i] == kCrowdPartners)
                m_awake.settle(i);
            pairs.push({a, b});
        } else if (leafT) {
            m_stack.push({t, 2 * x + 1});
            m_stack.push({t, 2 * x});
        } else if (leafX) {
            // The two trees may differ in height, so one side can reach its leaves first; then
            // only the other side is split.
            m_stack.push({2 * t + 1, x});
            m_stack.push({2 * t, x});
        } else {
            m_stack.push({2 * t + 1, 2 * x + 1});
            m_stack.push({2 * t + 1, 2 * x});
            m_stack.push({2 * t, 2 * x + 1});
            m_stack.push({2 * t, 2 * x});
        }
    }
}
