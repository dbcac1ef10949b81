// Segment distances and the point-in-polygon test.
#include "tlib/base/tgeometry.h"

#include <algorithm>
#include <cmath>

namespace {

// The quadratic Q(s, t) = |p0 + s·d0 - p1 - t·d1|² written as
// a00·s² + 2·a01·s·t + a11·t² + 2·b0·s + 2·b1·t + c.
struct SegmentQuadratic {
    float a00, a01, a11, b0, b1, c;

    float value(float s, float t) const {
        return s * (a00 * s + a01 * t + 2.0f * b0) + t * (a01 * s + a11 * t + 2.0f * b1) + c;
    }
    // Minimiser over s in 0..1 with t fixed.
    float bestS(float t) const { return a00 > 0.0f ? std::clamp(-(a01 * t + b0) / a00, 0.0f, 1.0f) : 0.0f; }
    float bestT(float s) const { return a11 > 0.0f ? std::clamp(-(a01 * s + b1) / a11, 0.0f, 1.0f) : 0.0f; }
};

}  // namespace

float segmentDistanceSquared(const TVec3& p0, const TVec3& d0, const TVec3& p1, const TVec3& d1, float* outS,
                             float* outT) {
    TVec3 diff = p0 - p1;
    SegmentQuadratic q{d0.dot(d0), -d0.dot(d1), d1.dot(d1), d0.dot(diff), -d1.dot(diff), diff.dot(diff)};
    float det = std::fabs(q.a00 * q.a11 - q.a01 * q.a01);

    float bestS = 0.0f, bestT = 0.0f, best = 0.0f;
    bool found = false;
    if (det >= kMathEpsilon) {
        // The unconstrained minimum, when it lies on both segments.
        float s = q.a01 * q.b1 - q.a11 * q.b0;
        float t = q.a01 * q.b0 - q.a00 * q.b1;
        if (s >= 0.0f && s <= det && t >= 0.0f && t <= det) {
            bestS = s / det;
            bestT = t / det;
            best = q.value(bestS, bestT);
            found = true;
        }
    }
    if (!found) {
        // Q is convex, so otherwise (and for parallel segments, whose minima form a line that
        // meets the boundary) the minimum lies on one of the four edges of the parameter square.
        const float edgeS[4] = {0.0f, 1.0f, q.bestS(0.0f), q.bestS(1.0f)};
        const float edgeT[4] = {q.bestT(0.0f), q.bestT(1.0f), 0.0f, 1.0f};
        for (int e = 0; e < 4; ++e) {
            float v = q.value(edgeS[e], edgeT[e]);
            if (e == 0 || v < best) {
                best = v;
                bestS = edgeS[e];
                bestT = edgeT[e];
            }
        }
    }
    if (outS)
        *outS = bestS;
    if (outT)
        *outT = bestT;
    // Rounding can leave a tiny negative value for touching segments.
    return std::fabs(best);
}

float closestParameterOnSegment2D(const TVec2& a, const TVec2& b, const TVec2& q) {
    TVec2 ab = b - a;
    float len2 = ab.lengthSquared();
    if (len2 == 0.0f)
        return 0.0f;
    return std::clamp((q - a).dot(ab) / len2, 0.0f, 1.0f);
}

bool isPointInPolygon(const TVec2* polygon, int32_t count, const TVec2& p) {
    bool inside = false;
    for (int32_t i = 0; i < count; ++i) {
        const TVec2& vi = polygon[i];
        const TVec2& vj = polygon[(i + 1) % count];
        if ((p.y >= vi.y && p.y < vj.y) || (p.y < vi.y && p.y >= vj.y)) {
            if (p.x < (p.y - vi.y) / (vj.y - vi.y) * (vj.x - vi.x) + vi.x)
                inside = !inside;
        }
    }
    return inside;
}
