// Small vector value types shared by every system that does geometry: TVec2/3/4, TColor and the
// voxel triple Int3. Plain values with no ownership, copied freely and safe on any thread.
// Single precision throughout; wherever a zero vector would have to be normalised the result
// is Z (0, 0, 1), so callers never see NaN directions. Include "tlib/base/tmath.h" for all maths.
#pragma once

#include <cmath>
#include <cstdint>

class TString;

// Below this a length or squared length counts as zero (the float epsilon).
constexpr float kMathEpsilon = 1.1920929e-7f;
constexpr float kPi = 3.1415927f;
constexpr float kDegreesToRadians = kPi / 180.0f;

struct TVec2 {
    float x = 0.0f, y = 0.0f;

    constexpr TVec2() = default;
    constexpr TVec2(float x_, float y_) : x(x_), y(y_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    constexpr TVec2 operator+(const TVec2& o) const { return {x + o.x, y + o.y}; }
    constexpr TVec2 operator-(const TVec2& o) const { return {x - o.x, y - o.y}; }
    constexpr TVec2 operator-() const { return {-x, -y}; }
    constexpr TVec2 operator*(float s) const { return {x * s, y * s}; }
    constexpr TVec2 operator/(float s) const { return {x / s, y / s}; }
    TVec2& operator+=(const TVec2& o) { x += o.x; y += o.y; return *this; }
    TVec2& operator-=(const TVec2& o) { x -= o.x; y -= o.y; return *this; }
    TVec2& operator*=(float s) { x *= s; y *= s; return *this; }
    constexpr bool operator==(const TVec2& o) const { return x == o.x && y == o.y; }
    constexpr bool operator!=(const TVec2& o) const { return !(*this == o); }

    constexpr float dot(const TVec2& o) const { return x * o.x + y * o.y; }
    constexpr float lengthSquared() const { return x * x + y * y; }
    float length() const { return std::sqrt(lengthSquared()); }

    // "(x, y)", each number with five decimals and trailing zeros dropped.
    TString toString() const;
};

struct TVec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr TVec3() = default;
    constexpr TVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    constexpr TVec3 operator+(const TVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr TVec3 operator-(const TVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr TVec3 operator-() const { return {-x, -y, -z}; }
    constexpr TVec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr TVec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    // Component-wise product (scales, colours).
    constexpr TVec3 operator*(const TVec3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    TVec3& operator+=(const TVec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    TVec3& operator-=(const TVec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    TVec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    TVec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    constexpr bool operator==(const TVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    constexpr bool operator!=(const TVec3& o) const { return !(*this == o); }

    constexpr float dot(const TVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    constexpr TVec3 cross(const TVec3& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    constexpr float lengthSquared() const { return x * x + y * y + z * z; }
    float length() const { return std::sqrt(lengthSquared()); }

    // (1 - t)·a + t·b per component.
    static constexpr TVec3 lerp(const TVec3& a, const TVec3& b, float t) {
        return {(1.0f - t) * a.x + t * b.x, (1.0f - t) * a.y + t * b.y, (1.0f - t) * a.z + t * b.z};
    }

    // "(x, y, z)".
    TString toString() const;
};

constexpr TVec3 operator*(float s, const TVec3& v) { return v * s; }
constexpr TVec2 operator*(float s, const TVec2& v) { return v * s; }

constexpr TVec3 kAxisX{1.0f, 0.0f, 0.0f};
constexpr TVec3 kAxisY{0.0f, 1.0f, 0.0f};
constexpr TVec3 kAxisZ{0.0f, 0.0f, 1.0f};

// Clamps a value into [lo, hi]. NaN comes out as lo, so a broken timer or fade value is
// stopped at the first clamp instead of spreading through the frame.
inline float clampf(float v, float lo, float hi) {
    if (!(v > lo))
        return lo;
    return v > hi ? hi : v;
}

// v / |v|; a vector of length 0 gives Z.
inline TVec3 normalize(const TVec3& v) {
    float len = v.length();
    if (len > 0.0f)
        return v * (1.0f / len);
    return kAxisZ;
}

// v / |v|, or the caller's fallback for a vector of length 0 (where Z would point the wrong way,
// such as a side vector that must stay across a rope).
inline TVec3 normalizedOr(const TVec3& v, const TVec3& fallback) {
    const float length = v.length();
    return length > 0.0f ? v / length : fallback;
}

// Angle in radians that carries `from` onto `to` about `axis`: both have their components along
// the axis removed and are normalised (Z when nothing is left); negative when axis·(from × to) < 0.
float signedAngleAroundAxis(const TVec3& from, const TVec3& to, const TVec3& axis);

struct TVec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr TVec4() = default;
    constexpr TVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr TVec4(const TVec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    constexpr TVec3 xyz() const { return {x, y, z}; }
    constexpr TVec4 operator+(const TVec4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    constexpr TVec4 operator-(const TVec4& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    constexpr TVec4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr bool operator==(const TVec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    constexpr bool operator!=(const TVec4& o) const { return !(*this == o); }
    constexpr float dot(const TVec4& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }

    // "(x, y, z, w)"; also the registry's text of a TVec4 and a TQuat.
    TString toString() const;
};

// Linear colour, components 0..1 in normal use.
struct TColor {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

    constexpr TColor() = default;
    constexpr TColor(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }

    constexpr TColor operator+(const TColor& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    constexpr TColor operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    constexpr TColor operator*(const TColor& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
    constexpr bool operator==(const TColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    constexpr bool operator!=(const TColor& o) const { return !(*this == o); }

    constexpr TVec4 toVec4() const { return {r, g, b, a}; }
};

// The clear colours of render targets and fades.
constexpr TColor kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr TColor kTransparent{0.0f, 0.0f, 0.0f, 0.0f};

// Voxel coordinates and grid sizes.
struct Int3 {
    int32_t x = 0, y = 0, z = 0;

    constexpr Int3() = default;
    constexpr Int3(int32_t x_, int32_t y_, int32_t z_) : x(x_), y(y_), z(z_) {}

    int32_t& operator[](int i) { return (&x)[i]; }
    int32_t operator[](int i) const { return (&x)[i]; }

    constexpr Int3 operator+(const Int3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Int3 operator-(const Int3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr bool operator==(const Int3& o) const { return x == o.x && y == o.y && z == o.z; }
    constexpr bool operator!=(const Int3& o) const { return !(*this == o); }
    constexpr TVec3 toVec3() const { return {float(x), float(y), float(z)}; }
};
