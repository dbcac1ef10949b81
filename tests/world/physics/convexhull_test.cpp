// The convex hull: outward winding, closed meshes, and the inputs that trouble incremental hulls
// (points on one plane, on one line, repeated, barely outside a face).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "tlib/base/trandom.h"
#include "world/physics/convexhull.h"

namespace {

TVec3 faceNormal(const TConvexHull& hull, int t)
{
    const int* tri = hull.getIndices() + 3 * t;
    const TVec3* v = hull.getVertices();
    return (v[tri[1]] - v[tri[0]]).cross(v[tri[2]] - v[tri[0]]);
}

// Every face's plane has every input point on its inner side (within the hull's tolerance),
// and every edge is used once in each direction: a closed, outward-wound surface.
void expectClosedConvexHullOf(const TConvexHull& hull, const std::vector<TVec3>& points)
{
    ASSERT_GE(hull.getTriangleCount(), 4);
    std::map<std::pair<int, int>, int> directed;
    for (int t = 0; t < hull.getTriangleCount(); t++) {
        const int* tri = hull.getIndices() + 3 * t;
        const TVec3 n = normalize(faceNormal(hull, t));
        const TVec3 a = hull.getVertices()[tri[0]];
        for (const TVec3& p : points)
            EXPECT_LE(n.dot(p - a), 0.011f) << "face " << t << " has a point outside";
        for (int k = 0; k < 3; k++)
            directed[{tri[k], tri[(k + 1) % 3]}]++;
    }
    for (const auto& [edge, uses] : directed) {
        EXPECT_EQ(uses, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << "open edge";
    }
}

TEST(ConvexHullTest, TetrahedronHasFourOutwardFaces)
{
    // The fifth point lies 0.005 outside the slanted face: too close to count.
    const float out = 1.0f / 3.0f + 0.005f / std::sqrt(3.0f);
    const std::vector<TVec3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {out, out, out}};
    TConvexHull hull(points.data(), 5);
    EXPECT_EQ(hull.getVertexCount(), 4);
    EXPECT_EQ(hull.getTriangleCount(), 4);
    const TVec3 centre(0.25f, 0.25f, 0.25f);
    for (int t = 0; t < 4; t++)
        EXPECT_GT(faceNormal(hull, t).dot(hull.getVertices()[hull.getIndices()[3 * t]] - centre), 0.0f);
    expectClosedConvexHullOf(hull, points);
}

TEST(ConvexHullTest, FlatInputsGiveTheTwoSidedSeedTriangle)
{
    struct Case {
        const char* name;
        std::vector<TVec3> points;
        int vertices;
    };
    const Case cases[] = {
        {"three points", {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}}, 3},
        // A square grid in one plane, and one point 0.005 above it (inside the tolerance).
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0.005f, 1}, {2, 0, 1}, {0, 0, 2}, {2, 0, 2}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConvexHull hull(c.points.data(), int(c.points.size()));
        EXPECT_EQ(hull.getVertexCount(), c.vertices);
        ASSERT_EQ(hull.getTriangleCount(), 2);
        const TVec3 n0 = normalize(faceNormal(hull, 0)), n1 = normalize(faceNormal(hull, 1));
        EXPECT_NEAR(n0.dot(n1), -1.0f, 1e-5f);
        EXPECT_NEAR(std::abs(n0.y), 1.0f, 1e-3f);
    }
}

TEST(ConvexHullTest, DegenerateInputsGiveAnEmptyHull)
{
    const std::vector<std::vector<TVec3>> inputs = {
        {},
        {{1, 2, 3}, {4, 5, 6}},
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-1, -1, -1}},  // one line
        {{0, 0, 0}, {0, 0, 0}, {5, 0, 0}},                          // two distinct points
    };
    for (const auto& points : inputs) {
        TConvexHull hull(points.data(), int(points.size()));
        EXPECT_EQ(hull.getVertexCount(), 0);
        EXPECT_EQ(hull.getTriangleCount(), 0);
    }
}

TEST(ConvexHullTest, CubeWithRepeatedAndInnerPointsKeepsOnlyItsCorners)
{
    std::vector<TVec3> points;
    for (int round = 0; round < 3; round++)  // every corner three times
        for (int i = 0; i < 8; i++)
            points.push_back(TVec3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
    points.push_back(TVec3(0.5f, 0.5f, 0.5f));     // inside
    points.push_back(TVec3(0.5f, 0.5f, 0.0f));     // on a face
    points.push_back(TVec3(0.0f, 0.5f, 0.0f));     // on an edge
    TConvexHull hull(points.data(), int(points.size()));
    EXPECT_EQ(hull.getVertexCount(), 8);
    EXPECT_EQ(hull.getTriangleCount(), 12);
    for (int i = 0; i < hull.getVertexCount(); i++)
        for (int j = i + 1; j < hull.getVertexCount(); j++)
            EXPECT_NE(hull.getVertices()[i], hull.getVertices()[j]);
    expectClosedConvexHullOf(hull, points);
}

TEST(ConvexHullTest, RandomCloudsAndSphereDirectionsGiveClosedHulls)
{
    randomSeed(7);
    for (int count : {5, 40, 300, 2000}) {  // beyond 256 the work area leaves its inline storage
        SCOPED_TRACE(count);
        std::vector<TVec3> points;
        for (int i = 0; i < count; i++)
            points.push_back(TVec3(randomFloat(-2, 2), randomFloat(-1, 1), randomFloat(-3, 3)));
        TConvexHull hull(points.data(), count);
        expectClosedConvexHullOf(hull, points);
    }
    // The renderer's light sphere: every direction is a corner of its own hull.
    const std::vector<TVec3> directions(sphereDirections256(), sphereDirections256() + 256);
    for (const TVec3& d : directions)
        EXPECT_NEAR(d.length(), 1.0f, 1e-4f);
    TConvexHull sphere(directions.data(), 256);
    EXPECT_EQ(sphere.getVertexCount(), 256);
    EXPECT_EQ(sphere.getTriangleCount(), 2 * 256 - 4);
    expectClosedConvexHullOf(sphere, directions);
}

} // namespace
