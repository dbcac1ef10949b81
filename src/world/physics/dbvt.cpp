/*
 * Keeps boxes in a binary tree that changes as shapes come, move and go, and answers overlap and
 * ray queries on it. Leaves hold exact boxes, while an inner node encloses its children with a
 * margin around those that are leaves, so small moves need no change of structure. insert, update,
 * remove and optimize work through insertLeaf and removeLeaf, which relink nodes and refit the
 * boxes above. Nodes come from blocks and stay at their address until freed, so a leaf pointer
 * from insert holds until remove, clear or the tree's end. Queries walk down with their own stack,
 * skip subtrees whose box misses, and change nothing in the tree.
 */
#include "world/physics/dbvt.h"

#include <cfloat>
#include <cmath>

#include "tlib/base/tmem/tmem.h"

// Nodes are allocated many at a time, and the blocks are chained only so that freeBlocks can find
// them again.
struct Dbvt::Block {
    Block* next;
    DbvtNode nodes[kBlockSize];
};

namespace {

inline bool boxContains(const DbvtNode* node, const TVec3& min, const TVec3& max)
{
    // Equal bounds count as contained, so a box that exactly fills its parent needs no refit.
    return min.x >= node->min.x && min.y >= node->min.y && min.z >= node->min.z && max.x <= node->max.x &&
           max.y <= node->max.y && max.z <= node->max.z;
}

inline bool boxesOverlap(const TVec3& aMin, const TVec3& aMax, const TVec3& bMin, const TVec3& bMax)
{
    // Strict on each axis: boxes that share only a face, an edge or a corner do not overlap.
    return aMax.x > bMin.x && bMax.x > aMin.x && aMax.y > bMin.y && bMax.y > aMin.y && aMax.z > bMin.z &&
           bMax.z > aMin.z;
}

// |Δx| + |Δy| + |Δz| between the doubled centres: additions and absolute values only.
inline float proximity(const DbvtNode* a, const DbvtNode* b)
{
    TVec3 d = (a->min + a->max) - (b->min + b->max);
    return fabsf(d.x) + fabsf(d.y) + fabsf(d.z);
}

} // namespace

// ---- Rays ---------------------------------------------------------------------------------

DbvtRay::DbvtRay(const TVec3& from, const TVec3& to) : origin(from)
{
    TVec3 d = to - from;
    length = d.length();
    // A ray of length zero has no direction of its own and takes a fixed axis, which avoids
    // dividing by zero.
    TVec3 u = length > 0.0f ? d * (1.0f / length) : kAxisZ;
    for (int a = 0; a < 3; a++) {
        // FLT_MAX stands in for infinity on an axis the ray does not move along. If the origin
        // lies exactly on a bound, 0 times FLT_MAX is 0, where 0 times infinity would be NaN and
        // spoil the comparisons in hits.
        invDirection[a] = u[a] == 0.0f ? FLT_MAX : 1.0f / u[a];
        sign[a] = invDirection[a] < 0.0f ? 1 : 0;
    }
}

// Cuts the ray with the box's three pairs of planes and keeps the stretch common to them. The sign
// picks the bound met first: from x = 0 towards -x, a box from -3 to -2 is entered at its max,
// distance 2, and left at its min, distance 3.
bool DbvtRay::hits(const TVec3& min, const TVec3& max) const
{
    const TVec3* bounds[2] = {&min, &max};
    float txNear = ((*bounds[sign[0]]).x - origin.x) * invDirection.x;
    float txFar = ((*bounds[1 - sign[0]]).x - origin.x) * invDirection.x;
    float tyNear = ((*bounds[sign[1]]).y - origin.y) * invDirection.y;
    float tyFar = ((*bounds[1 - sign[1]]).y - origin.y) * invDirection.y;
    if (txNear > tyFar || tyNear > txFar)
        return false;
    float tNear = fmaxf(txNear, tyNear);
    float tFar = fminf(txFar, tyFar);
    float tzNear = ((*bounds[sign[2]]).z - origin.z) * invDirection.z;
    float tzFar = ((*bounds[1 - sign[2]]).z - origin.z) * invDirection.z;
    if (tNear > tzFar || tzNear > tFar)
        return false;
    tNear = fmaxf(tNear, tzNear);
    tFar = fminf(tFar, tzFar);
    // The common stretch must also meet the segment: a box that begins exactly at the end point,
    // or ends exactly at the origin, is a miss.
    return tNear < length && tFar > 0.0f;
}

// ---- Storage ------------------------------------------------------------------------------

Dbvt::Dbvt(float margin) : m_margin(margin) {}

Dbvt::~Dbvt()
{
    freeBlocks();
}

void Dbvt::freeBlocks()
{
    while (m_blocks) {
        // The link lies inside the block, so it is read before the block is freed.
        Block* next = m_blocks->next;
        TFreeFunc(m_blocks);
        m_blocks = next;
    }
    // The free list and the root point into the freed blocks and must go with them.
    m_free = nullptr;
    m_root = nullptr;
    m_leafCount = 0;
}

void Dbvt::clear()
{
    freeBlocks();
    // A level filed again in the same order makes the same tree.
    m_insertions = 0;
    m_walkState = 0;
}

// Takes the first node of the free list, adding a block when the list is empty. Links come back
// cleared, but the box is not set, so the caller must fill it or refit the node before it is read.
DbvtNode* Dbvt::allocNode()
{
    if (!m_free) {
        Block* block = static_cast<Block*>(TAllocFunc(sizeof(Block)));
        block->next = m_blocks;
        m_blocks = block;
        for (int32_t i = 0; i < kBlockSize; i++) {
            // Free nodes are chained through parent, which has no other use while a node is out of
            // the tree. The last node of the block ends the list.
            block->nodes[i].parent = i + 1 < kBlockSize ? &block->nodes[i + 1] : nullptr;
            block->nodes[i].child0 = nullptr;
            block->nodes[i].child1 = nullptr;
        }
        m_free = &block->nodes[0];
    }
    DbvtNode* node = m_free;
    m_free = node->parent;
    node->parent = nullptr;
    node->child0 = nullptr;
    node->child1 = nullptr;
    return node;
}

// The node goes to the front of the free list and is the next one handed out. Its memory returns
// to the allocator only with the whole block.
void Dbvt::freeNode(DbvtNode* node)
{
    node->child0 = nullptr;
    node->child1 = nullptr;
    node->parent = m_free;
    m_free = node;
}

// ---- Structure ----------------------------------------------------------------------------

void Dbvt::refit(DbvtNode* node) const
{
    // Only children that are leaves get the margin, so it is added once and does not pile up with
    // height: with margin 0.1, a leaf from 0 to 1 counts as -0.1 to 1.1 in its parent, and the
    // grandparent takes the parent's box as it is.
    const DbvtNode* children[2] = {node->first(), node->child1};
    TVec3 grow(m_margin, m_margin, m_margin);
    for (int i = 0; i < 2; i++) {
        const DbvtNode* c = children[i];
        TVec3 lo = c->isLeaf() ? c->min - grow : c->min;
        TVec3 hi = c->isLeaf() ? c->max + grow : c->max;
        if (i == 0) {
            node->min = lo;
            node->max = hi;
        } else {
            node->min = TVec3(fminf(node->min.x, lo.x), fminf(node->min.y, lo.y), fminf(node->min.z, lo.z));
            node->max = TVec3(fmaxf(node->max.x, hi.x), fmaxf(node->max.y, hi.y), fmaxf(node->max.z, hi.z));
        }
    }
}

// Hangs the leaf beside a near leaf found by walking down from start, or from the root when start
// is null. parentNode becomes the new inner node above the two, so it may be null only if the tree
// is empty; a spare one is freed in that case.
void Dbvt::insertLeaf(DbvtNode* start, DbvtNode* leaf, DbvtNode* parentNode)
{
    if (!m_root) {
        m_root = leaf;
        leaf->parent = nullptr;
        if (parentNode)
            freeNode(parentNode);
        return;
    }
    // Down to the leaf nearest the new one. Where both children are as near (leaves filed at
    // one place: a script may spawn hundreds of bodies at one point), the bits of a count of
    // insertions take turns by depth: the second child every time made a chain as deep as the
    // leaves were many, and every walk of the tree went down all of it.
    DbvtNode* sibling = start ? start : m_root;
    // On ties a clear bit picks the second child and a set bit the first: insertion 0 goes to the
    // second child at each tied level, while insertion 1 goes to the first child at depth 0 and to
    // the second below. The mask keeps the shift under 32 on deeper trees.
    const uint32_t turn = m_insertions++;
    for (uint32_t depth = 0; !sibling->isLeaf(); depth++) {
        DbvtNode* c0 = sibling->first();
        DbvtNode* c1 = sibling->child1;
        const float near0 = proximity(c0, leaf), near1 = proximity(c1, leaf);
        sibling = near1 < near0 || (near1 == near0 && !((turn >> (depth & 31)) & 1)) ? c1 : c0;
    }
    DbvtNode* above = sibling->parent;
    // The new inner node takes over the sibling's place, so the link from above, or the root, has
    // to change from the sibling to it.
    parentNode->parent = above;
    parentNode->child0 = sibling;
    parentNode->child1 = leaf;
    if (above) {
        if (above->child0 == sibling)
            above->child0 = parentNode;
        else
            above->child1 = parentNode;
    } else {
        m_root = parentNode;
    }
    sibling->parent = parentNode;
    leaf->parent = parentNode;
    // This box must be ready before the loop below, which compares it with the ancestors' boxes.
    refit(parentNode);
    // Every ancestor must hold its child's whole box, margin included, not only the new leaf's
    // exact box: update() lets a leaf move anywhere inside its parent's box without touching
    // the nodes above, so a shorter refit would hide a moved leaf from every query.
    for (DbvtNode *node = parentNode, *a = above; a && !boxContains(a, node->min, node->max); node = a, a = a->parent)
        refit(a);
}

// Unlinks the leaf and lets the sibling take the parent's place. Neither node is freed: the parent
// is handed back through freedParent for reuse, null if the leaf was the root. The result is where
// a search for a new place can start: the lowest ancestor whose box did not change, else the root,
// or null for an empty tree.
DbvtNode* Dbvt::removeLeaf(DbvtNode* leaf, DbvtNode** freedParent)
{
    if (leaf == m_root) {
        m_root = nullptr;
        *freedParent = nullptr;
        return nullptr;
    }
    DbvtNode* parent = leaf->parent;
    DbvtNode* sibling = parent->child0 == leaf ? parent->child1 : parent->first();
    DbvtNode* grand = parent->parent;
    *freedParent = parent;
    leaf->parent = nullptr;
    if (!grand) {
        m_root = sibling;
        sibling->parent = nullptr;
        return sibling;
    }
    if (grand->child0 == parent)
        grand->child0 = sibling;
    else
        grand->child1 = sibling;
    sibling->parent = grand;
    for (DbvtNode* a = grand; a; a = a->parent) {
        TVec3 oldMin = a->min, oldMax = a->max;
        refit(a);
        // Boxes higher up are built from this one, so if it did not shrink, they cannot either.
        if (a->min == oldMin && a->max == oldMax)
            return a;
    }
    return m_root;
}

DbvtNode* Dbvt::insert(const TVec3& min, const TVec3& max, void* user)
{
    DbvtNode* leaf = allocNode();
    leaf->min = min;
    leaf->max = max;
    // A leaf keeps the user pointer in child0, and shape() reads it back during queries.
    leaf->child0 = user;
    leaf->child1 = nullptr;
    m_leafCount++;
    // The first leaf becomes the root and needs no inner node; each later one adds a leaf and an
    // inner node.
    insertLeaf(m_root, leaf, m_root ? allocNode() : nullptr);
    return leaf;
}

void Dbvt::remove(DbvtNode* leaf)
{
    DbvtNode* freed = nullptr;
    removeLeaf(leaf, &freed);
    freeNode(leaf);
    // No parent comes back when the removed leaf was the whole tree.
    if (freed)
        freeNode(freed);
    m_leafCount--;
}

void Dbvt::update(DbvtNode* leaf, const TVec3& min, const TVec3& max)
{
    // The root test comes first because a lone leaf has no parent to look at. With margin 0.1, a
    // box that moves by 0.05 still fits its parent, and only the leaf's own box is written.
    if (leaf == m_root || boxContains(leaf->parent, min, max)) {
        leaf->min = min;
        leaf->max = max;
        return;
    }
    DbvtNode* freed = nullptr;
    DbvtNode* start = removeLeaf(leaf, &freed);
    leaf->min = min;
    leaf->max = max;
    // The old parent node is used again, so a move allocates nothing. The search begins at the
    // ancestor removeLeaf returned, which keeps it short for a leaf that moved a little.
    insertLeaf(start, leaf, freed);
}

// Each pass takes one leaf out and files it again from the root, where it may find a nearer
// neighbour than it had. The leaf node itself is kept, so pointers to it stay valid.
void Dbvt::optimize(int32_t passes)
{
    for (int32_t pass = 0; pass < passes; pass++) {
        if (!m_root || m_root->isLeaf())
            return;
        DbvtNode* node = m_root;
        while (!node->isLeaf()) {
            m_walkState = m_walkState * 214013u + 2531011u;
            // Bit 16 is used because the lowest bits of a generator of this kind repeat after very
            // few steps.
            node = (m_walkState >> 16) & 1u ? node->child1 : node->first();
        }
        DbvtNode* freed = nullptr;
        removeLeaf(node, &freed);
        insertLeaf(m_root, node, freed);
    }
}

// ---- Traversals ---------------------------------------------------------------------------

bool Dbvt::collideTrees(const Dbvt& other, TArray<ShapePair>& pairs, int32_t maxPairs) const
{
    // Finds pairs of leaves whose exact boxes overlap, since the margin is only in the inner
    // nodes. Called with the tree itself as other, it gives the pairs within it.
    if (!m_root || !other.m_root)
        return true;
    struct NodePair {
        const DbvtNode* x;
        const DbvtNode* y;
    };
    TInlineArray<NodePair, kInlineStack> stack;
    stack.push({m_root, other.m_root});
    while (!stack.isEmpty()) {
        NodePair p = stack.last();
        stack.pop();
        const DbvtNode* x = p.x;
        const DbvtNode* y = p.y;
        if (x == y) {
            if (!x->isLeaf()) {
                // First with first, first with second and second with second cover the pairs below
                // this node once each.
                stack.push({x->first(), x->first()});
                stack.push({x->first(), x->child1});
                stack.push({x->child1, x->child1});
            }
            continue;
        }
        if (!boxesOverlap(x->min, x->max, y->min, y->max))
            continue;
        if (x->isLeaf()) {
            if (y->isLeaf()) {
                pairs.push({x->shape(), y->shape()});
                // The bound applies to the whole array, including entries present before the call.
                // On false the walk is incomplete and the pairs found so far remain in the array.
                if (pairs.count() > maxPairs)
                    return false;
            } else {
                stack.push({x, y->first()});
                stack.push({x, y->child1});
            }
        } else if (y->isLeaf()) {
            stack.push({x->first(), y});
            stack.push({x->child1, y});
        } else {
            stack.push({x->first(), y->first()});
            stack.push({x->first(), y->child1});
            stack.push({x->child1, y->first()});
            stack.push({x->child1, y->child1});
        }
    }
    return true;
}

// Appends to out and counts its own hits, so earlier entries do not use up the limit. With maxHits
// 10, the eleventh shape is still appended and then the result is false.
bool Dbvt::queryAabb(const TVec3& min, const TVec3& max, TArray<Shape*>& out, int32_t maxHits) const
{
    if (!m_root)
        return true;
    TInlineArray<const DbvtNode*, kInlineStack> stack;
    stack.push(m_root);
    int32_t hits = 0;
    while (!stack.isEmpty()) {
        const DbvtNode* node = stack.last();
        stack.pop();
        if (!boxesOverlap(node->min, node->max, min, max))
            continue;
        if (node->isLeaf()) {
            out.push(node->shape());
            if (++hits > maxHits)
                return false;
        } else {
            stack.push(node->first());
            stack.push(node->child1);
        }
    }
    return true;
}

// Appends shapes whose boxes the segment crosses, in tree order and not by distance, so a caller
// after the nearest hit must compare them itself.
void Dbvt::queryRay(const TVec3& from, const TVec3& to, TArray<Shape*>& out) const
{
    if (!m_root)
        return;
    DbvtRay ray(from, to);
    TInlineArray<const DbvtNode*, kInlineStack> stack;
    stack.push(m_root);
    while (!stack.isEmpty()) {
        const DbvtNode* node = stack.last();
        stack.pop();
        if (!ray.hits(node->min, node->max))
            continue;
        if (node->isLeaf()) {
            out.push(node->shape());
        } else {
            stack.push(node->first());
            stack.push(node->child1);
        }
    }
}

// Appends the shape of each leaf. The stack takes the second child first, so the order follows the
// tree's present structure and can change after update or optimize.
void Dbvt::collectLeaves(TArray<Shape*>& out) const
{
    if (!m_root)
        return;
    TInlineArray<const DbvtNode*, kInlineStack> stack;
    stack.push(m_root);
    while (!stack.isEmpty()) {
        const DbvtNode* node = stack.last();
        stack.pop();
        if (node->isLeaf()) {
            out.push(node->shape());
        } else {
            stack.push(node->first());
            stack.push(node->child1);
        }
    }
}
