// Quaternion and rigid-transform operations.
#include "tlib/base/tmath.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounding can push the dot product of two unit vectors slightly past 1, where acos returns NaN.
float clampUnit(float v) { return std::min(std::max(v, -1.0f), 1.0f); }

TQuat scaled(const TQuat& q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }

TQuat added(const TQuat& a, const TQuat& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

}  // namespace

// Removes each vector's part along the axis, which must be unit length, and measures the angle
// between the remainders. The cross product gives the sign: X to Y about Z is +pi/2.
float signedAngleAroundAxis(const TVec3& from, const TVec3& to, const TVec3& axis) {
    TVec3 f = normalize(from - axis * from.dot(axis));
    TVec3 t = normalize(to - axis * to.dot(axis));
    float angle = std::acos(clampUnit(f.dot(t)));
    if (axis.dot(f.cross(t)) < 0.0f)
        angle = -angle;
    return angle;
}

// ---------------------------------------------------------------------------------------------
// TQuat

float TQuat::normalize() {
    // The epsilon keeps the divisor above zero, so a zero quaternion stays zero instead of
    // becoming NaN.
    float len = std::sqrt(x * x + y * y + z * z + w * w + kMathEpsilon);
    float inv = 1.0f / len;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return len;
}

// For unit quaternions, the result times this one gives other's rotation. The product's w equals
// the dot product, so negating on a negative dot picks the turn of at most pi.
TQuat TQuat::delta(const TQuat& other) const {
    TQuat d = other * conjugate();
    if (other.dot(*this) < 0.0f)
        d = -d;
    return d;
}

TQuat TQuat::fromAxisAngle(const TVec3& axis, float angle) {
    float s = std::sin(angle * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}

void TQuat::toAxisAngle(TVec3& outAxis, float& outAngle) const {
    outAngle = 2.0f * std::acos(clampUnit(w));
    float s2 = 1.0f - w * w;
    // At w = ±1 the vector part vanishes and no axis can be recovered, so X stands in.
    if (s2 <= 0.0f) {
        outAxis = kAxisX;
        return;
    }
    outAxis = ::normalize(vec() * (1.0f / std::sqrt(s2)));
}

TVec3 TQuat::axis(int k) const {
    switch (k) {
    case 1:
        return {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
    case 2:
        return {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
    case 0:
        return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)};
    default:
        return kAxisX;
    }
}

TVec3 TQuat::toEuler() const {
    // The pole test runs in double so that values just around 0.4999 classify the same way
    // whatever the compiler does with float intermediates.
    double t = double(x * y + z * w);
    float bank, heading, attitude;
    // Near attitude ±pi/2, bank and heading turn about the same line and only their combination is
    // recoverable: heading takes it all.
    if (t > 0.4999) {
        heading = 2.0f * std::atan2(x, w);
        attitude = 1.5707964f;
        bank = 0.0f;
    } else if (t < -0.4999) {
        heading = -2.0f * std::atan2(x, w);
        attitude = -1.5707964f;
        bank = 0.0f;
    } else {
        heading = std::atan2(2.0f * y * w - 2.0f * x * z, 1.0f - 2.0f * y * y - 2.0f * z * z);
        attitude = float(std::asin(std::min(std::max(2.0 * t, -1.0), 1.0)));
        bank = std::atan2(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * x * x - 2.0f * z * z);
    }
    return {bank, heading, attitude};
}

// The product of heading about Y, attitude about Z and bank about X, in that order, so bank acts
// first.
TQuat TQuat::fromEuler(const TVec3& e) {
    double c1 = std::cos(double(e.y) * 0.5), s1 = std::sin(double(e.y) * 0.5);
    double c2 = std::cos(double(e.z) * 0.5), s2 = std::sin(double(e.z) * 0.5);
    double c3 = std::cos(double(e.x) * 0.5), s3 = std::sin(double(e.x) * 0.5);
    return {float(c2 * c1 * s3 + s2 * s1 * c3), float(c2 * s1 * c3 + s2 * c1 * s3),
            float(s2 * c1 * c3 - c2 * s1 * s3), float(c2 * c1 * c3 - s2 * s1 * s3)};
}

TQuat TQuat::fromMat3(const TMat3& m) {
    float trace = m.at(0, 0) + m.at(1, 1) + m.at(2, 2);
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f);
        float o = 0.5f / s;
        return {(m.at(2, 1) - m.at(1, 2)) * o, (m.at(0, 2) - m.at(2, 0)) * o, (m.at(1, 0) - m.at(0, 1)) * o,
                s * 0.5f};
    }
    // Picks the largest diagonal element. With a trace of at most 0, a rotation matrix then gives
    // s >= 1, which keeps the division stable. A half turn about Z, diagonal (-1, -1, 1), gives i
    // = 2, s = 2 and the result (0, 0, -1, 0).
    int i = m.at(0, 0) < m.at(1, 1) ? (m.at(1, 1) < m.at(2, 2) ? 2 : 1) : (m.at(0, 0) < m.at(2, 2) ? 2 : 0);
    int j = (i + 1) % 3;
    int k = (i + 2) % 3;
    float s = std::sqrt(m.at(i, i) - m.at(j, j) - m.at(k, k) + 1.0f);
    float o = 0.5f / s;
    float q[3];
    q[i] = s * 0.5f;
    q[j] = (m.at(j, i) + m.at(i, j)) * o;
    q[k] = (m.at(k, i) + m.at(i, k)) * o;
    float w = (m.at(j, k) - m.at(k, j)) * o;
    // The sign convention of w above is the mirror of the trace branch; negating the vector
    // part makes it the same rotation.
    return {-q[0], -q[1], -q[2], w};
}

void TQuat::slerp(const TQuat& a, const TQuat& b, float t, bool shortestPath, TQuat& out) {
    float d = a.dot(b);
    float ad = std::fabs(d);
    float w1, w2;
    // sin(theta) reaches zero for equal inputs, so nearly parallel ones use linear weights; the
    // result is not renormalised.
    if (1.0f - ad < 0.01f) {
        w1 = 1.0f - t;
        w2 = t;
    } else {
        float theta = std::acos(clampUnit(ad));
        float inv = 1.0f / std::sin(theta);
        w1 = std::sin((1.0f - t) * theta) * inv;
        w2 = std::sin(t * theta) * inv;
    }
    // Flipping a's weight rather than b's makes t = 0 return -a, the same rotation, while t = 1
    // returns b itself.
    if (shortestPath && d < 0.0f)
        w1 = -w1;
    out = added(scaled(a, w1), scaled(b, w2));
}

// Gives the unit axis times half the angle: a quarter turn about Z yields z = pi/4.
TQuat TQuat::log(const TQuat& q) {
    TVec3 v = q.vec();
    float len = v.length();
    if (len >= kMathEpsilon)
        v = v * (std::acos(clampUnit(q.w)) / len);
    return {v.x, v.y, v.z, 0.0f};
}

TQuat TQuat::exp(const TVec3& r) {
    float angle = r.length();
    // sin(angle) / angle tends to 1 here, so r passes through unscaled and nothing divides by
    // zero.
    if (angle < kMathEpsilon)
        return {r.x, r.y, r.z, std::cos(angle)};
    TVec3 v = r * (std::sin(angle) / angle);
    return {v.x, v.y, v.z, std::cos(angle)};
}

// The conjugate serves as the inverse, so qi must be unit length. For neighbours equally spaced
// about one axis the logs cancel and the tangent is qi itself.
TQuat TQuat::squadTangent(const TQuat& qi, const TQuat& qPrev, const TQuat& qNext) {
    TQuat inv = qi.conjugate();
    TQuat cPrev = inv * qPrev;
    TQuat cNext = inv * qNext;
    cPrev.normalize();
    cNext.normalize();
    TVec3 a = (log(cPrev).vec() + log(cNext).vec()) * -0.25f;
    return qi * exp(a);
}

TQuat TQuat::squad(const TQuat& qi, const TQuat& si, const TQuat& sNext, const TQuat& qNext, float t) {
    TQuat outer, inner, out;
    slerp(qi, qNext, t, true, outer);
    slerp(si, sNext, t, false, inner);
    // The blend weight is 0 at both ends and 0.5 at t = 0.5, so the curve meets the rotations qi
    // and qNext.
    slerp(outer, inner, 2.0f * t * (1.0f - t), false, out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// TTransform

void TTransform::lookAt(const TVec3& target) {
    TVec3 dir = normalize(target - pos);
    float yaw = signedAngleAroundAxis(-kAxisZ, dir, kAxisY);
    rot = TQuat::fromAxisAngle(kAxisY, yaw);
    // Taken after yaw alone, the side axis stays horizontal, so the pitch adds no roll. It is a
    // world-space axis, hence the multiplication from the left.
    TVec3 side = TQuat::rotate(rot, kAxisX);
    float pitch = signedAngleAroundAxis(TQuat::rotate(rot, -kAxisZ), dir, side);
    rot = TQuat::fromAxisAngle(side, pitch) * rot;
}

TTransform TTransform::fromTransform2D(const TTransform2D& p) {
    return {TVec3(p.pos.x, p.pos.y, 0.0f), TQuat::fromAxisAngle(kAxisZ, p.angle)};
}
