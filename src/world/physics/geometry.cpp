#include "world/physics/geometry.h"

#include <cfloat>
#include <cmath>

namespace {

// Plain comparisons: the library's fminf and fmaxf are calls, and these run per voxel pair.
inline float lesser(float a, float b) { return b < a ? b : a; }
inline float greater(float a, float b) { return b > a ? b : a; }

// Relative widening of the quick rejection in clipEdges: far above float rounding.
constexpr float kClipSlack = 1.0e-3f;

// A placement as a row-major rotation matrix and a translation, for turning many points.
struct PlacementMatrix {
    float m[9];
    TVec3 t;

    explicit PlacementMatrix(const TTransform& p) : t(p.pos)
    {
        const TQuat& q = p.rot;
        const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        m[0] = 1 - 2 * (yy + zz), m[1] = 2 * (xy - wz), m[2] = 2 * (xz + wy);
        m[3] = 2 * (xy + wz), m[4] = 1 - 2 * (xx + zz), m[5] = 2 * (yz - wx);
        m[6] = 2 * (xz - wy), m[7] = 2 * (yz + wx), m[8] = 1 - 2 * (xx + yy);
    }
    TVec3 apply(const TVec3& v) const
    {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z + t.x, m[3] * v.x + m[4] * v.y + m[5] * v.z + t.y,
                m[6] * v.x + m[7] * v.y + m[8] * v.z + t.z};
    }
    TVec3 applyInverse(const TVec3& p) const
    {
        const TVec3 v = p - t;
        return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z};
    }
};

} // namespace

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
    min = TVec3(lesser(min.x, other.min.x), lesser(min.y, other.min.y), lesser(min.z, other.min.z));
    max = TVec3(greater(max.x, other.max.x), greater(max.y, other.max.y), greater(max.z, other.max.z));
}

void TAabb::include(const TVec3& p)
{
    min = TVec3(lesser(min.x, p.x), lesser(min.y, p.y), lesser(min.z, p.z));
    max = TVec3(greater(max.x, p.x), greater(max.y, p.y), greater(max.z, p.z));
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
    const PlacementMatrix place(placement);
    const TVec3 o = place.apply(edges.min);
    // The matrix's columns are the turned axes.
    const TVec3 axis[3] = {TVec3(place.m[0], place.m[3], place.m[6]), TVec3(place.m[1], place.m[4], place.m[7]),
                           TVec3(place.m[2], place.m[5], place.m[8])};
    const TVec3 size = edges.max - edges.min;
    const TVec3 lo = clip.min - TVec3(kMathEpsilon, kMathEpsilon, kMathEpsilon);
    const TVec3 hi = clip.max + TVec3(kMathEpsilon, kMathEpsilon, kMathEpsilon);

    // Most pairs of the broad phase are apart or barely touch: when the placed box's own
    // axis-aligned bounds (widened well beyond rounding) miss the clip box, no edge point can
    // lie in it, and the twelve edge clips are skipped.
    const TVec3 half = size * 0.5f;
    const TVec3 centre = place.apply(edges.min + half);
    for (int a = 0; a < 3; a++) {
        const float reach = fabsf(place.m[3 * a]) * half.x + fabsf(place.m[3 * a + 1]) * half.y +
                            fabsf(place.m[3 * a + 2]) * half.z + kClipSlack * (1.0f + fabsf(centre[a]) + half.x + half.y + half.z);
        if (centre[a] - reach > hi[a] || centre[a] + reach < lo[a])
            return 0;
    }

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
        const TVec3 r(dir.x != 0.0f ? 1.0f / dir.x : 0.0f, dir.y != 0.0f ? 1.0f / dir.y : 0.0f,
                      dir.z != 0.0f ? 1.0f / dir.z : 0.0f);
        for (const TVec3& s : starts) {
            float entry = -FLT_MAX, exit = FLT_MAX;
            bool inside = true;
            for (int a = 0; a < 3 && inside; a++) {
                if (dir[a] == 0.0f) {
                    // Parallel to this slab: all of the edge or none of it lies between its planes.
                    inside = s[a] >= lo[a] && s[a] <= hi[a];
                    continue;
                }
                const float t0 = (lo[a] - s[a]) * r[a];
                const float t1 = (hi[a] - s[a]) * r[a];
                entry = greater(entry, lesser(t0, t1));
                exit = lesser(exit, greater(t0, t1));
            }
            if (!inside || !(entry < exit) || !(exit > 0.0f) || !(entry < length))
                continue;
            out[n++] = s + dir * greater(entry, 0.0f);
            out[n++] = s + dir * lesser(exit, length);
        }
    }
    return n;
}

TAabb TAabb::intersectTransformed(const TAabb& a, const TAabb& b, const TTransform& bInA)
{
    // overlapBounds without the box in B's frame.
    TVec3 points[24];
    TAabb inA = empty();
    const PlacementMatrix place(bInA);
    const int n = clipEdges(b, a, bInA.toLocal(TTransform()), points);
    for (int i = 0; i < n; i++)
        inA.include(place.apply(points[i]));
    const int m = clipEdges(a, b, bInA, points);
    for (int i = 0; i < m; i++)
        inA.include(points[i]);
    return n + m > 0 ? inA : empty();
}

bool TAabb::overlapBounds(const TAabb& a, const TAabb& b, const TTransform& bInA, TAabb& outInA, TAabb& outInB)
{
    const TTransform aInB = bInA.toLocal(TTransform()); // the inverse placement
    TVec3 points[24];
    outInA = empty();
    outInB = empty();
    const PlacementMatrix place(bInA);
    // A's edges seen from B, clipped by B: points in B's frame.
    int n = clipEdges(b, a, aInB, points);
    for (int i = 0; i < n; i++) {
        outInB.include(points[i]);
        outInA.include(place.apply(points[i]));
    }
    // B's edges placed in A, clipped by A: points in A's frame.
    int m = clipEdges(a, b, bInA, points);
    for (int i = 0; i < m; i++) {
        outInA.include(points[i]);
        outInB.include(place.applyInverse(points[i]));
    }
    return n + m > 0;
}

TAabb TAabb::sweptOverlap(const TAabb& a, const TAabb& b, const TTransform& fromInA, const TTransform& toInA)
{
    TAabb path = b.transformed(fromInA);
    path.merge(b.transformed(toInA));
    const TAabb out(TVec3(greater(a.min.x, path.min.x), greater(a.min.y, path.min.y), greater(a.min.z, path.min.z)),
                    TVec3(lesser(a.max.x, path.max.x), lesser(a.max.y, path.max.y), lesser(a.max.z, path.max.z)));
    return out.isValid() ? out : empty();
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
