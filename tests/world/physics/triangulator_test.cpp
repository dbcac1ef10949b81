// Ear-clipping triangulation of outlines and the signed distance from an outline.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tlib/base/tgeometry.h"
#include "world/physics/triangulator.h"

namespace {

// The order of the points is kept, as it sets both the winding and the indices the triangles refer
// to.
TArray<TVec2> outlineOf(std::initializer_list<TVec2> points)
{
    TArray<TVec2> out;
    for (const TVec2& p : points)
        out.push(p);
    return out;
}

// Half the cross product of ab and ac: positive for counter-clockwise corners, negative for
// clockwise, zero when collinear. (0,0), (1,0), (0,1) gives 0.5. The operands are widened to
// double before subtracting, so that thin triangles keep a reliable sign.
double signedArea(const TVec2& a, const TVec2& b, const TVec2& c)
{
    return 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
}

// Shoelace sum with the sign convention of signedArea. `prev` starts at the last point, so the
// closing edge is counted too; the counter-clockwise unit square sums to 2 and returns 1. An empty
// outline returns 0.
double outlineArea(const TArray<TVec2>& o)
{
    double area = 0.0;
    for (int32_t i = 0, prev = o.count() - 1; i < o.count(); prev = i++)
        area += double(o[prev].x) * o[i].y - double(o[i].x) * o[prev].y;
    return 0.5 * area;
}

// Accepts either winding, as the three areas only have to agree in sign. Zero counts as agreeing,
// so a point on an edge shared by two triangles is never lost between them.
bool inTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c)
{
    const double d1 = signedArea(a, b, p), d2 = signedArea(b, c, p), d3 = signedArea(c, a, p);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// A simple (non-crossing) outline: points at increasing angles round the origin with random radii.
TArray<TVec2> randomStarOutline(std::mt19937& rng, int32_t n, bool clockwise)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    TArray<TVec2> out;
    for (int32_t i = 0; i < n; i++) {
        // Each point stays within the first 0.8 of its own slot of 1/n turn, so the angles keep
        // their order and the outline cannot cross itself.
        const float angle = (float(i) + 0.8f * unit(rng)) / float(n) * 2.0f * kPi * (clockwise ? -1.0f : 1.0f);
        const float radius = 1.0f + 4.0f * unit(rng);
        out.push(TVec2(radius * std::cos(angle), radius * std::sin(angle)));
    }
    return out;
}

} // namespace

TEST(TriangulatorTest, TrianglesAreWoundLikeTheOutline)
{
    struct Case {
        const char* name;
        TArray<TVec2> outline;
    };
    const Case cases[] = {
        {"square counter-clockwise", outlineOf({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
        {"square clockwise", outlineOf({{0, 1}, {1, 1}, {1, 0}, {0, 0}})},
        // Taller than wide: clipped in (y, x) coordinates, which flips the winding inside.
        {"tall L counter-clockwise", outlineOf({{0, 0}, {1, 0}, {1, 3}, {0.5f, 3}, {0.5f, 1}, {0, 1}})},
        {"tall L clockwise", outlineOf({{0, 1}, {0.5f, 1}, {0.5f, 3}, {1, 3}, {1, 0}, {0, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TArray<int32_t> tris;
        ASSERT_TRUE(triangulatePolygonMesh(c.outline, tris));
        // A simple outline of n points splits into n - 2 triangles: 6 indices for the square, 12
        // for the L.
        ASSERT_EQ(tris.count(), 3 * (c.outline.count() - 2));
        const double area = outlineArea(c.outline);
        double sum = 0.0;
        for (int32_t t = 0; t < tris.count(); t += 3) {
            const double a = signedArea(c.outline[tris[t]], c.outline[tris[t + 1]], c.outline[tris[t + 2]]);
            // The product is positive only when both areas have the same sign, so one check serves
            // both windings.
            EXPECT_GT(a * area, 0.0) << "triangle " << t / 3 << " wound against the outline";
            sum += a;
        }
        // Signed areas are summed, so the clockwise L must give -2 where the counter-clockwise one
        // gives 2.
        EXPECT_NEAR(sum, area, 1e-6);
    }
}

TEST(TriangulatorTest, DegenerateOutlines)
{
    TArray<int32_t> tris;
    // A stale entry tells the outcomes apart: a refused call leaves it there, an accepted one
    // clears it.
    tris.push(7);
    // Fewer than three points: refused, output untouched.
    EXPECT_FALSE(triangulatePolygonMesh(outlineOf({{0, 0}, {1, 0}}), tris));
    EXPECT_EQ(tris.count(), 1);
    // Collinear points: accepted, no triangle.
    EXPECT_TRUE(triangulatePolygonMesh(outlineOf({{0, 0}, {1, 0}, {2, 0}}), tris));
    EXPECT_TRUE(tris.isEmpty());
    // A bow tie crosses itself: clipping stops without looping forever and keeps what it found.
    EXPECT_TRUE(triangulatePolygonMesh(outlineOf({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), tris));
    EXPECT_LE(tris.count(), 6);
    // Repeated points and a NaN never read outside the outline.
    const float nan = std::nanf("");
    EXPECT_TRUE(triangulatePolygonMesh(outlineOf({{0, 0}, {0, 0}, {1, 0}, {1, 1}, {nan, 1}}), tris));
    for (int32_t i : tris) {
        EXPECT_GE(i, 0);
        EXPECT_LT(i, 5);
    }
}

TEST(TriangulatorTest, InterfaceKeepsPointsAndChoosesTheWidestPlane)
{
    TRIANGULATOR::CTriangulator t;
    // Starts at a value no call should leave, so that the zero below is known to have been
    // written.
    int32_t count = -1;
    EXPECT_EQ(t.triangulate(count, 1e-11), nullptr);
    EXPECT_EQ(count, 0);
    // A square in the y-z plane (x constant): the x axis is dropped.
    t.addPoint(5.0, 0.0, 0.0);
    t.addPoint(5.0, 1.0, 0.0);
    t.addPoint(5.0, 1.0, 1.0);
    t.addPoint(5.0f, 0.0f, 1.0f);
    const int32_t* tris = t.triangulate(count, 1e-11);
    ASSERT_NE(tris, nullptr);
    // The count is in triangles, not in indices.
    EXPECT_EQ(count, 2);
    float x, y, z;
    // The point comes back with all three coordinates, including the x that the clipping dropped.
    t.getPoint(2, x, y, z);
    EXPECT_EQ(TVec3(x, y, z), TVec3(5, 1, 1));
    t.reset();
    EXPECT_EQ(t.triangulate(count, 1e-11), nullptr);
}

TEST(TriangulatorTest, RandomOutlinesCoverExactlyThePointsInside)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-6.0f, 6.0f);
    for (int32_t trial = 0; trial < 60; trial++) {
        // 3 to 42 points.
        const int32_t n = 3 + int32_t(rng() % 40);
        const TArray<TVec2> outline = randomStarOutline(rng, n, trial % 2 == 1);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << n << " points");
        TArray<int32_t> tris;
        ASSERT_TRUE(triangulatePolygonMesh(outline, tris));
        ASSERT_EQ(tris.count(), 3 * (n - 2));
        // The winding is taken from the area, not from the flag: with three points a gap between
        // angles can exceed half a turn, which reverses it.
        const double area = outlineArea(outline);
        for (int32_t t = 0; t < tris.count(); t += 3)
            EXPECT_GT(signedArea(outline[tris[t]], outline[tris[t + 1]], outline[tris[t + 2]]) * area, 0.0);
        for (int32_t s = 0; s < 200; s++) {
            const TVec2 p(coord(rng), coord(rng));
            TVec2 closest;
            const float d = polygonSignedDistance(outline, p, &closest);
            // Points on the outline are a matter of edge convention, not of the triangles.
            if (std::fabs(d) < 1e-3f)
                continue;
            const bool inside = isPointInPolygon(outline, p);
            bool covered = false;
            for (int32_t t = 0; t < tris.count() && !covered; t += 3)
                covered = inTriangle(p, outline[tris[t]], outline[tris[t + 1]], outline[tris[t + 2]]);
            EXPECT_EQ(covered, inside) << p.x << ", " << p.y;
            EXPECT_EQ(d < 0.0f, inside) << p.x << ", " << p.y;
            // Brute force over all edges, as a reference for the distance.
            float nearest = 1e30f;
            for (int32_t i = 0; i < n; i++) {
                const TVec2& a = outline[i];
                const TVec2& b = outline[(i + 1) % n];
                nearest = std::min(nearest, (a + (b - a) * closestParameterOnSegment2D(a, b, p) - p).length());
            }
            EXPECT_NEAR(std::fabs(d), nearest, 1e-4f);
            // The closest point is checked by its distance only, since two edges may be equally
            // near.
            EXPECT_NEAR((closest - p).length(), nearest, 1e-4f);
        }
    }
}

TEST(PolygonSignedDistanceTest, SquareCases)
{
    const TArray<TVec2> square = outlineOf({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    struct Case {
        const char* name;
        TVec2 point;
        float distance;
        TVec2 closest;
    };
    const Case cases[] = {
        // Every edge is 0.5 away: the first edge visited wins.
        {"centre", {0.5f, 0.5f}, -0.5f, {0.5f, 0.0f}},
        {"outside right", {3.0f, 0.5f}, 2.0f, {1.0f, 0.5f}},
        {"outside corner", {-3.0f, -4.0f}, 5.0f, {0.0f, 0.0f}},
        // The left edge counts inside, the right edge outside, like the point test.
        {"on left edge", {0.0f, 0.5f}, -0.0f, {0.0f, 0.5f}},
        {"on right edge", {1.0f, 0.5f}, 0.0f, {1.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs from every expected point, so an output left unwritten fails.
        TVec2 closest(-9, -9);
        const float d = polygonSignedDistance(square, c.point, &closest);
        EXPECT_FLOAT_EQ(d, c.distance);
        // EXPECT_FLOAT_EQ takes -0 and 0 as equal; only the sign bit tells the left edge, inside,
        // from the right edge, outside.
        EXPECT_EQ(std::signbit(d), std::signbit(c.distance));
        EXPECT_EQ(closest, c.closest);
    }
    // With no edges the result is the root of the largest float, about 1.8e19: positive, so far
    // outside.
    EXPECT_FLOAT_EQ(polygonSignedDistance(TArray<TVec2>(), TVec2(0, 0)), std::sqrt(3.4028235e38f));
}
