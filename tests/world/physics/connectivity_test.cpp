// Labelling connected components and the sorted-set insert.
#include <gtest/gtest.h>

#include <vector>

#include "world/physics/connectivitygraph.h"

namespace {

// Labels `nodes` nodes joined by the undirected links (each given as two directed edges).
std::vector<int32_t> label(int32_t nodes, const std::vector<std::pair<uint32_t, uint32_t>>& links,
                           int32_t* count = nullptr)
{
    ConnectivityGraph graph;
    graph.reset(nodes);
    for (auto [a, b] : links) {
        graph.addEdge() = {a, b};
        graph.addEdge() = {b, a};
    }
    graph.labelComponents();
    if (count)
        *count = graph.componentCount;
    return std::vector<int32_t>(graph.component.begin(), graph.component.end());
}

TEST(ConnectivityGraphTest, ComponentsAreNumberedByTheirSmallestNode)
{
    struct Case {
        const char* name;
        int32_t nodes;
        std::vector<std::pair<uint32_t, uint32_t>> links;
        std::vector<int32_t> expected;
        int32_t count;
    };
    const Case cases[] = {
        {"no nodes", 0, {}, {}, 0},
        {"no edges", 4, {}, {0, 1, 2, 3}, 4},
        {"two pairs", 4, {{0, 1}, {2, 3}}, {0, 0, 1, 1}, 2},
        {"the same link twice", 4, {{0, 1}, {2, 3}, {1, 0}}, {0, 0, 1, 1}, 2},
        {"late nodes join early ones", 5, {{4, 0}, {3, 1}}, {0, 1, 2, 1, 0}, 3},
    };
    for (const Case& c : cases) {
        int32_t count = -1;
        EXPECT_EQ(label(c.nodes, c.links, &count), c.expected) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
}

TEST(ConnectivityGraphTest, LargeGraphsGrowTheirStack)
{
    // A star of 1,000 nodes (the centre's neighbours overflow the inline stack), shuffled,
    // beside 500 free nodes and a chain of 300.
    std::vector<std::pair<uint32_t, uint32_t>> links;
    for (uint32_t i = 1; i < 1000; i++)
        links.push_back({(i * 7919u) % 999u + 1u, 0u});
    for (uint32_t i = 1500; i < 1799; i++)
        links.push_back({i + 1, i});
    int32_t count = 0;
    const std::vector<int32_t> c = label(1800, links, &count);
    EXPECT_EQ(count, 1 + 500 + 1);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(c[size_t(i)], 0) << i;
    for (int i = 1000; i < 1500; i++)
        ASSERT_EQ(c[size_t(i)], i - 999) << i;
    for (int i = 1500; i < 1800; i++)
        ASSERT_EQ(c[size_t(i)], 501) << i;
}

TEST(ConnectivityGraphTest, ANodeWithMillionsOfEdgesIsLabelledInOnePass)
{
    // The solver's islands of a heap spawned at one point: one body touches nearly every other,
    // so one node holds most of the edges. Sorted by a quicksort that put equal nodes on one
    // side, that node's edges cost the square of their number (this graph did not finish in ten
    // minutes); the edges are now bucketed by node.
    constexpr uint32_t kLeaves = 2000000;
    ConnectivityGraph graph;
    graph.reset(int32_t(kLeaves) + 2);
    for (uint32_t i = 1; i <= kLeaves; i++) {
        const uint32_t leaf = uint32_t(uint64_t(i) * 7919u % kLeaves) + 1u;
        graph.addEdge() = {0u, leaf};
        graph.addEdge() = {leaf, 0u};
    }
    graph.labelComponents();
    EXPECT_EQ(graph.componentCount, 2);
    for (uint32_t i = 0; i <= kLeaves; i++)
        ASSERT_EQ(graph.component[int32_t(i)], 0) << i;
    EXPECT_EQ(graph.component[int32_t(kLeaves) + 1], 1);
}

TEST(ConnectivityGraphTest, InsertSortedUniqueKeepsOneOfEach)
{
    TArray<int> list;
    for (int v : {5, 1, 9, 5, 3, 1, 7, 9, 0})
        insertSortedUnique(list, v, [](int a, int b) { return a < b; });
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{0, 1, 3, 5, 7, 9}));
}

} // namespace
