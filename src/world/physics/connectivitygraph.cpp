#include "world/physics/connectivitygraph.h"

#include <utility>

namespace {

constexpr int32_t kInsertionRun = 64;

// Quicksort on the middle element by from node, insertion sort for short runs; the order of
// edges with the same from node is whatever falls out.
void sortEdges(ConnectivityGraph::Edge* e, int32_t first, int32_t last)
{
    while (last - first + 1 > kInsertionRun) {
        std::swap(e[first + (last - first) / 2], e[last]);
        const uint32_t pivot = e[last].from;
        int32_t store = first;
        for (int32_t i = first; i < last; i++)
            if (e[i].from < pivot)
                std::swap(e[i], e[store++]);
        std::swap(e[store], e[last]);
        // Recurse into the smaller side so the stack stays logarithmic.
        if (store - first < last - store) {
            sortEdges(e, first, store - 1);
            first = store + 1;
        } else {
            sortEdges(e, store + 1, last);
            last = store - 1;
        }
    }
    for (int32_t i = first + 1; i <= last; i++) {
        const ConnectivityGraph::Edge k = e[i];
        int32_t j = i - 1;
        while (j >= first && e[j].from > k.from) {
            e[j + 1] = e[j];
            j--;
        }
        e[j + 1] = k;
    }
}

} // namespace

void ConnectivityGraph::labelComponents()
{
    const int32_t n = nodeCount > 0 ? nodeCount : 0;
    componentCount = 0;
    component.resize(n);
    firstEdge.resize(n);
    edgeCount.resize(n);
    visited.resize(n);
    for (int32_t i = 0; i < n; i++)
        visited[i] = 0;

    const int32_t m = edges.count();
    if (m >= 2)
        sortEdges(edges.data(), 0, m - 1);

    int32_t pos = 0;
    for (int32_t k = 0; k < n; k++) {
        firstEdge[k] = pos;
        while (pos < m && edges[pos].from == uint32_t(k))
            pos++;
        edgeCount[k] = pos - firstEdge[k];
    }

    TInlineArray<int32_t, 256> stack;
    for (int32_t i = 0; i < n; i++) {
        if (visited[i])
            continue;
        stack.push(i);
        while (!stack.isEmpty()) {
            const int32_t v = stack.last();
            stack.pop();
            if (visited[v])
                continue;
            component[v] = componentCount;
            visited[v] = 1;
            const int32_t end = firstEdge[v] + edgeCount[v];
            for (int32_t e = firstEdge[v]; e < end; e++) {
                const uint32_t to = edges[e].to;
                if (to < uint32_t(n) && !visited[to])
                    stack.push(int32_t(to));
            }
        }
        componentCount++;
    }
}
