// The plain grid search the path planner is measured against: Dijkstra over the same 0.2 m
// cells and 26 neighbours, with the planner's own walkability test, no heuristic and no
// penalties, inside a box of cells. Shared by the planner's tests and its benchmark.
#pragma once

#include <cstdint>
#include <queue>
#include <unordered_map>
#include <vector>

#include "world/scene/path_planner.h"

struct GridDijkstraResult {
    float length = -1.0f;    // metres along the shortest cell path; -1 when none
    int64_t cellsTested = 0; // walkability tests run
};

inline GridDijkstraResult gridDijkstra(const PathPlanner& planner, const PathCell& start, const PathCell& goal,
                                       const PathCell& lo, const PathCell& hi)
{
    auto key = [](const PathCell& c) {
        return (int64_t(uint16_t(c.x)) << 32) | (int64_t(uint16_t(c.y)) << 16) | int64_t(uint16_t(c.z));
    };
    struct Entry {
        float distance;
        PathCell cell;
        bool operator>(const Entry& o) const { return distance > o.distance; }
    };
    GridDijkstraResult result;
    std::unordered_map<int64_t, float> best;
    std::unordered_map<int64_t, bool> walkable;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    best[key(start)] = 0.0f;
    open.push({0.0f, start});
    while (!open.empty()) {
        const Entry e = open.top();
        open.pop();
        if (e.distance > best[key(e.cell)])
            continue;
        if (e.cell == goal) {
            result.length = e.distance;
            return result;
        }
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int changed = (dx != 0) + (dy != 0) + (dz != 0);
                    if (changed == 0)
                        continue;
                    PathCell n;
                    n.x = int16_t(e.cell.x + dx);
                    n.y = int16_t(e.cell.y + dy);
                    n.z = int16_t(e.cell.z + dz);
                    if (n.x < lo.x || n.y < lo.y || n.z < lo.z || n.x > hi.x || n.y > hi.y || n.z > hi.z)
                        continue;
                    const int64_t k = key(n);
                    auto w = walkable.find(k);
                    if (w == walkable.end()) {
                        result.cellsTested++;
                        w = walkable.emplace(k, planner.isCellWalkable(n, nullptr)).first;
                    }
                    if (!w->second)
                        continue;
                    static const float kFactor[4] = {0.0f, 1.0f, 1.41421f, 1.7320499f};
                    const float d = e.distance + kFactor[changed] * PathPlanner::kCellSize;
                    auto b = best.find(k);
                    if (b == best.end() || d < b->second) {
                        best[k] = d;
                        open.push({d, n});
                    }
                }
    }
    return result;
}
