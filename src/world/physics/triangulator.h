// Planar polygon routines: an ear-clipping triangulator for outlines in any axis plane, the
// water and trigger outline helpers built on it (surface meshes, the signed distance from an
// outline), in double precision inside. An outline is a closed loop: the last point joins the
// first. The shared triangulator behind triangulatePolygonMesh is unlocked: main thread only;
// polygonSignedDistance is pure and safe on any thread.
//
//   TArray<int32_t> tris;
//   triangulatePolygonMesh(outline, tris);   // three indices per triangle, wound like outline
//   float d = polygonSignedDistance(outline, point);  // < 0 inside
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"

class Triangulator {
public:
    virtual void addPoint(float x, float y, float z) = 0;
    virtual void addPoint(double x, double y, double z) = 0;
    // The triangles of the points added so far, three indices each, wound against the
    // outline; null (count 0) when there is none. Corners thinner than epsilon are no ears.
    virtual const int32_t* triangulate(int32_t& triangleCount, double epsilon) = 0;
    virtual void reset() = 0;
    virtual void getPoint(int32_t index, double& x, double& y, double& z) const = 0;
    virtual void getPoint(int32_t index, float& x, float& y, float& z) const = 0;
    virtual ~Triangulator() = default;
};

namespace TRIANGULATOR {

class CTriangulator : public Triangulator {
public:
    void addPoint(float x, float y, float z) override { addPoint(double(x), double(y), double(z)); }
    void addPoint(double x, double y, double z) override;
    const int32_t* triangulate(int32_t& triangleCount, double epsilon) override;
    void reset() override;
    void getPoint(int32_t index, double& x, double& y, double& z) const override;
    void getPoint(int32_t index, float& x, float& y, float& z) const override;

private:
    struct Point {
        double v[3];
    };
    struct XY {
        double x, y;
    };
    void clipEars();

    double mEpsilon = 0.0;
    double mMin[3] = {0.0, 0.0, 0.0};
    double mMax[3] = {0.0, 0.0, 0.0};
    TArray<Point> mPoints;
    TArray<Point> mProjected;
    TArray<int32_t> mIndices;
    TArray<int32_t> mWork;
    TArray<XY> mWorkPoints;
};

} // namespace TRIANGULATOR

// Triangle indices of a closed outline (x, y of each point), wound like the outline. False only
// for fewer than three points; an outline with no ear (collinear, self-intersecting past
// repair) gives true and whatever triangles were found before clipping got stuck.
bool triangulatePolygonMesh(const TArray<TVec2>& outline, TArray<int32_t>& indices);

// Distance from the point to the nearest edge of the outline, negative inside (even-odd rule,
// the edge convention of isPointInPolygon). The first edge that reaches the smallest distance
// gives the closest point. An empty outline gives sqrt(FLT_MAX).
float polygonSignedDistance(const TArray<TVec2>& outline, const TVec2& point, TVec2* closest = nullptr);

// No two edges of the closed outline meet except neighbours at their shared point, and no
// point is repeated. Outlines with fewer than three points are not simple. O(n²).
bool isPolygonSimple(const TArray<TVec2>& outline);
