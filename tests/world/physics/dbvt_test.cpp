#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tlib/base/trandom.h"
#include "world/physics/dbvt.h"
#include "world/physics/geometry.h"

namespace {

// The trees never look behind their user pointers: small numbers stand in for shapes.
Shape* tag(int i)
{
    return reinterpret_cast<Shape*>(uintptr_t(i + 1) * 16);
}
int untag(const Shape* s)
{
    return int(reinterpret_cast<uintptr_t>(s) / 16) - 1;
}

struct Leaf {
    DbvtNode* node;
    TAabb box;
};

TAabb randomBox(float world, float maxSize)
{
    TVec3 lo(randomFloat(-world, world), randomFloat(-world, world), randomFloat(-world, world));
    TVec3 size(randomFloat(0.05f, maxSize), randomFloat(0.05f, maxSize), randomFloat(0.05f, maxSize));
    return {lo, lo + size};
}

std::vector<int> sorted(const TArray<Shape*>& list)
{
    std::vector<int> ids;
    for (const Shape* s : list)
        ids.push_back(untag(s));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Every node's box holds the exact box of every leaf below it, and the links agree; returns
// the number of leaves.
int checkTree(const DbvtNode* node, const DbvtNode* parent, std::vector<TAabb>* leafBoxes)
{
    EXPECT_EQ(node->parent, parent);
    if (node->isLeaf()) {
        leafBoxes->push_back({node->min, node->max});
        return 1;
    }
    std::vector<TAabb> below;
    int n = checkTree(node->first(), node, &below) + checkTree(node->child1, node, &below);
    TAabb mine(node->min, node->max);
    for (const TAabb& b : below)
        EXPECT_TRUE(mine.contains(b));
    leafBoxes->insert(leafBoxes->end(), below.begin(), below.end());
    return n;
}

void checkQueries(const Dbvt& tree, const std::map<int, Leaf>& leaves)
{
    if (tree.root()) {
        std::vector<TAabb> boxes;
        EXPECT_EQ(checkTree(tree.root(), nullptr, &boxes), int(leaves.size()));
    }
    EXPECT_EQ(tree.leafCount(), int(leaves.size()));
    for (int q = 0; q < 20; q++) {
        TAabb query = randomBox(10, 6);
        std::vector<int> expected;
        for (const auto& [id, leaf] : leaves)
            if (leaf.box.overlaps(query))
                expected.push_back(id);
        TArray<Shape*> found;
        tree.queryAabb(query.min, query.max, found);
        EXPECT_EQ(sorted(found), expected);

        TVec3 from = randomBox(12, 1).min, to = randomBox(12, 1).min;
        std::vector<int> crossed;
        for (const auto& [id, leaf] : leaves) {
            float entry, exit;
            float length = (to - from).length();
            if (rayIntersectsAabb(leaf.box, from, to - from, &entry, &exit) && entry < length && exit > 0)
                crossed.push_back(id);
        }
        TArray<Shape*> hits;
        tree.queryRay(from, to, hits);
        EXPECT_EQ(sorted(hits), crossed);
    }
}

std::set<std::pair<int, int>> pairSet(const TArray<ShapePair>& pairs, bool unordered)
{
    std::set<std::pair<int, int>> out;
    for (const ShapePair& p : pairs) {
        int a = untag(p.a), b = untag(p.b);
        if (unordered && a > b)
            std::swap(a, b);
        EXPECT_TRUE(out.insert({a, b}).second) << "pair reported twice: " << a << " " << b;
    }
    return out;
}

// Random inserts, moves and removals, every state checked against a brute-force list.
TEST(DbvtTest, MatchesBruteForceThroughInsertUpdateAndRemove)
{
    randomSeed(11);
    Dbvt tree(0.02f);
    Dbvt other(0.02f);
    std::map<int, Leaf> leaves, others;
    int next = 0;
    for (int round = 0; round < 30; round++) {
        for (int k = 0; k < 25; k++) {
            TAabb b = randomBox(10, 2);
            leaves[next] = {tree.insert(b.min, b.max, tag(next)), b};
            next++;
        }
        // Move some a little (mostly inside the margin) and some far.
        for (auto& [id, leaf] : leaves) {
            if (randomInt(0, 3) != 0)
                continue;
            TVec3 d = randomInt(0, 2) ? TVec3(randomFloat(-0.015f, 0.015f), 0.01f, -0.01f) : randomBox(5, 1).min;
            leaf.box = {leaf.box.min + d, leaf.box.max + d};
            tree.update(leaf.node, leaf.box.min, leaf.box.max);
        }
        for (auto it = leaves.begin(); it != leaves.end();) {
            if (randomInt(0, 4) == 0) {
                tree.remove(it->second.node);
                it = leaves.erase(it);
            } else {
                ++it;
            }
        }
        if (round % 5 == 0)
            tree.optimize(64);
        TAabb b = randomBox(10, 3);
        others[next] = {other.insert(b.min, b.max, tag(next)), b};
        next++;
        checkQueries(tree, leaves);
    }

    // Pairs between two trees and within one.
    std::set<std::pair<int, int>> expectedCross, expectedSelf;
    for (const auto& [a, la] : leaves) {
        for (const auto& [b, lb] : others)
            if (la.box.overlaps(lb.box))
                expectedCross.insert({a, b});
        for (const auto& [b, lb] : leaves)
            if (a < b && la.box.overlaps(lb.box))
                expectedSelf.insert({a, b});
    }
    TArray<ShapePair> cross, self;
    tree.collideTrees(other, cross);
    tree.collideTrees(tree, self);
    EXPECT_EQ(pairSet(cross, false), expectedCross);
    EXPECT_EQ(pairSet(self, true), expectedSelf);
    EXPECT_FALSE(expectedSelf.empty());

    for (auto& [id, leaf] : leaves)
        tree.remove(leaf.node);
    EXPECT_TRUE(tree.isEmpty());
}

TEST(DbvtTest, TouchingBoxesDoNotOverlap)
{
    Dbvt tree(0.02f);
    tree.insert(TVec3(0, 0, 0), TVec3(1, 1, 1), tag(0));
    tree.insert(TVec3(1, 0, 0), TVec3(2, 1, 1), tag(1)); // shares the x = 1 face
    tree.insert(TVec3(0, 1, 0), TVec3(1, 2, 1), tag(2)); // shares the y = 1 face
    TArray<ShapePair> pairs;
    tree.collideTrees(tree, pairs);
    EXPECT_EQ(pairs.count(), 0);
    TArray<Shape*> hits;
    tree.queryAabb(TVec3(-1, 0, 0), TVec3(0, 1, 1), hits); // touches leaf 0 on its -x face
    EXPECT_EQ(hits.count(), 0);
    tree.queryAabb(TVec3(-1, 0, 0), TVec3(0.001f, 1, 1), hits);
    EXPECT_EQ(sorted(hits), std::vector<int>({0}));
}

TEST(DbvtTest, SingleLeafAndLeafWithItself)
{
    Dbvt tree(0.02f);
    DbvtNode* only = tree.insert(TVec3(0, 0, 0), TVec3(1, 1, 1), tag(0));
    EXPECT_EQ(tree.root(), only);
    TArray<ShapePair> pairs;
    tree.collideTrees(tree, pairs);
    EXPECT_EQ(pairs.count(), 0);
    tree.update(only, TVec3(5, 5, 5), TVec3(6, 6, 6)); // the root only takes the box
    EXPECT_EQ(tree.root(), only);
    EXPECT_EQ(only->min, TVec3(5, 5, 5));
    tree.optimize(10); // a single leaf is left alone
    tree.remove(only);
    EXPECT_TRUE(tree.isEmpty());
    TArray<Shape*> hits;
    tree.queryRay(TVec3(0, 0, 0), TVec3(9, 9, 9), hits);
    EXPECT_EQ(hits.count(), 0);
}

TEST(DbvtTest, MoveWithinTheMarginKeepsTheStructure)
{
    Dbvt tree(0.02f);
    DbvtNode* a = tree.insert(TVec3(0, 0, 0), TVec3(1, 1, 1), tag(0));
    DbvtNode* b = tree.insert(TVec3(3, 0, 0), TVec3(4, 1, 1), tag(1));
    DbvtNode* parent = b->parent;
    TVec3 parentMin = parent->min, parentMax = parent->max;
    tree.update(b, TVec3(3.019f, 0.019f, -0.019f), TVec3(4.019f, 1.019f, 0.981f));
    EXPECT_EQ(b->parent, parent);
    EXPECT_EQ(parent->min, parentMin);
    EXPECT_EQ(parent->max, parentMax);
    EXPECT_EQ(tree.root(), parent);
    EXPECT_EQ(a->parent, parent);
}

// A leaf inserted at the edge of an ancestor's box and then moved within its margin must stay
// reachable: the ancestors above its new parent are refitted to the parent's whole box.
TEST(DbvtTest, LeafMovedWithinItsMarginIsStillFound)
{
    Dbvt tree(0.5f);
    tree.insert(TVec3(0, 0, 0), TVec3(1, 1, 1), tag(0));
    tree.insert(TVec3(10, 10, 10), TVec3(11, 11, 11), tag(1));
    DbvtNode* edge = tree.insert(TVec3(11, 10, 10), TVec3(11.5f, 11, 11), tag(2));
    tree.update(edge, TVec3(11.6f, 10, 10), TVec3(11.9f, 11, 11));
    TArray<Shape*> hits;
    tree.queryAabb(TVec3(11.55f, 10.2f, 10.2f), TVec3(11.95f, 10.8f, 10.8f), hits);
    EXPECT_EQ(sorted(hits), std::vector<int>({2}));
    std::vector<TAabb> boxes;
    checkTree(tree.root(), nullptr, &boxes);
}

// Leaves in a row make a tree as deep as it is long: every traversal needs far more than the
// 128 inline stack entries.
TEST(DbvtTest, DeepTreesAreWalkedCompletely)
{
    Dbvt tree(0.02f);
    const int n = 1000;
    for (int i = 0; i < n; i++)
        tree.insert(TVec3(float(i), 0, 0), TVec3(float(i) + 1.5f, 1, 1), tag(i));
    int depth = 0;
    for (const DbvtNode* node = tree.root(); !node->isLeaf(); node = node->child1)
        depth++;
    EXPECT_GT(depth, 2 * Dbvt::kInlineStack);
    TArray<Shape*> all;
    tree.queryAabb(TVec3(-1, -1, -1), TVec3(float(n) + 2, 2, 2), all);
    EXPECT_EQ(all.count(), n);
    TArray<Shape*> crossed;
    tree.queryRay(TVec3(-1, 0.5f, 0.5f), TVec3(float(n) + 2, 0.5f, 0.5f), crossed);
    EXPECT_EQ(crossed.count(), n);
    TArray<ShapePair> pairs;
    tree.collideTrees(tree, pairs);
    EXPECT_EQ(pairs.count(), n - 1); // each box overlaps only its right neighbour
}

// Leaves filed at one place (a script spawning bodies at one point) are as near to every child
// on the way down: taking the second child every time made a chain as deep as the leaves were
// many. The tree stays shallow, and a pair walk told a bound stops past it.
TEST(DbvtTest, LeavesAtOnePlaceMakeAShallowTree)
{
    Dbvt tree(0.02f);
    const int n = 4096;
    std::vector<DbvtNode*> leaves;
    for (int i = 0; i < n; i++)
        leaves.push_back(tree.insert(TVec3(0, 0, 0), TVec3(0.1f, 0.1f, 0.1f), tag(i)));
    // Removed and filed again, as bodies moving in a heap are.
    for (int i = 0; i < n; i += 3)
        tree.update(leaves[size_t(i)], TVec3(0.5f, 0, 0), TVec3(0.6f, 0.1f, 0.1f));
    int deepest = 0;
    std::vector<std::pair<const DbvtNode*, int>> stack = {{tree.root(), 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (!node->isLeaf()) {
            stack.push_back({node->first(), depth + 1});
            stack.push_back({node->child1, depth + 1});
        }
    }
    EXPECT_LE(deepest, 3 * 12); // log2(4096) = 12
    TArray<Shape*> all;
    tree.queryAabb(TVec3(-1, -1, -1), TVec3(2, 2, 2), all);
    EXPECT_EQ(all.count(), n);

    TArray<ShapePair> pairs;
    EXPECT_FALSE(tree.collideTrees(tree, pairs, 10000));
    EXPECT_EQ(pairs.count(), 10001);
    pairs.clear();
    EXPECT_TRUE(tree.collideTrees(tree, pairs));
    const int64_t ones = (n + 2) / 3, rest = n - ones; // two places
    EXPECT_EQ(pairs.count(), ones * (ones - 1) / 2 + rest * (rest - 1) / 2);
}

TEST(DbvtTest, RayWithAZeroComponentFindsCrossedBoxes)
{
    Dbvt tree(0.02f);
    tree.insert(TVec3(2, -1, -1), TVec3(3, 1, 1), tag(0));
    tree.insert(TVec3(2, 2, -1), TVec3(3, 3, 1), tag(1));
    tree.insert(TVec3(-5, -1, -1), TVec3(-4, 1, 1), tag(2)); // behind the start
    TArray<Shape*> hits;
    tree.queryRay(TVec3(0, 0, 0), TVec3(10, 0, 0), hits);
    EXPECT_EQ(sorted(hits), std::vector<int>({0}));
    hits.clear();
    tree.queryRay(TVec3(0, 0, 0), TVec3(1, 0, 0), hits); // ends before the box
    EXPECT_EQ(hits.count(), 0);
}

} // namespace
