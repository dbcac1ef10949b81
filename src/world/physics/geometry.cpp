#include "world/physics/geometry.h"

#include <cfloat>
#include <cmath>

TAabb TAabb::empty()
{
    return {TVec3(FLT_MAX, FLT_MAX, FLT_MAX), TVec3(-FLT_MAX, -FLT_MAX, -FLT_MAX)};
}

void TAabb::getCorners(TVec3 out[8]) const
{
    out[0] = TVec3(min.x, min.y, min.z);
    out[1] = TVec3(max.x, min.y, min.z);
    out[2] = TVec3(max.x, max.y, min.z);
    out[3] = TVec3(min.x, max.y, min.z);
    out[4] = TVec3(min.x, min.y, max.z);
    out[5] = TVec3(max.x, min.y, max.z);
    out[6] = TVec3(max.x, max.y, max.z);
    out[7] = TVec3(min.x, max.y, max.z);
}

TAabb TAabb::transformed(const TTransform& placement) const
{
    TVec3 corners[8];
    getCorners(corners);
    TAabb out = empty();
    for (const TVec3& c : corners)
        out.include(placement.transformPoint(c));
    return out;
}

TAabb TAabb::inverseTransformed(const TTransform& placement) const
{
    TVec3 corners[8];
    getCorners(corners);
    TAabb out = empty();
    for (const TVec3& c : corners)
        out.include(placement.inverseTransformPoint(c));
    return out;
}

void TAabb::merge(const TAabb& other)
{
    min = TVec3(fminf(min.x, other.min.x), fminf(min.y, other.min.y), fminf(min.z, other.min.z));
    max = TVec3(fmaxf(max.x, other.max.x), fmaxf(max.y, other.max.y), fmaxf(max.z, other.max.z));
}

void TAabb::include(const TVec3& p)
{
    min = TVec3(fminf(min.x, p.x), fminf(min.y, p.y), fminf(min.z, p.z));
    max = TVec3(fmaxf(max.x, p.x), fmaxf(max.y, p.y), fmaxf(max.z, p.z));
}

TVec3 TAabb::closestSurfacePoint(const TVec3& p) const
{
    TVec3 c(clampf(p.x, min.x, max.x), clampf(p.y, min.y, max.y), clampf(p.z, min.z, max.z));
    if (p.x < min.x || p.y < min.y || p.z < min.z || p.x > max.x || p.y > max.y || p.z > max.z)
        return c;
    // Offset to the nearer face per axis; the max face wins a tie.
    TVec3 d;
    for (int a = 0; a < 3; a++) {
        d[a] = max[a] - p[a];
        if (d[a] > p[a] - min[a])
            d[a] = min[a] - p[a];
    }
    float ax = fabsf(d.x), ay = fabsf(d.y), az = fabsf(d.z);
    int axis;
    if (ay > ax)
        axis = ax < az ? 0 : 2;
    else
        axis = ay < az ? 1 : 2;
    c[axis] += d[axis];
    return c;
}

int TAabb::clipEdges(const TAabb& clip, const TAabb& edges, const TTransform& placement, TVec3 out[24])
{
    const TVec3 o = placement.transformPoint(edges.min);
    const TVec3 axis[3] = {placement.rotateVector(kAxisX), placement.rotateVector(kAxisY),
                           placement.rotateVector(kAxisZ)};
    const TVec3 size = edges.max - edges.min;
    const TVec3 lo = clip.min - TVec3(kMathEpsilon, kMathEpsilon, kMathEpsilon);
    const TVec3 hi = clip.max + TVec3(kMathEpsilon, kMathEpsilon, kMathEpsilon);

    int n = 0;
    // Edge group g runs along axis g; its four starts step along the two other axes, the lower
    // of them first (for x: o, o + y, o + z, o + y + z).
    for (int g = 0; g < 3; g++) {
        const int u = g == 0 ? 1 : 0;
        const int v = g == 2 ? 1 : 2;
        const TVec3 starts[4] = {o, o + axis[u] * size[u], o + axis[v] * size[v],
                                 o + axis[u] * size[u] + axis[v] * size[v]};
        const TVec3& dir = axis[g];
        const float length = size[g];
        for (const TVec3& s : starts) {
            float entry = -FLT_MAX, exit = FLT_MAX;
            bool inside = true;
            for (int a = 0; a < 3 && inside; a++) {
                if (dir[a] == 0.0f) {
                    // Parallel to this slab: all of the edge or none of it lies between its planes.
                    inside = s[a] >= lo[a] && s[a] <= hi[a];
                    continue;
                }
                float r = 1.0f / dir[a];
                float t0 = (lo[a] - s[a]) * r;
                float t1 = (hi[a] - s[a]) * r;
                entry = fmaxf(entry, fminf(t0, t1));
                exit = fminf(exit, fmaxf(t0, t1));
            }
            if (!inside || !(entry < exit) || !(exit > 0.0f) || !(entry < length))
                continue;
            out[n++] = s + dir * fmaxf(entry, 0.0f);
            out[n++] = s + dir * fminf(exit, length);
        }
    }
    return n;
}

TAabb TAabb::intersectTransformed(const TAabb& a, const TAabb& b, const TTransform& bInA)
{
    TAabb inA, inB;
    if (!overlapBounds(a, b, bInA, inA, inB))
        return empty();
    return inA;
}

bool TAabb::overlapBounds(const TAabb& a, const TAabb& b, const TTransform& bInA, TAabb& outInA, TAabb& outInB)
{
    const TTransform aInB = bInA.toLocal(TTransform()); // the inverse placement
    TVec3 points[24];
    outInA = empty();
    outInB = empty();
    // A's edges seen from B, clipped by B: points in B's frame.
    int n = clipEdges(b, a, aInB, points);
    for (int i = 0; i < n; i++) {
        outInB.include(points[i]);
        outInA.include(bInA.transformPoint(points[i]));
    }
    // B's edges placed in A, clipped by A: points in A's frame.
    int m = clipEdges(a, b, bInA, points);
    for (int i = 0; i < m; i++) {
        outInA.include(points[i]);
        outInB.include(bInA.inverseTransformPoint(points[i]));
    }
    return n + m > 0;
}

bool TPlane::rayIntersect(const TVec3& origin, const TVec3& direction, float* t) const
{
    float denominator = normal.dot(direction);
    if (fabsf(denominator) <= kMathEpsilon)
        return false;
    float s = (normal * -offset - origin).dot(normal) / denominator;
    if (!(s >= 0.0f))
        return false;
    if (t)
        *t = s;
    return true;
}

bool rayIntersectsAabb(const TAabb& box, const TVec3& origin, const TVec3& direction, float* entry, float* exit)
{
    const TVec3 u = normalize(direction);
    float r[3];
    for (int a = 0; a < 3; a++)
        r[a] = u[a] == 0.0f ? FLT_MAX : 1.0f / u[a];
    // Near and far distances of one slab.
    auto slab = [&](int a, float& nearT, float& farT) {
        float lo = r[a] >= 0.0f ? box.min[a] : box.max[a];
        float hi = r[a] >= 0.0f ? box.max[a] : box.min[a];
        nearT = (lo - origin[a]) * r[a];
        farT = (hi - origin[a]) * r[a];
    };
    float nx, fx, ny, fy, nz, fz;
    slab(0, nx, fx);
    slab(1, ny, fy);
    if (nx > fy || ny > fx)
        return false;
    float tIn = fmaxf(nx, ny);
    float tOut = fminf(fx, fy);
    slab(2, nz, fz);
    if (tIn > fz || nz > tOut)
        return false;
    tOut = fminf(tOut, fz);
    tIn = fmaxf(tIn, nz);
    if (entry)
        *entry = tIn;
    if (exit)
        *exit = tOut;
    return true;
}
