// Player: everything about the person walking through a level - the body the physics step moves
// (a 25 kg solver body at the feet, no voxel shape), the view, health, what is held and grabbed,
// the current tool and all per-tool state, water and snow contact, zoom, and the tools that
// scripts registered. The game object creates one in its constructor, keeps it for the run and
// reaches it through its own pointer; all other code goes through the game object. Main thread
// only (collide and postSolve run inside the physics step, on the main thread too).
//
// The work is spread over files by topic: player.cpp (state and lifecycle), player_tools.cpp
// (tool settings and registry), player_select.cpp (tool selection), player_health.cpp (health,
// damage, respawn, saved record), player_input.cpp (input handling and view).
//
//   Player* player = new Player();           // defaults, then "data/tools_settings.xml"
//   player->game.registry = registry;  ...   // services and per-frame values
//   player->resetTools();                    // per level: registry keys, models, respawn
//   per frame: player->handleInput(dt, input);  per step: player->update(step);
#pragma once

#include <cstdint>

#include "game/tools.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "world/physics/step_participant.h"
#include "world/scene/filter.h"

class BinReader;
class BinWriter;
class Body;
class Camera;
class Entity;
class Filter;
class GameInput;
class HapticManager;
class Registry;
class Scene;
class TCostAccount;
class Shape;
class SoundBank;
class ParticleSystem;
class SoundManager;
class TSolver;
class ToolObjectSystem;
class Water;
struct TMat3;
struct VehicleControls;
struct VoxelObject;

// The driver's controls of the frame from the input settings' actions.
void readVehicleControls(const GameInput& input, VehicleControls& out);

// What the player asks of the world's water: the deepest water containing a point. The game
// answers from the scene's water entities (SceneWorldQueries); tests may stand in their own
// pools. Without one (null) there is no water anywhere.
class PlayerQueries {
public:
    virtual ~PlayerQueries() = default;
    // The deepest water containing the point: its depth there (> 0) and the water.
    virtual bool isPointInWater(const TVec3& point, float& depth, Water*& water) = 0;
};

// One heated voxel (the blowtorch's heat points).
struct HeatPoint {
    Shape* shape = nullptr;
    int32_t x = 0, y = 0, z = 0;
    float heat = 0.0f;
};

// The muzzle glare a shot asks to be drawn this frame: the game object hands it to the
// renderer as a sprite of its glare texture and clears it.
struct MuzzleGlare {
    bool active = false;
    TVec3 position;
    TQuat rotation;
    float size = 0.0f;  // square, metres
    TColor colour{1.0f, 0.8f, 0.6f, 10.0f};  // rgb and intensity
};

// The depth of field a frame of play asks for (the steroid's blur): the game object hands it to
// the renderer as the frame's override and clears it.
struct DofRequest {
    bool active = false;
    float nearLimit = 0.0f;
    float farLimit = 0.0f;
    float strength = 0.0f;
};

// A copy of the palette material under the feet: its kind and colour.
struct PlayerMaterial {
    int32_t kind = 0;
    TColor color{1.0f, 1.0f, 1.0f, 1.0f};
};

class Player : public StepParticipant {
public:
    // What the player reads of the game object and reaches through it. The game object sets
    // the services once and the frame values before each frame; tests write them directly.
    struct GameState {
        Registry* registry = nullptr;
        SoundManager* sound = nullptr;      // null: no sounds
        HapticManager* haptics = nullptr;
        GameInput* input = nullptr;         // the game's own input: its profile's zoom factors
        Camera* camera = nullptr;
        Scene* scene = nullptr;             // the spawn transform and the frame counter
        PlayerQueries* queries = nullptr;
        ToolObjectSystem* toolObjects = nullptr;  // handles the interact action (null: nothing)
        int32_t stepCount = 0;              // fixed steps run so far
        int32_t frameCount = 0;             // rendered play frames so far
        float playTime = 0.0f;              // seconds of fixed steps since the game started
        bool mapOpen = false;               // the map view is open
        bool pauseMenu = false;             // the pause menu is open
        bool screenshot = false;            // "game.screenshot"
        int32_t fov = 90;                   // "options.gfx.fov", degrees
        int32_t toolSway = 1;               // "options.input.toolsway"

        float stepInterpolation = 0.0f;     // 0..1 from the last step toward the next
        int32_t headbob = 100;              // "options.input.headbob", percent
        float waterHurt = 0.0f;             // the environment's "waterhurt"
        bool driving = false;               // the player drives a vehicle
    };

    Player();
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // ---- Lifecycle (player.cpp) -----------------------------------------------------------
    // The per-level reset; ends with a respawn.
    void resetTools();
    // Drops every reference into the scene without deleting anything (the scene is reset).
    void clearReferences();
    // The scene is destroying a body or a shape (only its Entity part is left, so it is
    // compared, never used): every reference to it goes, so that nothing the player keeps
    // across frames (ground, grab, aim, plank and wire ends, heat points, the tool's own body)
    // outlives it.
    void onBodyRemoved(const Entity* body);
    void onShapeRemoved(const Entity* shape);
    void releaseGrab();
    // Deletes the held tool's body so that the tool view builds it again.
    void dropToolModel();
    void clearPlankState();
    void clearWireState();
    // ---- Grab, planks and wires (player_grab.cpp, player_planks.cpp) -------------------------
    // Once per frame from handleInput: take hold of, carry and throw loose objects.
    void updateGrab(const GameInput& input, float dt);
    // Once per fixed step: the hand body moves toward the point in front of the eye.
    void driveHandBody(float dt);
    // The hand body goes and nothing is held any more.
    void releaseHandBody();
    void updatePlank(const GameInput& input);
    void makePlank(const TVec3& start, const TQuat& rotation, int32_t width, int32_t halfLength);
    void updateWire(const GameInput& input);
    // One step of the spool cable shown while a wire is laid.
    void updateCable();
    // Heats the voxel of a shape at a world point and its 26 neighbours (the blowtorch, scripts).
    void addHeat(Shape* shape, const TVec3& point, float amount);
    float getSteroid() const { return mSteroid; }

    // ---- Tools and their registry keys (player_tools.cpp) ----------------------------------
    void loadToolSettings();
    // The script tools one owner may register, and all owners together: the tool selection
    // walks them every frame, and each registration writes the keys of those after it.
    static constexpr int32_t kMaxToolsPerOwner = 64;
    static constexpr int32_t kMaxScriptTools = 256;
    // The scale the held-tool view reads a tool's model at.
    static constexpr float kToolModelScale = 0.5f;
    // Adds or replaces (ignoring case) a script tool; the replaced one moves to the end, and
    // the tools after it move up a place. Returns how many tools' keys it wrote; -1 when a new
    // id would pass kMaxToolsPerOwner or kMaxScriptTools, refused with a WARNING once per owner
    // until the tools are reset.
    // A script tool's model is read by its script, under the script's account (RegisterTool),
    // not here.
    int32_t registerTool(const ScriptTool& tool);
    // The model file the held-tool view shows for a tool id: a script tool's file as its script
    // resolved it (the last registered of that exact id) once its view's grids are ready
    // (ToolViewGrids), else the built-in tool's settings path under the data folder; "" for a
    // tool without a model, and for a script tool whose grids are still being built or were
    // refused for their cost (the view never builds a mod's model outside the mod's account); a
    // script tool's file that did not load is named, and shows nothing.
    TString toolModelFile(const TString& id) const;

    // ---- A script tool's held view (player_toolview_grids.cpp) -------------------------------
    // The grids of a script tool's held view, built ahead by the script that registered the
    // tool, in slices of its share of the frame and charged to its account (its mod's): a model
    // of a million voxels or thousands of parts costs tens of milliseconds to make into grids,
    // which the frame that shows the tool paid for nobody. The view takes a ready set and makes
    // only the shapes and textures; when the tool is put away (the map, another tool) its grids
    // go back as the ready set, so that it shows again at once and the mod pays for one set only.
    struct ToolViewGrids {
        TArray<VoxelObject*> grids;
        TArray<TTransform> placements;
        ~ToolViewGrids();
    };
    // The most parts a held tool shows: each is a shape and a texture made in the frame that
    // shows the tool (a few microseconds each); the game's tools have one to three.
    static constexpr int32_t kMaxToolViewShapes = 256;
    // Whether the account has room for a set of the file's grids: now; not now, as other things
    // of its owner hold what the set needs (a later frame may have room); or never, as the set
    // needs more than the account may hold at all (its build is refused, with a WARNING).
    enum class ToolViewRoom { Now, NotNow, Never };
    static ToolViewRoom toolViewRoom(const TString& file, const TCostAccount* account);
    enum class ToolViewBuild { Built, Refused, NoRoomNow };
    // Builds the view's grids of a model file the cache holds, under the running account: each
    // step, down to a band of a grid's rows as its caches are made, spends from the work meter
    // (where a sliced build pauses). Refused, with nothing built, when the file did not load, its
    // grids were refused or the meter stopped them, and for a model of more than
    // kMaxToolViewShapes parts (one WARNING naming the file); NoRoomNow, with nothing built or
    // told, when the running account has no room for the set now (toolViewRoom).
    static ToolViewBuild buildToolViewGrids(const TString& file, ToolViewGrids& out);
    // Whether a script tool shows this model file.
    bool showsToolModel(const TString& file) const;
    // Whether a script tool shows this file, no set of its grids is ready or refused, and the
    // held tool does not show it (its grids become the ready set when it is put away): the
    // script that registered it is to build one.
    bool toolViewWanted(const TString& file) const;
    // A set of the file's grids is built (taken over), or (null) refused for its cost: the view
    // does not ask for it again until the tools are reset. A held tool that waited for it is
    // built again.
    void toolViewBuilt(const TString& file, ToolViewGrids* built);
    // Destroys the file's set, ready or refused (its tool now shows another model).
    void dropToolView(const TString& file);
    // Destroys every set (the tools are reset, the player goes).
    void clearToolViews();
    // The id of "game.player.tool": 1..17 for a built-in text id, else 0.
    int getCurrentTool() const;
    // A script tool's group (first exact match), else the built-in's, else 0.
    int getToolGroup(const TString& id) const;
    bool isToolEnabled(int id) const;
    int getToolAmmo() const;
    int getToolAmmoMax() const;
    void useAmmo();
    TColor getBlowtorchColor(const TString& key) const;
    // Writes the built-in tools' keys and preloads their models (the per-level reset).
    void publishTools();
    // The zoom factor while not zoomed: tool 0's target zoom.
    float unzoomed() const { return mToolSettings[TOOL_NONE].targetZoom; }

    // ---- Selection (player_select.cpp) -----------------------------------------------------
    void selectTool(int id);
    void selectToolByName(const TString& name);
    // The per-frame selection by group keys, group actions and the wheel.
    void updateToolSelection(float dt, const GameInput& input);

    // ---- Health (player_health.cpp) ---------------------------------------------------------
    void applyDamage(float amount);
    float campaignHealthFactor() const;
    void respawn();
    void save(BinWriter& writer) const;
    // Refuses a record holding a non-finite number (nothing changes); clamps health into 0..1.
    bool load(BinReader& reader);
    // Cold water or regeneration, once per fixed step.
    void updateHealth(float dt);
    // Drowning, once per frame.
    void updateDrowning(float dt);

    // ---- Input and view (player_input.cpp) ----------------------------------------------------
    void handleInput(float dt, const GameInput& input);
    void setCameraOffset(const TTransform& offset);
    void startZoom(float target, float duration);

    // ---- Movement and collision (player_move.cpp) -----------------------------------------------
    // Inside the physics step: the player's body and rows, then the solved body read back.
    void collide(TSolver& solver, float dt) override;
    void postSolve(TSolver& solver) override;
    // The fixed step after the scene step.
    void update(float dt);
    void setTransform(const TTransform& t, bool withPitch);
    void setViewAngles(float pitch, float yaw);
    // The held body and what is jointed to it, dynamic and lighter than 10 t: the movement
    // queries ignore them.
    void getGrabConnectedBodies(TArray<Body*>& out) const;

    // ---- Vehicles (player_vehicle.cpp) ---------------------------------------------------------
    // From interact: the nearest vehicle seat in reach and in view becomes the interaction target
    // (the first shape of its main body), eye e looking along f.
    void findVehicleTarget(const TVec3& e, const TVec3& f);
    // Per fixed step while driving: the player sits in the seat and moves with the vehicle; a
    // player with no health left is put out of it instead.
    void updateDriving();
    // Out of the vehicle: standing at the position, level view along the camera's heading.
    void leaveVehicleAt(const TVec3& position, const TVec3& velocity, const TVec3& cameraForward);

    // ---- Aim and tool use (player_aim.cpp, player_fire.cpp, player_toolview.cpp) ----------------
    // Once per frame: what the crosshair picks and what could be interacted with.
    void interact();
    // One use of the current built-in tool.
    void fireTool();
    // The sledge's blow, at the moment of its swing that strikes.
    void sledgeImpact();
    // Per fixed step before the scene step: the tools that act while use is held.
    void updateTools(float dt);
    // The held-down tools of one fixed step (player_continuous_tools.cpp): spraycan,
    // extinguisher, blowtorch, leaf blower.
    void runContinuousTool(float dt);
    // Per frame: the blowtorch's heat points cut, melt and set alight what they heat; the
    // steroid fades in and out over a second.
    void updateHeat(float dt);
    void updateSteroid(float dt);
    // Once per rendered play frame after the camera: places the held tool's body.
    void drawToolView(float dt);

    GameState game;

    // ---- Body and solver state -----------------------------------------------------------------
    TTransform mTransform;        // feet position and body orientation
    TTransform mMassFrame;
    TVec3 mVelocity;
    TVec3 mAngularVelocity;
    TVec3 mPrevVelocity;
    int32_t mSolverIndex = 0;

    // ---- View ------------------------------------------------------------------------------------
    TTransform mPrevCameraTransform;
    TTransform mCameraTransform;  // eye and the final view rotation
    TTransform mAimTransform;     // eye and the plain yaw-then-pitch rotation
    TTransform mCameraOffset;     // script offset requested for this frame
    TVec3 mCameraOffsetPos;
    bool mCameraOffsetPending = false;
    float mSmoothMove[2] = {0.0f, 0.0f};
    float mBobPhase = 0.0f;
    float mStepDistance = 0.0f;
    bool mGodMode = false;
    float mPitch = 0.0f;          // clamped to ±1.4
    float mYaw = 0.0f;

    // ---- Input snapshot (written by the input handling every frame) ----------------------------
    float mMoveInput[2] = {0.0f, 0.0f};  // forward, strafe
    float mLookInput[2] = {0.0f, 0.0f};  // pitch change, yaw change
    bool mJumpRequest = false;           // stays until the physics step consumes it
    bool mCrouchInput = false;
    bool mGrabPressed = false, mGrabDown = false;
    bool mUsePressed = false, mUseDown = false;

    // ---- Body dimensions (from the crouch amount every step) -----------------------------------
    float mBodyLowHeight = 0.8f;
    float mBodyHighHeight = 1.2f;
    float mBodyRadius = 0.3f;
    float mStepHeight = 0.5f;
    float mGroundProbeRadius = 0.2f;
    float mEyeHeight = 1.7f;
    float mHeadProbeRadius = 0.2f;
    float mEyeOffset = 1.7f;
    float mCrouch = 0.0f;
    float mSpeed = 6.0f;
    float mWalkingSpeed = 7.0f;
    bool mWalkingSpeedSet = false;

    // ---- Grab ----------------------------------------------------------------------------------
    Body* mGrabBody = nullptr;
    TVec3 mGrabLocalPoint;
    TVec3 mGrabPlayerPoint;
    TQuat mGrabRotation;
    float mHoldDistance = 0.0f;
    float mHoldDistanceTarget = 0.0f;  // 1.5..3 by the wheel, 2 while carrying
    Body* mHandBody = nullptr;         // owned: exists exactly while something is held
    bool mHoldCarry = false;

    // ---- Health and physical properties ----------------------------------------------------------
    float mHealth = 1.0f;
    float mSpawnHealth = 1.0f;
    float mFriction = 0.8f;
    float mRestitution = 0.1f;
    uint8_t mFrictionMode = 0;
    uint8_t mRestitutionMode = 0;

    // ---- Tools -----------------------------------------------------------------------------------
    ToolSettings mToolSettings[kToolCount];
    TString mBuiltToolId;
    Body* mToolBody = nullptr;         // owned: carries the held tool's shape
    TString mToolBodyFile;             // the script tool's model mToolBody shows ("": a built-in's)
    TVec3 mToolSwayOffset;
    TVec3 mToolSwayVelocity;
    float mToolRetract = 0.0f;
    TTransform mToolTransform;
    float mSledgeTimer = 0.0f;
    bool mSledgeHit = false;
    float mRecoil = 0.0f;
    float mToolLower = 0.0f;
    float mCooldown = 0.0f;
    float mToolSelectTime = 1.3f;      // the selection display shows while below 1.3

    // ---- Ground contact --------------------------------------------------------------------------
    float mGrounded = 0.0f;            // 0 or 1: the physics code multiplies it
    float mAirTime = 0.0f;
    float mOnWalkable = 0.0f;
    float mTimeSinceWalkable = 0.0f;
    TVec3 mGroundNormal;
    TVec3 mGroundPoint;
    Body* mGroundBody = nullptr;
    PlayerMaterial mGroundMaterial;
    float mStepOffset = 0.0f;
    float mTimeSinceJump = 1.0f;
    float mLandDip = 0.0f;
    float mLandDipTarget = 0.0f;       // -0.5..0
    int32_t mDipStep = -3;
    int32_t mDipStepDelta = -1;
    float mDipPrev = 0.0f, mDipCur = 0.0f;
    TVec3 mGrabOffset;

    // ---- Aim and interaction ---------------------------------------------------------------------
    Shape* mPickShape = nullptr;
    float mPickDistance = 0.0f;
    TVec3 mPickPoint;
    TVec3 mPickNormal;
    bool mPickGrabbable = false;
    Shape* mGrabShape = nullptr;
    Shape* mInteractShape = nullptr;
    bool mInteractOnBody = false;

    // ---- Plank and wire placement ----------------------------------------------------------------
    bool mPlankActive = false;
    float mPlankStartDistance = 0.0f;
    Shape* mPlankStartShape = nullptr;
    TVec3 mPlankStartPoint;
    Shape* mPlankEndShape = nullptr;
    TVec3 mPlankStartNormal;
    float mPlankPrevLength = 0.0f;
    bool mWireActive = false;
    float mWireStartDistance = 0.0f;
    Shape* mWireStartShape = nullptr;
    TVec3 mWireStartPoint;
    Shape* mWireEndShape = nullptr;
    TVec3 mWireStartNormal;
    float mWirePrevLength = 0.0f;

    // ---- Jump, water and snow --------------------------------------------------------------------
    float mJumpSpeed = 5.0f;
    float mWaterJumpTime = 0.0f;
    bool mClimbingOut = false;         // lifted onto a bank out of water in the last step
    float mClimbTop = 0.0f;            // the height of that bank's top
    bool mJumpSpeedSet = false;
    Water* mWater = nullptr;
    float mWaterDepth = 0.0f;
    bool mHeadUnderWater = false;      // set by the scene every frame
    bool mOnSnow = false;
    float mTimeSinceSubmerged = 3.0f;
    float mTimeOutOfWater = 3.0f;
    float mSubmergedTime = 0.0f;
    float mWetFeet = 0.0f;
    float mSnowAmount = 0.0f;
    bool mFlyMode = false;
    bool mToolUsable = true;

    // ---- Heat, lights, scripts -------------------------------------------------------------------
    TInlineArray<HeatPoint, 512> mHeat;
    float mTorchHeat = 0.0f;
    void runBlowtorch(float dt);
    // The small flame at the tip of the blowtorch held unused.
    void runPilotFlame(float dt, ParticleSystem* flames);
    void startUseHaptic(const char* start, const char* use);
    void stopUseHaptic(const char* start, const char* use);
    TVec3 mToolLightPos;
    TColor mToolLightColor{1.0f, 1.0f, 1.0f, 1.0f};
    float mToolLightSize = 0.0f;
    float mFallDamageCooldown = 0.0f;
    TArray<ScriptTool> mScriptTools;
    TArray<TString> mToolRefusalsSaid;  // the owners told that their tools were refused
    THashMap<TString, ToolViewGrids*> mToolViews;  // file -> a ready set; null: refused
    MuzzleGlare mGlare;
    DofRequest mDofRequest;
    TTransform mToolTransformOverride;
    float mToolSway = 1.0f;
    TVec3 mGroundVelocity;
    TVec3 mCablePoints[32];
    TVec3 mCablePrevPoints[32];
    TVec3 mCableStart, mCableEnd;
    float mSteroidTime = 0.0f;
    float mSteroid = 0.0f;
    float mTimeSinceSteroid = 10.0f;
    float mZoom = 1.0f;
    // 0..1: how far the view has narrowed for zooming; rises while a zoom is on and falls after
    // it, at 1 per second (the game eases it into the field of view).
    float mZoomBlend = 0.0f;
    float mZoomTarget = 1.0f;
    float mZoomStart = 1.0f;
    float mZoomElapsed = 0.0f;
    float mZoomDuration = 1.0f;
    // A script started the zoom change in force (SetPlayerZoom): a tool without a zoom of its
    // own leaves it alone until a zooming tool, the next level or the script changes it.
    bool mScriptZoom = false;
    float mKnockback = 0.0f;
    bool mRegeneration = true;
    TString mSpawnTool;
    // The level being entered asked to keep the spawn state (set by the game from its level info).
    bool mSpawnState = false;

private:
    void probeGround(const Filter& filter);
    bool findBankToClimb(const Filter& filter, const TVec3& direction, float& top) const;
    void applyFallDamage(float landingSpeed);
    void leaveFootprints(Scene& scene, float strideBefore);
    void playToolSound(SoundBank& bank, const TVec3& at, float volume);
    void playToolHaptic(const char* effect, bool clone);
    void muzzleGlare(const TVec3& offset, float size);
    float cameraShakeScale() const;
    bool buildToolBody(const TString& id);
    // A script tool's body from a ready set of its grids (the set is the body's from then on).
    bool buildScriptToolBody(const TString& file);
    // The held tool's body of the grids (their caches built), which its shapes take over.
    void makeToolBody(ToolViewGrids& built);
    // Deletes the held tool's body; a script tool's grids go back as its ready set while a
    // script tool still shows the file and no other set is ready.
    void putToolAway();
    void sledgePose(float dt, TVec3& pos, TQuat& rot);
    void fireRifle(const TVec3& muzzle, const TVec3& f);
    void throwPipeBomb(const TVec3& eye, const TQuat& view);
    void placeCharge(int id);

    // Query scratch kept between steps so that the common case allocates nothing.
    TInlineArray<Body*, 4> mCarried;
    Filter mMoveFilter;
    TInlineArray<Shape*, 16> mOverlapShapes;
    TInlineArray<Shape*, 8> mSphereShapes;

    void deleteOwnedBody(Body*& body);
    void updateView(float dt);
    void updateZoom(float dt, const GameInput& input);
    void flyMove(float dt, const GameInput& input);
    void updateControllerLight();
    void selectFromGroupKeys(const GameInput& input);
    void selectFromWheel(const GameInput& input);
    void playSelectSound(bool success);
};

// The basis for placing objects on surfaces: Z = -direction, Y = the up hint without its Z
// part, X = Y × Z; the three as the matrix's columns.
void toolBasis(TMat3& out, const TVec3& direction, const TVec3& upHint);
