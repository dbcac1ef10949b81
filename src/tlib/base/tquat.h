// Rotation quaternions and rigid transforms. Plain values, safe on any thread.
// A TQuat (x, y, z, w) is w + xi + yj + zk; operations assume unit length unless they say
// otherwise, and q and -q are the same rotation. The product a*b applies b first, then a.
// A TTransform maps a local point p to pos + rot(p).
#pragma once

#include "tlib/base/tvec.h"

struct TMat3;

struct TQuat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    constexpr TQuat() = default;
    constexpr TQuat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    constexpr TVec3 vec() const { return {x, y, z}; }
    constexpr TQuat conjugate() const { return {-x, -y, -z, w}; }
    constexpr float dot(const TQuat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    constexpr TQuat operator-() const { return {-x, -y, -z, -w}; }
    constexpr bool operator==(const TQuat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    constexpr bool operator!=(const TQuat& o) const { return !(*this == o); }

    // The Hamilton product a·b: b is applied first. `out` may alias either input.
    // Inline with rotate and rotateInverse: the physics step turns many points per body.
    static void multiply(const TQuat& a, const TQuat& b, TQuat& out)
    {
        const float x_ = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
        const float y_ = a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z;
        const float z_ = a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x;
        const float w_ = a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z);
        out = {x_, y_, z_, w_};
    }
    TQuat operator*(const TQuat& b) const {
        TQuat out;
        multiply(*this, b, out);
        return out;
    }

    // q(p) and its inverse (rotation by the conjugate); neither normalises q.
    static TVec3 rotate(const TQuat& q, const TVec3& p)
    {
        const TVec3 v = q.vec();
        return p * (2.0f * q.w * q.w - 1.0f) + v * (2.0f * v.dot(p)) + v.cross(p) * (2.0f * q.w);
    }
    static TVec3 rotateInverse(const TQuat& q, const TVec3& p)
    {
        const TVec3 v = q.vec();
        return p * (2.0f * q.w * q.w - 1.0f) + v * (2.0f * v.dot(p)) - v.cross(p) * (2.0f * q.w);
    }
    TVec3 operator*(const TVec3& p) const { return rotate(*this, p); }

    // Scales to unit length with the epsilon inside the root, so a zero quaternion stays zero
    // rather than turning into NaN. Returns the length it divided by.
    float normalize();

    // The shorter rotation that carries this onto `other`: other·conj(this), negated when the
    // two lie in opposite hemispheres.
    TQuat delta(const TQuat& other) const;

    // (axis·sin(angle/2), cos(angle/2)); the axis is taken as given, not normalised.
    static TQuat fromAxisAngle(const TVec3& axis, float angle);
    // The identity gives axis X and angle 0.
    void toAxisAngle(TVec3& axis, float& angle) const;

    // The rotated X, Y or Z axis for k = 0, 1, 2; any other k gives the fixed X axis.
    TVec3 axis(int k) const;

    // Euler angles as (bank about X, heading about Y, attitude about Z), heading applied first
    // about the local axes. Near the poles (|xy + zw| > 0.4999) bank is 0.
    TVec3 toEuler() const;
    static TQuat fromEuler(const TVec3& bankHeadingAttitude);

    // The rotation of a column-major rotation matrix.
    static TQuat fromMat3(const TMat3& m);

    // Spherical blend. Nearly parallel inputs (1 - |a·b| < 0.01) blend linearly without
    // normalising. With `shortestPath` a negative a·b flips a so the blend takes the short way.
    static void slerp(const TQuat& a, const TQuat& b, float t, bool shortestPath, TQuat& out);

    // Logarithm and exponential map between rotations and rotation vectors (w of log is 0).
    static TQuat log(const TQuat& q);
    static TQuat exp(const TVec3& r);
    // Spline helpers: the inner control quaternion at qi, and the cubic blend between qi and qNext.
    static TQuat squadTangent(const TQuat& qi, const TQuat& qPrev, const TQuat& qNext);
    static TQuat squad(const TQuat& qi, const TQuat& si, const TQuat& sNext, const TQuat& qNext, float t);

    // "{x, y, z, w}" with braces.
    TString toString() const;
};

// A position and angle in the XY plane; only an input to the 3D conversions.
struct TTransform2D {
    TVec2 pos;
    float angle = 0.0f;

    // "(x, y)/angle".
    TString toString() const;
};

struct TTransform {
    TVec3 pos;
    TQuat rot;

    constexpr TTransform() = default;
    constexpr TTransform(const TVec3& pos_, const TQuat& rot_) : pos(pos_), rot(rot_) {}

    // rot(p), without the translation.
    TVec3 rotateVector(const TVec3& p) const { return TQuat::rotate(rot, p); }
    // pos + rot(p): local point to parent space.
    TVec3 transformPoint(const TVec3& p) const { return pos + TQuat::rotate(rot, p); }
    // The inverse of transformPoint.
    TVec3 inverseTransformPoint(const TVec3& p) const { return TQuat::rotateInverse(rot, p - pos); }
    // this·local: a transform given relative to this one, expressed in this one's parent space.
    TTransform toParent(const TTransform& local) const { return {transformPoint(local.pos), rot * local.rot}; }
    // The transform of `other` relative to this one (the inverse of toParent).
    TTransform toLocal(const TTransform& other) const
    {
        return {TQuat::rotateInverse(rot, other.pos - pos), rot.conjugate() * other.rot};
    }

    // Keeps pos and turns rot so that local -Z points at the target, with no roll: a yaw about
    // Y, then a pitch about the turned X. A target at pos itself counts as direction Z.
    void lookAt(const TVec3& target);

    static TTransform fromTransform2D(const TTransform2D& p);

    // The TVec3 text of pos, "/", the TQuat text of rot.
    TString toString() const;
};
