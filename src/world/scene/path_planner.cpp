// The path search of PathPlanner: walkability of a cell from the voxels around it, the A*
// iterations over the virtual 0.2 m grid, and the smoothing of the found cells.
#include "world/scene/path_planner.h"

#include <cfloat>
#include <cmath>

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/water.h"
#include "world/scene/scene.h"

namespace {

// The step factor of a neighbour by how many coordinates change (as the search has always
// used them, not the exact roots).
constexpr float kStepFactor[4] = {0.0f, 1.0f, 1.41421f, 1.7320499f};
// Bodies lighter than this are pushed aside rather than walked around.
constexpr float kMovableMass = 800.0f;
// Room for the first search, kept for the following ones.
constexpr int32_t kInitialNodes = 8192;
// Must be a power of two, because the slot lookup wraps with count - 1 as a bit mask. Growth
// doubles the count and so keeps this true.
constexpr int32_t kInitialSlots = 32768;

struct Neighbour {
    int8_t dx, dy, dz;
    float factor;
};

// dz outermost, then dy, then dx, from -1 to 1, without (0, 0, 0).
struct NeighbourTable {
    Neighbour entries[26];
    NeighbourTable()
    {
        int n = 0;
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    if (dx == 0 && dy == 0 && dz == 0)
                        continue;
                    // The sum counts the changed coordinates: (1, 0, -1) gives 2, factor 1.41421,
                    // so that step is about 0.283 m on the 0.2 m grid.
                    entries[n++] = {int8_t(dx), int8_t(dy), int8_t(dz),
                                    kStepFactor[(dx != 0) + (dy != 0) + (dz != 0)]};
                }
    }
};
const NeighbourTable kNeighbours;

// Packs the three coordinates into the low 48 bits. Going through uint16_t stops a negative
// coordinate from spreading its sign over the others: (-1, 0, 2) becomes 0xFFFF00000002. A key is
// therefore never negative, which leaves -1 free to mark an empty slot.
int64_t cellKey(const PathCell& c)
{
    return (int64_t(uint16_t(c.x)) << 32) | (int64_t(uint16_t(c.y)) << 16) | int64_t(uint16_t(c.z));
}

// Only picks the slot where probing begins; different cells may share a hash, so lookups compare
// the full key. findNode and insertNode must both use this function.
uint64_t cellHash(const PathCell& c)
{
    return uint64_t(int64_t(c.x) * 7703 + int64_t(c.y) * 832631 + int64_t(c.z) * 91369);
}

// A cell coordinate from a world coordinate, held inside the 16-bit range (±6.5 km).
int16_t cellCoord(float v)
{
    const float c = std::trunc(v / PathPlanner::kCellSize);
    // The negated comparison also catches NaN. Both limits are tested before the cast, since
    // converting an out of range float to an integer is undefined.
    if (!(c > -32768.0f))
        return -32768;
    if (c > 32767.0f)
        return 32767;
    return int16_t(c);
}

} // namespace

// The filter goes through its own copy(), and the other fields are listed by hand, so a field
// added to PathQuery has to be added here too or setQuery will not carry it over.
PathQuery& PathQuery::operator=(const PathQuery& o)
{
    filter.copy(o.filter);
    start = o.start;
    end = o.end;
    targetRadius = o.targetRadius;
    maxLength = o.maxLength;
    standardHeight = o.standardHeight;
    return *this;
}

// ---- Obstacles ----------------------------------------------------------------------------

void NavObstacles::gather(const Scene& scene, const TAabb& box, const Filter& filter)
{
    shapes.clear();
    waters.clear();
    TInlineArray<Shape*, 64> found;
    scene.queryAabbShapes(&found, box.min, box.max, filter);
    // Dropping shapes without a grid here is what lets isSolid and closestDistance use s->grid
    // unchecked. The lists hold plain pointers, so they are good only while those entities live;
    // the planner gathers them anew for each use.
    for (Shape* s : found)
        if (!s->hasFlag(EntityFlag::noNav) && s->grid)
            shapes.push(s);
    for (Entity* e : scene.kindList(EntityKind::Water)) {
        Water* w = static_cast<Water*>(e);
        // Boxes that merely touch count as overlapping; the exact test against the water is left
        // to isInWater.
        if (w->bounds.min.x <= box.max.x && w->bounds.max.x >= box.min.x && w->bounds.min.y <= box.max.y &&
            w->bounds.max.y >= box.min.y && w->bounds.min.z <= box.max.z && w->bounds.max.z >= box.min.z)
            waters.push(w);
    }
}

bool NavObstacles::isSolid(const TVec3& point, float radius) const
{
    for (Shape* s : shapes) {
        const Body* body = s->getBody();
        if (!body)
            continue;
        // invMass is tested before the division, so a dynamic body with zero inverse mass blocks
        // like a static one. An inverse mass of 0.002 means mass 500, which is ignored; 0.001
        // means 1000, which blocks.
        if (body->dynamic && body->invMass > 0.0f && 1.0f / body->invMass < kMovableMass)
            continue;
        const TVec3 local = s->getWorldTransform().inverseTransformPoint(point);
        if (s->grid->getClosestPoint(local, radius, nullptr, nullptr, nullptr, false, nullptr, nullptr))
            return true;
    }
    return false;
}

bool NavObstacles::isInWater(const TVec3& point) const
{
    for (Water* w : waters)
        if (w->isPointInWater(point))
            return true;
    return false;
}

// Each hit narrows the search radius for the shapes that follow, so the last hit is the nearest.
// distance is written only on a hit. Unlike isSolid this does not skip light bodies, so they can
// raise a cell's penalty without blocking it.
bool NavObstacles::closestDistance(const TVec3& point, float maxDistance, float& distance) const
{
    float best = maxDistance;
    bool hit = false;
    for (Shape* s : shapes) {
        const TVec3 local = s->getWorldTransform().inverseTransformPoint(point);
        float d = 0.0f;
        if (s->grid->getClosestPoint(local, best, &d, nullptr, nullptr, false, nullptr, nullptr)) {
            best = d;
            hit = true;
        }
    }
    if (hit)
        distance = best;
    return hit;
}

// ---- Planner ------------------------------------------------------------------------------

PathPlanner::PathPlanner(const Scene* scene) : mScene(scene)
{
    query.filter.copy(Filter::scriptHostStart());
    nodes.reserve(kInitialNodes);
}

PathCell PathPlanner::cellOf(const TVec3& p)
{
    PathCell c;
    c.x = cellCoord(p.x);
    c.y = cellCoord(p.y);
    c.z = cellCoord(p.z);
    return c;
}

TVec3 PathPlanner::cellCentre(const PathCell& c)
{
    return TVec3((float(c.x) + 0.5f) * kCellSize, (float(c.y) + 0.5f) * kCellSize, (float(c.z) + 0.5f) * kCellSize);
}

// Brings the planner back to an unseeded state but leaves the query alone. openHead becomes 0
// because seed() puts the start at node 0, which makes it the head of the open list.
void PathPlanner::reset()
{
    nodes.clear();
    // The refill is skipped when the table is still empty at its first size. A table that grew
    // during a long search shrinks back here. Node indices of empty slots may be stale, as they
    // are read only behind a matching key.
    if (mSlotKeys.count() != kInitialSlots || mSlotsUsed > 0) {
        mSlotKeys.resize(kInitialSlots);
        mSlotNodes.resize(kInitialSlots);
        for (int64_t& k : mSlotKeys)
            k = -1;
    }
    mSlotsUsed = 0;
    pathCells.clear();
    done = false;
    failed = false;
    seeded = false;
    bestDistance = FLT_MAX;
    bestIndex = -1;
    openHead = 0;
}

void PathPlanner::setQuery(const PathQuery& q)
{
    // Nodes and costs found for the old query mean nothing for the new one, so a changed query
    // always starts a fresh search.
    reset();
    query = q;
}

// Linear probing from the hashed slot: it stops at the key or at the first empty slot, which
// proves the cell absent. This relies on slots never being emptied singly and on the table never
// filling up. Returns the node index or -1.
int32_t PathPlanner::findNode(const PathCell& cell) const
{
    if (mSlotKeys.isEmpty())
        return -1;
    const int64_t key = cellKey(cell);
    const uint32_t mask = uint32_t(mSlotKeys.count() - 1);
    for (uint32_t i = uint32_t(cellHash(cell)) & mask;; i = (i + 1) & mask) {
        if (mSlotKeys[int32_t(i)] == key)
            return mSlotNodes[int32_t(i)];
        if (mSlotKeys[int32_t(i)] == -1)
            return -1;
    }
}

// Does not look for an existing entry, so the caller has to know the cell is new; iterate() asks
// findNode first. A second insert of a cell would take up a slot that lookups never reach.
void PathPlanner::insertNode(const PathCell& cell, int32_t index)
{
    // Kept at most half full, so probes stay short and always end on an empty slot.
    if ((mSlotsUsed + 1) * 2 > mSlotKeys.count()) {
        // The old arrays are moved out and their entries inserted again, because a slot depends on
        // the table size. With 32768 slots this happens at the 16385th insert. The cells come from
        // nodes, so every index already stored must still be valid there.
        TArray<int64_t> keys(static_cast<TArray<int64_t>&&>(mSlotKeys));
        TArray<int32_t> values(static_cast<TArray<int32_t>&&>(mSlotNodes));
        mSlotKeys = TArray<int64_t>();
        mSlotNodes = TArray<int32_t>();
        const int32_t size = keys.isEmpty() ? kInitialSlots : keys.count() * 2;
        mSlotKeys.resize(size);
        mSlotNodes.resize(size);
        for (int64_t& k : mSlotKeys)
            k = -1;
        // The nested inserts count every entry again. They cannot trigger another growth, as the
        // new table has twice the room.
        mSlotsUsed = 0;
        for (int32_t i = 0; i < keys.count(); i++)
            if (keys[i] != -1)
                insertNode(nodes[values[i]].cell, values[i]);
    }
    const int64_t key = cellKey(cell);
    const uint32_t mask = uint32_t(mSlotKeys.count() - 1);
    uint32_t i = uint32_t(cellHash(cell)) & mask;
    while (mSlotKeys[int32_t(i)] != -1)
        i = (i + 1) & mask;
    mSlotKeys[int32_t(i)] = key;
    mSlotNodes[int32_t(i)] = index;
    mSlotsUsed++;
}

// Decides whether someone can stand at the point: the spot itself is free and dry, there is ground
// within half a metre below, and two wider probes find room for the body. With a penalty pointer
// it also rates the place. The penalty is added to, and set only near obstacles, so callers must
// pass it in as 0.
bool PathPlanner::testWalkable(const NavObstacles& obstacles, const TVec3& point, float* penalty) const
{
    const float low = query.standardHeight ? 1.0f : 0.8f;
    const float high = query.standardHeight ? 1.4f : 1.2f;
    if (obstacles.isSolid(point, 0.1f) || obstacles.isInWater(point))
        return false;
    TVec3 ground;
    bool grounded = false;
    // Probes downwards in 0.1 m steps and keeps the first solid point, which the ledge test below
    // starts from.
    for (int j = 1; j <= 5 && !grounded; j++) {
        ground = point - TVec3(0.0f, 0.1f * float(j), 0.0f);
        grounded = obstacles.isSolid(ground, 0.1f);
    }
    if (!grounded)
        return false;
    if (obstacles.isSolid(point + TVec3(0.0f, low, 0.0f), 0.5f) ||
        obstacles.isSolid(point + TVec3(0.0f, high, 0.0f), 0.5f))
        return false;
    if (!penalty)
        return true;
    float d = 0.0f;
    if (obstacles.closestDistance(point + TVec3(0.0f, (low + high) * 0.5f, 0.0f), 1.0f, d) && d < 1.0f) {
        // Falls from 1 at half a metre to 0 at a full metre: an obstacle 0.75 m away gives 0.5.
        // With four open sides adding 0.25 each, the total can reach 2.
        const float p = 1.0f - (d - 0.5f) * 2.0f;
        *penalty = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
    }
    // Each side where the ground falls away makes the cell a worse place to walk.
    const TVec3 sides[4] = {{-0.3f, 0, 0}, {0.3f, 0, 0}, {0, 0, -0.3f}, {0, 0, 0.3f}};
    for (const TVec3& s : sides)
        if (!obstacles.isSolid(ground + s, 0.1f))
            *penalty += 0.25f;
    return true;
}

// Gathers obstacles for this one point, which costs a scene query per call. iterate() avoids that
// by sharing one gather among all neighbours of a cell.
bool PathPlanner::isWalkableAt(const TVec3& point, float* penalty) const
{
    NavObstacles obstacles;
    obstacles.gather(*mScene, TAabb(point - TVec3(1.0f, 0.5f, 1.0f), point + TVec3(1.0f, 2.0f, 1.0f)), query.filter);
    return testWalkable(obstacles, point, penalty);
}

bool PathPlanner::isCellWalkable(const PathCell& cell, float* penalty) const
{
    return isWalkableAt(cellCentre(cell), penalty);
}

bool PathPlanner::findWalkableCell(const TVec3& point, PathCell& out) const
{
    const PathCell c = cellOf(point);
    if (isCellWalkable(c, nullptr)) {
        out = c;
        return true;
    }
    // Searches growing cube shells around the cell, up to 9 cells or 1.8 m along each axis. The
    // result lies in the nearest shell but is not necessarily the closest cell in it: the first in
    // z, y, x order wins. out stays untouched when nothing is found.
    for (int r = 1; r <= 9; r++)
        for (int dz = -r; dz <= r; dz++)
            for (int dy = -r; dy <= r; dy++)
                for (int dx = -r; dx <= r; dx++) {
                    // Skips the inside of the cube, which smaller shells have already tested.
                    if (std::abs(dx) != r && std::abs(dy) != r && std::abs(dz) != r)
                        continue;
                    PathCell n;
                    n.x = int16_t(c.x + dx);
                    n.y = int16_t(c.y + dy);
                    n.z = int16_t(c.z + dz);
                    if (isCellWalkable(n, nullptr)) {
                        out = n;
                        return true;
                    }
                }
    return false;
}

// Moves both ends to walkable cells and opens the search with the start. If either end has none
// nearby, the search finishes as failed before any node exists.
void PathPlanner::seed()
{
    seeded = true;
    PathCell start;
    if (!findWalkableCell(query.end, goalCell) || !findWalkableCell(query.start, start)) {
        done = failed = true;
        return;
    }
    PathNode n;
    n.cell = start;
    // Doubling the distance pulls the search strongly towards the goal. It expands fewer cells, at
    // the price that the path found need not be the shortest.
    n.heuristic = 2.0f * (query.end - cellCentre(start)).length();
    nodes.push(n);
    insertNode(start, 0);
    // The start is the fallback until a better cell turns up. bestDistance stays at FLT_MAX, so
    // the first cell that qualifies replaces it.
    bestIndex = 0;
}

// Scans the whole open list, linked through next, for the lowest cost plus heuristic, then unlinks
// that node. New nodes go in at the head and the comparison is strict, so on a tie the newest
// wins.
int32_t PathPlanner::popBest()
{
    if (openHead < 0 || openHead >= nodes.count())
        return -1;
    int32_t best = openHead, bestPrev = -1;
    float bestValue = nodes[best].cost + nodes[best].heuristic;
    for (int32_t prev = openHead, i = nodes[openHead].next; i >= 0; prev = i, i = nodes[i].next) {
        const float v = nodes[i].cost + nodes[i].heuristic;
        if (v < bestValue) {
            bestValue = v;
            best = i;
            bestPrev = prev;
        }
    }
    if (bestPrev < 0)
        openHead = nodes[best].next;
    else
        nodes[bestPrev].next = nodes[best].next;
    // -2 marks a node as expanded, as opposed to -1 for no link; iterate() uses it to leave such
    // nodes alone.
    nodes[best].next = -2;
    return best;
}

// Expands one node. An empty open list means the goal cannot be reached: the path then leads to
// the best cell seen, and both done and failed are set. Reaching the goal sets done alone.
void PathPlanner::iterate()
{
    const int32_t current = popBest();
    if (current < 0) {
        buildPath(bestIndex);
        done = failed = true;
        return;
    }
    const TVec3 goal = cellCentre(goalCell);
    const TVec3 centre = cellCentre(nodes[current].cell);
    // Radius 0 asks for the exact goal cell, since a strict distance test against 0 could never
    // succeed.
    const bool arrived = query.targetRadius == 0.0f
                             ? nodes[current].cell == goalCell
                             : (centre - goal).lengthSquared() < query.targetRadius * query.targetRadius;
    if (arrived) {
        buildPath(current);
        done = true;
        return;
    }
    NavObstacles obstacles;
    obstacles.gather(*mScene, TAabb(centre - TVec3(1.0f, 0.5f, 1.0f), centre + TVec3(1.0f, 2.0f, 1.0f)), query.filter);
    for (const Neighbour& nb : kNeighbours.entries) {
        // Fetched again for each neighbour, because the push further down may reallocate nodes and
        // leave an older reference dangling.
        const PathNode& from = nodes[current];
        const float step = nb.factor * kCellSize;
        const float newLength = from.length + step;
        const float newCost = from.cost + step;
        PathCell cell;
        cell.x = int16_t(from.cell.x + nb.dx);
        cell.y = int16_t(from.cell.y + nb.dy);
        cell.z = int16_t(from.cell.z + nb.dz);
        const int32_t known = findNode(cell);
        if (known >= 0) {
            if (known >= nodes.count() || nodes[known].next == -2)
                continue;
            PathNode& other = nodes[known];
            if (newCost < other.cost) {
                other.length = newLength;
                other.cost = newCost + other.penalty;
                other.parent = current;
            }
            continue;
        }
        const TVec3 cellPoint = cellCentre(cell);
        // Drops cells that cannot improve on the best one within the length left. With 8 m of 10 m
        // used and the goal 5 m away, the path could at best end 3 m short, so the cell is kept
        // only if bestDistance is above 3.
        if (!(from.length < query.maxLength) ||
            !(bestDistance > (cellPoint - goal).length() - (query.maxLength - from.length)))
            continue;
        // Cells are tested for walking from the obstacles gathered around the current one: the
        // box reaches a metre past every neighbour sideways and the probes stay inside it.
        float penalty = 0.0f;
        if (!testWalkable(obstacles, cellPoint, &penalty))
            continue;
        PathNode n;
        n.cell = cell;
        // Length and cost are kept apart: length is pure distance and is held against maxLength,
        // while cost also carries the penalties and steers the search.
        n.length = newLength;
        n.cost = newCost + penalty;
        n.heuristic = 2.0f * (query.end - cellPoint).length();
        n.penalty = penalty;
        n.parent = current;
        n.next = openHead;
        const int32_t index = nodes.count();
        nodes.push(n);
        insertNode(cell, index);
        openHead = index;
        const TVec3 d = cellPoint - goal;
        const float horizontal = std::sqrt(d.x * d.x + d.z * d.z);
        const float straight = d.length();
        // Only cells lying more sideways than above or below the goal may become the fallback end.
        // At 3 m sideways, 1 m of height difference qualifies (3 > 1.5) but 2 m does not (3 > 3
        // fails). This keeps a partial path from ending right under a goal on another floor.
        if (horizontal > 1.5f * std::fabs(d.y) && straight < bestDistance) {
            bestIndex = index;
            bestDistance = straight;
        }
    }
}

// Spreads a search over several calls. The first call seeds it, whatever the number of iterations,
// and calls after the end do nothing.
void PathPlanner::step(int32_t iterations)
{
    if (done)
        return;
    if (!seeded)
        seed();
    for (int32_t i = 0; i < iterations && !done; i++)
        iterate();
}

// Ends the search early with the path to the best cell so far, without setting failed. Before
// seeding bestIndex is -1, which yields an empty path.
void PathPlanner::abort()
{
    if (done)
        return;
    buildPath(bestIndex);
    done = true;
}

// Follows the parents from the given node back to the start, then reverses the list so that it
// runs from start to end. pathCells holds indices into nodes, not cells.
void PathPlanner::buildPath(int32_t index)
{
    pathCells.clear();
    // Parents always precede their children, so the walk ends; the bound guards a corrupt chain.
    for (int32_t i = index, guard = 0; i >= 0 && i < nodes.count() && guard <= nodes.count(); i = nodes[i].parent, guard++)
        pathCells.push(i);
    for (int32_t a = 0, b = pathCells.count() - 1; a < b; a++, b--) {
        const int32_t t = pathCells[a];
        pathCells[a] = pathCells[b];
        pathCells[b] = t;
    }
    smoothPath();
}

void PathPlanner::smoothPath()
{
    pathPoints.clear();
    for (int32_t i : pathCells)
        pathPoints.push(cellCentre(nodes[i].cell));
    // Four passes pull each inner point towards the middle of its two neighbours; the first and
    // last stay put. The points change in place, so a point already sees its predecessor's new
    // position.
    for (int pass = 0; pass < 4; pass++)
        for (int32_t i = 1; i + 1 < pathPoints.count(); i++) {
            const TVec3 m = (pathPoints[i - 1] + pathPoints[i + 1]) * 0.5f;
            float e = 0.0f;
            if (!isWalkableAt(m, &e))
                continue;
            e = e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
            // The penalty at the middle sets how far the point moves: 0 moves it all the way, 0.25
            // three quarters of the way, and 1 leaves it where it was, so the path keeps its shape
            // near walls and ledges.
            pathPoints[i] = m * (1.0f - e) + pathPoints[i] * e;
        }
    // Measured on the smoothed points, so it can differ from the length the search counted;
    // getPointAt relies on this value.
    pathLength = 0.0f;
    for (int32_t i = 1; i < pathPoints.count(); i++)
        pathLength += (pathPoints[i] - pathPoints[i - 1]).length();
}

// Walks the segments to the one holding the distance and interpolates in it. With points 0.2 m
// apart, 0.3 falls halfway along the second segment. Distances outside the path give its first or
// last point, and an empty path gives the origin.
TVec3 PathPlanner::getPointAt(float distance) const
{
    if (pathPoints.isEmpty())
        return TVec3(0.0f, 0.0f, 0.0f);
    if (distance <= 0.0f)
        return pathPoints[0];
    if (distance > pathLength)
        return pathPoints[pathPoints.count() - 1];
    float walked = 0.0f;
    for (int32_t i = 1; i < pathPoints.count(); i++) {
        const TVec3 a = pathPoints[i - 1], b = pathPoints[i];
        const float len = (b - a).length();
        // Points may coincide, and the length check keeps such a segment from dividing by zero.
        if (walked + len >= distance && len > 0.0f)
            return a + (b - a) * ((distance - walked) / len);
        walked += len;
    }
    // Reached when rounding leaves the summed segments just short of the distance.
    return pathPoints[pathPoints.count() - 1];
}
