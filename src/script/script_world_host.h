// ScriptWorldHost: what the world natives reach above the scene - the player (his moves, health,
// grab and tools), the game camera, the sound manager and the gamepad effects. The game object
// implements it and hands it in with setScriptWorldHost; without one (tests of the scene alone,
// tools) the natives that need it answer their defaults and change nothing. Main thread only.
#pragma once

class Camera;
class HapticManager;
class Player;
class SoundManager;
class Screen;

class ScriptWorldHost {
public:
    virtual ~ScriptWorldHost() = default;
    // The game's player and camera; null while there is none.
    virtual Player* player() = 0;
    virtual Camera* camera() = 0;
    // The game's sound and gamepad effects; null where there are none.
    virtual SoundManager* sound() { return nullptr; }
    virtual HapticManager* haptics() { return nullptr; }
    // The player starts using a screen (null: stops): it becomes the scene's player screen and
    // the game's camera turns to face it.
    virtual void useScreen(Screen* screen) { (void)screen; }
    // The game respawns the player at the start of its next play frame (once, however often
    // asked).
    virtual void requestRespawn() {}
    // The game time runs at this rate (0..2) in the current frame only.
    virtual void requestTimeScale(float scale) { (void)scale; }
    // The wall-clock length of the last frame in seconds, before any clamping; 0 when unknown.
    virtual float frameSeconds() { return 0.0f; }
    // Depth of field for the next rendered frame: focus between the two distances, blur strength.
    virtual void requestDof(float nearFocus, float farFocus, float strength)
    {
        (void)nearFocus;
        (void)farFocus;
        (void)strength;
    }
};

void setScriptWorldHost(ScriptWorldHost* host);
// Null until the game hands one in.
ScriptWorldHost* scriptWorldHost();
// The player and camera of the host; null without a host or while there is none.
Player* scriptPlayer();
Camera* scriptCamera();
