#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tlib/base/trandom.h"
#include "world/physics/geometry.h"

namespace {

TAabb box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return {TVec3(x0, y0, z0), TVec3(x1, y1, z1)};
}

TQuat rotation(const TVec3& axis, float degrees)
{
    return TQuat::fromAxisAngle(normalize(axis), degrees * kPi / 180.0f);
}

TEST(GeometryTest, EmptyBoxMergesAndIncludesToItsInput)
{
    TAabb e = TAabb::empty();
    EXPECT_FALSE(e.isValid());
    TAabb merged = TAabb::empty();
    merged.merge(box(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(merged, box(1, 2, 3, 4, 5, 6));
    TAabb kept = box(1, 2, 3, 4, 5, 6);
    kept.merge(TAabb::empty());
    EXPECT_EQ(kept, box(1, 2, 3, 4, 5, 6));
    TAabb point = TAabb::empty();
    point.include(TVec3(-1, 2, 7));
    EXPECT_EQ(point, box(-1, 2, 7, -1, 2, 7));
    EXPECT_TRUE(point.isValid());
}

TEST(GeometryTest, CornersComeInTheirFixedOrder)
{
    TVec3 c[8];
    box(0, 0, 0, 1, 2, 3).getCorners(c);
    const TVec3 expected[8] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 3}, {1, 0, 3}, {1, 2, 3}, {0, 2, 3}};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(c[i], expected[i]) << i;
}

TEST(GeometryTest, MovedBoxesHoldTheMovedCorners)
{
    const TAabb b = box(-1, 0, 2, 3, 1, 5);
    const TTransform t(TVec3(4, -2, 1), rotation(TVec3(1, 2, 3), 37));
    TAabb out = b.transformed(t);
    TAabb back = out.inverseTransformed(t);
    TVec3 c[8];
    b.getCorners(c);
    for (const TVec3& p : c) {
        EXPECT_TRUE(out.grown(1e-5f).contains(t.transformPoint(p)));
        EXPECT_TRUE(back.grown(1e-5f).contains(p));
    }
    // The box of the moved corners is tight: each of its faces touches a corner.
    TAabb tight = TAabb::empty();
    for (const TVec3& p : c)
        tight.include(t.transformPoint(p));
    EXPECT_EQ(out, tight);
}

TEST(GeometryTest, ClosestSurfacePoint)
{
    const TAabb cube = box(0, 0, 0, 2, 2, 2);
    struct Case {
        TVec3 p, expected;
    } cases[] = {
        {{1, 1, 1}, {1, 1, 2}},        // the centre: all offsets equal, z wins
        {{0.2f, 1, 1}, {0, 1, 1}},     // nearest the -x face
        {{1, 1.9f, 1}, {1, 2, 1}},     // nearest the +y face
        {{0.5f, 0.5f, 1}, {0.5f, 0, 1}},   // x ties y: y, x wins only when strictly nearer
        {{0.5f, 1, 0.5f}, {0.5f, 1, 0}},   // x ties z: z
        {{0.3f, 0.6f, 1}, {0, 0.6f, 1}},   // x strictly nearest
        {{2, 1, 1}, {2, 1, 1}},        // on a face: stays
        {{3, 1, 1}, {2, 1, 1}},        // outside: clamped
        {{-1, 5, 0.5f}, {0, 2, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z);
        TVec3 got = cube.closestSurfacePoint(c.p);
        EXPECT_NEAR(got.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(got.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(got.z, c.expected.z, 1e-6f);
    }
}

TEST(GeometryTest, TouchingAndSeparatedBoxesIntersect)
{
    const TAabb a = box(0, 0, 0, 1, 1, 1);
    // B touches A's +x face: the overlap is flat.
    TAabb flat = TAabb::intersectTransformed(a, a, TTransform(TVec3(1, 0, 0), TQuat()));
    ASSERT_TRUE(flat.isValid());
    EXPECT_NEAR(flat.min.x, 1.0f, 1e-6f);
    EXPECT_NEAR(flat.max.x, 1.0f, 1e-6f);
    EXPECT_NEAR(flat.max.y - flat.min.y, 1.0f, 1e-6f);
    // Apart by more than the epsilon: nothing.
    EXPECT_FALSE(TAabb::intersectTransformed(a, a, TTransform(TVec3(1.001f, 0, 0), TQuat())).isValid());
    TAabb inA, inB;
    EXPECT_FALSE(TAabb::overlapBounds(a, a, TTransform(TVec3(0, 0, 1.01f), TQuat()), inA, inB));
    // One box inside the other: the inner box whole.
    TAabb inner = TAabb::intersectTransformed(box(0, 0, 0, 4, 4, 4), box(0, 0, 0, 1, 1, 1),
                                              TTransform(TVec3(1, 1, 1), TQuat()));
    for (int a = 0; a < 3; a++) {
        EXPECT_NEAR(inner.min[a], 1.0f, 1e-6f);
        EXPECT_NEAR(inner.max[a], 2.0f, 1e-6f);
    }
}

// Rotated overlaps: the result holds every sampled point that lies in both boxes, and stays
// within A.
TEST(GeometryTest, RotatedOverlapHoldsEveryCommonPoint)
{
    randomSeed(5);
    for (int trial = 0; trial < 200; trial++) {
        const TAabb a = box(0, 0, 0, randomFloat(0.5f, 2), randomFloat(0.5f, 2), randomFloat(0.5f, 2));
        const TAabb b = box(0, 0, 0, randomFloat(0.5f, 2), randomFloat(0.5f, 2), randomFloat(0.5f, 2));
        const TTransform t(TVec3(randomFloat(-1.5f, 1.5f), randomFloat(-1.5f, 1.5f), randomFloat(-1.5f, 1.5f)),
                           randomRotation());
        TAabb inA, inB;
        const bool met = TAabb::overlapBounds(a, b, t, inA, inB);
        EXPECT_EQ(TAabb::intersectTransformed(a, b, t), met ? inA : TAabb::empty());
        if (met) {
            EXPECT_TRUE(a.grown(1e-4f).contains(inA));
            EXPECT_TRUE(b.grown(1e-4f).contains(inB));
        }
        for (int s = 0; s < 400; s++) {
            TVec3 p(randomFloat(a.min.x, a.max.x), randomFloat(a.min.y, a.max.y), randomFloat(a.min.z, a.max.z));
            if (!b.contains(t.inverseTransformPoint(p)))
                continue;
            ASSERT_TRUE(met) << trial;
            EXPECT_TRUE(inA.grown(1e-4f).contains(p)) << trial;
            EXPECT_TRUE(inB.grown(1e-4f).contains(t.inverseTransformPoint(p))) << trial;
        }
    }
}

TEST(GeometryTest, RayAgainstBox)
{
    const TAabb b = box(1, -1, -1, 3, 1, 1);
    struct Case {
        TVec3 origin, direction;
        bool hit;
        float entry, exit;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, true, 1, 3},
        {{0, 0, 0}, {5, 0, 0}, true, 1, 3},        // distances along the normalised direction
        {{2, 0, 0}, {1, 0, 0}, true, -1, 1},       // from inside: negative entry
        {{5, 0, 0}, {1, 0, 0}, true, -4, -2},      // behind the origin: negative distances
        {{0, 2, 0}, {1, 0, 0}, false, 0, 0},       // parallel to the y slab, outside it
        {{0, 0, 0}, {1, 1, 0}, true, 1.4142135f, 1.4142135f}, // grazes an edge
        {{2, 0, 5}, {0, 0, 0}, true, -6, -4},      // a zero direction counts as +z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << "," << c.origin.y << " dir " << c.direction.x);
        float entry = 99, exit = 99;
        ASSERT_EQ(rayIntersectsAabb(b, c.origin, c.direction, &entry, &exit), c.hit);
        if (c.hit) {
            EXPECT_NEAR(entry, c.entry, 1e-5f);
            EXPECT_NEAR(exit, c.exit, 1e-5f);
        }
    }
    EXPECT_TRUE(rayIntersectsAabb(b, TVec3(0, 0, 0), TVec3(1, 0, 0), nullptr, nullptr));
}

TEST(GeometryTest, RayAgainstPlane)
{
    const TPlane ground{TVec3(0, 1, 0), -2.0f}; // y = 2
    float t = -1;
    EXPECT_TRUE(ground.rayIntersect(TVec3(0, 2, 0), TVec3(1, -1, 0), &t));
    EXPECT_EQ(t, 0.0f);
    EXPECT_TRUE(ground.rayIntersect(TVec3(0, 6, 0), TVec3(0, -2, 0), &t));
    EXPECT_FLOAT_EQ(t, 2.0f); // in units of the direction
    EXPECT_FALSE(ground.rayIntersect(TVec3(0, 6, 0), TVec3(0, 1, 0), &t)); // behind
    EXPECT_FALSE(ground.rayIntersect(TVec3(0, 6, 0), TVec3(1, 1e-8f, 0), &t)); // parallel
    EXPECT_FALSE(ground.rayIntersect(TVec3(NAN, 6, 0), TVec3(0, -1, 0), &t));
}

} // namespace
