// The player's state and lifecycle: construction, the per-level reset, the removal hooks and
// the small state operations that other subsystems call.
#include "game/player.h"

#include <cmath>

#include "game/input/gameinput.h"
#include "tlib/base/tmat.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"

Player::Player()
{
    loadToolSettings();
}

// The hand and tool bodies are scene entities: the scene destroys them with its other entities.
Player::~Player()
{
    clearToolViews();
}

void Player::deleteOwnedBody(Body*& body)
{
    delete body;
    body = nullptr;
}

void Player::resetTools()
{
    mScriptTools.clear();
    mToolRefusalsSaid.clear();
    mToolTransformOverride = TTransform();
    mToolSway = 1.0f;

    mGrounded = 0.0f;
    mAirTime = 1.0f;
    mOnWalkable = 0.0f;
    mTimeSinceWalkable = 1.0f;
    mGroundBody = nullptr;
    mPickShape = nullptr;
    mInteractShape = nullptr;
    mGrabBody = nullptr;
    mPickGrabbable = false;
    clearPlankState();
    clearWireState();

    deleteOwnedBody(mToolBody);
    mBuiltToolId = TString();
    // The sets were built for the tools of the level before.
    clearToolViews();

    publishTools();

    mFlyMode = false;
    mFallDamageCooldown = 1.0f;
    mWaterDepth = 0.0f;
    mWater = nullptr;
    mClimbingOut = false;
    mTimeSinceSubmerged = 3.0f;
    mTimeOutOfWater = 0.0f;
    mSubmergedTime = 0.0f;
    mLandDip = mLandDipTarget = 0.0f;
    mEyeOffset = mEyeHeight;
    mSmoothMove[0] = mSmoothMove[1] = 0.0f;
    mToolSelectTime = 1.3f;
    mSteroidTime = mSteroid = 0.0f;
    mTimeSinceSteroid = 10.0f;

    // The next frame lands on the unzoomed factor.
    const ToolSettings& none = mToolSettings[TOOL_NONE];
    mZoomDuration = 1.0f;
    mKnockback = 0.0f;
    mZoomStart = mZoom;
    mZoomTarget = none.targetZoom;
    mZoomElapsed = 1.0f;
    mZoomBlend = 0.0f;
    mScriptZoom = false;
    if (game.input) {
        game.input->profile.mouseZoomFactor = none.zoomMouseSensitivity;
        game.input->profile.gamepad.zoomFactor = none.zoomControllerSensitivity;
    }

    mRegeneration = true;
    respawn();
}

void Player::clearReferences()
{
    // The scene has destroyed the tool's body with its other entities.
    mToolBody = nullptr;
    mBuiltToolId = TString();
    mGrounded = 0.0f;
    mOnWalkable = 0.0f;
    mGroundBody = nullptr;
    mPickShape = nullptr;
    mInteractShape = nullptr;
    mGrabBody = nullptr;
    mHandBody = nullptr;
    mGrabShape = nullptr;
    mHoldCarry = false;
    mPickGrabbable = false;
    mHeat.clear();
    clearPlankState();
    clearWireState();
}

void Player::onBodyRemoved(const Entity* body)
{
    if (!body)
        return;
    if (body == mGroundBody)
        mGroundBody = nullptr;
    if (body == mToolBody) {
        // Built again by the tool view when it is next drawn.
        mToolBody = nullptr;
        mBuiltToolId = TString();
    }
    if (body == mHandBody) {
        // The scene is destroying the hand itself: forget it without a second delete.
        mHandBody = nullptr;
        mGrabBody = nullptr;
        mGrabShape = nullptr;
    } else if (body == mGrabBody) {
        deleteOwnedBody(mHandBody);
        mGrabBody = nullptr;
        mGrabShape = nullptr;
    }
}

void Player::onShapeRemoved(const Entity* shape)
{
    if (!shape)
        return;
    if (shape == mPickShape) {
        mPickShape = nullptr;
        mPickGrabbable = false;
    }
    if (shape == mInteractShape)
        mInteractShape = nullptr;
    if (shape == mGrabShape)
        releaseGrab();
    if (shape == mPlankStartShape || shape == mPlankEndShape)
        clearPlankState();
    if (shape == mWireStartShape || shape == mWireEndShape)
        clearWireState();
    for (int32_t i = mHeat.count() - 1; i >= 0; i--)
        if (mHeat[i].shape == shape)
            mHeat.removeAtSwap(i);
}

void Player::releaseGrab()
{
    deleteOwnedBody(mHandBody);
    mGrabBody = nullptr;
    mGrabShape = nullptr;
}

void Player::dropToolModel()
{
    deleteOwnedBody(mToolBody);
    mBuiltToolId = TString();
}

void Player::clearPlankState()
{
    mPlankActive = false;
    mPlankStartShape = nullptr;
    mPlankEndShape = nullptr;
}

void Player::clearWireState()
{
    mWireActive = false;
    mWireStartShape = nullptr;
    mWireEndShape = nullptr;
}

void Player::addHeat(Shape* shape, const TVec3& point, float amount)
{
    const VoxelObject* grid = shape ? shape->grid : nullptr;
    if (!grid || grid->isEmpty())
        return;
    const TTransform world = shape->getWorldTransform();
    const TVec3 local = TQuat::rotateInverse(world.rot, point - world.pos) / grid->voxelSize;
    const int32_t size[3] = {grid->sizeX, grid->sizeY, grid->sizeZ};
    int32_t centre[3];
    for (int i = 0; i < 3; i++) {
        // Truncated, one lower for negative values; then into the grid.
        int32_t c = int32_t(local[i]);
        if (local[i] < 0.0f)
            c -= 1;
        centre[i] = c < 0 ? 0 : (c > size[i] - 1 ? size[i] - 1 : c);
    }
    // The neighbours may lie one voxel outside the grid; the heat update skips those.
    for (int dz = -1; dz <= 1; dz++) {
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                const float weight = (1.0f - 0.5f * std::sqrt(float(dx * dx + dy * dy + dz * dz))) * amount;
                const int32_t x = centre[0] + dx, y = centre[1] + dy, z = centre[2] + dz;
                HeatPoint* found = nullptr;
                for (HeatPoint& h : mHeat) {
                    if (h.shape == shape && h.x == x && h.y == y && h.z == z) {
                        found = &h;
                        break;
                    }
                }
                if (found)
                    found->heat += weight;
                else
                    mHeat.push(HeatPoint{shape, x, y, z, weight});
            }
        }
    }
}

void toolBasis(TMat3& out, const TVec3& direction, const TVec3& upHint)
{
    const TVec3 z = normalize(-direction);
    TVec3 y = normalize(upHint);
    y = normalize(y - z * y.dot(z));
    const TVec3 x = y.cross(z);
    out = TMat3::fromColumns(x, y, z);
}
