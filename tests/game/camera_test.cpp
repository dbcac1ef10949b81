// The camera controller: modes and their blends, shake, script camera, offset and attachment,
// the levelled transform, the vehicle views, the map's focus glide, and the renderer's shape
// clip, against a stand-in world.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "game/camera.h"
#include "game/input/gameinput.h"
#include "tlib/base/tregistry.h"
#include "world/scene/filter.h"

namespace {

// Runs Camera in steps of kDt, a sixtieth of a second, against FakeWorld, whose public fields are
// both its canned answers and its record of what the camera asked for. CameraRig joins world,
// registry, input and camera. A test picks a mode, sets the player view or world fields, calls
// update, and then reads the camera's own fields. Offsets, attachments, script transforms and the
// pivot shape count for one update, so each has to be requested again before the next.
constexpr float kDt = 1.0f / 60.0f;

// Stands in for the world through plain fields: assigning one between two updates changes what the
// camera sees in the next. The fields starting with "last" keep the most recent call, while
// rejects and outlines count up until a test resets them.
class FakeWorld : public CameraWorld {
public:
    bool getDrivenVehicle(CameraVehicle& out) override
    {
        // Without a vehicle, out stays as the caller left it, so only the return value tells
        // whether it holds anything.
        if (hasVehicle)
            out = vehicle;
        return hasVehicle;
    }
    void rejectDrivenVehicle(Filter& filter, bool bodies) override
    {
        lastRejectBodies = bodies;
        rejects++;
        (void)filter;
    }
    bool getVehicleShapeBox(TTransform& renderTransform, TVec3& size) override
    {
        renderTransform = boxTransform;
        size = boxSize;
        return hasVehicle;
    }
    void outlineDrivenVehicle(const TColor& colour) override
    {
        outlines++;
        outline = colour;
    }
    bool raycast(const TVec3& origin, const TVec3& direction, float length, const Filter& filter, float& distance) override
    {
        // Noted before the hit is decided, so a ray that misses still leaves its mask for the test
        // to check.
        lastMask = filter.mMask;
        // An empty rayHits means that every ray misses. It has to be tested first, because calling
        // an empty std::function throws.
        if (!rayHits || !rayHits(origin, direction, length))
            return false;
        // A hit is reported halfway along the ray: 5 for a length of 10.
        distance = length * 0.5f;
        return true;
    }
    bool sphereCast(float radius, const TVec3& origin, const TVec3& direction, float length, const Filter& filter,
                    float& distance) override
    {
        lastMask = filter.mMask;
        lastRadius = radius;
        // A negative sphereHit means nothing is in the way, and a hit beyond the end of the cast
        // is a miss. With sphereHit 3, a cast of length 10 hits at 3 and one of length 2 passes.
        if (sphereHit < 0.0f || sphereHit > length)
            return false;
        distance = sphereHit;
        return true;
    }
    void getMapArea(TVec3& min, TVec3& max) override
    {
        min = TVec3(-100, 0, -100);
        max = TVec3(100, 0, 100);
    }
    bool getAttachTransform(const Entity* entity, TTransform& out) override
    {
        if (entity != attached)
            return false;
        out = attachTransform;
        return true;
    }
    bool getShapeRenderTransform(const Shape* shape, TTransform& out) override
    {
        // The height 7 matches no other height the clip test sets, so finding it in a pivotHeight
        // proves that it came from the pivot shape and not from the vehicle.
        out = TTransform(TVec3(0, 7, 0), TQuat());
        return shape == pivot;
    }
    bool shapeHasBody(const Shape* shape) override { return shape == pivot; }
    bool takeClipNear(Shape* shape) override
    {
        // Reading consumes the flag: the first query for the flagged shape answers true and a
        // second answers false.
        const bool was = shape == flagged;
        if (was)
            flagged = nullptr;
        return was;
    }
    // The result is null for a foreign shape, and also for the vehicle's own shape while
    // vehicle.entity is unset.
    const Entity* vehicleOf(const Shape* shape) override { return shape == vehicleShape ? vehicle.entity : nullptr; }

    bool hasVehicle = false;
    CameraVehicle vehicle;
    TTransform boxTransform;
    TVec3 boxSize{2, 1, 4};
    std::function<bool(const TVec3&, const TVec3&, float)> rayHits;
    float sphereHit = -1.0f;
    int rejects = 0, outlines = 0;
    bool lastRejectBodies = false;
    uint32_t lastMask = 0;
    float lastRadius = 0.0f;
    TColor outline;
    const Entity* attached = nullptr;
    TTransform attachTransform;
    Shape* pivot = nullptr;
    Shape* flagged = nullptr;
    Shape* vehicleShape = nullptr;
};

// Makes a distinct Shape pointer out of the address of a static byte. The same n gives the same
// pointer on each call, which is what the comparisons in FakeWorld rely on. No Shape lives there,
// so the pointer may be compared but not dereferenced, and n must be 0 to 3.
Shape* shapeMark(int n)
{
    static char marks[4];
    return reinterpret_cast<Shape*>(&marks[n]);
}
// The same trick for entities, with an array of its own, so an entity mark does not share an
// address with a shape mark.
const Entity* entityMark(int n)
{
    static char marks[4];
    return reinterpret_cast<const Entity*>(&marks[n]);
}

// Angle in radians of the rotation that leads from a to b. The absolute value is needed because q
// and -q are the same rotation, and the division allows for quaternions that are not quite unit
// length. Rotations 0.1 apart have a dot product of cos(0.05), which gives 2 * 0.05 = 0.1.
float angleBetween(const TQuat& a, const TQuat& b)
{
    const float d = std::fabs(a.dot(b)) / std::sqrt(a.dot(a) * b.dot(b));
    // Rounding can push d just above 1, where acos returns NaN. Close to 1 the result is also
    // coarse: the largest float below 1 already gives about 0.0007, so the tests allow 1e-3 or
    // more where they expect equal rotations.
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

// Half a cosine wave from 0 to 1, flat at both ends: 0 gives 0, 0.5 gives 0.5 and 1 gives 1.
float ease(float u)
{
    return (1.0f - std::cos(u * kPi)) * 0.5f;
}

// The camera keeps pointers to the world and registry of this same object, so a copied rig would
// still point into the first one. Both are declared before the camera and are therefore destroyed
// after it.
struct CameraRig {
    CameraRig()
    {
        camera.game.world = &world;
        camera.game.registry = &registry;
    }
    // Frames until the blend that runs now has finished.
    int framesToSettle()
    {
        int frames = 0;
        // A blend counts as running while the previous mode differs from the current one, so the
        // result is 0 when none runs. The limit of 1000 frames turns a blend that never ends into
        // a failed expectation instead of a hang.
        while (camera.mPrevMode != camera.mMode && frames < 1000) {
            camera.update(kDt, input);
            frames++;
        }
        return frames;
    }
    Registry registry;
    FakeWorld world;
    GameInput input;
    Camera camera;
};

}  // namespace

TEST(CameraTest, ANewCameraFliesFreelyAndALevelLoadCutsToThePlayer)
{
    Camera c;
    EXPECT_EQ(c.mMode, Camera::Free);
    EXPECT_EQ(c.mTransform.pos, TVec3(0, 2, 3));
    EXPECT_EQ(c.mPitch, -0.5f);

    // The eye differs from the starting pose in position and heading, so a remainder of the old
    // pose or of a blend would show after the single update.
    const TTransform eye(TVec3(4, 1.7f, 4), TQuat::fromAxisAngle(kAxisY, 1.0f));
    c.setMode(Camera::PlayerView, false);
    c.setPlayerView(eye);
    c.update(kDt, GameInput());
    EXPECT_EQ(c.mTransform.pos, eye.pos);
    EXPECT_LT(angleBetween(c.mTransform.rot, eye.rot), 1e-3f);
    EXPECT_EQ(c.mPrevMode, Camera::PlayerView);
}

TEST(CameraTest, BlendsTakeTheirTimeAndFollowTheirCurves)
{
    // Into the player view: half a second, position eased, rotation by the square of the ease.
    CameraRig r;
    Camera& c = r.camera;
    const TTransform from = c.mTransform;
    const TTransform eye(TVec3(10, 0, 0), TQuat::fromAxisAngle(kAxisY, 1.2f));
    c.setPlayerView(eye);
    c.setMode(Camera::PlayerView, true);
    for (int i = 1; i <= 15; i++)
        c.update(kDt, r.input);
    // 15 frames are 0.25 s, half of the blend, so s = ease(0.5) = 0.5. The position is then
    // halfway, while the rotation has gone only s * s = 0.25 of its way.
    const float s = ease(15 * kDt * 2.0f);
    EXPECT_NEAR((c.mTransform.pos - (from.pos * (1 - s) + eye.pos * s)).length(), 0.0f, 1e-4f);
    TQuat expected;
    TQuat::slerp(from.rot, eye.rot, s * s, true, expected);
    EXPECT_LT(angleBetween(c.mTransform.rot, expected), 2e-3f);
    EXPECT_NEAR(r.framesToSettle() + 15, 31, 1) << "0.5 s, and one frame that notes the end";
    EXPECT_EQ(c.mTransform.pos, eye.pos);

    // Into the map and back out: two thirds of a second each way.
    c.setMode(Camera::Map, true);
    // Two thirds of a second are 40 frames, plus the one that notes the end. The tolerance of one
    // frame absorbs the rounding in adding up kDt.
    EXPECT_NEAR(r.framesToSettle(), 41, 1);
    c.setMode(Camera::PlayerView, true);
    // Changing the mode alone does not move the blend. It still reads 1 until the next update
    // takes off 1.5 / 60 = 0.025.
    EXPECT_NEAR(c.mapBlend(), 1.0f, 1e-6f);
    c.update(kDt, r.input);
    EXPECT_NEAR(c.mapBlend(), 1.0f - 1.5f * kDt, 1e-5f);
    // The extra 1 is the frame already spent on the mapBlend check above.
    EXPECT_NEAR(r.framesToSettle() + 1, 41, 1);

    // A cut: after a level load the next blend is skipped.
    c.setMode(Camera::Free, true);
    c.mSkipBlend = true;
    c.update(kDt, r.input);
    EXPECT_EQ(c.mPrevMode, Camera::Free);
}

TEST(CameraTest, ShakeDecaysWithTheSquareOfTheTimeLeft)
{
    CameraRig r;
    Camera& c = r.camera;
    c.setMode(Camera::PlayerView, false);
    // The clock is held still, so both passes sample the wobble at the same phase and differ only
    // in the time left.
    c.game.time = 0.37f;
    // The same moment of the wobble at 1 s and at 0.5 s left: a quarter of the deflection.
    float angles[2];
    const float left[2] = {1.0f, 0.5f};
    for (int i = 0; i < 2; i++) {
        c.mShakeStrength = 1.0f;
        c.mShakeTime = left[i];
        c.update(kDt, r.input);
        // No player view was set, so the unshaken rotation is the identity and the whole angle
        // measured is the shake.
        angles[i] = angleBetween(c.mTransform.rot, TQuat());
        EXPECT_NEAR(c.mShakeTime, left[i] - kDt, 1e-6f);
    }
    // Guards the ratio below, which would mean nothing if the camera had not shaken at all.
    EXPECT_GT(angles[0], 0.01f);
    EXPECT_NEAR(angles[1] / angles[0], 0.25f, 0.01f);

    // ShakeCamera(1) lasts a second.
    c.mShakeTime = c.mShakeStrength = 0.0f;
    c.shake(1.0f, 1.0f);
    c.shake(0.5f, 0.2f);
    EXPECT_EQ(c.mShakeStrength, 1.0f) << "a weaker shake does not shorten a stronger one";
    for (int i = 0; i < 60; i++)
        c.update(kDt, r.input);
    EXPECT_NEAR(c.mShakeTime, 0.0f, 1e-5f);
    // Sixty subtractions of kDt may leave a tiny remainder instead of zero, so further frames run
    // before the strength is expected to be gone.
    c.update(kDt, r.input);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mShakeStrength, 0.0f);
    EXPECT_LT(angleBetween(c.mTransform.rot, TQuat()), 1e-3f);

    // Explosions: near ones shake for a second, one 10 m away ends a running shake.
    c.mTransform.pos = TVec3();
    c.shakeFromExplosion(TVec3(2, 0, 0), 1.0f);
    // A distance of 2 within a reach of 10 leaves 1 - 2/10 = 0.8.
    EXPECT_NEAR(c.mShakeStrength, 0.8f, 1e-6f);
    EXPECT_EQ(c.mShakeTime, 1.0f);
    c.shakeFromExplosion(TVec3(0, 0, 12), 1.0f);
    // The far explosion clears the strength at once; the remaining time is only cleared by the
    // next update.
    EXPECT_EQ(c.mShakeStrength, 0.0f);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mShakeTime, 0.0f);
}

TEST(CameraTest, TheScriptCameraInterpolatesByTheStepAndReturnsAtOnce)
{
    CameraRig r;
    Camera& c = r.camera;
    const TTransform eye(TVec3(1, 1.7f, 1), TQuat());
    c.setPlayerView(eye);
    c.setMode(Camera::PlayerView, false);
    c.update(kDt, r.input);

    const TTransform a(TVec3(0, 10, 0), TQuat()), b(TVec3(4, 10, 0), TQuat()), d(TVec3(8, 10, 0), TQuat());
    c.game.stepCount = 5;
    c.requestScriptTransform(a, 60.0f);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mMode, Camera::ScriptView);
    EXPECT_EQ(c.mTransform.pos, a.pos);
    EXPECT_EQ(c.mScriptFov, 60.0f);

    // The view moves from the transform of the step before to the new one: from x = 0 to x = 4, at
    // 0.5, is 2.
    c.game.stepCount = 6;  // one step on: blended by the step fraction
    c.game.stepInterpolation = 0.5f;
    c.requestScriptTransform(b, 0.0f);
    c.update(kDt, r.input);
    EXPECT_NEAR(c.mTransform.pos.x, 2.0f, 1e-5f);
    // The start must remain a for the whole step: 0 + 4 * 0.9 = 3.6. Starting again from the 2.0
    // shown last would give 3.8.
    c.game.stepInterpolation = 0.9f;  // a second frame within the same step
    c.requestScriptTransform(b, 0.0f);
    c.update(kDt, r.input);
    EXPECT_NEAR(c.mTransform.pos.x, 3.6f, 1e-5f);

    // The last request was two steps ago, so 1.5 of 2 steps have passed, a fraction of 0.75: x = 4
    // + 4 * 0.75 = 7.
    c.game.stepCount = 8;  // two steps on: from halfway
    c.game.stepInterpolation = 0.5f;
    c.requestScriptTransform(d, 0.0f);
    c.update(kDt, r.input);
    EXPECT_NEAR(c.mTransform.pos.x, 4.0f + 4.0f * 0.75f, 1e-5f);

    // The script stops: back to the player view at once, no blend.
    c.update(kDt, r.input);
    EXPECT_EQ(c.mMode, Camera::PlayerView);
    EXPECT_EQ(c.mTransform.pos, eye.pos);
    EXPECT_GE(c.mBlend, 1.0f);

    // With the override saved, the last script transform is kept instead.
    c.requestScriptTransform(b, 0.0f);
    c.update(kDt, r.input);
    // Set between the last requested frame and the first one without a request, which is where the
    // view would otherwise return to the eye. What is kept is the requested target b itself, not
    // an interpolated point.
    c.mSaveOverride = true;
    c.update(kDt, r.input);
    EXPECT_EQ(c.mMode, Camera::PlayerView);
    EXPECT_EQ(c.mTransform.pos, b.pos);

    // A request in the frame after a level load is dropped.
    c.mSkipBlend = true;
    c.requestScriptTransform(d, 0.0f);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mMode, Camera::PlayerView);
}

TEST(CameraTest, OffsetsAttachmentsAndTheLevelledView)
{
    CameraRig r;
    Camera& c = r.camera;
    const TQuat look = TQuat::fromAxisAngle(kAxisY, 0.5f) * TQuat::fromAxisAngle(kAxisX, -0.6f) *
                       TQuat::fromAxisAngle(kAxisZ, 0.2f);
    c.setPlayerView(TTransform(TVec3(1, 2, 3), look));
    c.setMode(Camera::PlayerView, false);

    c.setOffset(TTransform(TVec3(0, 0, 1), TQuat::fromAxisAngle(kAxisX, 0.1f)));
    c.update(kDt, r.input);
    // The offset is given in the eye's own axes, so its 1 m along Z is turned by look before it is
    // added.
    EXPECT_NEAR((c.mTransform.pos - (TVec3(1, 2, 3) + look * TVec3(0, 0, 1))).length(), 0.0f, 1e-5f);
    EXPECT_NEAR(angleBetween(c.mTransform.rot, look), 0.1f, 2e-3f);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mTransform.pos, TVec3(1, 2, 3)) << "an offset lasts one frame";

    // Pitch removed, heading and roll kept.
    const TVec3 forward = c.mLevelled.rot * TVec3(0, 0, -1);
    EXPECT_NEAR(forward.y, 0.0f, 1e-5f);
    const TVec3 side = c.mTransform.rot * kAxisX;
    EXPECT_NEAR((c.mLevelled.rot * kAxisX - side).length(), 0.0f, 1e-5f);

    // Attachment: to a transform the world gives, the rotation too unless position only.
    r.world.attached = entityMark(0);
    r.world.attachTransform = TTransform(TVec3(9, 9, 9), TQuat::fromAxisAngle(kAxisZ, 1.0f));
    c.attachTo(const_cast<Entity*>(entityMark(0)), true);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mTransform.pos, TVec3(9, 9, 9));
    // With position only, the rotation stays that of the player view although the world also
    // offers one.
    EXPECT_LT(angleBetween(c.mTransform.rot, look), 1e-3f);
    c.attachTo(const_cast<Entity*>(entityMark(0)), false);
    c.update(kDt, r.input);
    EXPECT_LT(angleBetween(c.mTransform.rot, r.world.attachTransform.rot), 1e-3f);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mTransform.pos, TVec3(1, 2, 3)) << "attachment lasts one frame";
    // Mark 1 is not the attached entity, so the world returns false and the view falls back to the
    // player's.
    c.attachTo(const_cast<Entity*>(entityMark(1)), false);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mTransform.pos, TVec3(1, 2, 3)) << "an entity without a transform changes nothing";
}

TEST(CameraTest, TheChaseViewStartsBehindTheVehicleAndStepsItsDistance)
{
    CameraRig r;
    Camera& c = r.camera;
    r.world.hasVehicle = true;
    r.world.vehicle.entity = entityMark(0);
    r.world.vehicle.transform = TTransform(TVec3(10, 0, 0), TQuat());
    r.world.vehicle.playerPoint = TVec3(0, 1, 0);
    r.world.vehicle.cameraPoint = TVec3(0, 1.5f, 0);
    r.world.vehicle.size = 4.0f;
    c.setPlayerView(TTransform(TVec3(0, 1.7f, 0), TQuat()));
    c.setMode(Camera::PlayerView, false);
    c.update(kDt, r.input);

    c.setMode(Camera::VehicleChase, true);
    // The camera is at x = 0 and the driver at x = 10 with the same z, so the line between them
    // runs along X, a quarter turn.
    EXPECT_NEAR(c.mChaseYaw, kPi / 2, 1e-5f) << "looking along the line from the camera to the driver";
    EXPECT_EQ(c.mChasePitch, 0.3f);
    EXPECT_EQ(c.mChaseDistance, 10.0f);
    EXPECT_NEAR(r.framesToSettle(), 31, 1);
    // The vehicle's position (10, 0, 0) plus its camera point (0, 1.5, 0), which is relative to
    // the vehicle.
    const TVec3 pivot(10, 1.5f, 0);
    EXPECT_LT(c.mTransform.pos.x, pivot.x) << "on the camera's side of the vehicle";
    // The camera sits at the smoothed distance, which may still differ from the wanted
    // mChaseDistance.
    EXPECT_NEAR((c.mTransform.pos - pivot).length(), c.mChaseSmoothed, 1e-3f);
    const TVec3 toPivot = normalize(pivot - c.mTransform.pos);
    EXPECT_NEAR((c.mTransform.rot * TVec3(0, 0, -1)).dot(toPivot), 1.0f, 1e-4f);

    // A pad: each wheel step is 5 m within 5..20; past either end the seat view.
    GameInput pad;
    pad.lastDevice = 2;
    // Each row starts from the state the row before it left. From 10, wheel up gives 5, then the
    // seat, then comes back in at the far end, 20. Wheel down from 20 passes the far end into the
    // seat and resets the distance to 5, then returns to the chase at 5, then steps to 10.
    // Reordering the rows changes the expected values.
    struct Step {
        int wheel;
        int32_t mode;
        float distance;
    } steps[] = {
        {1, Camera::VehicleChase, 5.0f},  {1, Camera::VehicleSeat, 5.0f},   {1, Camera::VehicleChase, 20.0f},
        {-1, Camera::VehicleSeat, 5.0f}, {-1, Camera::VehicleChase, 5.0f}, {-1, Camera::VehicleChase, 10.0f},
    };
    for (const Step& s : steps) {
        pad.wheel = s.wheel;
        c.update(kDt, pad);
        EXPECT_EQ(c.mMode, s.mode) << s.wheel;
        EXPECT_EQ(c.mChaseDistance, s.distance) << s.wheel;
    }
    // The mouse scales by 10 % a notch; only falling below 5 leads to the seat, and back keeps it.
    GameInput mouse;
    mouse.wheel = 3;
    c.update(kDt, mouse);
    // Three notches take off 30 %: 10 * 0.7 = 7. Four more give 7 * 0.6 = 4.2, which is below 5
    // and so leads to the seat.
    EXPECT_NEAR(c.mChaseDistance, 7.0f, 1e-5f);
    mouse.wheel = 4;
    c.update(kDt, mouse);
    EXPECT_EQ(c.mMode, Camera::VehicleSeat);
    // Unlike the pad, the mouse does not wrap round to the far end: wheel up in the seat changes
    // nothing, and only wheel down leaves it.
    mouse.wheel = 1;
    c.update(kDt, mouse);
    EXPECT_EQ(c.mMode, Camera::VehicleSeat);
    mouse.wheel = -1;
    c.update(kDt, mouse);
    EXPECT_EQ(c.mMode, Camera::VehicleChase);
    EXPECT_EQ(c.mChaseDistance, 5.0f);
}

TEST(CameraTest, AHiddenVehicleIsOutlined)
{
    CameraRig r;
    Camera& c = r.camera;
    r.world.hasVehicle = true;
    r.world.vehicle.entity = entityMark(0);
    r.world.vehicle.cameraPoint = TVec3(0, 1, 0);
    r.world.boxTransform = TTransform(TVec3(-1, 0, -2), TQuat());
    c.setMode(Camera::VehicleChase, false);
    int rays = 0;
    // Hides the vehicle completely by letting every ray hit. The lambda refers to the local
    // counter, so it must not be called after this test returns.
    r.world.rayHits = [&rays](const TVec3&, const TVec3&, float) {
        rays++;
        return true;
    };
    for (int i = 0; i < 30; i++)
        c.update(kDt, r.input);
    // Each of the 30 frames casts 45 rays, and none is skipped even when all the earlier ones hit.
    EXPECT_EQ(rays, 30 * 45);
    EXPECT_EQ(r.world.lastMask, uint32_t(SHAPE_QUERY_VISIBLE));
    EXPECT_FALSE(r.world.lastRejectBodies) << "the vehicle's own shapes are passed through";
    EXPECT_NEAR(c.mXrayFade, 0.5f, 1e-5f) << "all hidden: the fade rises at 2 per second to 0.5";
    EXPECT_GT(r.world.outlines, 0);
    EXPECT_NEAR(r.world.outline.a, 0.5f, 1e-5f);

    r.world.outlines = 0;
    // One frame lowers the fade by 2/60, from 0.05 to about 0.017. With no ray blocked it falls,
    // and at that level no outline is requested.
    c.mXrayFade = 0.05f;
    r.world.rayHits = nullptr;
    c.update(kDt, r.input);
    EXPECT_NEAR(c.mXrayFade, 0.05f - 2.0f * kDt, 1e-6f) << "falling at 2 per second";
    EXPECT_EQ(r.world.outlines, 0) << "too faint to draw";
}

TEST(CameraTest, TheMapGlidesToANewFocus)
{
    CameraRig r;
    Camera& c = r.camera;
    c.setMode(Camera::Map, false);
    c.setMapFocus(TVec3(0, 3, 0));
    c.update(kDt, r.input);
    EXPECT_EQ(c.mMapHeight, 60.0f);
    EXPECT_EQ(r.world.lastRadius, 0.5f) << "the lowest height comes from a sphere cast";

    r.registry.setString("game.map.focus", "20 0 30");
    c.update(kDt, r.input);
    // The glide runs at 2 per second, so it lasts half a second. The first frame already counts
    // and brings it to 1/30.
    EXPECT_EQ(c.mGlideT, 2.0f * kDt);
    for (int i = 0; i < 30; i++)
        c.update(kDt, r.input);
    // 31 frames would add up to more than 1, so the exact value shows that the progress is
    // clamped.
    EXPECT_EQ(c.mGlideT, 1.0f);
    EXPECT_NEAR(c.mMapPoint.x, 20.0f, 1e-4f);
    EXPECT_NEAR(c.mMapPoint.z, 30.0f, 1e-4f);

    // Moved away from the focus by hand: if the unchanged registry text started a new glide,
    // mGlideT would drop back to 2 * kDt.
    c.mMapPoint = TVec3(1, 0, 1);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mGlideT, 1.0f) << "the same focus again starts nothing";
    r.registry.setString("game.map.focus", "0 0 0");
    c.update(kDt, r.input);
    EXPECT_EQ(c.mGlideT, 1.0f) << "0 0 0 never glides";
    EXPECT_EQ(c.mMapPoint.x, 1.0f);

    // The map point stays where the view still shows only the map.
    c.mMapPoint = TVec3(500, 0, -500);
    c.update(kDt, r.input);
    // The margin to the edge of the area equals the camera height: at a height of 60 in an area of
    // -100 to 100, x stops at 40 and z at -40.
    EXPECT_EQ(c.mMapPoint.x, 100.0f - c.mMapHeight);
    EXPECT_EQ(c.mMapPoint.z, -100.0f + c.mMapHeight);
    // A quarter turn back about X takes the forward axis from -Z to -Y, straight down.
    EXPECT_LT(angleBetween(c.mTransform.rot, TQuat::fromAxisAngle(kAxisX, -kPi / 2)), 1e-3f);
}

TEST(CameraTest, ShapeClipsAndClearDistances)
{
    CameraRig r;
    Camera& c = r.camera;
    float distance = 0.0f;
    // With nothing in the way the full distance between the two points comes back. When blocked,
    // the call returns false but still reports how far the way was clear.
    EXPECT_TRUE(c.findClearDistance(TVec3(0, 0, 10), TVec3(0, 0, 0), distance));
    EXPECT_EQ(distance, 10.0f);
    EXPECT_EQ(r.world.lastRadius, 0.1f);
    EXPECT_EQ(r.world.lastMask, uint32_t(SHAPE_QUERY_VISIBLE));
    EXPECT_TRUE(r.world.lastRejectBodies);
    r.world.sphereHit = 3.0f;
    EXPECT_FALSE(c.findClearDistance(TVec3(0, 0, 10), TVec3(0, 0, 0), distance));
    EXPECT_EQ(distance, 3.0f);

    // On foot nothing is clipped near.
    r.world.vehicleShape = shapeMark(0);
    // The vehicle's entity is still null, so the world returns null for this shape. Null matching
    // null must not count as being in the vehicle.
    ShapeClip clip = c.getShapeClip(shapeMark(0), 0.05f);
    EXPECT_FALSE(clip.clipNear);
    EXPECT_FALSE(clip.inVehicle) << "no vehicle entity yet";

    // Chasing a vehicle: its shapes and flagged shapes are cut at the near plane.
    r.world.hasVehicle = true;
    r.world.vehicle.entity = entityMark(0);
    r.world.vehicle.transform.pos = TVec3(0, 3, 0);
    c.setMode(Camera::VehicleChase, false);
    // The clip state is worked out in update, so the mode change has to be followed by a frame
    // before getShapeClip is asked.
    c.update(kDt, r.input);
    ASSERT_TRUE(c.mPivotClip);
    clip = c.getShapeClip(shapeMark(0), 0.05f);
    EXPECT_TRUE(clip.clipNear);
    EXPECT_TRUE(clip.inVehicle);
    // The clip distance lies a tenth beyond the near plane: 0.05 * 1.1 = 0.055.
    EXPECT_NEAR(clip.clipDistance, 0.055f, 1e-6f);
    EXPECT_EQ(clip.pivotHeight, 3.0f);
    r.world.flagged = shapeMark(1);
    EXPECT_TRUE(c.getShapeClip(shapeMark(1), 0.05f).clipNear);
    EXPECT_FALSE(c.getShapeClip(shapeMark(1), 0.05f).clipNear) << "the flag is cleared when read";
    clip = c.getShapeClip(shapeMark(2), 0.05f);
    EXPECT_FALSE(clip.clipNear);
    // A shape that is neither flagged nor part of the vehicle gets half the smoothed chase
    // distance instead.
    EXPECT_EQ(clip.clipDistance, c.mChaseSmoothed * 0.5f);

    // A pivot shape on a body gives the pivot height; it must be set again every frame.
    c.setPivotClipShape(shapeMark(3));
    // This makes the mark a shape with a body, so its height of 7 replaces the vehicle's 3.
    r.world.pivot = shapeMark(3);
    c.update(kDt, r.input);
    EXPECT_EQ(c.getShapeClip(shapeMark(2), 0.05f).pivotHeight, 7.0f);
    c.update(kDt, r.input);
    EXPECT_EQ(c.mPivotShape, nullptr);

    // No clipping in screenshot mode.
    r.registry.setInt("game.screenshot", 1);
    c.update(kDt, r.input);
    EXPECT_FALSE(c.mPivotClip);
}

TEST(CameraTest, OrbitAndFreeFlightFollowTheMouseAndKeys)
{
    CameraRig r;
    Camera& c = r.camera;
    c.setMode(Camera::Orbit, false);
    GameInput drag;
    drag.onButtonDown(3);
    drag.onMouseMove(100, 0);
    drag.onMouseWheel(1);
    c.update(kDt, drag);
    // 100 pixels at 0.004 radians each, and dragging right turns the yaw negative.
    EXPECT_NEAR(c.mYaw, -0.4f, 1e-6f);
    EXPECT_NEAR(c.mOrbitDistance, 8.0f, 1e-5f);
    // An empty input leaves yaw and distance alone, so the position can be compared with the
    // values just read: 8 m from the target along the camera's own +Z.
    c.update(kDt, GameInput());
    const TQuat rot = TQuat::fromAxisAngle(kAxisY, c.mYaw) * TQuat::fromAxisAngle(kAxisX, c.mPitch);
    EXPECT_NEAR((c.mTransform.pos - (c.mOrbitTarget + rot * TVec3(0, 0, 8.0f))).length(), 0.0f, 1e-4f);

    // Free flight: the wanted point moves at the free speed, the camera glides 15 % toward it.
    c.setPlayerView(TTransform(TVec3(0, 5, 0), TQuat()));
    c.setMode(Camera::Free, false);
    EXPECT_EQ(c.mPitch, 0.0f);
    GameInput keys;
    keys.onKeyDown('w');
    keys.onKeyDown(TInput::kKeyLeftShift);
    c.update(kDt, keys);
    // One frame with both keys held moves the wanted point by twice the free speed along -Z. The
    // camera covers 15 % of that in the same frame: 0.15 * 2 = 0.3.
    EXPECT_NEAR((c.mFreePosition - TVec3(0, 5, -2.0f * c.mFreeSpeed)).length(), 0.0f, 1e-5f);
    EXPECT_NEAR((c.mTransform.pos - TVec3(0, 5, -0.3f * c.mFreeSpeed)).length(), 0.0f, 1e-5f);
}
