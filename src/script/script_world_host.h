// ScriptWorldHost: what the world natives ask of the game above the scene - the player, his
// tools and grab, the camera, and the environment and post-processing settings. The game object
// implements it and hands it in with setScriptWorldHost; without one (tests of the scene alone,
// tools) the natives that need it answer their defaults. Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"

class Body;
class ScriptCore;
struct ScriptTool;

class ScriptWorldHost {
public:
    virtual ~ScriptWorldHost() = default;

    // ---- Player ----------------------------------------------------------------------------
    // The player lets go of the body when he holds it (a script is about to move it).
    virtual void releaseGrabOf(Body* body) = 0;
    // The player's feet (position and yaw) and the eye transform.
    virtual TTransform playerTransform() = 0;
    virtual void setPlayerTransform(const TTransform& t) = 0;
    virtual TTransform playerCameraTransform() = 0;
    virtual TVec3 playerVelocity() = 0;
    virtual void setPlayerVelocity(const TVec3& v) = 0;
    virtual float playerHealth() = 0;
    virtual void setPlayerHealth(float health) = 0;
    // The text id of the held tool ("" for none) and the choice of another by text id.
    virtual TString playerTool() = 0;
    virtual void setPlayerTool(const TString& id) = 0;
    // Adds a script tool to the tool list (its keys under "game.tool.<id>" are the script's to
    // set); false when the id is taken by a built-in tool.
    virtual bool registerTool(const ScriptTool& tool) = 0;

    // ---- Camera ----------------------------------------------------------------------------
    // The camera of the last rendered frame.
    virtual TTransform cameraTransform() = 0;
    // This frame's camera placed by a script; fov in degrees, 0 keeps the current one.
    virtual void setCameraTransform(const TTransform& t, float fov) = 0;
    virtual void shakeCamera(float strength) = 0;
};

void setScriptWorldHost(ScriptWorldHost* host);
// Null until the game hands one in.
ScriptWorldHost* scriptWorldHost();
