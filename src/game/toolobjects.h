// ToolObjectSystem: the behaviour of the objects the player's tools fix onto surfaces, found
// by their tags (and any level object with the same tags): time bombs and pipe bombs count
// down, blink and explode; smoke emitters smoke; explosive charges go off when their shape
// breaks or when fire has heated them for long enough. Owned by the game object; main thread,
// once per frame of play before the scene's frame update.
//
//   toolObjects.update(scene, dt);   // per play frame
//   toolObjects.reset();             // when the scene is cleared
#pragma once

#include "tlib/base/thashmap.h"

class Entity;
class Scene;
class Shape;

class ToolObjectSystem {
public:
    // One frame: explosives (at most one goes off), then bombs (at most one goes off, and then
    // no smoke this frame), then smoke. True when something exploded.
    bool update(Scene& scene, float dt);
    void reset() { mHeat.clear(); }
    // The scene destroys an entity: its heat goes with it.
    void forget(const Entity* entity);
    // Seconds fire has been heating an explosive shape (0 when none).
    float heatOf(const Shape* shape) const;

private:
    bool updateExplosives(Scene& scene, float dt);
    bool updateBombs(Scene& scene, float dt);
    // Keyed by the shape as an entity: a shape being destroyed is only an Entity by then.
    THashMap<const Entity*, float> mHeat;
};
