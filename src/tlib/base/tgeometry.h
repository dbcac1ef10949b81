// Small geometric queries shared by the rope, the level boundary and voxel prisms: segment to
// segment distance, the closest point on a 2D segment and the even-odd point-in-polygon test.
// Pure functions; safe on any thread.
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"

// Squared distance between the segments p0 + s·d0 and p1 + t·d1 (s, t in 0..1); `s` and `t`,
// when given, receive the parameters of the closest points. Zero-length segments are allowed.
float segmentDistanceSquared(const TVec3& p0, const TVec3& d0, const TVec3& p1, const TVec3& d1,
                             float* s = nullptr, float* t = nullptr);

// The parameter (clamped to 0..1) of the point of segment a-b closest to q; 0 when a = b.
float closestParameterOnSegment2D(const TVec2& a, const TVec2& b, const TVec2& q);

// Even-odd rule. A point exactly at an edge's height counts the edge from one side only, so a
// unit square contains (0.5, 0) but not (0.5, 1). An empty polygon contains nothing.
bool isPointInPolygon(const TVec2* polygon, int32_t count, const TVec2& point);
inline bool isPointInPolygon(const TArray<TVec2>& polygon, const TVec2& point) {
    return isPointInPolygon(polygon.data(), polygon.count(), point);
}
