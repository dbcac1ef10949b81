// TConvexHull: the closed triangle mesh around a set of points. The renderer builds its light
// sphere from it and every light builds its volume mesh with it. Built incrementally: a
// two-sided seed triangle grows by the point farthest outside some face, and edge flips keep
// it convex. Plain value, built once by its constructor or build; safe to use on any thread.
//
//   TConvexHull hull(points.data(), points.count());
//   for (int t = 0; t < hull.getTriangleCount(); t++) { const int* tri = hull.getIndices() + 3 * t; ... }
//
// Points less than 0.01 outside every face are left out. Fewer than three distinct points, or
// points that all lie on one line, give an empty hull (no vertices, no triangles).
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"

class TConvexHull {
public:
    TConvexHull() = default;
    TConvexHull(const TVec3* points, int count) { build(points, count); }

    // Replaces whatever the hull held with the hull of the points.
    void build(const TVec3* points, int count);

    int getVertexCount() const { return vertices.count(); }
    const TVec3* getVertices() const { return vertices.data(); }
    int getTriangleCount() const { return indices.count() / 3; }
    // Three indices per face, wound so that (b − a) × (c − a) points out of the hull.
    const int* getIndices() const { return indices.data(); }

    TInlineArray<TVec3, 128> vertices;  // hull vertices in creation order
    TInlineArray<int, 256> indices;     // faces in creation order
};

// 256 unit directions spread evenly over the sphere (1,024 relaxation rounds), made once per
// process on first use; the light volumes and the renderer's light sphere are hulls of them.
const TVec3* sphereDirections256();
