// Segment distances, closest points on 2D segments and the point-in-polygon rule.
#include <gtest/gtest.h>

#include <cmath>

#include "tlib/base/tgeometry.h"
#include "tlib/base/trandom.h"

namespace {

// Dense sampling of the parameter square, refined around the best sample.
float bruteForceDistanceSquared(const TVec3& p0, const TVec3& d0, const TVec3& p1, const TVec3& d1) {
    // Starts above any squared distance these short segments can have, so the first sample
    // replaces it. With n = 400 both ends of each segment are sampled, giving 401 * 401 point
    // pairs.
    float best = 1e30f;
    const int n = 400;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            TVec3 a = p0 + d0 * (float(i) / n), b = p1 + d1 * (float(j) / n);
            best = std::min(best, (a - b).lengthSquared());
        }
    // Each sample is a real pair of points on the two segments, so apart from rounding the result
    // is never below the true minimum, only at or above it.
    return best;
}

}  // namespace

TEST(SegmentDistanceTest, KnownConfigurations) {
    struct Case {
        const char* name;
        TVec3 p0, d0, p1, d1;
        float dist2, s, t;
    };
    // Each segment is a start and a direction, not two end points. In "end to interior" the second
    // runs from (-1, 3, 0) to (1, 3, 0); its middle lies 2 above the first one's end, hence 4, s =
    // 1, t = 0.5. A zero direction is a point, whose parameter is expected to be 0.
    const Case cases[] = {
        {"crossing", {-1, 0, 0}, {2, 0, 0}, {0, -1, 0}, {0, 2, 0}, 0.0f, 0.5f, 0.5f},
        {"skew above", {-1, 0, 0}, {2, 0, 0}, {0, -1, 3}, {0, 2, 0}, 9.0f, 0.5f, 0.5f},
        {"end to end", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {1, 0, 0}, 4.0f, 1.0f, 0.0f},
        {"end to interior", {0, 0, 0}, {0, 1, 0}, {-1, 3, 0}, {2, 0, 0}, 4.0f, 1.0f, 0.5f},
        {"point to segment", {0.25f, 2, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 4.0f, 0.0f, 0.25f},
        {"two points", {1, 1, 1}, {0, 0, 0}, {1, 3, 1}, {0, 0, 0}, 4.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // -1 lies outside the valid 0..1, so a parameter left unwritten fails the checks below.
        float s = -1, t = -1;
        EXPECT_NEAR(segmentDistanceSquared(c.p0, c.d0, c.p1, c.d1, &s, &t), c.dist2, 1e-5f) << c.name;
        EXPECT_NEAR(s, c.s, 1e-5f) << c.name;
        EXPECT_NEAR(t, c.t, 1e-5f) << c.name;
    }
    // Parallel and overlapping: distance 1 wherever the closest pair is taken.
    float s, t;
    // The segments overlap for x from 1 to 3, so any s from 0.25 to 0.75 is a correct answer; the
    // test therefore checks the resulting points, not the parameters.
    EXPECT_NEAR(segmentDistanceSquared({0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {2, 0, 0}, &s, &t), 1.0f, 1e-5f);
    TVec3 a = TVec3(0, 0, 0) + TVec3(4, 0, 0) * s, b = TVec3(1, 1, 0) + TVec3(2, 0, 0) * t;
    EXPECT_NEAR((a - b).lengthSquared(), 1.0f, 1e-5f);
    // Anti-parallel, apart along their line.
    EXPECT_NEAR(segmentDistanceSquared({0, 0, 0}, {1, 0, 0}, {5, 1, 0}, {-2, 0, 0}), 5.0f, 1e-5f);
}

TEST(SegmentDistanceTest, MatchesSamplingOnRandomSegments) {
    randomSeed(3);
    for (int i = 0; i < 60; ++i) {
        TVec3 p0 = randomDirection(randomFloat(0, 3)), d0 = randomDirection(randomFloat(0, 2));
        TVec3 p1 = randomDirection(randomFloat(0, 3)), d1 = randomDirection(randomFloat(0, 2));
        float s, t;
        float d = segmentDistanceSquared(p0, d0, p1, d1, &s, &t);
        float brute = bruteForceDistanceSquared(p0, d0, p1, d1);
        // The bounds differ because sampling can only overestimate: this side allows for rounding,
        // the next for the grid's coarseness.
        EXPECT_LE(d, brute + 1e-4f) << i;
        EXPECT_GE(d, brute - 0.02f) << i;
        // The reported parameters realise the reported distance.
        EXPECT_NEAR(((p0 + d0 * s) - (p1 + d1 * t)).lengthSquared(), d, 1e-4f) << i;
    }
}

TEST(SegmentDistanceTest, ClosestParameterOn2DSegment) {
    const TVec2 a(1, 1), b(5, 1);
    // Projection onto the segment: (2 - 1) / 4 = 0.25, whatever the height of the point.
    EXPECT_FLOAT_EQ(closestParameterOnSegment2D(a, b, TVec2(2, 7)), 0.25f);
    // The projection gives -1 here and 2 on the next line, clamped to 0 and 1.
    EXPECT_EQ(closestParameterOnSegment2D(a, b, TVec2(-3, 0)), 0.0f);
    EXPECT_EQ(closestParameterOnSegment2D(a, b, TVec2(9, 2)), 1.0f);
    // A segment of no length must give 0, not a division by zero.
    EXPECT_EQ(closestParameterOnSegment2D(a, a, TVec2(9, 2)), 0.0f);
}

TEST(PointInPolygonTest, EvenOddRuleWithHalfOpenEdges) {
    const TVec2 square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_TRUE(isPointInPolygon(square, 4, TVec2(0.5f, 0.5f)));
    // The bottom edge counts as inside and the top edge does not, so stacked polygons do not both
    // claim a shared edge.
    EXPECT_TRUE(isPointInPolygon(square, 4, TVec2(0.5f, 0.0f)));
    EXPECT_FALSE(isPointInPolygon(square, 4, TVec2(0.5f, 1.0f)));
    EXPECT_FALSE(isPointInPolygon(square, 4, TVec2(1.5f, 0.5f)));
    EXPECT_FALSE(isPointInPolygon(nullptr, 0, TVec2(0, 0)));

    // A concave "U": the notch is outside.
    TArray<TVec2> u;
    for (TVec2 p : {TVec2(0, 0), TVec2(3, 0), TVec2(3, 3), TVec2(2, 3), TVec2(2, 1), TVec2(1, 1), TVec2(1, 3), TVec2(0, 3)})
        u.push(p);
    EXPECT_TRUE(isPointInPolygon(u, TVec2(0.5f, 2.0f)));
    EXPECT_TRUE(isPointInPolygon(u, TVec2(2.5f, 2.0f)));
    // A horizontal ray to the right crosses the edges at x = 2 and x = 3, an even count; at height
    // 0.5 it crosses only x = 3.
    EXPECT_FALSE(isPointInPolygon(u, TVec2(1.5f, 2.0f)));
    EXPECT_TRUE(isPointInPolygon(u, TVec2(1.5f, 0.5f)));
}
