// Matrix operations: products, inverses, conversions from rotations and the Jacobi
// eigen-decomposition used for inertia tensors.
#include "tlib/base/tmath.h"

#include <cmath>

// ---------------------------------------------------------------------------------------------
// TMat2

TMat2 TMat2::operator*(const TMat2& s) const {
    // Storage is by columns: m[0] and m[1] form the first. So d.m[2], first row and second column,
    // combines this matrix's first row with the second column of s.
    TMat2 d;
    d.m[0] = m[0] * s.m[0] + m[2] * s.m[1];
    d.m[1] = m[1] * s.m[0] + m[3] * s.m[1];
    d.m[2] = m[0] * s.m[2] + m[2] * s.m[3];
    d.m[3] = m[1] * s.m[2] + m[3] * s.m[3];
    return d;
}

bool TMat2::invert() {
    float det = m[0] * m[3] - m[1] * m[2];
    // Only an exact zero is refused, and the matrix is then left as it was. A nearly singular one
    // is inverted with very large elements.
    if (det == 0.0f)
        return false;
    float inv = 1.0f / det;
    float a = m[0], b = m[1], c = m[2], d = m[3];
    m[0] = d * inv;
    m[1] = -b * inv;
    m[2] = -c * inv;
    m[3] = a * inv;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TMat3

TMat3 TMat3::fromColumns(const TVec3& c0, const TVec3& c1, const TVec3& c2) {
    TMat3 r;
    const TVec3* cols[3] = {&c0, &c1, &c2};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            r.m[c * 3 + k] = (*cols[c])[k];
    return r;
}

// Dividing by the squared length lets q have any length but zero. For (0, 0, 1, 1) f is 1 and the
// first column becomes (0, 1, 0), a quarter turn about z. TMat4::setRotation has no such division.
TMat3 TMat3::fromQuat(const TQuat& q) {
    float f = 2.0f / (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    return fromColumns({1.0f - (yy + zz) * f, (xy + wz) * f, (xz - wy) * f},
                       {(xy - wz) * f, 1.0f - (xx + zz) * f, (yz + wx) * f},
                       {(xz + wy) * f, (yz - wx) * f, 1.0f - (xx + yy) * f});
}

// A homogeneous 2D transform: the third column carries the position, so a point goes in as (x, y,
// 1).
TMat3 TMat3::fromTransform2D(const TTransform2D& p) {
    float c = std::cos(p.angle), s = std::sin(p.angle);
    return fromColumns({c, s, 0.0f}, {-s, c, 0.0f}, {p.pos.x, p.pos.y, 1.0f});
}

// The product applies s first and this matrix second.
TMat3 TMat3::operator*(const TMat3& s) const {
    TMat3 d;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            d.m[c * 3 + r] = m[r] * s.m[c * 3] + m[3 + r] * s.m[c * 3 + 1] + m[6 + r] * s.m[c * 3 + 2];
    return d;
}

TVec3 TMat3::operator*(const TVec3& v) const {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}

TMat3& TMat3::operator+=(const TMat3& o) {
    for (int i = 0; i < 9; ++i)
        m[i] += o.m[i];
    return *this;
}

void TMat3::transpose(TMat3& out) const {
    // Built in a local so that out may be this matrix itself.
    TMat3 t;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            t.m[r * 3 + c] = m[c * 3 + r];
    out = t;
}

float TMat3::determinant() const {
    // Expanded along the first row, which is m[0], m[3], m[6] in column order.
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
           m[6] * (m[1] * m[5] - m[4] * m[2]);
}

bool TMat3::invert() {
    float det = determinant();
    if (det == 0.0f)
        return false;
    float inv = 1.0f / det;
    // Every element of the inverse needs several old ones, so the result is gathered apart and
    // copied at the end. It is the adjugate divided by the determinant.
    TMat3 r;
    r.m[0] = (m[4] * m[8] - m[7] * m[5]) * inv;
    r.m[1] = (m[7] * m[2] - m[1] * m[8]) * inv;
    r.m[2] = (m[1] * m[5] - m[4] * m[2]) * inv;
    r.m[3] = (m[6] * m[5] - m[3] * m[8]) * inv;
    r.m[4] = (m[0] * m[8] - m[6] * m[2]) * inv;
    r.m[5] = (m[3] * m[2] - m[0] * m[5]) * inv;
    r.m[6] = (m[3] * m[7] - m[6] * m[4]) * inv;
    r.m[7] = (m[6] * m[1] - m[0] * m[7]) * inv;
    r.m[8] = (m[0] * m[4] - m[3] * m[1]) * inv;
    *this = r;
    return true;
}

// Jacobi iteration on a symmetric matrix: each step turns the plane of the largest off-diagonal
// element so that it vanishes. The eigenvalues end up on this matrix's diagonal, and row i of rot
// is the eigenvector of element i. When maxSteps runs out first, the matrix is left only partly
// diagonal.
void TMat3::diagonalize(TMat3& rot, float threshold, int maxSteps) {
    rot = TMat3();
    for (int step = 0; step < maxSteps; ++step) {
        // The largest off-diagonal element; later candidates win only when strictly larger.
        int p = 0, q = 1, r = 2;
        float maxOff = std::fabs(at(0, 1));
        if (std::fabs(at(0, 2)) > maxOff) {
            p = 0; q = 2; r = 1;
            maxOff = std::fabs(at(0, 2));
        }
        if (std::fabs(at(1, 2)) > maxOff) {
            p = 1; q = 2; r = 0;
            maxOff = std::fabs(at(1, 2));
        }

        // Measured against the diagonal, so the result does not depend on the matrix's scale: a
        // threshold of 0.001 with diagonal 2, 3, 5 gives a limit of 0.01.
        float limit = threshold * (std::fabs(at(0, 0)) + std::fabs(at(1, 1)) + std::fabs(at(2, 2)));
        bool lastStep = false;
        if (maxOff <= limit) {
            // Under the limit one more rotation is still made, unless the rest is negligible. With
            // a threshold of zero or more, this return also catches an already diagonal matrix
            // before apq = 0 would be a divisor.
            if (maxOff <= 0.00001f * limit)
                return;
            lastStep = true;
        }

        float apq = at(p, q);
        // theta is the cotangent of twice the rotation angle.
        float theta = (at(q, q) - at(p, p)) / (2.0f * apq);
        float theta2 = theta * theta;
        float tan, cos;
        if (theta2 * theta2 < 1000000.0f) {
            float root = std::sqrt(1.0f + theta2);
            // Takes the smaller root of t² + 2·theta·t - 1 = 0, which keeps the turn within 45
            // degrees and avoids cancellation. For diagonal 2, 2 and apq = 1, theta is 0 and tan
            // is 1, so the diagonal becomes 1 and 3.
            tan = theta >= 0.0f ? 1.0f / (theta + root) : 1.0f / (theta - root);
            cos = 1.0f / std::sqrt(1.0f + tan * tan);
        } else {
            // Nearly diagonal: the series form avoids squaring a huge theta.
            tan = 1.0f / (theta * (2.0f + 0.5f / theta2));
            cos = 1.0f - 0.5f * tan * tan;
        }
        float sin = cos * tan;

        // Set to zero outright rather than computed, so no rounding residue remains and the matrix
        // stays symmetric.
        at(p, q) = at(q, p) = 0.0f;
        at(p, p) -= tan * apq;
        at(q, q) += tan * apq;

        // Both old values are read first, because each new one mixes the two.
        float arp = at(r, p), arq = at(r, q);
        at(r, p) = at(p, r) = cos * arp - sin * arq;
        at(r, q) = at(q, r) = sin * arp + cos * arq;

        for (int k = 0; k < 3; ++k) {
            // The same turn is applied to rows p and q of rot, which collects all the steps.
            float a = rot.m[p + 3 * k], b = rot.m[q + 3 * k];
            rot.m[p + 3 * k] = cos * a - sin * b;
            rot.m[q + 3 * k] = sin * a + cos * b;
        }
        if (lastStep)
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// TMat4

TMat4 TMat4::fromColumns(const TVec4& c0, const TVec4& c1, const TVec4& c2, const TVec4& c3) {
    TMat4 r;
    const TVec4* cols[4] = {&c0, &c1, &c2, &c3};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            r.m[c * 4 + k] = (*cols[c])[k];
    return r;
}

// Expects a unit quaternion, as nothing here divides by its length. Only the upper 3×3 block is
// written; the position and the bottom row keep their values.
void TMat4::setRotation(const TQuat& q) {
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    m[0] = 1.0f - 2.0f * (yy + zz);
    m[1] = 2.0f * (xy + wz);
    m[2] = 2.0f * (xz - wy);
    m[4] = 2.0f * (xy - wz);
    m[5] = 1.0f - 2.0f * (xx + zz);
    m[6] = 2.0f * (yz + wx);
    m[8] = 2.0f * (xz + wy);
    m[9] = 2.0f * (yz - wx);
    m[10] = 1.0f - 2.0f * (xx + yy);
}

TMat4 TMat4::fromTransform(const TTransform& t) {
    TMat4 r;
    r.setRotation(t.rot);
    // setRotation leaves the bottom row alone, so it is filled in here.
    r.m[3] = r.m[7] = r.m[11] = 0.0f;
    r.m[12] = t.pos.x;
    r.m[13] = t.pos.y;
    r.m[14] = t.pos.z;
    r.m[15] = 1.0f;
    return r;
}

// A turn about z and a shift in x and y. The elements not assigned keep what the default
// constructor gave them.
TMat4 TMat4::fromTransform2D(const TTransform2D& p) {
    TMat4 r;
    float c = std::cos(p.angle), s = std::sin(p.angle);
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    r.m[12] = p.pos.x;
    r.m[13] = p.pos.y;
    return r;
}

TMat4 TMat4::operator*(const TMat4& s) const {
    TMat4 d;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            d.m[c * 4 + r] = m[r] * s.m[c * 4] + m[4 + r] * s.m[c * 4 + 1] + m[8 + r] * s.m[c * 4 + 2] +
                             m[12 + r] * s.m[c * 4 + 3];
    return d;
}

TVec4 TMat4::operator*(const TVec4& v) const {
    TVec4 o;
    for (int r = 0; r < 4; ++r)
        o[r] = m[r] * v.x + m[4 + r] * v.y + m[8 + r] * v.z + m[12 + r] * v.w;
    return o;
}

// Takes the point with w = 1 and neither reads the bottom row nor divides by w, so it suits affine
// matrices but not projections.
TVec3 TMat4::transformPoint(const TVec3& p) const {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

namespace {

// The adjugate of a 4×4 column-major matrix by 2×2 sub-determinants, written once for float
// and double. `in` is read completely before `out` is written, so they may be the same array.
// Returns the determinant, expanded along the first row.
template <typename In, typename T>
T cofactors4(const In* in, T* out) {
    // Converts each element before any arithmetic, so the double version also forms its products
    // in double.
    auto a = [&](int r, int c) { return T(in[c * 4 + r]); };
    T a00 = a(0, 0), a01 = a(0, 1), a02 = a(0, 2), a03 = a(0, 3);
    T a10 = a(1, 0), a11 = a(1, 1), a12 = a(1, 2), a13 = a(1, 3);
    T a20 = a(2, 0), a21 = a(2, 1), a22 = a(2, 2), a23 = a(2, 3);
    T a30 = a(3, 0), a31 = a(3, 1), a32 = a(3, 2), a33 = a(3, 3);

    // Sub-determinants of the top two rows (s) and the bottom two rows (c).
    T s0 = a00 * a11 - a10 * a01, s1 = a00 * a12 - a10 * a02, s2 = a00 * a13 - a10 * a03;
    T s3 = a01 * a12 - a11 * a02, s4 = a01 * a13 - a11 * a03, s5 = a02 * a13 - a12 * a03;
    // Each s goes with the c of the two other columns: s0 uses columns 0 and 1, c5 columns 2 and
    // 3, and the indices of such a pair add up to 5.
    T c5 = a22 * a33 - a32 * a23, c4 = a21 * a33 - a31 * a23, c3 = a21 * a32 - a31 * a22;
    T c2 = a20 * a33 - a30 * a23, c1 = a20 * a32 - a30 * a22, c0 = a20 * a31 - a30 * a21;

    T r[4][4];  // r[row][col] of the adjugate
    r[0][0] = a11 * c5 - a12 * c4 + a13 * c3;
    r[0][1] = -a01 * c5 + a02 * c4 - a03 * c3;
    r[0][2] = a31 * s5 - a32 * s4 + a33 * s3;
    r[0][3] = -a21 * s5 + a22 * s4 - a23 * s3;
    r[1][0] = -a10 * c5 + a12 * c2 - a13 * c1;
    r[1][1] = a00 * c5 - a02 * c2 + a03 * c1;
    r[1][2] = -a30 * s5 + a32 * s2 - a33 * s1;
    r[1][3] = a20 * s5 - a22 * s2 + a23 * s1;
    r[2][0] = a10 * c4 - a11 * c2 + a13 * c0;
    r[2][1] = -a00 * c4 + a01 * c2 - a03 * c0;
    r[2][2] = a30 * s4 - a31 * s2 + a33 * s0;
    r[2][3] = -a20 * s4 + a21 * s2 - a23 * s0;
    r[3][0] = -a10 * c3 + a11 * c1 - a12 * c0;
    r[3][1] = a00 * c3 - a01 * c1 + a02 * c0;
    r[3][2] = -a30 * s3 + a31 * s1 - a32 * s0;
    r[3][3] = a20 * s3 - a21 * s1 + a22 * s0;

    // The first column of the adjugate holds the cofactors of the matrix's first row, so the
    // determinant costs just four more products.
    T det = a00 * r[0][0] + a01 * r[1][0] + a02 * r[2][0] + a03 * r[3][0];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            out[c * 4 + row] = r[row][c];
    return det;
}

}  // namespace

// out may be this matrix. It is written before the determinant is tested, so after false it holds
// the unscaled adjugate and not its former contents.
bool TMat4::inverse(TMat4& out) const {
    float det = cofactors4<float, float>(m, out.m);
    if (det == 0.0f)
        return false;
    float inv = 1.0f / det;
    for (float& v : out.m)
        v *= inv;
    return true;
}

// Like inverse, but computed and returned in double; after false, out again holds the unscaled
// adjugate.
bool TMat4::inversePrecise(double out[16]) const {
    double det = cofactors4<float, double>(m, out);
    if (det == 0.0)
        return false;
    double inv = 1.0 / det;
    for (int i = 0; i < 16; ++i)
        out[i] *= inv;
    return true;
}

bool TMat4::invertPrecise() {
    // Working in a separate array leaves the matrix unchanged when it cannot be inverted.
    double d[16];
    if (!inversePrecise(d))
        return false;
    for (int i = 0; i < 16; ++i)
        m[i] = float(d[i]);
    return true;
}

// Computes a times the inverse of b, which must be invertible. The inverse and the product stay in
// double and are rounded to float once, at the end. out may be a or b, since it is written last.
void TMat4::mulInverse(const TMat4& a, const TMat4& b, TMat4& out) {
    double bi[16];
    b.inversePrecise(bi);
    double prod[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += double(a.m[k * 4 + r]) * bi[c * 4 + k];
            prod[c * 4 + r] = s;
        }
    for (int i = 0; i < 16; ++i)
        out.m[i] = float(prod[i]);
}

// Keeps the upper 3×3 block; the position and the bottom row are dropped.
TMat3 TMat4::toMat3() const {
    TMat3 r;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            r.m[c * 3 + k] = m[c * 4 + k];
    return r;
}

// True for a rotation with a position, and for a mirrored one too, as handedness is not tested.
// Lengths are held far tighter than angles: a column of length 1.0001 has the square 1.0002 and
// fails, while a dot product of 0.0009 between columns passes. A NaN in a tested element fails,
// because its comparison is false.
bool TMat4::isRigid() const {
    TVec3 c0(m[0], m[1], m[2]), c1(m[4], m[5], m[6]), c2(m[8], m[9], m[10]);
    auto unit = [](const TVec3& v) { return std::fabs(v.lengthSquared() - 1.0f) <= 1.0000001e-6f; };
    auto near = [](float v, float target) { return std::fabs(v - target) <= 0.001f; };
    return unit(c0) && unit(c1) && unit(c2) && near(c0.dot(c1), 0.0f) && near(c0.dot(c2), 0.0f) &&
           near(c1.dot(c2), 0.0f) && near(m[15], 1.0f) && near(m[3], 0.0f) && near(m[7], 0.0f) &&
           near(m[11], 0.0f);
}

// A mirror such as the scale (-1, 1, 1) has determinant -1 and gives false, as does a flattened
// matrix with determinant 0.
bool TMat4::isRightHanded() const { return toMat3().determinant() > 0.0f; }
