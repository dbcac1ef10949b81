// The frame constants and the scene table: the three constant buffers every scene pass reads,
// filled once per frame in the shared header's layout, and the fourteen scene textures bound
// with them at parameter 0.
#include <cmath>
#include <cstring>

#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "render/shadowvolume.h"
#include "shaders/hlsl/scenecommonresources.h"
#include "tlib/gfx/trenderer_context.h"

// Each update method fills a struct on the stack and uploads it whole, so the sizes asserted here
// have to match what the shaders read. The immutable struct takes the environment, the dynamic one
// the camera and clock, the updatable one the image size and clip planes. bindSceneTextures then
// puts the three buffers and the textures into one table. The camera, view state, environment and
// shadow volume have to be set for the frame before the updates run.
static_assert(sizeof(SceneImmutableBuffer) == 336, "SceneImmutableBuffer layout");
static_assert(sizeof(SceneDynamicBuffer) == 496, "SceneDynamicBuffer layout");
static_assert(sizeof(SceneUpdatableBuffer) == 32, "SceneUpdatableBuffer layout");

namespace {

TVec4 vec4(const TColor& c)
{
    return {c.r, c.g, c.b, c.a};
}

// The frame random of the blue-noise sequences cycles through this many values.
constexpr int32_t kFrameRandomPeriod = 1024;

} // namespace

void Renderer::updateEnvironmentConstants()
{
    SceneImmutableBuffer b;
    const RenderEnvironment& e = mEnvironment;
    b.mubAmbientColor = vec4(e.ambientColor);
    b.mubConstantColor = vec4(e.constantColor);
    b.mubAmbientParams = TVec4(e.ambientExponent, e.ambientScale, 0.0f, 0.0f);
    b.mubCubeMapMatrix = TMat4();
    // Only the upper 3x3 is overwritten; the fourth row and column stay as TMat4() leaves them.
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            b.mubCubeMapMatrix.at(r, c) = e.skyRotation.at(r, c);
    b.mubCubeMapColor = vec4(e.skyColor);
    b.mubSunColor = TVec4(e.sunColor, 0.0f);
    b.mubSunDir = TVec4(e.sunDirection, 0.0f);
    b.mubSunParams = TVec4(e.sunFogScale, e.sunLength, e.sunSpread, 0.0f);
    b.mubFogColor = vec4(e.fogColor);

    // The map view fades the fog out: start and distance towards 100, maximum towards 0.
    const float f = clampf(mView.mapBlend, 0.0f, 1.0f);
    // Each value is a linear blend by f. With f = 0.25, a start of 20 becomes 0.75 * 20 + 25 = 40
    // and a maximum of 0.8 becomes 0.6; w is passed through unblended.
    b.mubFogParams = TVec4((1.0f - f) * e.fogParams.x + f * 100.0f, (1.0f - f) * e.fogParams.y + f * 100.0f,
                           (1.0f - f) * e.fogParams.z, e.fogParams.w);

    if (mFrameShadowVolume) {
        int32_t size[3];
        mFrameShadowVolume->getSize(size);
        const float s = mFrameShadowVolume->getTexelSize();
        b.mubShadowVolumeResolution = TVec4(float(size[0]), float(size[1]), float(size[2]), 0.0f);
        // The reciprocals need a volume that is at least one texel long on each axis.
        b.mubInvShadowVolumeResolution = TVec4(1.0f / float(size[0]), 1.0f / float(size[1]), 1.0f / float(size[2]), 0.0f);
        // The texel size travels with its reciprocal; the fallback branch keeps the same pairing,
        // 0.2 with 5.
        b.mubShadowVolumeTexelSize = TVec4(s, 1.0f / s, 0.0f, 0.0f);
        b.mubShadowVolumeOffset = TVec4(mFrameShadowVolume->getOrigin(), 0.0f);
    } else {
        // No volume: a resolution of 0 makes every shadow-volume read empty.
        b.mubShadowVolumeTexelSize = TVec4(0.2f, 5.0f, 0.0f, 0.0f);
    }
    b.mubWetParams = TVec4(e.wetness, e.puddleAmount, e.puddleFrequency, 0.0f);
    b.mubBoundaryColor = TVec4(2.0f, 1.0f, 0.0f, 1.0f);
    b.mubBoundaryVisibleDistance = TVec4(10.0f, 0.0f, 0.0f, 0.0f);
    b.mubIsOpenGLTexSpace = TVec4(mIsD3D12 ? 0.0f : 1.0f, 0.0f, 0.0f, 0.0f);
    mContext->updateBuffer(mSceneImmutableBuffer, &b, sizeof b, 0, false);
}

// Current and previous matrices are both read here, so last frame's must be saved before this
// call. mFrameRandom is a member so that a paused frame can reuse its last value.
void Renderer::updateSceneConstants()
{
    // The noise stands still while the game is paused (outside screenshots).
    if (!mView.paused || mView.screenshot)
        mFrameRandom = int32_t(mFrameCounter % kFrameRandomPeriod);

    SceneDynamicBuffer b;
    const TMat4& v = mViewMatrix;
    const TMat4& p = mFrameCamera.projection();
    const float n = mFrameCamera.nearPlane();
    b.mubVpMatrix = mViewProjection;
    // Stepping by four through the view matrix gathers one row of its rotation, which is a camera
    // axis in world space.
    b.mubViewXDir = TVec4(v[0], v[4], v[8], 0.0f);
    b.mubViewYDir = TVec4(v[1], v[5], v[9], 0.0f);
    // For a perspective projection, n / p[0] and n / p[5] are half the width and height of the
    // near plane; a zero entry gives 0 instead of a division by zero.
    const float rx = p[0] != 0.0f ? n / p[0] : 0.0f;
    const float ry = p[5] != 0.0f ? n / p[5] : 0.0f;
    // The w component is the distance from the eye to a corner of the near plane. With n = 0.1,
    // p[0] = 1 and p[5] = 2, the halves are 0.1 and 0.05, and the root of 0.0225 gives 0.15.
    b.mubViewZDir = TVec4(v[2], v[6], v[10], std::sqrt(rx * rx + ry * ry + n * n));
    b.mubProjectionData = p[0] != 0.0f && p[5] != 0.0f ? TVec4(1.0f / p[0], 1.0f / p[5], p[8] / p[0], p[9] / p[5])
                                                       : TVec4(1.0f, 1.0f, 0.0f, 0.0f);
    b.mubViewMatrix = mViewMatrix;
    b.mubOldViewMatrix = mPreviousViewMatrix;
    b.mubStableVpMatrix = mStableViewProjection;
    b.mubOldStableVpMatrix = mPreviousStableViewProjection;
    b.mubCameraPos = TVec4(mCameraPosition, 0.0f);
    b.mubPlayerPos = TVec4(mView.playerPosition, 0.0f);
    const float simulated = float(mView.simulatedTime);
    const float time = simulated + mView.remainder;
    // Outside screenshots both times are equal. A screenshot replaces the remainder with a
    // fraction of a step: 0.5 of a 0.02 step adds 0.01.
    const float screenshotTime = mView.screenshot ? simulated + mView.interpolation * mView.stepLength : time;
    b.mubFrameParams = TVec4(time, screenshotTime, simulated, float(mFrameRandom));
    TMat4::mulInverse(mPreviousStableViewProjection, mStableViewProjection, b.mubTransformMatrix);
    mContext->updateBuffer(mSceneDynamicBuffer, &b, sizeof b, 0, false);
}

void Renderer::updateUpdatableConstants()
{
    SceneUpdatableBuffer b;
    // A size of zero or less counts as 1, which keeps the reciprocals below finite.
    const float w = float(mInternalWidth > 0 ? mInternalWidth : 1);
    const float h = float(mInternalHeight > 0 ? mInternalHeight : 1);
    const float nearPlane = mFrameCamera.nearPlane(), farPlane = mFrameCamera.farPlane();
    b.mubPixelSize = TVec4(1.0f / w, 1.0f / h, w, h);
    b.mubNearFar = TVec4(nearPlane, farPlane, farPlane != 0.0f ? 1.0f / farPlane : 0.0f, nearPlane - farPlane);
    mContext->updateBuffer(mSceneUpdatableBuffer, &b, sizeof b, 0, false);
}

// The scene table carries only the volume's main texture, so the fog's sun pass binds this one in
// a table of its own; it is null without a volume.
TTexture* Renderer::shadowSkipTexture() const
{
    return mFrameShadowVolume ? mFrameShadowVolume->getSkip().getTexture() : nullptr;
}

void Renderer::bindSceneTextures()
{
    const int current = mHistory[0];
    TResourceView views[17];
    makeConstantBufferView(views[0], mSceneImmutableBuffer);
    makeConstantBufferView(views[1], mSceneDynamicBuffer);
    makeConstantBufferView(views[2], mSceneUpdatableBuffer);
    // Position decides the slot: entry i lands in views[3 + i], from the blue noise at 3 to the
    // shadow volume at 16. A missing target stays as a null entry so that the later ones do not
    // shift.
    TTexture* textures[14] = {
        mBlueNoise,
        mPerlinNoise,
        colour0(mLinear16BitDepthFbo[current]),
        colour0(mDiffuseFbo),
        colour0(mSmoothNormalFbo),
        colour0(mCompositeFbo),
        colour0(mCompositeRawFbo),
        mGBufferFbo ? mGBufferFbo->colour[0] : nullptr,
        mGBufferFbo ? mGBufferFbo->colour[1] : nullptr,
        mGBufferFbo ? mGBufferFbo->colour[2] : nullptr,
        mGBufferFbo ? mGBufferFbo->colour[3] : nullptr,
        mGBufferFbo ? mGBufferFbo->depth : nullptr,
        colour0(mDisocclusionMaskFbo[current]),
        mFrameShadowVolume ? mFrameShadowVolume->getTexture() : nullptr,
    };
    for (int i = 0; i < 14; i++)
        makeTextureSrv(views[3 + i], textures[i], false);
    const TResourceViewList list{views, views + 17};
    mContext->setGfxResourcesWithLayout(0, mSceneTableLayout, &list);
}
