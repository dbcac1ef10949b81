#include "world/physics/connectivitygraph.h"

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

    // The edges' far ends bucketed by their from node (a counting sort), which costs the same
    // however the edges spread over the nodes: in a heap one body can hold most of the graph's
    // edges. Edges from nodes beyond the count are left out.
    for (int32_t k = 0; k < n; k++)
        edgeCount[k] = 0;
    for (const Edge& e : edges)
        if (e.from < uint32_t(n))
            edgeCount[int32_t(e.from)]++;
    int32_t pos = 0;
    for (int32_t k = 0; k < n; k++) {
        firstEdge[k] = pos;
        pos += edgeCount[k];
    }
    neighbours.resize(pos);
    for (int32_t k = 0; k < n; k++)
        edgeCount[k] = 0;
    for (const Edge& e : edges) {
        if (e.from >= uint32_t(n))
            continue;
        const int32_t k = int32_t(e.from);
        neighbours[firstEdge[k] + edgeCount[k]++] = e.to;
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
                const uint32_t to = neighbours[e];
                if (to < uint32_t(n) && !visited[to])
                    stack.push(int32_t(to));
            }
        }
        componentCount++;
    }
}
