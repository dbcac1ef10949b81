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
};

void setScriptWorldHost(ScriptWorldHost* host);
// Null until the game hands one in.
ScriptWorldHost* scriptWorldHost();
// The player and camera of the host; null without a host or while there is none.
Player* scriptPlayer();
Camera* scriptCamera();
