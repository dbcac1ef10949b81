// TCamera projections and pixel/world conversions.
#include "tlib/base/tcamera.h"

#include <atomic>
#include <cmath>

namespace {

// Written by the backend on the main thread; read wherever a projection is built (the
// loading thread builds previews too), hence atomic.
std::atomic<bool> gClipDepthMinusOneToOne{false};

// TMat4's default is the identity, so the projection builders start from this instead; an element
// they leave unset must be 0, not a leftover 1 on the diagonal.
TMat4 zeroMatrix() {
    TMat4 r;
    for (float& v : r.m)
        v = 0.0f;
    return r;
}

}  // namespace

void setClipDepthMinusOneToOne(bool minusOneToOne) {
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    gClipDepthMinusOneToOne.store(minusOneToOne, std::memory_order_relaxed);
}

bool clipDepthMinusOneToOne() { return gClipDepthMinusOneToOne.load(std::memory_order_relaxed); }

TCamera::TCamera() { resetProjection(); }

void TCamera::resetProjection() {
    mProjection = TMat4();
    // At z 0 both values mean the same depth: -0.5 lies a quarter of the way through -1..1, as
    // 0.25 does through 0..1.
    float d = clipDepthMinusOneToOne() ? -0.5f : 0.25f;
    mProjection.m[10] = d;
    mProjection.m[14] = d;
}

void TCamera::setPerspective(float aspect, float fovDegrees, float nearDist, float farDist) {
    // Degrees times pi / 360 is half the angle in radians. For 90 degrees t is 1, and with aspect
    // 2 the scales are 1 across and 2 down, so the view is half as high as wide.
    float t = std::tan(fovDegrees * kPi / 360.0f);
    TMat4 p = zeroMatrix();
    p.m[0] = 1.0f / t;
    p.m[5] = aspect / t;
    // Makes clip w equal to -z, the distance ahead of the camera, which the later divide uses for
    // foreshortening.
    p.m[11] = -1.0f;
    if (clipDepthMinusOneToOne()) {
        // With near 1 and far 3 these are -2 and -3: z -1 gives -1 / 1 = -1 and z -3 gives 3 / 3 =
        // 1. The two distances must differ.
        p.m[10] = -(nearDist + farDist) / (farDist - nearDist);
        p.m[14] = -2.0f * nearDist * farDist / (farDist - nearDist);
    } else {
        // With near 1 and far 3 both are -1.5, so z -1 lands on 0 and z -3 on 3 / 3 = 1.
        p.m[10] = -farDist / (farDist - nearDist);
        p.m[14] = -nearDist * farDist / (farDist - nearDist);
    }
    mProjection = p;
    mNear = nearDist;
    mFar = farDist;
}

void TCamera::setOrthographic(int width, int height, float nearDist, float farDist) {
    // Returning before anything is stored keeps the previous projection, planes and view.
    if (width == 0 || height == 0)
        return;
    TMat4 p = zeroMatrix();
    p.m[0] = 2.0f / float(width);
    // Negative because pixel y grows downwards: with the offset of 1 below, y 0 maps to 1 and y =
    // height to -1.
    p.m[5] = -2.0f / float(height);
    p.m[12] = -1.0f;
    p.m[13] = 1.0f;
    p.m[15] = 1.0f;
    // The UI's depth is always mapped the 0..1 way; it draws without depth testing.
    p.m[10] = -farDist / (farDist - nearDist);
    p.m[14] = -nearDist * farDist / (farDist - nearDist);
    mProjection = p;
    mNear = nearDist;
    mFar = farDist;
    mView = TMat4();
}

void TCamera::setOrthographicBox(float aspect, float halfWidth, float nearDist, float farDist) {
    float h = halfWidth / aspect;
    if (halfWidth == 0.0f || h == 0.0f)
        return;
    TMat4 p = zeroMatrix();
    p.m[0] = 1.0f / halfWidth;
    p.m[5] = 1.0f / h;
    p.m[15] = 1.0f;
    if (clipDepthMinusOneToOne()) {
        p.m[10] = -2.0f / (farDist - nearDist);
        p.m[14] = -(farDist + nearDist) / (farDist - nearDist);
    } else {
        p.m[10] = -1.0f / (farDist + nearDist);
        p.m[14] = -nearDist / (farDist + nearDist);
    }
    mProjection = p;
    mNear = nearDist;
    mFar = farDist;
}

void TCamera::setOrthographicCentred(float aspect, float width, float nearDist, float farDist) {
    if (width / 2.0f == 0.0f || width / (2.0f * aspect) == 0.0f)
        return;
    TMat4 p = zeroMatrix();
    // Takes the full width, unlike setOrthographicBox: width 20 with aspect 2 shows 10 units to
    // each side and 5 up and down.
    p.m[0] = 2.0f / width;
    p.m[5] = 2.0f * aspect / width;
    p.m[10] = -farDist / (farDist - nearDist);
    p.m[14] = -nearDist * farDist / (farDist - nearDist);
    p.m[15] = 1.0f;
    mProjection = p;
    mNear = nearDist;
    mFar = farDist;
}

void TCamera::setView(const TVec3& position, const TQuat& rotation) {
    TVec3 ax = rotation.axis(0), ay = rotation.axis(1), az = rotation.axis(2);
    // The world origin as seen from the camera: unrotated at (0, 0, 5) it is (0, 0, -5), straight
    // ahead.
    TVec3 t = -TQuat::rotateInverse(rotation, position);
    TMat4 v;
    // Elements are stored column by column, so each axis fills a row; rows of a rotation's axes
    // form its inverse, turning world into camera space.
    v.m[0] = ax.x; v.m[4] = ax.y; v.m[8] = ax.z;
    v.m[1] = ay.x; v.m[5] = ay.y; v.m[9] = ay.z;
    v.m[2] = az.x; v.m[6] = az.y; v.m[10] = az.z;
    v.m[3] = v.m[7] = v.m[11] = 0.0f;
    v.m[12] = t.x;
    v.m[13] = t.y;
    v.m[14] = t.z;
    v.m[15] = 1.0f;
    mView = v;
}

void TCamera::resetView() { mView = TMat4(); }

TVec3 TCamera::screenToDirection(float x, float y, int width, int height) const {
    TMat4 inv;
    if (!viewProjection().inverse(inv))
        return {0.0f, 0.0f, 0.0f};
    float xn = 2.0f * x / float(width) - 1.0f;
    float yn = float(1.0 - double(2.0f * y / float(height)));
    // Unproject a point just beyond the far end of the depth range, where the ray is nearly
    // parallel to the view direction; k depends only on near and far.
    float a = mProjection.m[10], b = mProjection.m[14];
    float k = 2.0f * b / (2.0f * a - 2.0f);
    // k cancels out, leaving 2(a + 1) / (a - 1) + 1; near 1 and far 3 in the -1..1 range give a =
    // -2 and zn about 1.67.
    float zn = float(double(2.0f * k) / (double((a - 1.0f) * k) / double(a + 1.0f)) + 1.0);
    // The w row is left out on purpose. With a perspective, the camera's position enters p scaled
    // by that w, which shrinks as far grows, leaving the ray's direction.
    TVec3 p(inv.m[0] * xn + inv.m[4] * yn + inv.m[8] * zn + inv.m[12],
            inv.m[1] * xn + inv.m[5] * yn + inv.m[9] * zn + inv.m[13],
            inv.m[2] * xn + inv.m[6] * yn + inv.m[10] * zn + inv.m[14]);
    return normalize(p);
}

TVec2 TCamera::screenToWorld2D(const TVec2& pixel, int width, int height) const {
    TMat4 inv;
    if (!viewProjection().inverse(inv))
        return {0.0f, 0.0f};
    // After setOrthographic(800, 600), pixel (400, 300) becomes clip (0, 0) and comes back as
    // (400, 300); a view scaling by 2 makes it (200, 150).
    TVec4 c = inv * TVec4(2.0f * pixel.x / float(width) - 1.0f, 1.0f - 2.0f * pixel.y / float(height), 0.0f, 1.0f);
    return {c.x, c.y};
}

TVec2 TCamera::projectToScreen2D(const TVec2& point, int width, int height) const {
    TVec4 c = viewProjection() * TVec4(point.x, point.y, 0.0f, 1.0f);
    return {(c.x * 0.5f + 0.5f) * float(width), (0.5f - c.y * 0.5f) * float(height)};
}

TVec2 TCamera::projectToScreen(const TVec3& point, int width, int height, float* depth) const {
    TVec4 c = viewProjection() * TVec4(point, 1.0f);
    if (depth)
        *depth = c.z / c.w;
    // With a perspective, a point behind the camera has a negative w and still yields a pixel, so
    // the pixel alone does not show that the point is in view.
    return {(c.x / c.w * 0.5f + 0.5f) * float(width), (0.5f - c.y / c.w * 0.5f) * float(height)};
}
