// Game natives of how the next frames look and run: the level's colour grading (saturation,
// colour balance, brightness, gamma, bloom), which the renderer's post pass reads from the scene
// every frame, the game's time scale for the current frame, and the measured frame rate.
#include "script/script_natives.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "tlib/base/tvec.h"
#include "tlib/script/tscript_registration.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/scene.h"

namespace {

// The property of a name, compared lower-cased; another name is the script error "Unknown
// postprocessing property <lower-cased name>".
PostProcessingProperty postProcessingArg(ScriptCore& host, const TLuaStack& args)
{
    using P = PostProcessingProperty;
    const TString lower = args.getString(0).toLower();
    for (int32_t i = 0; i < int32_t(P::Count); i++)
        if (postProcessingPropertyToString(P(i)).toLower() == lower)
            return P(i);
    host.raiseError("Unknown postprocessing property " + lower);
}

// The value of a single-number property, with its clamp.
float* postProcessingAmount(Scene::PostProcessing& pp, PostProcessingProperty p, float& hi)
{
    switch (p) {
    case PostProcessingProperty::saturation: hi = 2.0f; return &pp.saturation;
    case PostProcessingProperty::brightness: hi = 10.0f; return &pp.brightness;
    case PostProcessingProperty::gamma: hi = 2.0f; return &pp.gamma;
    case PostProcessingProperty::bloom: hi = 10.0f; return &pp.bloom;
    default: return nullptr;
    }
}

// The property named by argument 0 (an unknown name is the script error) and the scene's
// values; null without a scene.
Scene::PostProcessing* postProcessingTarget(void* owner, const TLuaStack& args, PostProcessingProperty& p)
{
    p = postProcessingArg(hostOf(owner), args);
    Scene* scene = gameScene();
    return scene ? &scene->postProcessing : nullptr;
}

// GetPostProcessingProperty (name) -> the value, or r, g, b of "colorbalance".
void luaGetPostProcessingProperty(void* owner, TLuaStack& args, TLuaStack& results)
{
    PostProcessingProperty p;
    Scene::PostProcessing* pp = postProcessingTarget(owner, args, p);
    if (!pp)
        return;
    float hi = 0.0f;
    if (const float* amount = postProcessingAmount(*pp, p, hi)) {
        results.pushFloat(*amount);
        return;
    }
    results.pushFloat(pp->colourBalance.r);
    results.pushFloat(pp->colourBalance.g);
    results.pushFloat(pp->colourBalance.b);
}

// SetPostProcessingProperty (name, value | r, g, b): saturation and gamma 0..2, brightness and
// bloom 0..10, each colour-balance channel 0..2.
void luaSetPostProcessingProperty(void* owner, TLuaStack& args, TLuaStack&)
{
    PostProcessingProperty p;
    Scene::PostProcessing* pp = postProcessingTarget(owner, args, p);
    if (!pp)
        return;
    float hi = 0.0f;
    if (float* amount = postProcessingAmount(*pp, p, hi)) {
        *amount = clampf(args.getFloat(1), 0.0f, hi);
        return;
    }
    pp->colourBalance.r = clampf(args.getFloat(1), 0.0f, 2.0f);
    pp->colourBalance.g = clampf(args.getFloat(2), 0.0f, 2.0f);
    pp->colourBalance.b = clampf(args.getFloat(3), 0.0f, 2.0f);
}

// SetPostProcessingDefault (): every value back to 1.
void luaSetPostProcessingDefault(void*, TLuaStack&, TLuaStack&)
{
    if (Scene* scene = gameScene())
        scene->postProcessing = Scene::PostProcessing();
}

// SetTimeScale (scale): 0..2, for the current frame only; a script that wants slow motion sets
// it every frame.
void luaSetTimeScale(void*, TLuaStack& args, TLuaStack&)
{
    if (ScriptWorldHost* host = scriptWorldHost())
        host->requestTimeScale(clampf(args.getFloat(0), 0.0f, 2.0f));
}

// GetFps () -> frames a second by the wall-clock length of the last frame; 0 before the first.
void luaGetFps(void*, TLuaStack&, TLuaStack& results)
{
    ScriptWorldHost* host = scriptWorldHost();
    const float seconds = host ? host->frameSeconds() : 0.0f;
    results.pushFloat(seconds > 0.0f ? 1.0f / seconds : 0.0f);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPostProcessingProperty, "GetPostProcessingProperty",
                "name -> the property's values");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPostProcessingProperty, "SetPostProcessingProperty", "name, values... -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPostProcessingDefault, "SetPostProcessingDefault", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetTimeScale, "SetTimeScale", "scale (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetFps, "GetFps", "none -> number");

}  // namespace

void linkFrameNatives() {}
