// TCamera: the projection and view matrices of one rendered view (game view, editor views, the
// UI's pixel space, full-screen passes), plus the conversions between pixels and world space.
// Owned by whoever renders the view; not locked, so one thread at a time.
// Projections follow the process-wide clip-depth convention that the render backend sets when
// it is created: 0..1 (the default) or -1..1. Projections built earlier are not rebuilt.
#pragma once

#include "tlib/base/tmath.h"

// The clip-space depth range of the active backend: true for -1..1, false for 0..1.
void setClipDepthMinusOneToOne(bool minusOneToOne);
bool clipDepthMinusOneToOne();

class TCamera {
public:
    // The reset projection and the identity view; near and far stay 0 until a projection sets them.
    TCamera();

    float nearPlane() const { return mNear; }
    float farPlane() const { return mFar; }
    const TMat4& projection() const { return mProjection; }
    const TMat4& view() const { return mView; }

    // Identity except elements 10 and 14, which map every depth to the middle of the clip
    // range the full-screen passes expect (-0.5 for -1..1, 0.25 for 0..1).
    void resetProjection();
    // aspect = width/height; fovDegrees is the horizontal field of view.
    void setPerspective(float aspect, float fovDegrees, float nearDist, float farDist);
    // Pixel space for the UI: (0, 0) is the top-left corner. Also resets the view. Ignored for
    // a zero width or height.
    void setOrthographic(int width, int height, float nearDist, float farDist);
    // The editor's orthographic views: halfWidth world units each side of the centre.
    void setOrthographicBox(float aspect, float halfWidth, float nearDist, float farDist);
    void setOrthographicCentred(float aspect, float width, float nearDist, float farDist);

    // The view of a camera placed at `position` with orientation `rotation` (looking along its -Z).
    void setView(const TVec3& position, const TQuat& rotation);
    void resetView();
    // Any view matrix (the UI's scale from its canvas units to pixels).
    void setViewMatrix(const TMat4& view) { mView = view; }
    // Any projection matrix; near and far stay (the renderer's sub-pixel jitter).
    void setProjectionMatrix(const TMat4& projection) { mProjection = projection; }

    TMat4 viewProjection() const { return mProjection * mView; }

    // Unit world direction of the view ray through a pixel; (0, 0, 0) when the view-projection
    // cannot be inverted.
    TVec3 screenToDirection(float x, float y, int width, int height) const;
    // x, y of the unprojected pixel at depth 0, without the division by w (UI pixel space).
    TVec2 screenToWorld2D(const TVec2& pixel, int width, int height) const;
    TVec2 projectToScreen2D(const TVec2& point, int width, int height) const;
    // Pixel of a world point; `depth`, when given, receives the clip depth z/w.
    TVec2 projectToScreen(const TVec3& point, int width, int height, float* depth = nullptr) const;

private:
    TMat4 mProjection;
    TMat4 mView;
    float mNear = 0.0f;
    float mFar = 0.0f;
};
