// ToolObjectSystem: the behaviour of the objects the player's tools fix onto surfaces, found
// by their tags (and any level object with the same tags): time bombs and pipe bombs count
// down, blink and explode; smoke emitters smoke; explosive charges go off when their shape
// breaks or when fire has heated them for long enough; rocket boosters are lit by the player
// and push their body for a few seconds; vehicle thrusters push their vehicle while it drives;
// a screen whose shape breaks goes dark with a spark.
// It also handles the player's interact action: a vehicle is entered, anything else becomes
// the frame's interacted target.
// Owned by the game object; main thread, once per frame of play before the scene's frame
// update, and once per fixed step before the scene's step.
//
//   toolObjects.update(scene, dt, {player.mInteractShape, interactPressed, eye});  // per play frame
//   toolObjects.interact(scene, player.mInteractShape);  // the interact action, from the player
//   toolObjects.clearInteracted();                       // after the scripts' frame update
//   toolObjects.applyPower(scene, step);                 // per fixed step
//   toolObjects.reset();                                 // scene cleared
#pragma once

#include "tlib/base/thashmap.h"
#include "tlib/base/tvec.h"

class Entity;
class HapticManager;
class Scene;
class Shape;
class SoundManager;

// What the player does to the placed objects in this frame.
struct ToolObjectInput {
    const Shape* interactShape = nullptr;  // the interaction target in his sight
    bool interactPressed = false;          // the interact action was pressed in this frame
    TVec3 eye;                             // where he is: a bomb's rumble fades with the distance
};

class ToolObjectSystem {
public:
    // One frame: explosives (at most one goes off), then bombs (at most one goes off, and then
    // no smoke this frame), then smoke, boosters, thrusters, then broken screens (at most one
    // goes out). True when something exploded.
    bool update(Scene& scene, float dt, const ToolObjectInput& input = ToolObjectInput());
    // The interact action on the player's interaction target: a shape of a vehicle that is not
    // tagged "interact" gets the player in (true when he now drives it); any other target is
    // this frame's interacted one. Nothing without a target.
    bool interact(Scene& scene, Shape* target);
    // What the player interacted with in this frame; null after clearInteracted, which the game
    // calls once the scripts' frame update has seen it.
    Entity* interacted() const { return mInteracted; }
    void clearInteracted() { mInteracted = nullptr; }
    // One fixed step of the lit boosters: sparks, flame, smoke and thrust.
    void applyPower(Scene& scene, float dt);
    // The sound manager of the boosters' loop and ignition (null: silent).
    void setSound(SoundManager* sound) { mSound = sound; }
    // The rumble of a bomb's explosion (null: none).
    void setHaptics(HapticManager* haptics) { mHaptics = haptics; }
    void reset()
    {
        mHeat.clear();
        mInteracted = nullptr;
    }
    // The scene destroys an entity: its heat goes with it.
    void forget(const Entity* entity);
    // Seconds fire has been heating an explosive shape (0 when none).
    float heatOf(const Shape* shape) const;

private:
    bool updateExplosives(Scene& scene, float dt);
    bool updateBombs(Scene& scene, float dt, const TVec3& eye);
    void emitSmoke(Scene& scene);
    void updateBoosters(Scene& scene, float dt, const ToolObjectInput& input);
    // The first screen whose shape broke goes out with a spark and is deleted; true when one did.
    bool updateBrokenScreens(Scene& scene);
    // The light and loop of a burning nozzle at intensity v.
    void burnNozzle(Scene& scene, const TVec3& nozzle, float v, bool thruster = false);
    // The nozzle of a booster or thruster shape and the way its flame points; thrust acts the
    // other way.
    static void nozzleOf(const Shape& shape, TVec3& P, TVec3& D);
    // One flame and one exhaust puff of a nozzle at P burning along D at intensity v, w the
    // velocity of its body there.
    static void spawnNozzleFlame(Scene& scene, const TVec3& P, const TVec3& D, const TVec3& w, float v, bool thruster);
    // The small flame of a nozzle at P that is lit but not burning (a booster's ignition, a
    // thruster's pilot).
    static void spawnNozzleSpark(Scene& scene, const TVec3& P, const TVec3& D, bool thruster);
    // Vehicle thrusters (toolobjects_thrusters.cpp): per frame, the burning nozzles' light and
    // sound, and a thruster that broke or came off its vehicle stops for good; per fixed step,
    // the vehicles' turbo flags, flames and push.
    void updateThrusters(Scene& scene);
    void applyThrusterPower(Scene& scene);
    SoundManager* mSound = nullptr;
    HapticManager* mHaptics = nullptr;
    // Keyed by the shape as an entity: a shape being destroyed is only an Entity by then.
    THashMap<const Entity*, float> mHeat;
    Entity* mInteracted = nullptr;
};
