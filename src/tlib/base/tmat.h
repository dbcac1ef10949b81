// 2×2, 3×3 and 4×4 float matrices, column-major: element c·rows + r is row r of column c, and a
// TMat4 keeps its translation in elements 12, 13 and 14. Products are dst = this·src, so a
// matrix applied to a column vector acts right to left. Plain values, safe on any thread.
#pragma once

#include "tlib/base/tquat.h"

struct TMat2 {
    float m[4] = {1.0f, 0.0f, 0.0f, 1.0f};

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }

    TMat2 operator*(const TMat2& src) const;
    // False and unchanged when the determinant is exactly 0.
    bool invert();

    // "{m0, m1 -- m2, m3}".
    TString toString() const;
};

struct TMat3 {
    float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    // Row r of column c.
    float& at(int r, int c) { return m[c * 3 + r]; }
    float at(int r, int c) const { return m[c * 3 + r]; }
    TVec3 column(int c) const { return {m[c * 3], m[c * 3 + 1], m[c * 3 + 2]}; }

    static TMat3 identity() { return TMat3(); }
    static TMat3 fromColumns(const TVec3& c0, const TVec3& c1, const TVec3& c2);
    // Also accepts a quaternion that is not of unit length (it scales by 2/|q|²).
    static TMat3 fromQuat(const TQuat& q);
    static TMat3 fromTransform2D(const TTransform2D& p);

    TMat3 operator*(const TMat3& src) const;
    TVec3 operator*(const TVec3& v) const;
    TMat3& operator+=(const TMat3& o);
    void transpose(TMat3& out) const;
    float determinant() const;
    // Cofactors over the determinant; false and unchanged when the determinant is exactly 0.
    bool invert();

    // Jacobi eigen-decomposition of a symmetric matrix in place: the diagonal ends up holding
    // the eigenvalues and row i of `rot` the eigenvector of eigenvalue i. Stops when the largest
    // off-diagonal element is below threshold × (sum of |diagonal|), or after maxSteps rotations.
    void diagonalize(TMat3& rot, float threshold, int maxSteps);

    // The three column texts joined by "\n".
    TString toString() const;
};

struct TMat4 {
    float m[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                   0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    float& at(int r, int c) { return m[c * 4 + r]; }
    float at(int r, int c) const { return m[c * 4 + r]; }
    TVec4 column(int c) const { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2], m[c * 4 + 3]}; }
    TVec3 translation() const { return {m[12], m[13], m[14]}; }

    static TMat4 identity() { return TMat4(); }
    static TMat4 fromColumns(const TVec4& c0, const TVec4& c1, const TVec4& c2, const TVec4& c3);
    static TMat4 fromTransform(const TTransform& t);
    static TMat4 fromTransform2D(const TTransform2D& p);
    // Writes the upper 3×3 of a unit quaternion (no normalisation); other elements untouched.
    void setRotation(const TQuat& q);

    TMat4 operator*(const TMat4& src) const;
    TVec4 operator*(const TVec4& v) const;
    // this·(p, 1) without the division by w.
    TVec3 transformPoint(const TVec3& p) const;

    // Inverse into `out`, which may be this matrix: every input is read first. When the
    // determinant is exactly 0 returns false and `out` holds the undivided cofactors.
    bool inverse(TMat4& out) const;
    bool invert() { return inverse(*this); }
    // The same expansion in double precision. invertPrecise leaves the matrix unchanged when
    // it is singular.
    bool inversePrecise(double out[16]) const;
    bool invertPrecise();
    // a·b⁻¹ computed in double. A singular b is not detected: the product then uses its
    // undivided cofactors.
    static void mulInverse(const TMat4& a, const TMat4& b, TMat4& out);

    TMat3 toMat3() const;
    // Orthonormal upper 3×3 and a plain bottom row (w row 0, 0, 0, 1).
    bool isRigid() const;
    bool isRightHanded() const;

    // The four column texts (as TVec4) joined by "\n".
    TString toString() const;
};
