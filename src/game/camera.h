// Camera: turns input, the player, the driven vehicle, the map view and script requests into one
// camera transform per rendered frame. Seven modes (orbit, free, player view, vehicle seat,
// vehicle chase, map, script) with smooth blends between them, shake, a script offset, a
// per-frame attachment, and what the renderer needs to cut open shapes near the camera.
// The game object owns one for play, the editor one in orbit mode (and its preview a copy of
// that). Main thread only; the script camera's saved mode and transform are shared by all
// cameras and set up once on the first update.
//
//   camera.game.time = gameTime;  ...            // what the camera reads of the game
//   camera.setMode(Camera::PlayerView, true);
//   camera.setPlayerView(eye);
//   camera.update(frameTime, input);              // camera.mTransform is the result
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"

class Entity;
class Filter;
class GameInput;
class Registry;
class Shape;
class TCamera;

// The driven vehicle as the camera sees it.
struct CameraVehicle {
    const Entity* entity = nullptr;  // which vehicle: the one that shapes are compared with
    TTransform transform;
    TVec3 velocity;                  // of its main body
    TVec3 playerPoint;               // the driver's point in the vehicle's frame
    TVec3 cameraPoint;               // the chase camera's pivot ("player" point when none)
    float size = 0.0f;               // diagonal of the box round its bodies
};

// What the camera asks of the world. The game object answers from its scene; without one (null)
// there is no vehicle, nothing is hit and no entity has a transform.
class CameraWorld {
public:
    virtual ~CameraWorld() = default;
    // The vehicle the player drives; false when none.
    virtual bool getDrivenVehicle(CameraVehicle& out) = 0;
    // The driven vehicle's bodies and wheel bodies (reject = false: its shapes) added to the
    // filter's reject lists.
    virtual void rejectDrivenVehicle(Filter& filter, bool bodies) = 0;
    // The render transform and local box size of the first shape of the driven vehicle's body,
    // when that shape has a voxel grid.
    virtual bool getVehicleShapeBox(TTransform& renderTransform, TVec3& size) = 0;
    // Outlines every shape below the driven vehicle in this frame.
    virtual void outlineDrivenVehicle(const TColor& colour) = 0;
    virtual bool raycast(const TVec3& origin, const TVec3& direction, float length, const Filter& filter,
                         float& distance) = 0;
    virtual bool sphereCast(float radius, const TVec3& origin, const TVec3& direction, float length,
                            const Filter& filter, float& distance) = 0;
    // The map area (x and z): the boundary's bounds widened by its margins, else ± half the
    // scene's size.
    virtual void getMapArea(TVec3& min, TVec3& max) = 0;
    // A shape with a body: its render transform; a body with shapes: its first shape's render
    // transform composed with the inverse of that shape's local transform. False otherwise.
    virtual bool getAttachTransform(const Entity* entity, TTransform& out) = 0;
    // The pivot shape's render transform; and whether it has a parent body.
    virtual bool getShapeRenderTransform(const Shape* shape, TTransform& out) = 0;
    virtual bool shapeHasBody(const Shape* shape) = 0;
    // The shape's clip-near flag, cleared on reading; and its nearest vehicle ancestor.
    virtual bool takeClipNear(Shape* shape) = 0;
    virtual const Entity* vehicleOf(const Shape* shape) = 0;
};

// What the renderer needs to cut a shape near the camera.
struct ShapeClip {
    float clipDistance = 0.0f;
    float pivotHeight = 0.0f;
    bool inVehicle = false;
    bool clipNear = false;
};

class Camera {
public:
    enum Mode : int32_t {
        Orbit = 1,
        Free = 2,
        PlayerView = 3,
        VehicleSeat = 4,
        VehicleChase = 5,
        Map = 6,
        ScriptView = 7,
    };

    // What the camera reads of the game object. Set before each update; tests write it directly.
    struct GameState {
        Registry* registry = nullptr;       // "game.map.focus", "game.map.disable_mouse", "game.screenshot"
        CameraWorld* world = nullptr;
        const TCamera* view = nullptr;      // the game's current projection (the map's extent)
        int32_t width = 0, height = 0;      // window size in pixels
        float time = 0.0f;                  // game time, seconds
        float fixedStep = 1.0f / 60.0f;
        int32_t stepCount = 0;
        float stepInterpolation = 0.0f;
        int32_t headbob = 100;              // "options.input.headbob", percent
        bool paused = false;
        bool recording = false;             // a screen recording runs
        bool uiPressed = false;             // the in-game HUD's UI has a pressed item
    };

    Camera();

    void setMode(int32_t mode, bool smooth);
    void update(float dt, const GameInput& input);
    void setPlayerView(const TTransform& eye) { mPlayerView = eye; }
    // The map centres on the player's feet.
    void setMapFocus(const TVec3& feet);
    void setOffset(const TTransform& offset);
    void setPivotClipShape(Shape* shape);
    void shake(float strength, float time);
    void shakeFromExplosion(const TVec3& centre, float factor);
    ShapeClip getShapeClip(Shape* shape, float nearPlane);
    // The free distance from `to` back toward `from`, past the driven vehicle; false on a hit.
    bool findClearDistance(const TVec3& from, const TVec3& to, float& distance);
    // A script's transform for this frame (and its field of view, 0 for none).
    void requestScriptTransform(const TTransform& t, float fov);
    // Attaches to an entity for this frame.
    void attachTo(Entity* entity, bool positionOnly);

    // The map blend: 1 in the map view, falling while blending away from it, else 0.
    float mapBlend() const;

    GameState game;

    // ---- State ----------------------------------------------------------------------------------
    int32_t mMode = Free;
    int32_t mPrevMode = Free;
    float mPitch = -0.5f, mYaw = 0.0f, mRoll = 0.0f;
    float mOrbitDistance = 10.0f;
    TVec3 mFreePosition{0.0f, 2.0f, 3.0f};
    TVec3 mOrbitTarget;
    float mFreeSpeed = 0.03f;
    TTransform mPlayerView;
    float mChaseDistance = 10.0f;
    float mChaseSmoothed = 10.0f;
    float mXrayFade = 0.0f;
    float mLookTimer = 0.0f;
    float mChaseYaw = 0.0f, mChasePitch = 0.0f;
    TTransform mSeatTransform;
    TVec3 mHeadOffset, mHeadVelocity, mLastBodyVelocity;
    float mSeatPitch = 0.0f, mSeatYaw = 0.0f;
    float mMapMaxHeight = 100.0f;
    TVec3 mMapMin, mMapMax;
    TVec3 mMapCameraPos, mMapCameraVel;
    TVec3 mMapPoint;
    TVec3 mLastFocus;
    float mGlideT = 1.0f;
    TVec3 mGlideStart, mGlideEnd;
    float mMapHeight = 50.0f;
    float mShakeTime = 0.0f;
    float mShakeStrength = 0.0f;
    TTransform mOffset;
    bool mHasOffset = false;
    TTransform mTransform{TVec3(0.0f, 2.0f, 3.0f), TQuat()};
    TTransform mBlendFrom;
    TTransform mLevelled;
    float mBlend = 1.0f;
    bool mSkipBlend = false;
    bool mSaveOverride = false;
    TTransform mScriptRequest;
    int32_t mScriptStep = -3, mScriptStepDelta = -1;
    TTransform mScriptPrev, mScriptCurrent;
    float mScriptFov = 0.0f;
    float mFovOverride = 0.0f;
    bool mScriptRequested = false;
    Entity* mAttachEntity = nullptr;
    bool mAttachPositionOnly = false;
    bool mPivotClip = false;
    bool mPivotSetThisFrame = false;
    float mPivotClipDistance = 5.0f;
    Shape* mPivotShape = nullptr;

private:
    void updateOrbit(const GameInput& input, const TQuat& rot);
    void updateFree(const GameInput& input, const TQuat& rot);
    void updateSeat(float dt, const GameInput& input, const CameraVehicle& vehicle);
    void updateChase(float dt, const GameInput& input, const CameraVehicle& vehicle);
    void updateVehicleOutline(float dt);
    void updateMap(float dt, const GameInput& input);
    void enterSeatFromChase();
    void applyBlend(float dt);
    void applyScript();
};

// v normalised in x and z only (y dropped); (0, 0, 1) when nothing is left.
TVec3 flatNormalize(const TVec3& v);
// parent · child.
TTransform composeTransforms(const TTransform& parent, const TTransform& child);
