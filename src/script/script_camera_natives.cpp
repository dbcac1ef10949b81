// Game natives of the camera: where it is, a transform or an entity a script puts it at for the
// next update, its offset, and its shake. Without a camera every read gives the identity and
// every write does nothing.
#include "game/camera.h"
#include "game/player.h"
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "tlib/base/tvec.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"

namespace {

void luaGetCameraTransform(void*, TLuaStack&, TLuaStack& results)
{
    pushScriptTransform(results, scriptCameraTransform());
}

// GetPlayerCameraTransform () -> the player's own first-person view, whatever the camera does.
void luaGetPlayerCameraTransform(void*, TLuaStack&, TLuaStack& results)
{
    const Player* p = scriptPlayer();
    pushScriptTransform(results, p ? p->mCameraTransform : TTransform());
}

// SetCameraTransform (transform, field of view = 0): the camera's place for the next update.
void luaSetCameraTransform(void*, TLuaStack& args, TLuaStack&)
{
    if (Camera* camera = scriptCamera())
        camera->requestScriptTransform(scriptPlacementArg(args, 0), args.count < 2 ? 0.0f : clampf(args.getFloat(1), 0.0f, 170.0f));
}

// SetCameraOffsetTransform (transform, stackable = false): added to the view for the next
// update; stackable goes on top of an offset already asked for this frame.
void luaSetCameraOffsetTransform(void*, TLuaStack& args, TLuaStack&)
{
    if (Camera* camera = scriptCamera())
        camera->setOffset(
            stackScriptOffset(camera->mHasOffset, camera->mOffset, scriptPlacementArg(args, 0), args.getBool(1)));
}

// SaveCameraOverrideTransform (): the game's own content only. When the script's override
// ends, the camera stays where the override left it instead of jumping back.
void luaSaveCameraOverrideTransform(void* owner, TLuaStack&, TLuaStack&)
{
    static_cast<ScriptCore*>(owner)->requireInternal("SaveCameraOverrideTransform");
    if (Camera* camera = scriptCamera())
        camera->mSaveOverride = true;
}

// SetCameraFov (degrees): the field of view of the next rendered frame, 10..170.
void luaSetCameraFov(void*, TLuaStack& args, TLuaStack&)
{
    if (Camera* camera = scriptCamera())
        camera->mFovOverride = clampf(args.getFloat(0), 10.0f, 170.0f);
}

// SetCameraDof (distance, amount = 1): focus at 0.1..400 m with a blur of amount (0..2) times
// 0.03, for the next rendered frame.
void luaSetCameraDof(void*, TLuaStack& args, TLuaStack&)
{
    const float distance = clampf(args.getFloat(0), 0.1f, 400.0f);
    const float amount = args.count < 2 ? 1.0f : clampf(args.getFloat(1), 0.0f, 2.0f);
    if (ScriptWorldHost* host = scriptWorldHost())
        host->requestDof(distance, distance, amount * 0.03f);
}

// AttachCameraTo (entity, position only = false): 0 or a bad handle attaches to nothing.
void luaAttachCameraTo(void*, TLuaStack& args, TLuaStack&)
{
    if (Camera* camera = scriptCamera())
        camera->attachTo(scriptEntity(args.getInt(0)), args.getBool(1));
}

// ShakeCamera (strength): the shake's amount and time grow to at least the strength.
void luaShakeCamera(void*, TLuaStack& args, TLuaStack&)
{
    const float strength = clampf(args.getFloat(0), 0.0f, 100.0f);
    if (Camera* camera = scriptCamera())
        camera->shake(strength, strength);
}

// SetPivotClipBody (body, shape index = -1): every shape of the body is cut open near the eye
// when next drawn, and the shape at that index of the body's shapes is the one the chase camera
// keeps its pivot clear of in its next update.
void luaSetPivotClipBody(void* owner, TLuaStack& args, TLuaStack&)
{
    const Body* body = scriptBodyArg(*static_cast<ScriptCore*>(owner), "SetPivotClipBody", args, 0);
    if (!body)
        return;
    TArray<Shape*> shapes;
    body->getShapes(shapes);
    for (Shape* shape : shapes)
        shape->clipNear = 1;
    Camera* camera = scriptCamera();
    const int32_t index = args.count < 2 ? -1 : scriptIntArg(args, 1, -1, kScriptIndexLimit);
    if (camera && index >= 0 && index < shapes.count())
        camera->setPivotClipShape(shapes[index]);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetCameraTransform, "GetCameraTransform", "none -> transform {pos, rot}");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPivotClipBody, "SetPivotClipBody", "handle, shape index (-1) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerCameraTransform, "GetPlayerCameraTransform",
                "none -> transform {pos, rot}");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetCameraTransform, "SetCameraTransform",
                "transform, field of view (number, 0 when absent) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetCameraOffsetTransform, "SetCameraOffsetTransform",
                "transform, stackable (boolean, false) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaAttachCameraTo, "AttachCameraTo",
                "entity (handle; 0 or a bad handle for none), position only (boolean, false) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaShakeCamera, "ShakeCamera", "strength (number) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaSaveCameraOverrideTransform, "SaveCameraOverrideTransform", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetCameraFov, "SetCameraFov", "field of view (number, degrees) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetCameraDof, "SetCameraDof",
                "distance (number), amount (number, 1 when fewer than 2 arguments) -> none");

}  // namespace

void linkCameraNatives() {}
