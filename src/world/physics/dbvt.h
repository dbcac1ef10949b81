// Dbvt: a dynamic bounding-volume tree of the broad phase. Every inner node has two children and
// the box around them; every leaf keeps the exact box it was given and a user pointer, in the
// engine always a Shape. The margin is applied only where a parent is computed: a leaf child
// counts with its box grown by the margin, so a leaf can move that far without touching the
// tree. Nodes come from blocks of 256 with a free list; nothing is allocated per insert once the
// tree has grown. The physics world owns six of them. No lock: queries and pair walks
// may run on any number of threads while nobody changes the tree; changes need it alone.
//
//   Dbvt tree(0.02f);
//   DbvtNode* leaf = tree.insert(box.min, box.max, shape);   // the shape keeps the leaf
//   tree.update(leaf, moved.min, moved.max);
//   TArray<Shape*> hits; tree.queryAabb(q.min, q.max, hits);
//   tree.remove(leaf);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"

class Shape;

struct DbvtNode {
    DbvtNode* parent; // null at the root; the next free node while on the free list
    TVec3 min;
    TVec3 max;
    void* child0;     // inner node: first child (a DbvtNode); leaf: the user pointer
    DbvtNode* child1; // inner node: second child; null for a leaf

    bool isLeaf() const { return child1 == nullptr; }
    DbvtNode* first() const { return static_cast<DbvtNode*>(child0); }
    Shape* shape() const { return static_cast<Shape*>(child0); }
};

// Two shapes whose boxes overlap; the first from the tree that ran the walk.
struct ShapePair {
    Shape* a;
    Shape* b;
};

// A segment prepared for the ray walk: origin, reciprocal of the unit direction per axis (the
// largest float for a zero component), the near face per axis (1: the max face) and the length.
struct DbvtRay {
    TVec3 origin;
    TVec3 invDirection;
    int32_t sign[3];
    float length;

    DbvtRay(const TVec3& from, const TVec3& to);
    // The slab test of one node box.
    bool hits(const TVec3& min, const TVec3& max) const;
};

class Dbvt {
public:
    static constexpr int32_t kBlockSize = 256;
    // Entries a traversal keeps on the stack before it moves to the heap.
    static constexpr int32_t kInlineStack = 128;

    explicit Dbvt(float margin = 0.01f);
    ~Dbvt();
    Dbvt(const Dbvt&) = delete;
    Dbvt& operator=(const Dbvt&) = delete;

    // Frees every block and starts empty with the same margin.
    void clear();
    void setMargin(float margin) { m_margin = margin; }
    float margin() const { return m_margin; }
    bool isEmpty() const { return m_root == nullptr; }
    DbvtNode* root() const { return m_root; }
    int32_t leafCount() const { return m_leafCount; }

    // Files a box with its user pointer; the leaf is the caller's handle to it.
    DbvtNode* insert(const TVec3& min, const TVec3& max, void* user);
    // Takes a leaf out; it and its former parent go back on the free list.
    void remove(DbvtNode* leaf);
    // Stores the new box; the tree changes only when the box leaves its parent's box.
    void update(DbvtNode* leaf, const TVec3& min, const TVec3& max);
    // Re-inserts `passes` leaves picked by random walks from the root. The walks draw from the
    // tree's own sequence: how deep they go hangs on the tree's shape, and draws from the
    // thread's sequence would carry that shape into whatever else draws from it.
    void optimize(int32_t passes);

    // Appends every pair of leaves with overlapping boxes, one from this tree and one from
    // `other` (this tree's pointer first); with `other` this same tree, every overlapping pair
    // of distinct leaves once. Stops, returning false, once the list holds more than maxPairs
    // (the pairs found by then stay in it).
    bool collideTrees(const Dbvt& other, TArray<ShapePair>& pairs, int32_t maxPairs = INT32_MAX) const;
    // Appends the user pointer of every leaf whose box overlaps the box (strictly).
    // Past maxHits shapes appended it stops and returns false (out then holds one more).
    bool queryAabb(const TVec3& min, const TVec3& max, TArray<Shape*>& out, int32_t maxHits = INT32_MAX) const;
    // Appends the user pointer of every leaf whose box the segment crosses.
    void queryRay(const TVec3& from, const TVec3& to, TArray<Shape*>& out) const;

    // Every leaf's user pointer, in traversal order (the physics world uses it to unfile shapes).
    void collectLeaves(TArray<Shape*>& out) const;

private:
    struct Block;

    DbvtNode* allocNode();
    void freeNode(DbvtNode* node);
    void freeBlocks();
    // The box of an inner node from its children: leaf children grown by the margin.
    void refit(DbvtNode* node) const;
    // Links a leaf (with its box set) below the subtree at `start`, using `parentNode` as the
    // new inner node.
    void insertLeaf(DbvtNode* start, DbvtNode* leaf, DbvtNode* parentNode);
    // Unlinks a leaf; returns the node from which a re-insertion should descend and hands back
    // the freed parent node (null when the leaf was the root).
    DbvtNode* removeLeaf(DbvtNode* leaf, DbvtNode** freedParent);

    Block* m_blocks = nullptr;
    DbvtNode* m_free = nullptr;
    DbvtNode* m_root = nullptr;
    float m_margin;
    int32_t m_leafCount = 0;
    // Insertions so far: its bits break ties on the way down (see insertLeaf).
    uint32_t m_insertions = 0;
    // The sequence of optimize's walks.
    uint32_t m_walkState = 0;
};
