/*
 * Keeps a set of named rumble and trigger effects playing and mixes them into one output per
 * update. A definition in the library is copied into an instance when it starts, and the instance
 * then evaluates its curves over its own lifetime. The update call picks the looping effect for
 * the held tool or driven vehicle, sums the instances into the input object, then advances them
 * and drops those that have ended. Instances are keyed by effect name, so code that needs a
 * second, separate run of an effect first gets another name through cloneEffect.
 */
#include "game/haptics.h"

#include <cmath>

#include "game/input/gameinput.h"
#include "tlib/base/tregistry.h"
#include "world/entity/entity.h"

namespace {

// Holds the manager's recursive mutex for the life of a block.
class RecursiveLock {
public:
    explicit RecursiveLock(TRecursiveMutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    ~RecursiveLock() { mMutex.unlock(); }
    // A copy would unlock the mutex a second time, so copying is ruled out.
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

private:
    TRecursiveMutex& mMutex;
};

// The action pair whose triggers carry the held tool's commands, per input layout.
void triggerActions(int layout, int& first, int& second)
{
    // In update the first action feeds the left command and the second feeds the right one.
    switch (layout) {
    case INPUT_LAYOUT_MENU:
        first = INPUT_ACTION_RMB;
        second = INPUT_ACTION_LMB;
        break;
    case INPUT_LAYOUT_DRIVING:
        first = INPUT_ACTION_DOWN;
        second = INPUT_ACTION_UP;
        break;
    default:
        first = INPUT_ACTION_GRAB;
        second = INPUT_ACTION_USETOOL;
        break;
    }
}

// The effect that a driven vehicle keeps running.
const char* vehicleEffect(const HapticManager::GameState& game)
{
    // The vehicle is dereferenced unchecked, so callers must test it first, as update does. The
    // first match wins: turbo beats every tag, and a vehicle tagged both "tracks" and "truck" gets
    // the tracks effect.
    const Entity* v = game.vehicle;
    // A wheelless vehicle tagged "passive" falls through to the checks below and ends at the
    // default effect if none match.
    if (!game.vehicleHasWheels && !v->hasTag("passive"))
        return "haptic/boat_tool.xml";
    if (game.vehicleTurbo)
        return "haptic/vehicle_turbo_tool.xml";
    if (v->hasTag("tracks"))
        return "haptic/vehicle_tracks_tool.xml";
    if (v->hasTag("truck"))
        return "haptic/vehicle_truck_tool.xml";
    if (v->hasTag("suv"))
        return "haptic/vehicle_suv_tool.xml";
    if (v->hasTag("sportcar"))
        return "haptic/vehicle_sport_tool.xml";
    return "haptic/vehicle_default_tool.xml";
}

}  // namespace

// ---- Instances ----------------------------------------------------------------------------------

void HapticInstance::advance(float dt)
{
    time += dt;
    // The curves run over normalized time: 0.05 s into a lifetime of 0.1 s gives u = 0.5. The tiny
    // floor keeps a lifetime of 0 from dividing by zero.
    const float u = time / (effect.lifetime > 1.1920929e-7f ? effect.lifetime : 1.1920929e-7f);
    leftTrigger = clampf(effect.trigger[0].evaluate(u), 0.0f, 1.0f);
    rightTrigger = clampf(effect.trigger[1].evaluate(u), 0.0f, 1.0f);
    // The gain is applied before the clamp, so a gain above 1 can only push the motor to full. The
    // triggers above take no gain.
    leftMotor = clampf(leftGain * effect.motor[0].evaluate(u), 0.0f, 1.0f);
    rightMotor = clampf(rightGain * effect.motor[1].evaluate(u), 0.0f, 1.0f);
    triggerCommand[0] = effect.triggerCommand[0];
    triggerCommand[1] = effect.triggerCommand[1];
}

// ---- The manager ----------------------------------------------------------------------------------

HapticManager::HapticManager() : mLibrary(this), mVibration(HAPTIC_STRONG)
{
    const TVec2 attenuation[] = {{0.0f, 1.0f}, {100.0f, 0.8f}, {400.0f, 0.5f}, {900.0f, 0.3f}, {1600.0f, 0.01f}};
    mAttenuation = TCurve(TArray<TVec2>(attenuation, 5));
    mLibrary.loadAll();
    mLeftMotorScale = mRightMotorScale = 1.0f;
}

HapticManager::~HapticManager()
{
    // What the definitions and the decoded sounds hold goes back to the accounts that paid.
    mLibrary.clear();
    dropSounds();
}

// Both callers look the definition up and hold the mutex across this call. The instance gets its
// own copy, so later changes to the library don't reach an effect that is already running.
void HapticManager::start(const TString& name, const HapticEffect& definition, float leftGain, float rightGain)
{
    HapticInstance instance;
    if (mVibration != HAPTIC_OFF) {
        instance.effect = definition;
    } else {
        // Nothing rumbles, but the adaptive triggers keep their commands for a moment.
        instance.effect.lifetime = 0.1f;
        instance.effect.triggerCommand[0] = definition.triggerCommand[0];
        instance.effect.triggerCommand[1] = definition.triggerCommand[1];
    }
    instance.leftGain = leftGain;
    instance.rightGain = rightGain;
    instance.time = 0.0f;
    // A zero step fills the outputs from the curves at u = 0, because update mixes before it
    // advances.
    instance.advance(0.0f);
    mPlaying.set(name, instance);
}

// Fails only for an unknown name. With vibration off it still starts a short instance that carries
// the trigger commands, whereas playDirectional starts nothing.
bool HapticManager::play(const TString& name, float strength)
{
    RecursiveLock lock(mMutex);
    const HapticEffect* definition = mLibrary.effects.findValue(name);
    if (!definition)
        return false;
    start(name, *definition, strength, strength);
    return true;
}

bool HapticManager::playDirectional(const TString& name, const TTransform& viewTransform, const TVec3& direction,
                                    float strength)
{
    RecursiveLock lock(mMutex);
    const HapticEffect* definition = mLibrary.effects.findValue(name);
    if (!definition || mVibration == HAPTIC_OFF)
        return false;
    // The direction as the view sees it: rotated by the inverse of the view's rotation.
    const TQuat& q = viewTransform.rot;
    const TVec3 v = q.vec();
    const float w = q.w;
    const TVec3 d = direction;
    // This form of the inverse rotation needs a unit quaternion. For a view turned 90 degrees
    // about y, the direction (1, 0, 0) becomes (0, 0, 1).
    const TVec3 local = v * (2.0f * v.dot(d)) + d * (2.0f * w * w - 1.0f) - v.cross(d) * (2.0f * w);
    const TVec3 n = normalize(local);
    // The motor on the source's side gets the full sum of the magnitudes, the other one loses
    // the sideways part.
    const float a = std::fabs(n.y) + std::fabs(n.z);
    // For n = (0.6, 0, -0.8), a is 0.8 and b is 1.4, so the left gain is 0.8 and the right 1.4
    // times the strength. With n.x = 0 both motors get the same gain.
    const float b = std::fabs(n.x) + a;
    if (n.x > 0.0f)
        start(name, *definition, a * strength, b * strength);
    else
        start(name, *definition, b * strength, a * strength);
    return true;
}

bool HapticManager::stop(const TString& name)
{
    RecursiveLock lock(mMutex);
    return mPlaying.remove(name);
}

bool HapticManager::isPlaying(const TString& name) const
{
    return mPlaying.contains(name);
}

// Returns an empty string for an unknown effect, and the name itself while that effect isn't
// playing. Otherwise the definition is registered under a free name, but not started.
TString HapticManager::cloneEffect(const TString& name)
{
    RecursiveLock lock(mMutex);
    if (!mLibrary.effects.contains(name))
        return TString();
    if (!mPlaying.contains(name))
        return name;
    TString candidate = name;
    // The plain name is known to be taken, so suffixes start at 0: with "hit" and "hit0" in the
    // library, the result is "hit1".
    for (int n = 0; mLibrary.effects.contains(candidate); n++) {
        candidate = name;
        candidate += n;
    }
    // Copied before the insert, which may move the library's entries.
    const HapticEffect copy = *mLibrary.effects.findValue(name);
    mLibrary.effects.set(candidate, copy);
    return candidate;
}

TString HapticManager::createEffect(const TString& name, const HapticEffect& effect)
{
    RecursiveLock lock(mMutex);
    TString key = name;
    if (key.isEmpty()) {
        key = "Generated Haptic Effect #";
        key += mLibrary.effects.count();
    }
    mLibrary.effects.set(key, effect);
    return key;
}

bool HapticManager::copyEffect(const TString& from, const TString& to)
{
    RecursiveLock lock(mMutex);
    const HapticEffect* source = mLibrary.effects.findValue(from);
    if (!source)
        return false;
    // Copied by value for the same reason as in cloneEffect: the pointer may not survive the
    // insert.
    const HapticEffect copy = *source;
    mLibrary.effects.set(to, copy);
    return true;
}

void HapticManager::setToolEffect(const TString& tool, const TString& effect, float strength)
{
    // The effect name isn't checked here. If the library lacks it, play fails in update and is
    // tried again on the next one.
    mToolEffects.set(tool, ToolHapticBinding{tool, effect, strength});
}

void HapticManager::reload()
{
    // Tool bindings aren't restored by loadAll here, so they have to be registered again through
    // setToolEffect.
    mToolEffects.clear();
    dropSounds();
    mLibrary.clear();
    mPlaying.clear();
    mLibrary.loadAll();
}

void HapticManager::forgetSounds()
{
    RecursiveLock lock(mMutex);
    dropSounds();
}

void HapticManager::update(float dt)
{
    // The mutex has to be recursive, since play and stop lock it again further down.
    RecursiveLock lock(mMutex);
    Registry* registry = game.registry;
    GameInput* input = game.input;

    if (registry)
        hapticStrengthFromName(registry->getString("options.input.gamepad.vibration"), mVibration);

    TriggerCommand leftCommand;
    TriggerCommand rightCommand;

    const uint8_t layout = input ? input->layout : uint8_t(INPUT_LAYOUT_NONE);
    const ToolHapticBinding* binding = nullptr;
    // A binding implies a non-null input, because without one the layout is INPUT_LAYOUT_NONE. The
    // loop below relies on this when it reads input->actions.
    if (layout == INPUT_LAYOUT_PLAYER && !game.vehicle && !game.grabbing && registry &&
        !registry->getBool("game.creative.enabled"))
        binding = mToolEffects.findValue(registry->getString("game.player.tool"));

    if (binding) {
        if (mCurrentToolEffect != binding->effect) {
            stop(mCurrentToolEffect);
            mCurrentToolEffect = binding->effect;
        }
        const HapticInstance* running = mPlaying.findValue(binding->effect);
        // The instance is missing on first use and again whenever its lifetime runs out, so
        // starting it here makes the effect loop. Its trigger commands are first read on the
        // following update.
        if (!running) {
            play(binding->effect, binding->strength);
        } else {
            int actions[2];
            triggerActions(game.layout, actions[0], actions[1]);
            TriggerCommand* out[2] = {&leftCommand, &rightCommand};
            for (int i = 0; i < 2; i++) {
                // The result indexes the two trigger commands, so values above 1 are skipped. A
                // suppressed action leaves its default command in place.
                const uint8_t k = triggerOfAction(game.layout, actions[i]);
                if (k <= 1 && !input->actions[actions[i]].suppressed)
                    *out[i] = running->triggerCommand[k];
            }
        }
    } else if (layout == INPUT_LAYOUT_DRIVING && game.vehicle) {
        const TString name(vehicleEffect(game));
        if (mCurrentToolEffect != name) {
            stop(mCurrentToolEffect);
            mCurrentToolEffect = name;
        }
        const HapticInstance* running = mPlaying.findValue(name);
        if (!running) {
            play(name, 1.0f);
        } else {
            leftCommand = running->triggerCommand[0];
            rightCommand = running->triggerCommand[1];
        }
    } else if (isPlaying(mCurrentToolEffect)) {
        // The name stays in mCurrentToolEffect. If the same effect is wanted again, its missing
        // instance is what makes it restart.
        stop(mCurrentToolEffect);
    }

    if (!game.vehicle)
        for (const char* name : kVehicleHapticEffects)
            stop(name);

    // The mix: the values the instances hold now, from their last advance or their start.
    HapticOutput output;
    for (const auto& entry : mPlaying) {
        const HapticInstance& instance = entry.second;
        output.leftMotor += instance.leftMotor * mLeftMotorScale;
        output.rightMotor += instance.rightMotor * mRightMotorScale;
        output.leftTrigger += instance.leftTrigger;
        output.rightTrigger += instance.rightTrigger;
    }
    output.triggerEffects[0] = leftCommand;
    output.triggerEffects[1] = rightCommand;
    if (input)
        input->hapticOutput = output;

    // Names are gathered first because stop removes entries from the map being walked. With steps
    // of 0.016 s, a lifetime of 0.1 s ends on the seventh advance, at 0.112 s.
    TInlineArray<TString, 16> ended;
    for (auto& entry : mPlaying) {
        HapticInstance& instance = entry.second;
        instance.advance(dt);
        // The lifetime itself, not the clamped divisor: a lifetime of 0 ends after one advance.
        if (instance.time >= instance.effect.lifetime)
            ended.push(entry.first);
    }
    for (const TString& name : ended)
        stop(name);
}
