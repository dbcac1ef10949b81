/*
 * Cuts a closed outline into triangles by clipping ears, and tests flat outlines for a point's
 * distance and for crossing edges. The clipper collects points and their bounds, projects them
 * onto a plane, clips there and hands out indices that count points in the order they were added.
 * A wrapper runs that sequence for 2D outlines on one shared instance. The distance and crossing
 * tests keep no state and read the outline directly.
 */
#include "world/physics/triangulator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace TRIANGULATOR {

void CTriangulator::addPoint(double x, double y, double z)
{
    const double p[3] = {x, y, z};
    // The first point seeds the bounds. reset() leaves the old bounds in place and relies on this.
    if (mPoints.isEmpty()) {
        for (int a = 0; a < 3; a++)
            mMin[a] = mMax[a] = p[a];
    } else {
        for (int a = 0; a < 3; a++) {
            mMin[a] = std::min(mMin[a], p[a]);
            mMax[a] = std::max(mMax[a], p[a]);
        }
    }
    mPoints.push(Point{{x, y, z}});
}

void CTriangulator::reset()
{
    mPoints.clear();
    mProjected.clear();
    mIndices.clear();
}

void CTriangulator::getPoint(int32_t index, double& x, double& y, double& z) const
{
    const Point& p = mPoints[index];
    x = p.v[0];
    y = p.v[1];
    z = p.v[2];
}

void CTriangulator::getPoint(int32_t index, float& x, float& y, float& z) const
{
    const Point& p = mPoints[index];
    x = float(p.v[0]);
    y = float(p.v[1]);
    z = float(p.v[2]);
}

// The result points into mIndices, so it holds only until the next triangulate() or reset(). It is
// null when no ear was cut. epsilon is compared with twice a triangle's area.
const int32_t* CTriangulator::triangulate(int32_t& triangleCount, double epsilon)
{
    triangleCount = 0;
    mEpsilon = epsilon;
    if (mPoints.isEmpty())
        return nullptr;

    // Clip in the plane of the two widest axes, so that an outline in any axis plane works.
    const double dx = mMax[0] - mMin[0], dy = mMax[1] - mMin[1], dz = mMax[2] - mMin[2];
    int first, second, dropped;
    if (dx >= dy && dx >= dz) {
        first = 0;
        second = dy >= dz ? 1 : 2;
    } else if (dy >= dx && dy >= dz) {
        first = 1;
        second = dx >= dz ? 0 : 2;
    } else {
        first = 2;
        second = dx >= dy ? 0 : 1;
    }
    // The axis numbers add up to 3: extents 4, 0, 3 give first 0, second 2, dropped 1.
    dropped = 3 - first - second;
    mProjected.clear();
    mProjected.reserve(mPoints.count());
    for (const Point& p : mPoints)
        mProjected.push(Point{{p.v[first], p.v[second], p.v[dropped]}});

    mIndices.clear();
    clipEars();
    triangleCount = mIndices.count() / 3;
    return triangleCount ? mIndices.data() : nullptr;
}

void CTriangulator::clipEars()
{
    const int32_t n = mProjected.count();
    if (n < 3)
        return;
    const Point* p = mProjected.data();
    double area = 0.0;
    // Shoelace sum: positive when the projected outline runs counter-clockwise.
    for (int32_t i = 0, prev = n - 1; i < n; prev = i++)
        area += p[prev].v[0] * p[i].v[1] - p[i].v[0] * p[prev].v[1];
    area *= 0.5;

    // The working list runs counter-clockwise whatever the outline's winding. Its points are
    // kept beside it, in the same order, so that the ear test reads them in one sweep.
    mWork.resize(n);
    mWorkPoints.resize(n);
    for (int32_t i = 0; i < n; i++) {
        mWork[i] = area > 0.0 ? i : n - 1 - i;
        mWorkPoints[i] = XY{p[mWork[i]].v[0], p[mWork[i]].v[1]};
    }
    int32_t* V = mWork.data();
    XY* P = mWorkPoints.data();

    auto cross = [](const XY& o, const XY& a, const XY& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };

    int32_t m = n;
    int32_t budget = 2 * m;
    // Starting at the last entry makes the first candidate ear (m - 1, 0, 1).
    int32_t v = m - 1;
    while (m > 2) {
        // No ear in a whole lap (and a half): the outline crosses itself or is degenerate.
        if (budget-- <= 0)
            return;
        int32_t u = v;
        if (u >= m)
            u = 0;
        v = u + 1;
        if (v >= m)
            v = 0;
        int32_t w = v + 1;
        if (w >= m)
            w = 0;
        const XY a = P[u], b = P[v], c = P[w];
        // Rejects reflex corners, whose product is negative, and corners too flat to matter.
        if (cross(a, b, c) < mEpsilon)
            continue;
        // A point inside or on the (counter-clockwise) triangle lies in its box: the box test
        // spares the three products for nearly every point of a long outline.
        const double minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
        const double minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
        bool ear = true;
        for (int32_t k = 0; k < m; k++) {
            const XY& q = P[k];
            if (q.x < minX || q.x > maxX || q.y < minY || q.y > maxY || k == u || k == v || k == w)
                continue;
            // Points on the border block the ear too, including another point with the same
            // coordinates as a corner, since only the positions u, v and w are skipped.
            if (cross(b, c, q) >= 0.0 && cross(c, a, q) >= 0.0 && cross(a, b, q) >= 0.0) {
                ear = false;
                break;
            }
        }
        if (!ear)
            continue;
        // Both branches emit the triangle against the outline's own order, because V is already
        // reversed when area is not positive. Swapped projection axes therefore don't change the
        // result's winding.
        if (area > 0.0) {
            mIndices.push(V[w]);
            mIndices.push(V[v]);
            mIndices.push(V[u]);
        } else {
            mIndices.push(V[u]);
            mIndices.push(V[v]);
            mIndices.push(V[w]);
        }
        // Both lists must close the gap together. Slot v then holds the old w, where the next
        // candidate starts.
        memmove(V + v, V + v + 1, sizeof(int32_t) * size_t(m - v - 1));
        memmove(P + v, P + v + 1, sizeof(XY) * size_t(m - v - 1));
        m--;
        budget = 2 * m;
    }
}

} // namespace TRIANGULATOR

// False leaves indices untouched. True means only that there were three points or more: an outline
// that yields no ear gives an empty list.
bool triangulatePolygonMesh(const TArray<TVec2>& outline, TArray<int32_t>& indices)
{
    if (outline.count() < 3)
        return false;
    // The instance is shared by all callers, so calls must not overlap.
    static TRIANGULATOR::CTriangulator* shared = new TRIANGULATOR::CTriangulator();
    shared->reset();
    for (const TVec2& p : outline)
        shared->addPoint(p.x, p.y, 0.0f);
    int32_t count = 0;
    const int32_t* tris = shared->triangulate(count, 1e-11);
    indices.clear();
    indices.reserve(count * 3);
    for (int32_t t = 0; t < count; t++) {
        // Turns each triangle back to the outline's order: a counter-clockwise square's first ear
        // arrives as 1, 0, 3 and is stored as 3, 0, 1.
        indices.push(tris[3 * t + 2]);
        indices.push(tris[3 * t + 1]);
        indices.push(tris[3 * t]);
    }
    return true;
}

// Negative inside, by the even-odd rule. closest may be null, and is not written for an empty
// outline.
float polygonSignedDistance(const TArray<TVec2>& outline, const TVec2& point, TVec2* closest)
{
    const int32_t n = outline.count();
    float best = FLT_MAX;
    bool inside = false;
    for (int32_t i = 0; i < n; i++) {
        const TVec2& a = outline[i];
        const TVec2& b = outline[(i + 1) % n];
        // Half-open ranges count a shared corner once and leave out level edges, so the division
        // below never meets a zero height.
        if ((point.y >= a.y && point.y < b.y) || (point.y < a.y && point.y >= b.y)) {
            if (point.x < (point.y - a.y) / (b.y - a.y) * (b.x - a.x) + a.x)
                inside = !inside;
        }
        const TVec2 e = b - a;
        const float len2 = e.dot(e);
        // The clamp keeps the nearest point on the edge: from (0,0) to (4,0), point (6,3) gives
        // 1.5, cut to 1. A zero-length edge uses its start.
        const float t = len2 > 0.0f ? std::clamp((point - a).dot(e) / len2, 0.0f, 1.0f) : 0.0f;
        const TVec2 q = a + e * t;
        const float d2 = (point - q).lengthSquared();
        if (d2 < best) {
            best = d2;
            if (closest)
                *closest = q;
        }
    }
    const float d = std::sqrt(best);
    return inside ? -d : d;
}

namespace {

// Twice the triangle's signed area, positive when c lies left of a to b. Widening before
// subtracting limits rounding, which matters for the tests against exact zero.
double orient(const TVec2& a, const TVec2& b, const TVec2& c)
{
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Only a box test, so p must already be known to lie on the line through a and b.
bool onSegment(const TVec2& a, const TVec2& b, const TVec2& p)
{
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

bool segmentsMeet(const TVec2& a, const TVec2& b, const TVec2& c, const TVec2& d)
{
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    // A proper crossing has each segment's ends strictly on opposite sides of the other. Touching
    // and overlapping are left to the zero cases below.
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
        return true;
    return (o1 == 0 && onSegment(a, b, c)) || (o2 == 0 && onSegment(a, b, d)) || (o3 == 0 && onSegment(c, d, a)) ||
           (o4 == 0 && onSegment(c, d, b));
}

} // namespace

// Compares all pairs, so the cost grows with the square of the point count. Three distinct finite
// points pass even on one line, as a triangle has only neighbouring edges.
bool isPolygonSimple(const TArray<TVec2>& outline)
{
    const int32_t n = outline.count();
    if (n < 3)
        return false;
    for (int32_t i = 0; i < n; i++) {
        if (!std::isfinite(outline[i].x) || !std::isfinite(outline[i].y))
            return false;
        for (int32_t j = i + 1; j < n; j++)
            if (outline[i] == outline[j])
                return false;
    }
    for (int32_t i = 0; i < n; i++) {
        const TVec2& a = outline[i];
        const TVec2& b = outline[(i + 1) % n];
        for (int32_t j = i + 1; j < n; j++) {
            // Neighbouring edges share a point by construction.
            if (j == i + 1 || (i == 0 && j == n - 1))
                continue;
            if (segmentsMeet(a, b, outline[j], outline[(j + 1) % n]))
                return false;
        }
    }
    return true;
}
