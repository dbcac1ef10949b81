// ConnectivityGraph: a scratch graph whose nodes are split into connected components. The
// solver labels its bodies into islands with it every step, and the detached-shape query its
// shapes. The user sets the node count, adds each undirected link as two directed edges and
// labels; every list keeps its capacity between uses. Owned by its user; one thread at a time.
//
//   graph.reset(bodyCount);
//   graph.addEdge() = {a, b};  graph.addEdge() = {b, a};
//   graph.labelComponents();   // graph.componentCount, graph.component[node]
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"

class ConnectivityGraph {
public:
    struct Edge {
        uint32_t from;
        uint32_t to;
    };

    // Output of the labelling: components numbered from 0 in the order of their smallest node.
    int32_t componentCount = 0;
    TArray<int32_t> component;
    // Input: the nodes and the directed edges between them.
    int32_t nodeCount = 0;
    TArray<Edge> edges;
    // Scratch of the labelling: per node, where its edges' far ends start in `neighbours` and
    // how many there are.
    TArray<int32_t> firstEdge;
    TArray<int32_t> edgeCount;
    TArray<uint32_t> neighbours;
    TArray<uint8_t> visited;

    // Sets the node count and drops the edges (capacities stay).
    void reset(int32_t nodes)
    {
        nodeCount = nodes;
        edges.clear();
    }
    // Appends a zeroed edge for the caller to fill.
    Edge& addEdge() { return edges.push(Edge{0, 0}); }
    // Groups the edges by their from node, builds the adjacency and numbers the components.
    void labelComponents();
};

// Inserts `value` into the ascending list at its place (by bisection) unless an equal value is
// already there. `less` orders the values; two values are equal when neither is less.
template <typename T, typename Less>
void insertSortedUnique(TArray<T>& list, const T& value, Less less)
{
    int32_t lo = 0, hi = list.count();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (less(list[mid], value))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < list.count() && !less(value, list[lo]))
        return;
    list.insertAt(lo, value);
}
