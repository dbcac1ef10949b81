// Vectors, quaternions, transforms and matrices: conventions, exact values and round trips.
#include <gtest/gtest.h>

#include <cmath>

#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"

namespace {

// Half the square root of two. Twice it gives √2, from which the matrix test builds a quaternion
// of length 2.
const float kHalfSqrt2 = 0.70710677f;

// The tolerance is absolute and applies to each component. Passing 0 demands equal values, which
// the callers do only where the arithmetic is exact or a fixed fallback is returned.
void expectVec(const TVec3& a, const TVec3& b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Compares components, so q and -q count as different here. Use it where the sign of the result
// matters, and expectSameRotation where it doesn't.
void expectQuat(const TQuat& a, const TQuat& b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

// q and -q are the same rotation.
void expectSameRotation(const TQuat& a, const TQuat& b, float tol = 1e-5f) {
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // so both inputs must be normalised. The cosine is flat near 1: a tolerance of 1e-5 still lets
    // rotations about 0.009 rad apart pass.
    EXPECT_NEAR(std::fabs(a.dot(b)), 1.0f, tol);
}

// Lets the tests write rough components and still get a proper rotation. normalize() works in
// place, and its return value isn't needed here.
TQuat unitQuat(float x, float y, float z, float w) {
    TQuat q(x, y, z, w);
    q.normalize();
    return q;
}

// A few rotations that reach every branch of the matrix conversion (positive trace, and each
// axis as the largest diagonal element).
const TQuat kRotations[] = {
    TQuat(),
    TQuat::fromAxisAngle(kAxisX, kPi),
    TQuat::fromAxisAngle(kAxisY, kPi),
    TQuat::fromAxisAngle(kAxisZ, kPi),
    TQuat::fromAxisAngle(kAxisZ, 0.5f * kPi),
    unitQuat(0.3f, -0.5f, 0.7f, 0.2f),
    unitQuat(-0.9f, 0.1f, 0.2f, 0.1f),
};

}  // namespace

TEST(TVecTest, NormalizeFallsBackToZAndSignedAngleFollowsAxis) {
    expectVec(normalize(TVec3(0, 0, 0)), kAxisZ, 0.0f);
    expectVec(normalize(TVec3(0, 3, 4)), TVec3(0, 0.6f, 0.8f));
    // The sign follows the right-hand rule: a positive turn about Y carries Z towards X. Going
    // from X to Z is therefore -90 degrees, and the swapped arguments on the next line give +90.
    EXPECT_NEAR(signedAngleAroundAxis(kAxisX, kAxisZ, kAxisY), -0.5f * kPi, 1e-6f);
    EXPECT_NEAR(signedAngleAroundAxis(kAxisZ, kAxisX, kAxisY), 0.5f * kPi, 1e-6f);
    // Components along the axis do not count.
    EXPECT_NEAR(signedAngleAroundAxis(TVec3(1, 5, 0), TVec3(0, -7, -1), kAxisY), 0.5f * kPi, 1e-6f);
    // A quarter of the way: 0 + 0.25·2 = 0.5, 2 stays 2, and 4 - 0.25·4 = 3. These numbers are
    // exact in binary, hence the zero tolerance.
    expectVec(TVec3::lerp(TVec3(0, 2, 4), TVec3(2, 2, 0), 0.25f), TVec3(0.5f, 2, 3), 0.0f);
}

TEST(TQuatTest, ProductAppliesRightOperandFirst) {
    TQuat rx = TQuat::fromAxisAngle(kAxisX, 0.5f * kPi);  // Y -> Z
    TQuat rz = TQuat::fromAxisAngle(kAxisZ, 0.5f * kPi);  // Y -> -X
    // rx acts first and takes Y to Z, which rz then leaves alone because Z is its own axis. In the
    // swapped product rz takes Y to -X first, and rx can't move that.
    expectVec(TQuat::rotate(rz * rx, kAxisY), kAxisZ);
    expectVec(TQuat::rotate(rx * rz, kAxisY), -kAxisX);

    // Aliasing the output with an input is allowed.
    TQuat a = rz;
    TQuat::multiply(a, rx, a);
    // Zero tolerance: the aliased call must give the same values as the operator. Writing a
    // component of the output before all inputs were read would spoil the later ones.
    expectQuat(a, rz * rx, 0.0f);
}

TEST(TQuatTest, RotateMatchesMatrixAndInverseUndoesIt) {
    const TVec3 p(0.3f, -1.2f, 2.5f);
    for (const TQuat& q : kRotations) {
        TVec3 r = TQuat::rotate(q, p);
        expectVec(TMat3::fromQuat(q) * p, r);
        expectVec(TQuat::rotateInverse(q, r), p);
        for (int k = 0; k < 3; ++k) {
            TVec3 unit;
            // Only one component is set, so this relies on a default TVec3 being zero.
            unit[k] = 1.0f;
            // axis(k) is the image of the k-th unit vector, which is also column k of the rotation
            // matrix.
            expectVec(q.axis(k), TQuat::rotate(q, unit));
        }
        // Compared without regard to sign, because q and -q give the same matrix and the
        // conversion back can't know which one it came from.
        expectSameRotation(TQuat::fromMat3(TMat3::fromQuat(q)), q);
    }
    // An index outside 0..2 yields the plain X axis. This rotation moves X elsewhere, so the exact
    // match can only be the fallback, not the rotated axis.
    expectVec(kRotations[5].axis(7), kAxisX, 0.0f);
    // fromQuat scales away a non-unit length.
    TMat3 scaled = TMat3::fromQuat(TQuat(0, 0, 2 * kHalfSqrt2, 2 * kHalfSqrt2));
    expectVec(scaled * kAxisX, kAxisY);
}

TEST(TQuatTest, NormalizeKeepsEpsilonInsideRoot) {
    TQuat q(0, 0, 0, 2);
    // normalize() returns the length from before the division. A tiny epsilon added to 4 vanishes
    // in float rounding, so ordinary input still gives exactly 2 and w becomes exactly 1.
    EXPECT_FLOAT_EQ(q.normalize(), 2.0f);
    expectQuat(q, TQuat(0, 0, 0, 1), 0.0f);

    TQuat zero(0, 0, 0, 0);
    // The expected length is the square root of the float epsilon, about 1.19e-7. With that term
    // under the root the divisor is never zero, so a zero quaternion stays zero instead of turning
    // into NaN.
    EXPECT_NEAR(zero.normalize(), 0.000345267f, 1e-8f);
    expectQuat(zero, TQuat(0, 0, 0, 0), 0.0f);
}

TEST(TQuatTest, EulerAnglesIncludingPoles) {
    struct Case {
        TQuat q;
        TVec3 euler;  // bank (X), heading (Y), attitude (Z)
    };
    // At a pole, heading and bank turn about the same line, so only their combination is fixed.
    // The table expects the split that puts both at 0 and leaves the quarter turn in attitude. For
    // that turn z and w are both 0.7071, and their product is the 0.5 noted as t.
    const Case cases[] = {
        {TQuat(), {0, 0, 0}},
        {TQuat::fromAxisAngle(kAxisZ, 0.5f * kPi), {0, 0, 1.5707964f}},   // t = 0.5: the pole
        {TQuat::fromAxisAngle(kAxisZ, -0.5f * kPi), {0, 0, -1.5707964f}},
        {TQuat::fromAxisAngle(kAxisY, 0.5f), {0, 0.5f, 0}},
        {TQuat::fromAxisAngle(kAxisX, -0.75f), {-0.75f, 0, 0}},
    };
    for (const Case& c : cases) {
        expectVec(c.q.toEuler(), c.euler);
        // The way back is compared as a rotation, so fromEuler is free to return either sign.
        expectSameRotation(TQuat::fromEuler(c.euler), c.q);
    }
    // Heading, then attitude, then bank, each about the local axis.
    TVec3 e(0.3f, -1.1f, 0.7f);
    TQuat composed = TQuat::fromAxisAngle(kAxisY, e.y) * TQuat::fromAxisAngle(kAxisZ, e.z) *
                     TQuat::fromAxisAngle(kAxisX, e.x);
    expectSameRotation(TQuat::fromEuler(e), composed);
    // The same three angles come back only because the attitude, 0.7, lies within ±π/2. Beyond
    // that range another triple describes the same rotation.
    expectVec(composed.toEuler(), e);
}

TEST(TQuatTest, AxisAngleRoundTrip) {
    TVec3 axis;
    // Starts at an impossible value, so a call that leaves the output unwritten fails the check.
    // The identity has no axis of its own; callers get X with angle 0.
    float angle = -1;
    TQuat().toAxisAngle(axis, angle);
    EXPECT_EQ(angle, 0.0f);
    expectVec(axis, kAxisX, 0.0f);

    TVec3 dir = normalize(TVec3(1, 1, 0));
    TQuat::fromAxisAngle(dir, 2.0f).toAxisAngle(axis, angle);
    // An angle of 2 is below π, so w = cos(1) ≈ 0.54 is positive and both axis and angle return
    // with their original signs.
    EXPECT_NEAR(angle, 2.0f, 1e-5f);
    expectVec(axis, dir);
}

TEST(TQuatTest, SlerpBlendsAndShortestPathFlag) {
    TQuat a;
    TQuat near = unitQuat(0.0998f, 0, 0, 0.995f);  // a·near = 0.995: linear, not normalised
    TQuat out;
    TQuat::slerp(a, near, 0.5f, true, out);
    // The blend has w ≈ 0.9975, while a normalised one would have about 0.99875. The 1e-6
    // tolerance tells the two apart, so callers who need unit length must normalise after a blend
    // of close rotations.
    expectQuat(out, TQuat(0.5f * near.x, 0, 0, 0.5f + 0.5f * near.w), 1e-6f);

    TQuat b = TQuat::fromAxisAngle(kAxisZ, 1.0f);
    TQuat::slerp(a, b, 0.5f, true, out);
    expectSameRotation(out, TQuat::fromAxisAngle(kAxisZ, 0.5f));

    // -b is the same rotation as b but lies in the other hemisphere.
    TQuat::slerp(a, -b, 0.5f, true, out);
    expectSameRotation(out, TQuat::fromAxisAngle(kAxisZ, 0.5f));
    // Read as an angle, -b is 1 - 2π about Z. Half of that is 0.5 - π, the value expected below.
    TQuat::slerp(a, -b, 0.5f, false, out);
    out.normalize();  // without the flip the blend is not even unit length
    expectSameRotation(out, TQuat::fromAxisAngle(kAxisZ, 0.5f - kPi));  // the long way round
}

TEST(TQuatTest, DeltaIsTheShortRotationBetween) {
    TQuat from = TQuat::fromAxisAngle(kAxisX, 0.4f);
    TQuat to = TQuat::fromAxisAngle(kAxisY, 1.3f);
    // Both signs of the target describe one rotation, so the delta must lead to the same place for
    // either.
    for (const TQuat& target : {to, -to}) {
        TQuat d = from.delta(target);
        expectSameRotation(d * from, to);
        // A non-negative w means a turn of at most π; the long way round would have a negative
        // one.
        EXPECT_GE(d.w, 0.0f);
    }
}

TEST(TQuatTest, SquadPassesThroughKeysAndLogExpInvert) {
    TQuat q0 = TQuat::fromAxisAngle(kAxisZ, 0.0f), q1 = TQuat::fromAxisAngle(kAxisZ, 0.6f);
    TQuat q2 = TQuat::fromAxisAngle(kAxisZ, 1.4f), q3 = TQuat::fromAxisAngle(kAxisZ, 1.9f);
    // The key itself comes first, then its previous and next neighbours. Swapping the order would
    // break the tangent without any type error.
    TQuat s1 = TQuat::squadTangent(q1, q0, q2), s2 = TQuat::squadTangent(q2, q1, q3);
    // At parameters 0 and 1 the tangents must have no influence, otherwise neighbouring segments
    // wouldn't meet at their shared key.
    expectSameRotation(TQuat::squad(q1, s1, s2, q2, 0.0f), q1);
    expectSameRotation(TQuat::squad(q1, s1, s2, q2, 1.0f), q2);

    TQuat q = unitQuat(0.2f, -0.4f, 0.1f, 0.9f);
    // Only the vector part of the logarithm goes into exp, and the result is compared with its
    // sign. The zero vector on the next line has no direction to divide by and must still give the
    // exact identity.
    expectQuat(TQuat::exp(TQuat::log(q).vec()), q);
    expectQuat(TQuat::exp(TVec3(0, 0, 0)), TQuat(), 0.0f);
}

TEST(TTransformTest, LookAtPointsMinusZWithoutRoll) {
    const TVec3 targets[] = {{0, 0, -5}, {3, 0, 0}, {2, 4, -1}, {-1, -3, 2}};
    // Starts with an arbitrary rotation, and each round inherits the one before. The checks hold
    // only if lookAt replaces the rotation instead of adding to it.
    TTransform t(TVec3(1, 1, 1), unitQuat(0.3f, 0.2f, 0.1f, 0.9f));
    for (const TVec3& offset : targets) {
        t.lookAt(t.pos + offset);
        expectVec(t.rotateVector(-kAxisZ), normalize(offset));
        // The local X axis stays horizontal, which is what having no roll means with Y up.
        EXPECT_NEAR(t.rotateVector(kAxisX).y, 0.0f, 1e-6f);
    }
    // A target at the position itself counts as direction +Z: a half turn.
    t.lookAt(t.pos);
    expectVec(t.rotateVector(-kAxisZ), kAxisZ);
    expectVec(t.pos, TVec3(1, 1, 1), 0.0f);
}

TEST(TTransformTest, ToLocalUndoesToParentAndMatchesMatrix) {
    TTransform parent(TVec3(1, -2, 3), unitQuat(0.1f, 0.7f, -0.2f, 0.6f));
    TTransform child(TVec3(-4, 0.5f, 2), unitQuat(-0.3f, 0.1f, 0.4f, 0.8f));
    TTransform world = parent.toParent(child);
    TTransform back = parent.toLocal(world);
    expectVec(back.pos, child.pos);
    expectSameRotation(back.rot, child.rot);

    TVec3 p(0.5f, 1.5f, -2.5f);
    // Going through one combined transform must equal multiplying the two matrices in the same
    // order, parent on the left. The tolerance is wider because more rounding adds up on the way.
    expectVec(TMat4::fromTransform(world).transformPoint(p),
              (TMat4::fromTransform(parent) * TMat4::fromTransform(child)).transformPoint(p), 1e-4f);

    TTransform2D flat{TVec2(2, 3), 0.5f * kPi};
    TTransform t3 = TTransform::fromTransform2D(flat);
    // The quarter turn takes (1, 0) to (0, 1), and adding (2, 3) gives (2, 4). All three
    // conversions of the flat transform must agree on this.
    expectVec(t3.transformPoint(kAxisX), TVec3(2, 4, 0));
    expectVec(TMat4::fromTransform2D(flat).transformPoint(kAxisX), TVec3(2, 4, 0));
    // The third component is 1 so that the translation in the last column takes effect; with 0
    // only the turn would apply.
    expectVec(TMat3::fromTransform2D(flat) * TVec3(1, 0, 1), TVec3(2, 4, 1));
}

TEST(TMatTest, ColumnMajorLayoutAndProductOrder) {
    TMat4 m = TMat4::fromTransform(TTransform(TVec3(7, 8, 9), TQuat::fromAxisAngle(kAxisZ, 0.5f * kPi)));
    EXPECT_EQ(m[12], 7.0f);
    EXPECT_EQ(m[13], 8.0f);
    EXPECT_EQ(m[14], 9.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_NEAR(m[1], 1.0f, 1e-6f);  // column 0 is the rotated X axis
    // at() takes the row first and the column second, so at(1, 0) is element 1 of the column-major
    // array.
    EXPECT_NEAR(m.at(1, 0), 1.0f, 1e-6f);

    // dst = this·src: the right matrix acts first on a column vector.
    TMat4 translate = TMat4::fromTransform(TTransform(TVec3(1, 0, 0), TQuat()));
    TMat4 rotate = TMat4::fromTransform(TTransform(TVec3(), TQuat::fromAxisAngle(kAxisZ, 0.5f * kPi)));
    // X is turned to Y and then shifted to (1, 1, 0). In the other order it is shifted to (2, 0,
    // 0) first and then turned to (0, 2, 0).
    expectVec((translate * rotate).transformPoint(kAxisX), TVec3(1, 1, 0));
    expectVec((rotate * translate).transformPoint(kAxisX), TVec3(0, 2, 0));

    // The last element is 10 because 9 would make the determinant 0 and the matrix impossible to
    // invert. With 10 it is 2 + 16 - 21 = -3.
    TMat3 a = TMat3::fromColumns({1, 2, 3}, {4, 5, 6}, {7, 8, 10});
    TMat3 t;
    a.transpose(t);
    EXPECT_EQ(t.at(0, 1), a.at(1, 0));
    EXPECT_FLOAT_EQ(a.determinant(), -3.0f);
    TMat3 inv = a;
    ASSERT_TRUE(inv.invert());
    TMat3 id = a * inv;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(id[i], TMat3()[i], 1e-5f);
}

TEST(TMatTest, InverseOfRegularMatrices) {
    TMat4 m = TMat4::fromTransform(TTransform(TVec3(3, -1, 2), unitQuat(0.2f, 0.5f, -0.3f, 0.7f)));
    m[0] *= 2.0f;  // a scaled, sheared, projective matrix: not just a rigid transform
    m[4] += 0.5f;
    m[3] = 0.1f;
    TMat4 inv;
    ASSERT_TRUE(m.inverse(inv));
    TMat4 id = m * inv;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(id[i], TMat4()[i], 1e-5f) << i;

    TMat4 inPlace = m;
    ASSERT_TRUE(inPlace.inverse(inPlace));  // out may be the matrix itself
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(inPlace[i], inv[i]);

    TMat4 precise = m;
    ASSERT_TRUE(precise.invertPrecise());
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(precise[i], inv[i], 1e-5f);

    TMat4 other = TMat4::fromTransform(TTransform(TVec3(0, 5, 1), unitQuat(-0.4f, 0.1f, 0.2f, 0.9f)));
    TMat4 mi;
    // Computes other·m⁻¹, with the inverse on the right, and must match the two-step product
    // below.
    TMat4::mulInverse(other, m, mi);
    TMat4 expect = other * inv;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(mi[i], expect[i], 1e-5f);

    TMat2 m2;
    m2[0] = 4; m2[1] = 2; m2[2] = 7; m2[3] = 6;
    TMat2 i2 = m2;
    ASSERT_TRUE(i2.invert());
    TMat2 p2 = m2 * i2;
    EXPECT_NEAR(p2[0], 1, 1e-6f); EXPECT_NEAR(p2[1], 0, 1e-6f);
    EXPECT_NEAR(p2[2], 0, 1e-6f); EXPECT_NEAR(p2[3], 1, 1e-6f);
}

TEST(TMatTest, SingularMatricesReportFailure) {
    TMat2 m2;
    m2[0] = 1; m2[1] = 2; m2[2] = 2; m2[3] = 4;
    TMat2 before = m2;
    // The determinant is 1·4 - 2·2 = 0. A failed invert() leaves the matrix as it was, so the
    // caller can go on using it.
    EXPECT_FALSE(m2.invert());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m2[i], before[i]);

    // The second column is twice the first, which makes the determinant zero.
    TMat3 m3 = TMat3::fromColumns({1, 2, 3}, {2, 4, 6}, {0, 1, 0});
    TMat3 before3 = m3;
    EXPECT_FALSE(m3.invert());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m3[i], before3[i]);

    // diag(1, 2, 3, 0): the inverse fails and leaves the undivided cofactors diag(0, 0, 0, 6).
    TMat4 m4;
    m4[5] = 2;
    m4[10] = 3;
    m4[15] = 0;
    TMat4 out;
    // Unlike the in-place versions, a failed inverse() does write to its output. Only the last
    // cofactor, 1·2·3 = 6, lacks the zero factor, so the result must not be used after false.
    EXPECT_FALSE(m4.inverse(out));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], i == 15 ? 6.0f : 0.0f) << i;
    TMat4 kept = m4;
    EXPECT_FALSE(kept.invertPrecise());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(kept[i], m4[i]);
}

TEST(TMatTest, DiagonalizeSymmetricMatrices) {
    TMat3 diag = TMat3::fromColumns({3, 0, 0}, {0, -1, 0}, {0, 0, 2});
    TMat3 rot;
    rot[4] = 42;  // overwritten
    diag.diagonalize(rot, 0.0001f, 16);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(rot[i], TMat3()[i]);
    // The diagonal values keep their places and signs: nothing is sorted.
    EXPECT_EQ(diag.at(1, 1), -1.0f);

    const TMat3 original = TMat3::fromColumns({2, 1, 0.5f}, {1, 3, -0.25f}, {0.5f, -0.25f, 1});
    TMat3 m = original;
    m.diagonalize(rot, 0.0001f, 16);
    // Row i of rot is the eigenvector of eigenvalue m(i, i): original = rotᵀ·D·rot.
    for (int i = 0; i < 3; ++i) {
        // Storage is column-major, so a row is read in steps of three.
        TVec3 v(rot[i], rot[i + 3], rot[i + 6]);
        EXPECT_NEAR(v.length(), 1.0f, 1e-5f);
        expectVec(original * v, v * m.at(i, i), 1e-3f);
    }
    EXPECT_NEAR(m.at(0, 0) + m.at(1, 1) + m.at(2, 2), 6.0f, 1e-4f);  // the trace is kept
}

TEST(TMatTest, RigidAndHandedness) {
    TMat4 rigid = TMat4::fromTransform(TTransform(TVec3(1, 2, 3), unitQuat(0.1f, 0.2f, 0.3f, 0.9f)));
    EXPECT_TRUE(rigid.isRigid());
    EXPECT_TRUE(rigid.isRightHanded());
    TMat4 mirrored = rigid;
    mirrored[0] = -mirrored[0];
    mirrored[1] = -mirrored[1];
    mirrored[2] = -mirrored[2];
    // Negating one column keeps the lengths and right angles but turns the determinant to -1.
    // isRigid() accepts such a mirror image, so code that needs a true rotation must ask
    // isRightHanded() as well.
    EXPECT_TRUE(mirrored.isRigid());
    EXPECT_FALSE(mirrored.isRightHanded());
    TMat4 scaled = rigid;
    scaled[5] *= 1.01f;
    EXPECT_FALSE(scaled.isRigid());
    TMat4 projective = rigid;
    // Element 3 lies in the bottom row, which must be 0, 0, 0, 1 for a rigid transform.
    projective[3] = 0.01f;
    EXPECT_FALSE(projective.isRigid());
    EXPECT_EQ(rigid.toMat3().column(2).z, rigid[10]);
}

TEST(TMathTextTest, TextForms) {
    TMat2 m2;
    m2[1] = 0.5f;
    TMat4 m4;
    m4[12] = 7;
    struct Case {
        TString text;
        const char* expected;
    };
    // Whole numbers keep a ".0", and 0.1f prints as 0.1 rather than with its rounding error.
    // Matrices are written column by column: the translation element 12 appears on the last line,
    // not at the end of the first.
    const Case cases[] = {
        {TVec2(1, 0.25f).toString(), "(1.0, 0.25)"},
        {TVec3(-3, 0.1f, 100).toString(), "(-3.0, 0.1, 100.0)"},
        {TVec4(0, 1, 2.5f, -0.125f).toString(), "(0.0, 1.0, 2.5, -0.125)"},
        {TQuat().toString(), "{0.0, 0.0, 0.0, 1.0}"},
        {TTransform(TVec3(1, 2, 3), TQuat(0, 0.5f, 0, 0.5f)).toString(), "(1.0, 2.0, 3.0)/{0.0, 0.5, 0.0, 0.5}"},
        {TTransform2D{TVec2(1, 2), 0.5f}.toString(), "(1.0, 2.0)/0.5"},
        {m2.toString(), "{1.0, 0.5 -- 0.0, 1.0}"},
        {TMat3().toString(), "(1.0, 0.0, 0.0)\n(0.0, 1.0, 0.0)\n(0.0, 0.0, 1.0)"},
        {m4.toString(), "(1.0, 0.0, 0.0, 0.0)\n(0.0, 1.0, 0.0, 0.0)\n(0.0, 0.0, 1.0, 0.0)\n(7.0, 0.0, 0.0, 1.0)"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.text.c_str(), c.expected);
}
