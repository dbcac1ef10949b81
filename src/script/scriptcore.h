// ScriptCore: the host of one script - its path, whether it loaded, its clock and the calls the
// game makes into it each frame (tick), each fixed step (update) and when it draws. Hud is the
// host of a UI screen, whose load also runs init. The game object owns its screens; the scene
// owns the hosts of its script entities. Main thread only.
//
// Scripts have no runtime behind them yet: a host loads when its file exists and then behaves
// as a script that defines none of the callbacks, so every screen draws nothing.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class GameInput;
struct TFbo;
class TCamera;

class ScriptCore {
public:
    ScriptCore() = default;
    virtual ~ScriptCore();
    ScriptCore(const ScriptCore&) = delete;
    ScriptCore& operator=(const ScriptCore&) = delete;

    // Loads the script at path and runs its top level; false when it cannot be read.
    virtual bool load(const TString& path);
    virtual void unload();
    // Resets the clock and calls the script's init.
    void init();

    void tick(float dt, const GameInput& input);
    void update(float step);
    void draw(TFbo* target, TFbo* second, int width, int height, const TCamera& uiCamera);
    void handleCommand(const TString& command);
    void updateUiSoundLoops() {}

    const TString& path() const { return mPath; }
    bool isLoaded() const { return mLoaded; }
    double clock() const { return mClock; }
    // The input of the latest tick (the game's input outlives the call).
    const GameInput* input() const { return mInput; }

protected:
    TString mPath;
    bool mLoaded = false;
    double mClock = 0.0;
    const GameInput* mInput = nullptr;
};

class Hud : public ScriptCore {
public:
    bool load(const TString& path) override;
};

// Posts an event without argument to every script listening for it.
void triggerScriptEvent(const char* name);
