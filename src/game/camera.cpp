/*
 * Drives the game's view: each call of update works out one camera pose from the current mode,
 * then layers attachment, offset, shake, mode blending and a script pose over it, in that order.
 * The stages share mTransform, which the mode code writes and later stages modify in place, so a
 * stage sees what the earlier ones left. Mode changes store the pose to blend from, and mPrevMode
 * follows mMode only after the blend has ended. Attachment, offset and script requests last for
 * one update, so callers renew them each frame. getShapeClip reads clip state left by the latest
 * update, so it belongs after it.
 */
#include "game/camera.h"

#include <cmath>

#include "game/input/gameinput.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tregistry.h"
#include "world/entity/interpolatedtransform.h"
#include "world/scene/filter.h"

namespace {

TQuat axisAngle(const TVec3& axis, float angle)
{
    return TQuat::fromAxisAngle(axis, angle);
}

TQuat slerpShortest(const TQuat& a, const TQuat& b, float t)
{
    TQuat out;
    TQuat::slerp(a, b, t, true, out);
    return out;
}

// Cosine ramp that is flat at both ends: 0 gives 0, 0.25 gives about 0.15, 0.5 gives 0.5 and 1
// gives 1.
float ease(float u)
{
    return (1.0f - std::cos(u * kPi)) * 0.5f;
}

bool isPad(const GameInput& input)
{
    return input.lastDevice == 2;
}

float value(const GameInput& input, int action)
{
    return input.actions[action].value;
}

bool down(const GameInput& input, int action)
{
    return input.actions[action].down;
}

float keyDown(const GameInput& input, int key)
{
    return input.isKeyDown(key) ? 1.0f : 0.0f;
}

bool isSeatChasePair(int32_t a, int32_t b)
{
    return (a == Camera::VehicleSeat && b == Camera::VehicleChase) ||
           (a == Camera::VehicleChase && b == Camera::VehicleSeat);
}

// The script camera's saved mode and transform: one pair for every camera, taken from the
// first camera that updates.
struct SavedScriptCamera {
    int32_t mode;
    TTransform transform;
};

// The static is built on the first call; later calls ignore their argument and return the same
// pair, so writes through the reference are seen by every camera.
SavedScriptCamera& savedScriptCamera(const Camera& first)
{
    static SavedScriptCamera saved{first.mMode, first.mTransform};
    return saved;
}

}  // namespace

// Drops the height, then rescales to unit length. A vector pointing straight up or down leaves
// zero length for normalize, so callers need some horizontal part.
TVec3 flatNormalize(const TVec3& v)
{
    return normalize(TVec3(v.x, 0.0f, v.z));
}

// The child is expressed in the parent's own axes. With a camera as parent, a child position of
// (0, 0, 1) moves it one unit backward along its view, because the view looks down -Z.
TTransform composeTransforms(const TTransform& parent, const TTransform& child)
{
    return TTransform(parent.pos + parent.rot * child.pos, parent.rot * child.rot);
}

Camera::Camera() = default;

// Share of the map view in the current picture. At mBlend 0.3 it is 0.3 when going to the map and
// 0.7 when leaving it. The clamp matters because applyBlend can step mBlend past 1.
float Camera::mapBlend() const
{
    if (mMode == Map)
        return clampf(mBlend, 0.0f, 1.0f);
    if (mPrevMode == Map)
        return clampf(1.0f - mBlend, 0.0f, 1.0f);
    return 0.0f;
}

// Resets the state of the mode being entered, then starts the blend from mTransform. The tests
// look at mPrevMode as well as the old mode, because during an unfinished blend mPrevMode still
// names the mode that was settled before it.
void Camera::setMode(int32_t mode, bool smooth)
{
    const int32_t old = mMode;
    mMode = mode;
    if (mode == VehicleChase) {
        CameraVehicle vehicle;
        if ((mPrevMode == PlayerView || old == PlayerView) && game.world && game.world->getDrivenVehicle(vehicle)) {
            // Start behind the vehicle as seen from where the camera is now.
            const TVec3 p = vehicle.transform.pos + vehicle.transform.rot * vehicle.playerPoint;
            // The direction runs from camera to vehicle, and updateChase places the camera on the
            // opposite side of the pivot. A vehicle at +X of the camera gives a yaw of a quarter
            // turn, which keeps the camera on the -X side it came from.
            const TVec3 d = flatNormalize(p - mTransform.pos);
            mChaseYaw = std::atan2(d.x, d.z);
            mChasePitch = 0.3f;
            mChaseDistance = mChaseSmoothed = 10.0f;
        }
        // If both tests hold, as when the player view was still blending to the seat, this yaw and
        // pitch replace the ones above, while the distance of 10 stays.
        if (mPrevMode == VehicleSeat || old == VehicleSeat) {
            const TVec3 d = flatNormalize(mTransform.rot * TVec3(0.0f, 0.0f, -1.0f));
            mChaseYaw = std::atan2(d.x, d.z);
            mChasePitch = 0.3f;
        }
    } else if (mode == VehicleSeat) {
        mSeatPitch = mSeatYaw = 0.0f;
        mHeadOffset = TVec3();
    } else if (mode == Map) {
        mMapCameraPos = mTransform.pos + mTransform.rot * TVec3(0.0f, 60.0f, 20.0f);
        mMapHeight = 60.0f;
    } else if (mode == Free) {
        // Must come before the shared lines at the end, so that both the free flight and its blend
        // start from the player's view.
        mTransform = mPlayerView;
        mFreePosition = mTransform.pos;
        const TVec3 euler = mTransform.rot.toEuler();
        mPitch = euler.x;
        mYaw = euler.y;
    }
    mBlendFrom = mTransform;
    // 0 starts a blend and 1 means finished. Leaving the script view cuts even when smooth is
    // asked for.
    mBlend = smooth && old != ScriptView ? 0.0f : 1.0f;
}

// The height of 10 adds to mMapHeight when updateMap places the camera, until a glide sets it to
// 0. A glide in progress overwrites this point on the next map update.
void Camera::setMapFocus(const TVec3& feet)
{
    mMapPoint = TVec3(feet.x, 10.0f, feet.z);
}

void Camera::setOffset(const TTransform& offset)
{
    mOffset = offset;
    mHasOffset = true;
}

// A null shape is ignored and does not clear the current one. The shape lasts through the next
// update and is dropped by the one after unless it is set again.
void Camera::setPivotClipShape(Shape* shape)
{
    if (shape) {
        mPivotShape = shape;
        mPivotSetThisFrame = true;
    }
}

// Strength and time each keep their larger value separately, so a strong short shake joined with a
// weak long one becomes strong and long.
void Camera::shake(float strength, float time)
{
    mShakeStrength = strength > mShakeStrength ? strength : mShakeStrength;
    mShakeTime = time > mShakeTime ? time : mShakeTime;
}

// Replaces the strength instead of keeping the larger one as shake does. With factor 1, a blast 5
// units away gives 0.5 and one within 1 unit gives 0.9; from 10 units on it gives 0 and the time
// is left alone.
void Camera::shakeFromExplosion(const TVec3& centre, float factor)
{
    const float d = (centre - mTransform.pos).length();
    mShakeStrength = 1.0f - clampf(d / 10.0f, 0.1f, 1.0f) * factor;
    if (mShakeStrength > 0.0f)
        mShakeTime = 1.0f;
}

// Only stores the request; applyScript consumes it during update. The first update without a new
// request ends the script view.
void Camera::requestScriptTransform(const TTransform& t, float fov)
{
    mScriptRequest = t;
    mScriptFov = fov;
    mScriptRequested = true;
}

void Camera::attachTo(Entity* entity, bool positionOnly)
{
    mAttachEntity = entity;
    mAttachPositionOnly = positionOnly;
}

// Clip settings for one shape, based on the pivot state from the last update. The pivot height
// comes from the chosen pivot shape if its transform can be read, otherwise from the driven
// vehicle. Shapes that are flagged, or that belong to the driven vehicle, get a clip distance just
// beyond the near plane: 0.11 for a near plane at 0.1.
ShapeClip Camera::getShapeClip(Shape* shape, float nearPlane)
{
    ShapeClip clip;
    clip.clipDistance = mPivotClipDistance;
    CameraWorld* world = game.world;
    const Entity* vehicle = world ? world->vehicleOf(shape) : nullptr;
    if (mPivotClip && world) {
        CameraVehicle driven;
        const bool driving = world->getDrivenVehicle(driven);
        TTransform pivot;
        if (mPivotShape && world->getShapeRenderTransform(mPivotShape, pivot))
            clip.pivotHeight = pivot.pos.y;
        else if (driving)
            clip.pivotHeight = driven.transform.pos.y;
        // Called into a local first so that the call happens for each shape here, whatever the
        // driving test below says.
        const bool flagged = world->takeClipNear(shape);
        if (flagged || (driving && vehicle && vehicle == driven.entity)) {
            clip.clipDistance = nearPlane * 1.1f;
            clip.clipNear = true;
        }
    }
    clip.inVehicle = vehicle != nullptr;
    return clip;
}

bool Camera::findClearDistance(const TVec3& from, const TVec3& to, float& distance)
{
    const TVec3 dir = normalize(from - to);
    distance = (from - to).length();
    if (!game.world)
        return true;
    Filter filter;
    filter.mMask = SHAPE_QUERY_VISIBLE;
    game.world->rejectDrivenVehicle(filter, true);
    float hit = 0.0f;
    if (game.world->sphereCast(0.1f, to + dir * 0.5f, dir, distance, filter, hit)) {
        distance = hit;
        return false;
    }
    return true;
}

// ---- Modes --------------------------------------------------------------------------------------

void Camera::updateOrbit(const GameInput& input, const TQuat& rot)
{
    const float dx = float(input.getMouseDx());
    const float dy = float(input.getMouseDy());
    if (input.isButtonDown(3)) {
        mYaw -= dx * 0.004f;
        mPitch -= dy * 0.004f;
    }
    // Each wheel step takes a fifth off the distance, so 10 becomes 8. Five or more steps in one
    // frame would reach zero or below, and the lower bound keeps the distance positive.
    mOrbitDistance = clampf(mOrbitDistance * (1.0f - float(input.getMouseWheel()) * 0.2f), 0.001f, 500.0f);
    if (input.isButtonDown(2)) {
        // Panning scales with the distance, so a drag covers about the same share of the picture
        // at any zoom.
        const float c = (input.isKeyDown(TInput::kKeyShift) ? 0.004f : 0.001f) * mOrbitDistance;
        mOrbitTarget += rot * kAxisX * (-dx * c) + rot * kAxisY * (dy * c);
    }
    mTransform = TTransform(mOrbitTarget + rot * TVec3(0.0f, 0.0f, mOrbitDistance), rot);
}

void Camera::updateFree(const GameInput& input, const TQuat& rot)
{
    float c = 1.0f;
    float f, r, u;
    if (isPad(input)) {
        // Crouch acts as a modifier on the pad: while it is held, the speed changes, the speed
        // factors and the vertical movement below are off.
        if (value(input, INPUT_ACTION_CROUCH) == 0.0f) {
            if (down(input, INPUT_ACTION_MAP))
                mFreeSpeed += 0.005f;
            if (down(input, INPUT_ACTION_JUMP))
                mFreeSpeed = clampf(mFreeSpeed - 0.005f, 0.001f, 10.0f);
            if (down(input, INPUT_ACTION_FLASHLIGHT))
                c = 2.0f;
            if (down(input, INPUT_ACTION_INTERACT))
                c = 0.5f;
        }
        mPitch -= value(input, INPUT_ACTION_CAMERAY);
        mYaw -= value(input, INPUT_ACTION_CAMERAX);
        f = value(input, INPUT_ACTION_UP) - value(input, INPUT_ACTION_DOWN);
        r = value(input, INPUT_ACTION_RIGHT) - value(input, INPUT_ACTION_LEFT);
        u = value(input, INPUT_ACTION_CROUCH) == 0.0f
                ? value(input, INPUT_ACTION_USETOOL) - value(input, INPUT_ACTION_GRAB)
                : 0.0f;
        mRoll += (value(input, INPUT_ACTION_TOOL_GROUP_PREV) - value(input, INPUT_ACTION_TOOL_GROUP_NEXT)) * 0.03f;
        mFovOverride += (value(input, INPUT_ACTION_SCROLL_UP) - value(input, INPUT_ACTION_SCROLL_DOWN)) * 0.1f;
    } else {
        if (input.isKeyDown('+'))
            mFreeSpeed += 0.005f;
        if (input.isKeyDown('-'))
            mFreeSpeed = clampf(mFreeSpeed - 0.005f, 0.001f, 10.0f);
        if (input.isKeyDown(TInput::kKeyLeftShift))
            c = 2.0f;
        if (input.isKeyDown(TInput::kKeyCtrl))
            c = 0.5f;
        mPitch -= float(input.getMouseDy()) * 0.002f;
        mYaw -= float(input.getMouseDx()) * 0.002f;
        f = keyDown(input, 'w') - keyDown(input, 's');
        r = keyDown(input, 'd') - keyDown(input, 'a');
        u = keyDown(input, 'q') - keyDown(input, 'e');
        mRoll += (keyDown(input, 'x') - keyDown(input, 'c')) * 0.01f;
        mFovOverride = clampf(mFovOverride - float(input.getMouseWheel()) * 1.3f, -88.0f, 60.0f);
    }
    const float step = mFreeSpeed * c;
    mFreePosition += rot * TVec3(0.0f, 0.0f, -1.0f) * (step * f) + rot * kAxisX * (step * r) + kAxisY * (step * u);

    // Glide toward the wanted position and rotation; a larger turn catches up faster.
    mTransform.pos += (mFreePosition - mTransform.pos) * 0.15f;
    const float g = (rot * kAxisZ).dot(mTransform.rot * kAxisZ);
    // The fraction is 0.25 when the view directions agree and 0.75 when they are 60 degrees apart.
    // A pure roll leaves the Z axes aligned, so it always closes at 0.25.
    mTransform.rot = slerpShortest(mTransform.rot, rot, (1.0f - g) + 0.25f);
}

void Camera::updateSeat(float dt, const GameInput& input, const CameraVehicle& vehicle)
{
    const TTransform& t = vehicle.transform;
    const TVec3 seat = t.pos + t.rot * vehicle.playerPoint;

    // The head lags behind the body's changes of speed on a spring, within the head-bob option.
    mHeadVelocity += (mLastBodyVelocity - vehicle.velocity) * 0.5f;
    mHeadVelocity = (mHeadVelocity - mHeadOffset) * 0.94f;
    mLastBodyVelocity = vehicle.velocity;
    mHeadOffset += mHeadVelocity * dt;
    // The longest head offset is 0.1 units at a head-bob setting of 100, 0.05 at 50, and none at
    // 0.
    const float limit = clampf(float(game.headbob) / 100.0f, 0.0f, 1.0f) * 0.1f;
    const float length = mHeadOffset.length();
    if (length > limit)
        mHeadOffset = length > 0.0f ? mHeadOffset * (limit / length) : TVec3();
    mSeatTransform.pos = seat + mHeadOffset;

    if (!game.paused) {
        mSeatYaw -= value(input, INPUT_ACTION_CAMERAX);
        mSeatPitch = clampf(mSeatPitch - value(input, INPUT_ACTION_CAMERAY), -1.4f, 1.4f);
        // Aims at a point one unit ahead of the seat without the head offset, so a displaced head
        // still turns toward the same spot. The player's yaw and pitch are then added to this
        // fresh rotation, so they don't pile up from frame to frame.
        mSeatTransform.lookAt(t.pos + t.rot * (vehicle.playerPoint + TVec3(0.0f, 0.0f, -1.0f)));
        mSeatTransform.rot = mSeatTransform.rot * axisAngle(kAxisY, mSeatYaw) * axisAngle(kAxisX, mSeatPitch);
    }
    // Must be stored before the wheel is handled, since setMode takes both the blend start and the
    // chase yaw from mTransform.
    mTransform = mSeatTransform;

    const int wheel = input.getMouseWheel();
    if (isPad(input)) {
        if (wheel != 0) {
            mChaseDistance = wheel < 0 ? 5.0f : 20.0f;
            setMode(VehicleChase, true);
        }
    } else if (wheel < 0) {
        setMode(VehicleChase, true);
    }
}

// Runs before updateChase writes the new pose, so mTransform is still the last finished one and
// the blend starts from what was on screen.
void Camera::enterSeatFromChase()
{
    const int32_t old = mMode;
    mMode = VehicleSeat;
    mSeatPitch = mSeatYaw = 0.0f;
    mHeadOffset = TVec3();
    mBlendFrom = mTransform;
    mBlend = old == ScriptView ? 1.0f : 0.0f;
}

void Camera::updateChase(float dt, const GameInput& input, const CameraVehicle& vehicle)
{
    const TTransform& t = vehicle.transform;
    if (!game.paused) {
        mChaseYaw -= value(input, INPUT_ACTION_CAMERAX);
        if (mChaseYaw > 2.0f * kPi)
            mChaseYaw -= 2.0f * kPi;
        else if (mChaseYaw < -2.0f * kPi)
            mChaseYaw += 2.0f * kPi;
        mChasePitch = clampf(mChasePitch + value(input, INPUT_ACTION_CAMERAY), 0.1f, 1.4f);

        // A pad steps the distance in fives, the mouse scales it; too near means the seat view.
        const int wheel = input.getMouseWheel();
        bool toSeat;
        if (isPad(input)) {
            // Snaps to a multiple of five first, so 13.2 becomes 10. On the pad the wheel then
            // runs in a ring: 5, 10, 15, 20 and the seat view, which is reached from either end;
            // updateSeat leads back to 5 or 20 in the matching direction.
            mChaseDistance -= std::fmod(mChaseDistance, 5.0f);
            if (wheel > 0)
                mChaseDistance -= 5.0f;
            else if (wheel < 0)
                mChaseDistance += 5.0f;
            toSeat = mChaseDistance < 5.0f || mChaseDistance > 20.0f;
        } else {
            mChaseDistance *= 1.0f - float(wheel) * 0.1f;
            toSeat = mChaseDistance < 5.0f;
        }
        if (toSeat) {
            // The rest of this method still runs, so this frame's blend target is the chase pose;
            // updateSeat takes over on the next update.
            enterSeatFromChase();
            mChaseDistance = 5.0f;
        }
        mChaseDistance = clampf(mChaseDistance, 5.0f, 20.0f);

        // Camera input holds the timer at 1, and it then takes two seconds to run out. Until then
        // it scales down the automatic swing below.
        mLookTimer = value(input, INPUT_ACTION_CAMERAX) != 0.0f ? 1.0f : std::fmax(mLookTimer - dt * 0.5f, 0.0f);

        // Swing round behind the vehicle as it picks up speed, unless the player just looked.
        const float k = 0.04f * clampf(vehicle.velocity.length() / 20.0f, 0.0f, 1.0f);
        // Raising to dt over the fixed step makes the swing independent of frame rate: two half
        // steps leave the same remainder as one whole step. At speed 20 or more, one fixed step
        // closes 4 percent of the angle.
        const float w = std::pow(1.0f - k, dt / game.fixedStep);
        const float f = (1.0f - w) * (1.0f - mLookTimer);
        TVec3 back = t.rot * kAxisZ;
        // Keeps the vector pointing against the motion, so when the vehicle reverses the camera
        // swings round to its front.
        if (back.dot(vehicle.velocity) > 0.0f)
            back = -back;
        const TVec3 look = axisAngle(kAxisY, mChaseYaw) * TVec3(0.0f, 0.0f, -1.0f);
        mChaseYaw += clampf(signedAngleAroundAxis(look, back, kAxisY), -0.5f, 0.5f) * f;
        // Only a pitch above 0.4 is pulled back, as the lower bound is already enforced above. At
        // 1.0 with f at 0.04, it drops by 0.024.
        mChasePitch += (clampf(mChasePitch, 0.1f, 0.4f) - mChasePitch) * f;
    }

    // Vehicles up to size 6 use the plain distance; size 16 gives 1.5, so a distance of 10 becomes
    // 15. The smoothed value closes half the remaining gap each update.
    const float scale = std::fmax(vehicle.size - 6.0f, 0.0f) * 0.05f + 1.0f;
    mChaseSmoothed += (scale * mChaseDistance - mChaseSmoothed) * 0.5f;
    const TVec3 pivot = t.pos + t.rot * vehicle.cameraPoint;
    mTransform.pos = pivot + TQuat::fromEuler(TVec3(mChasePitch, mChaseYaw, 0.0f)) * TVec3(0.0f, 0.0f, -mChaseSmoothed);
    mTransform.lookAt(pivot);
    updateVehicleOutline(dt);
}

// Needs a world, which holds because update calls updateChase only while a vehicle is driven.
void Camera::updateVehicleOutline(float dt)
{
    TTransform box;
    TVec3 size;
    if (!game.world->getVehicleShapeBox(box, size))
        return;
    // How much of the vehicle hides behind the world, from 45 points of its first shape.
    Filter filter;
    filter.mMask = SHAPE_QUERY_VISIBLE;
    game.world->rejectDrivenVehicle(filter, false);
    static const float kX[3] = {0.1f, 0.5f, 0.9f};
    static const float kY[5] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    int hits = 0;
    for (float fz : kX) {
        for (float fy : kY) {
            for (float fx : kX) {
                const TVec3 p = box.transformPoint(TVec3(size.x * fx, size.y * fy, size.z * fz));
                const TVec3 toCamera = mTransform.pos - p;
                // The ray stops 2 units short of the camera, so things right in front of it don't
                // count. Points closer than that are never hits, though the total stays 45.
                const float length = toCamera.length() - 2.0f;
                float distance = 0.0f;
                if (length > 0.0f && game.world->raycast(p, normalize(toCamera), length, filter, distance))
                    hits++;
            }
        }
    }
    // Nothing shows until more than half the points are hidden: 36 hits give 0.3 and all 45 give
    // 0.5. The fade moves by at most 2 per second, so a full change takes a quarter of a second.
    const float target = clampf(float(hits) / 45.0f - 0.5f, 0.0f, 0.5f);
    mXrayFade += clampf(target - mXrayFade, -2.0f * dt, 2.0f * dt);
    if (!game.recording && mXrayFade > 0.1f && !mScriptRequested)
        game.world->outlineDrivenVehicle(TColor(1.0f, 1.0f, 1.0f, mXrayFade));
}

void Camera::updateMap(float dt, const GameInput& input)
{
    bool control = !game.paused && !game.uiPressed;

    TVec3 boxMin, boxMax;
    if (game.world)
        game.world->getMapArea(boxMin, boxMax);

    // How much ground the view spans per metre of height, from the game's projection.
    float tanX = 1.0f, tanY = 1.0f;
    if (game.view && game.width > 0 && game.height > 0) {
        const float w = float(game.width), h = float(game.height);
        const TVec3 dc = game.view->screenToDirection(w * 0.5f, h * 0.5f, game.width, game.height);
        const TVec3 dr = game.view->screenToDirection(w, h * 0.5f, game.width, game.height);
        const TVec3 du = game.view->screenToDirection(w * 0.5f, 0.0f, game.width, game.height);
        const float cx = dr.dot(dc), cy = du.dot(dc);
        // The tangent of the half angle comes from its cosine, as 1/cos² - 1 is tan². A half angle
        // of 45 degrees gives 1. The small floor keeps the divisions below away from zero.
        tanX = std::sqrt(std::fmax(1.0f / (cx * cx) - 1.0f, 1e-6f));
        tanY = std::sqrt(std::fmax(1.0f / (cy * cy) - 1.0f, 1e-6f));
    }
    // At height h the view spans 2 * h * tan, so 0.48 lets it cover 96 percent of the tighter
    // side. An area 200 wide with tanX 1 allows a height of 96.
    mMapMaxHeight = std::fmin((boxMax.x - boxMin.x) / tanX, (boxMax.z - boxMin.z) / tanY) * 0.48f;

    if (game.registry) {
        const TString focus = game.registry->getString("game.map.focus");
        const TVec3 f(focus.word(0).toFloat(), focus.word(1).toFloat(), focus.word(2).toFloat());
        // Only a change of focus starts a glide. All zeros is remembered but moves nothing, so
        // writing zeros for an update allows the same focus to be used again.
        if (f != mLastFocus) {
            mLastFocus = f;
            if (f.x != 0.0f || f.y != 0.0f || f.z != 0.0f) {
                mGlideStart = TVec3(mMapPoint.x, 0.0f, mMapPoint.z);
                mGlideEnd = TVec3(f.x, 0.0f, f.z);
                mGlideT = 0.0f;
            }
        }
    }

    if (control) {
        float minH = 25.0f;
        if (game.world) {
            Filter filter;
            float distance = 0.0f;
            const TVec3 from(mMapPoint.x, mMapMaxHeight, mMapPoint.z);
            // Probes down from the greatest height to find what lies under the point. With a start
            // at 96 and a hit after 56, the camera may not go below 40; with no hit the limit is
            // 25.
            if (game.world->sphereCast(0.5f, from, TVec3(0.0f, -1.0f, 0.0f), mMapMaxHeight - 25.0f, filter, distance))
                minH = mMapMaxHeight - distance;
        }
        mMapHeight = clampf(mMapHeight, minH, mMapMaxHeight);
        const float z = isPad(input) ? (value(input, INPUT_ACTION_LMB) - value(input, INPUT_ACTION_RMB)) * 0.5f
                                     : float(input.getMouseWheel());
        if (game.registry && game.registry->getBool("game.map.disable_mouse")) {
            // The flag is used up here and turns off zooming and panning for this update only.
            game.registry->setBool("game.map.disable_mouse", false);
            control = false;
        } else if (z != 0.0f && mMapHeight > 0.0f) {
            // Zoom toward the point under the aim.
            const float h = clampf((1.0f - 0.1f * z) * mMapHeight, minH, mMapMaxHeight);
            // Moving the point by (1 - ratio) of the aim's ground offset keeps the aimed spot in
            // place: 40 units off at ratio 0.9 shifts 4 and leaves 36, which is 40 * 0.9. At a
            // height limit the ratio is 1 and nothing moves.
            const float ratio = h / mMapHeight;
            mMapHeight = h;
            if (game.view && game.width > 0 && game.height > 0) {
                const float ax = isPad(input) ? float(game.width) * 0.5f : float(input.getMouseX());
                const float ay = isPad(input) ? float(game.height) * 0.5f : float(input.getMouseY());
                const TVec3 dir = game.view->screenToDirection(ax, ay, game.width, game.height);
                if (std::fabs(dir.y) > kMathEpsilon) {
                    const float t = -mTransform.pos.y / dir.y;
                    if (t >= 0.0f) {
                        mMapPoint.x += dir.x * t * (1.0f - ratio);
                        mMapPoint.z += dir.z * t * (1.0f - ratio);
                    }
                }
            }
        }
    }

    if (mGlideT < 1.0f) {
        // A glide lasts half a second and takes precedence over panning. Easing twice makes it
        // linger longer at both ends.
        mGlideT = std::fmin(1.0f, mGlideT + 2.0f * dt);
        const float e = ease(ease(mGlideT));
        mMapPoint = mGlideStart * (1.0f - e) + mGlideEnd * e;
    } else if (control) {
        if (isPad(input)) {
            mMapPoint.x += (value(input, INPUT_ACTION_RIGHT) - value(input, INPUT_ACTION_LEFT)) * 0.01f * mMapHeight;
            mMapPoint.z -= (value(input, INPUT_ACTION_UP) - value(input, INPUT_ACTION_DOWN)) * 0.01f * mMapHeight;
        } else if (down(input, INPUT_ACTION_LMB)) {
            mMapPoint.x -= float(input.getMouseDx()) * 0.001f * mMapHeight;
            mMapPoint.z -= float(input.getMouseDy()) * 0.001f * mMapHeight;
        }
    }

    // Shrinks the area by half the visible span so the view's edges stay inside: from -100 to 100
    // with tanX 1 at height 60 leaves -40 to 40.
    mMapMin = TVec3(boxMin.x + tanX * mMapHeight, 0.0f, boxMin.z + tanY * mMapHeight);
    mMapMax = TVec3(boxMax.x - tanX * mMapHeight, 0.0f, boxMax.z - tanY * mMapHeight);
    // When the range is empty the upper bound wins.
    mMapPoint.x = std::fmin(std::fmax(mMapPoint.x, mMapMin.x), mMapMax.x);
    mMapPoint.z = std::fmin(std::fmax(mMapPoint.z, mMapMin.z), mMapMax.z);

    const TVec3 target = mMapPoint + TVec3(0.0f, mMapHeight, 0.0f);
    // A damped spring pulls the camera to its target. With dt and the fixed step both 1/60, a gap
    // of 1 adds 30 to the velocity, damping leaves 12, and the camera moves 0.2.
    mMapCameraVel += (target - mMapCameraPos) * (1800.0f * dt);
    mMapCameraVel *= std::pow(0.4f, dt / game.fixedStep);
    mMapCameraPos += mMapCameraVel * dt;
    // A quarter turn about X looks straight down with -Z at the top of the screen, which is why
    // moving up lowers z above.
    mTransform = TTransform(mMapCameraPos, axisAngle(kAxisX, -kPi * 0.5f));
}

// ---- The frame ------------------------------------------------------------------------------------

void Camera::applyBlend(float dt)
{
    if (mBlend < 1.0f && mSkipBlend)
        mBlend = 1.0f;  // a level just loaded: cut
    if (mBlend >= 1.0f) {
        // The previous mode changes only here, so during a blend it still tells applyBlend and
        // mapBlend where the move began.
        mPrevMode = mMode;
        return;
    }
    const bool pair = isSeatChasePair(mMode, mPrevMode);
    // A blend takes about two thirds of a second to or from the map, a third between seat and
    // chase, and half a second otherwise.
    const float rate = mMode == Map || mPrevMode == Map ? 1.5f : (pair ? 3.0f : 2.0f);
    mBlend += dt * rate;
    float s = ease(mBlend);
    if (pair)
        s *= s;
    mTransform.pos = mBlendFrom.pos * (1.0f - s) + mTransform.pos * s;
    // At s 0.25 the rotation is at 0.06 when going to the player view, so it turns late, but at
    // 0.5 when going to the map, so it turns early.
    const float r = mMode == PlayerView ? s * s : (mMode == Map ? std::sqrt(s) : s);
    mTransform.rot = slerpShortest(mBlendFrom.rot, mTransform.rot, r);
}

void Camera::applyScript()
{
    SavedScriptCamera& saved = savedScriptCamera(*this);
    if (mScriptRequested) {
        if (mMode != ScriptView) {
            saved.mode = mMode;
            saved.transform = mTransform;
            // A step number that doesn't match a normal count forces a large delta on the first
            // frame, so the view cuts to the request instead of interpolating from a pose left by
            // an earlier script.
            mScriptStep = -3;
            mScriptStepDelta = -1;
        }
        mMode = ScriptView;
        const int32_t n = game.stepCount;
        if (n != mScriptStep) {
            mScriptStepDelta = n - mScriptStep;
            mScriptStep = n;
            mScriptPrev = mScriptCurrent;
        }
        // Smooth even when several frames pass per fixed step.
        mScriptCurrent = mScriptRequest;
        const float a = game.stepInterpolation;
        if (mScriptStepDelta == 1)
            mTransform = lerpTransform(mScriptPrev, mScriptCurrent, a);
        else if (mScriptStepDelta == 2)
            mTransform = lerpTransform(mScriptPrev, mScriptCurrent, a * 0.5f + 0.5f);
        else
            mTransform = mScriptCurrent;
        mScriptRequested = false;
    } else if (mMode == ScriptView) {
        // The script stopped asking: back at once, without a blend.
        mMode = saved.mode;
        // Replaces the saved pose, once, with the script's last one, so the camera stays there
        // until the restored mode moves it.
        if (mSaveOverride) {
            saved.transform = mScriptRequest;
            mBlendFrom = mScriptRequest;
            mSaveOverride = false;
        }
        mTransform = saved.transform;
    }
}

void Camera::update(float dt, const GameInput& input)
{
    // Creates the saved pair before this frame changes the mode or the pose.
    savedScriptCamera(*this);
    // From the angles as they stand: this frame's input acts from the next frame on.
    const TQuat rot = axisAngle(kAxisY, mYaw) * axisAngle(kAxisX, mPitch) * axisAngle(kAxisZ, mRoll);

    CameraVehicle vehicle;
    const bool driving = game.world && game.world->getDrivenVehicle(vehicle);
    switch (mMode) {
    case Orbit:
        updateOrbit(input, rot);
        break;
    case Free:
        updateFree(input, rot);
        break;
    case PlayerView:
        mTransform = mPlayerView;
        break;
    case VehicleSeat:
        // Without a driven vehicle the pose from the last frame is kept.
        if (driving)
            updateSeat(dt, input, vehicle);
        break;
    case VehicleChase:
        if (driving)
            updateChase(dt, input, vehicle);
        break;
    case Map:
        updateMap(dt, input);
        break;
    default:
        break;
    }

    if (mAttachEntity) {
        TTransform t;
        if (game.world && game.world->getAttachTransform(mAttachEntity, t)) {
            mTransform.pos = t.pos;
            if (!mAttachPositionOnly)
                mTransform.rot = t.rot;
        }
        // Cleared even when the lookup fails, so the attachment never outlives this update.
        mAttachEntity = nullptr;
    }

    if (mHasOffset) {
        mTransform = composeTransforms(mTransform, mOffset);
        mHasOffset = false;
    }

    if (mShakeTime > 0.0f && mShakeStrength > 0.0f) {
        // The angle falls with the square of the time left: at strength 1 it is 0.05 radians with
        // one second left and 0.0125 with half a second. The three frequencies differ, so the axes
        // don't swing in step.
        const float k = mShakeTime * mShakeTime * mShakeStrength * 0.05f;
        const float t = game.time;
        const TQuat q = axisAngle(kAxisX, std::sin(40.0f * t) * k) * axisAngle(kAxisY, std::sin(38.0f * t) * k) *
                        axisAngle(kAxisZ, std::sin(31.0f * t) * k);
        mTransform.rot = mTransform.rot * q;
        mShakeTime = std::fmax(mShakeTime - dt, 0.0f);
    } else {
        // Strength stays constant while the shake runs, so it has to be cleared at the end;
        // otherwise shake would keep comparing new strengths with an old one.
        mShakeTime = mShakeStrength = 0.0f;
    }

    applyBlend(dt);

    // A script request in the frame after a level load is dropped.
    if (mSkipBlend)
        mScriptRequested = false;
    mSkipBlend = false;

    // Comes after the other stages, so a script pose replaces the result without offset, shake or
    // blend.
    applyScript();

    mTransform.rot.normalize();
    mLevelled = mTransform;
    const TVec3 up = mTransform.rot * kAxisY;
    const TVec3 side = mTransform.rot * kAxisX;
    // Turns about the camera's own side axis until its up vector is as near to world up as that
    // axis allows, which removes the pitch but keeps position and heading.
    mLevelled.rot = mLevelled.rot * axisAngle(kAxisX, signedAngleAroundAxis(up, kAxisY, side));

    mPivotClip = false;
    if (!mPivotSetThisFrame)
        mPivotShape = nullptr;
    mPivotSetThisFrame = false;
    const bool screenshot = game.registry && game.registry->getInt("game.screenshot") != 0;
    if (mapBlend() < 0.2f && !screenshot) {
        const bool pivotOnBody = mPivotShape && game.world && game.world->shapeHasBody(mPivotShape);
        // Off while the map takes up a fifth or more of the view or a screenshot is requested.
        // Otherwise it needs a pivot shape with a body, or a driven vehicle seen in chase or
        // script view.
        mPivotClip = pivotOnBody || (driving && (mMode == VehicleChase || mMode == ScriptView));
    }
    mPivotClipDistance = mChaseSmoothed * 0.5f;
}
