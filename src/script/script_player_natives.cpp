// Game natives of the player and his tools: where he is and how fast he moves, his health, what
// he grabs and holds, where he respawns, and the tools that scripts add to his tool list (a
// registered tool is selected, shown and published like a built-in one). Without a player every
// read gives its default and every write does nothing.
#include "game/camera.h"
#include "game/player.h"
#include "game/tools.h"
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tvec.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"

namespace {

int32_t handleOf(const Entity* e)
{
    return e ? e->handle : 0;
}

// The player's yaw rotation, with the pitch applied first when asked.
TQuat playerRotation(const Player& p, bool withPitch)
{
    const TQuat yaw = TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), p.mYaw);
    return withPitch ? yaw * TQuat::fromAxisAngle(TVec3(1.0f, 0.0f, 0.0f), p.mPitch) : yaw;
}

// GetPlayerTransform (include pitch = false) -> transform at the feet.
void luaGetPlayerTransform(void*, TLuaStack& args, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    pushScriptTransform(results, p ? TTransform(p->mTransform.pos, playerRotation(*p, args.getBool(0))) : TTransform());
}

// GetPlayerPos () -> a metre above the feet.
void luaGetPlayerPos(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    pushScriptVec(results, p ? p->mTransform.pos + TVec3(0.0f, 1.0f, 0.0f) : TVec3());
}

void luaGetPlayerVelocity(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    pushScriptVec(results, p ? p->mVelocity : TVec3());
}

void luaGetPlayerHealth(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushFloat(p ? p->mHealth : 0.0f);
}

void luaGetPlayerWalkingSpeed(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushFloat(p ? p->mWalkingSpeed : 0.0f);
}

void luaIsPlayerGrounded(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushBool(p && p->mGrounded != 0.0f);
}

void luaGetPlayerGrabBody(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushInt(p ? handleOf(p->mGrabBody) : 0);
}

void luaGetPlayerGrabShape(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushInt(p ? handleOf(p->mGrabShape) : 0);
}

void luaGetToolBody(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushInt(p ? handleOf(p->mToolBody) : 0);
}

// SetPlayerTransform (transform, include pitch = false).
void luaSetPlayerTransform(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->setTransform(scriptPlacementArg(args, 0), args.getBool(1));
}

void luaSetPlayerVelocity(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->mVelocity = scriptVecArg(args, 0);
}

// SetPlayerHealth (health): 0..1.
void luaSetPlayerHealth(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->mHealth = clampf(args.getFloat(0), 0.0f, 1.0f);
}

// SetPlayerWalkingSpeed (speed): for this input step; scripts set it every frame to keep it.
void luaSetPlayerWalkingSpeed(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer()) {
        p->mWalkingSpeed = clampf(args.getFloat(0), 0.0f, 1000.0f);
        p->mWalkingSpeedSet = true;
    }
}

// SetPlayerZoom (zoom, duration): starts a zoom change that lasts until the next SetPlayerZoom,
// a tool that zooms, or the next level; a duration of 0 applies the zoom at once.
void luaSetPlayerZoom(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer()) {
        p->startZoom(clampf(args.getFloat(0), 0.01f, 100.0f), clampf(args.getFloat(1), 0.0f, 3600.0f));
        p->mScriptZoom = true;
    }
}

// SetPlayerSpawnTransform (transform): every later respawn starts there.
void luaSetPlayerSpawnTransform(void*, TLuaStack& args, TLuaStack&)
{
    if (Scene* scene = gameScene())
        scene->spawnTransform = scriptPlacementArg(args, 0);
}

// SetPlayerSpawnHealth (health): 0..1, for the next respawn only.
void luaSetPlayerSpawnHealth(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->mSpawnHealth = clampf(args.getFloat(0), 0.0f, 1.0f);
}

// SetPlayerSpawnTool (tool id): held after the next respawn only.
void luaSetPlayerSpawnTool(void* owner, TLuaStack& args, TLuaStack&)
{
    const TString id = args.getString(0);
    hostOf(owner).requireStoredLength("SetPlayerSpawnTool", "a tool's id", id, ScriptCore::kMaxStoredName);
    if (Player* p = scriptPlayer())
        p->mSpawnTool = id;
}

// SetToolTransform (transform, sway = 1): the held tool's offset and sway for the next drawn
// frame; scripts set it every frame to keep it.
void luaSetToolTransform(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer()) {
        p->mToolTransformOverride = scriptPlacementArg(args, 0);
        p->mToolSway = args.count < 2 ? 1.0f : clampf(args.getFloat(1), 0.0f, 1.0f);
    }
}

// SetPlayerCameraOffsetTransform (transform, stackable = false): added to the player's own view
// for the next frame; stackable goes on top of an offset already asked for this frame.
void luaSetPlayerCameraOffsetTransform(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->setCameraOffset(
            stackScriptOffset(p->mCameraOffsetPending, p->mCameraOffset, scriptPlacementArg(args, 0), args.getBool(1)));
}

void luaReleasePlayerGrab(void*, TLuaStack&, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->releaseGrab();
}

// The tools whose three keys one request's charge pays for.
constexpr int32_t kToolsWrittenPerRequest = 4;

// RegisterTool (id, name, model file, group = 6): the tool joins the player's tool list; the
// same id in another case, registered by the same mod (or again by the game's and the level's
// scripts), replaces the earlier one. An id that another mod (or the level, or a mod when the
// level registers it) holds is refused with a WARNING naming both: one mod must not take over
// another's tool. The model file is resolved here, once, for
// the calling script: "MOD/" in its mod, a file beside it, else a resource path ("LEVEL/..." in
// the level's folder, anything else under the data folder as the built-in tools' paths are,
// "vox/tool/plank.vox"); the held-tool view opens the result as it is. The script sets its
// "game.tool.<id>" keys (enabled, ammo) itself. A mod registers a bounded number of tools (Player::kMaxToolsPerOwner);
// each call is charged as a request, and a replacement also by the tools whose keys it wrote.
void luaRegisterTool(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    TLuaScript::chargeRequest();
    ScriptTool tool;
    tool.owner = host.hasMod() ? host.mod().id : TString();
    tool.id = args.getString(0);
    tool.name = args.getString(1);
    tool.group = args.count < 4 ? 6 : scriptIntArg(args, 3, 1, 6);
    host.requireStoredLength("RegisterTool", "a tool's id", tool.id, ScriptCore::kMaxStoredName);
    if (tool.id.isEmpty() || findToolIndex(tool.id) != 0) {
        host.warnOnce("RegisterTool: the id \"" + tool.id + "\" is empty or a built-in tool's");
        return;
    }
    if (const Player* p = scriptPlayer()) {
        const TString lower = tool.id.toLower();
        for (const ScriptTool& held : p->mScriptTools)
            if (held.owner != tool.owner && held.id.toLower() == lower) {
                const auto who = [](const TString& owner) {
                    return owner.isEmpty() ? TString("the game's or the level's scripts") : "mod " + owner;
                };
                host.warnOnce("RegisterTool refused: the tool id \"" + tool.id + "\" of " + who(tool.owner) +
                              " is already registered by " + who(held.owner) + " (as \"" + held.id + "\")");
                return;
            }
    }
    if (tool.name.isEmpty())
        tool.name = "Unnamed";
    else if (tool.name.length() > 32)
        tool.name = tool.name.substring(0, 30) + "...";
    const TString file = args.getString(2);
    tool.file = file.isEmpty() ? TString() : host.resolveFile(file, TString());
    int32_t written = 0;
    if (Player* p = scriptPlayer())
        written = p->registerTool(tool);
    if (written > kToolsWrittenPerRequest)
        TLuaScript::chargeRequest(written / kToolsWrittenPerRequest);
    // The model is read and made into the held-tool view's grids by the script, under its
    // account and in its share of the frame, so that the view has them when the tool is drawn.
    if (written >= 0 && !tool.file.isEmpty() && !host.mToolModelReads.add(host.chargedAccount(), tool.file))
        host.warnOnce(TString::format("RegisterTool: the script's tools show at most %d models; the model of "
                                      "\"%s\" is not read",
                                      Player::kMaxToolsPerOwner, tool.id.c_str()));
}

// GetPlayerPickBody / GetPlayerPickShape () -> what the player's aim points at; 0 for nothing.
void luaGetPlayerPickBody(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushInt(p && p->mPickShape ? handleOf(p->mPickShape->parent) : 0);
}

void luaGetPlayerPickShape(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    results.pushInt(p ? handleOf(p->mPickShape) : 0);
}

// The interactive shape in the player's reach; he reaches nothing unless he looks through his
// own eyes (not from a vehicle seat, the chase view or the map).
const Shape* interactShape()
{
    const Player* p = scriptPlayer();
    const Camera* camera = scriptCamera();
    return p && camera && camera->mMode == Camera::PlayerView ? p->mInteractShape : nullptr;
}

void luaGetPlayerInteractBody(void*, TLuaStack&, TLuaStack& results)
{
    const Shape* shape = interactShape();
    results.pushInt(shape ? handleOf(shape->parent) : 0);
}

void luaGetPlayerInteractShape(void*, TLuaStack&, TLuaStack& results)
{
    results.pushInt(handleOf(interactShape()));
}

// GetPlayerVehicle () -> the vehicle the player drives; 0 on foot.
void luaGetPlayerVehicle(void*, TLuaStack&, TLuaStack& results)
{
    const Scene* scene = gameScene();
    results.pushInt(scene ? handleOf(scene->drivenVehicle) : 0);
}

// SetPlayerVehicle (vehicle): 0, a bad handle or another kind means "on foot". The player
// leaves the vehicle he drives first, at a free place beside it.
void luaSetPlayerVehicle(void*, TLuaStack& args, TLuaStack&)
{
    Scene* scene = gameScene();
    if (!scene)
        return;
    Vehicle* vehicle = dynamic_cast<Vehicle*>(scriptEntityOfKind(args.getInt(0), EntityKind::Vehicle));
    if (vehicle == scene->drivenVehicle)
        return;
    if (scene->drivenVehicle)
        scene->exitVehicle();
    if (vehicle)
        scene->enterVehicle(vehicle);
}

// SetPlayerGroundVelocity (velocity): the ground under the player moves so for one step.
void luaSetPlayerGroundVelocity(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->mGroundVelocity = scriptVecArg(args, 0);
}

void luaSetPlayerRegenerationState(void*, TLuaStack& args, TLuaStack&)
{
    if (Player* p = scriptPlayer())
        p->mRegeneration = args.getBool(0);
}

// RespawnPlayer (): the game respawns the player at the start of its next play frame, once
// however often it was asked.
void luaRespawnPlayer(void*, TLuaStack&, TLuaStack&)
{
    if (ScriptWorldHost* host = scriptWorldHost())
        host->requestRespawn();
}

// The names of GetPlayerParam and SetPlayerParam, compared lower-cased.
enum class PlayerParam { Health, HealthRegeneration, WalkingSpeed, JumpSpeed, GodMode, FlyMode, None };

PlayerParam playerParamFromName(const TString& name)
{
    static const char* const kNames[] = {"health", "healthregeneration", "walkingspeed", "jumpspeed", "godmode", "flymode"};
    const TString lower = name.toLower();
    for (int32_t i = 0; i < int32_t(PlayerParam::None); i++)
        if (lower == kNames[i])
            return PlayerParam(i);
    return PlayerParam::None;
}

// GetPlayerParam (name) -> the value; another name is the script error "Unavailable player
// param <name>". Without a player nothing is answered.
void luaGetPlayerParam(void* owner, TLuaStack& args, TLuaStack& results)
{
    const TString name = args.getString(0);
    const PlayerParam param = playerParamFromName(name);
    if (param == PlayerParam::None)
        hostOf(owner).raiseError("Unavailable player param " + name);
    const Player* p = scriptPlayer();
    if (!p)
        return;
    switch (param) {
    case PlayerParam::Health: results.pushFloat(p->mHealth); break;
    case PlayerParam::HealthRegeneration: results.pushBool(p->mRegeneration); break;
    // The current speed, which follows the setting of GetPlayerWalkingSpeed over a few frames.
    case PlayerParam::WalkingSpeed: results.pushFloat(p->mSpeed); break;
    case PlayerParam::JumpSpeed: results.pushFloat(p->mJumpSpeed); break;
    case PlayerParam::GodMode: results.pushBool(p->mGodMode); break;
    case PlayerParam::FlyMode: results.pushBool(p->mFlyMode); break;
    case PlayerParam::None: break;
    }
}

// SetPlayerParam (name, value): the speeds last for the current input step, like
// SetPlayerWalkingSpeed.
void luaSetPlayerParam(void* owner, TLuaStack& args, TLuaStack&)
{
    const TString name = args.getString(0);
    const PlayerParam param = playerParamFromName(name);
    if (param == PlayerParam::None)
        hostOf(owner).raiseError("Unavailable player param " + name);
    Player* p = scriptPlayer();
    if (!p)
        return;
    switch (param) {
    case PlayerParam::Health: p->mHealth = clampf(args.getFloat(1), 0.0f, 1.0f); break;
    case PlayerParam::HealthRegeneration: p->mRegeneration = args.getBool(1); break;
    case PlayerParam::WalkingSpeed:
        p->mWalkingSpeed = clampf(args.getFloat(1), 0.0f, 1000.0f);
        p->mWalkingSpeedSet = true;
        break;
    case PlayerParam::JumpSpeed:
        p->mJumpSpeed = clampf(args.getFloat(1), 0.0f, 1000.0f);
        p->mJumpSpeedSet = true;
        break;
    case PlayerParam::GodMode: p->mGodMode = args.getBool(1); break;
    case PlayerParam::FlyMode: p->mFlyMode = args.getBool(1); break;
    case PlayerParam::None: break;
    }
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerTransform, "GetPlayerTransform",
                "include pitch (boolean, false) -> transform {pos, rot}: the player's position and his yaw (and pitch "
                "when asked)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerPos, "GetPlayerPos", "none -> position + (0, 1, 0)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerVelocity, "GetPlayerVelocity", "none -> velocity");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerHealth, "GetPlayerHealth", "none -> health");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerWalkingSpeed, "GetPlayerWalkingSpeed",
                "none -> the walking speed setting (not the current walking speed)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsPlayerGrounded, "IsPlayerGrounded",
                "none -> true while the grounded value is not 0");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerGrabBody, "GetPlayerGrabBody",
                "none -> handle of the grabbed body, of the grab shape; 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerGrabShape, "GetPlayerGrabShape",
                "none -> handle of the grabbed body, of the grab shape; 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetToolBody, "GetToolBody", "none -> handle of the held tool's body; 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerTransform, "SetPlayerTransform",
                "transform, include pitch (boolean, false) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerVelocity, "SetPlayerVelocity", "velocity (vector) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerHealth, "SetPlayerHealth", "health (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerWalkingSpeed, "SetPlayerWalkingSpeed", "speed (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerZoom, "SetPlayerZoom", "zoom (number), duration (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerSpawnTransform, "SetPlayerSpawnTransform", "transform -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerSpawnHealth, "SetPlayerSpawnHealth", "health (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerSpawnTool, "SetPlayerSpawnTool", "tool id (string) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaReleasePlayerGrab, "ReleasePlayerGrab", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetToolTransform, "SetToolTransform",
                "transform, sway (number, 1 when fewer than 2 arguments, clamped to 0..1) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerCameraOffsetTransform, "SetPlayerCameraOffsetTransform",
                "transform, stackable (boolean, false) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaRegisterTool, "RegisterTool",
                "id (string), name (string), file (string), group (integer, 6 when fewer than 4 arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerPickBody, "GetPlayerPickBody",
                "none -> handle of the pick shape's body, of the pick shape; 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerPickShape, "GetPlayerPickShape",
                "none -> handle of the pick shape's body, of the pick shape; 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerInteractBody, "GetPlayerInteractBody",
                "none -> only while the camera is in the player's first-person view: handle of the interact shape's "
                "body, of the interact shape; 0 otherwise or when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerInteractShape, "GetPlayerInteractShape",
                "none -> only while the camera is in the player's first-person view: handle of the interact shape's "
                "body, of the interact shape; 0 otherwise or when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerVehicle, "GetPlayerVehicle",
                "none -> handle of the vehicle the player drives; 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerVehicle, "SetPlayerVehicle", "vehicle (handle, 0 to leave) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerGroundVelocity, "SetPlayerGroundVelocity", "velocity (vector) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerRegenerationState, "SetPlayerRegenerationState",
                "enabled (boolean) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaRespawnPlayer, "RespawnPlayer", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerParam, "GetPlayerParam", "name (string) -> the parameter's value");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerParam, "SetPlayerParam", "name, value -> none");

}  // namespace

void linkPlayerNatives() {}
