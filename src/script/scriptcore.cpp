#include "script/scriptcore.h"

#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"

ScriptCore::~ScriptCore() = default;

bool ScriptCore::load(const TString& path)
{
    unload();
    mPath = path;
    if (path.isEmpty() || !fileExists(path)) {
        TLog::printf(LOG_WARNING, "Script not found: %s", path.c_str());
        return false;
    }
    mLoaded = true;
    return true;
}

void ScriptCore::unload()
{
    mLoaded = false;
    mClock = 0.0;
    mInput = nullptr;
}

void ScriptCore::init()
{
    mClock = 0.0;
}

void ScriptCore::tick(float dt, const GameInput& input)
{
    mInput = &input;
    if (mLoaded)
        mClock += dt;
}

void ScriptCore::update(float step)
{
    if (mLoaded)
        mClock += step;
}

void ScriptCore::draw(TFbo* target, TFbo* second, int width, int height, const TCamera& uiCamera)
{
    (void)target;
    (void)second;
    (void)width;
    (void)height;
    (void)uiCamera;
}

void ScriptCore::handleCommand(const TString& command)
{
    (void)command;
}

bool Hud::load(const TString& path)
{
    if (!ScriptCore::load(path))
        return false;
    init();
    return true;
}

void triggerScriptEvent(const char* name)
{
    (void)name;
}
