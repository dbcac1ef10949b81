// SceneHost: what the scene's steps ask of the game above it - the player's health, the
// renderer's point lights, the ambience loop, the listener's enclosure - and what it tells the
// game of its lifecycle: a reset, an entity that leaves. The game object implements it and
// hands it to the scene (Scene::setHost), so the world never includes the game, renderer or
// sound code. Every call has a default that does nothing, for tests and tools. Called on the
// thread that owns the scene: the main thread, or the loading thread during a load (the game
// takes its host away while a load runs there).
#pragma once

#include "tlib/base/tvec.h"

class Entity;
class TString;

class SceneHost {
public:
    virtual ~SceneHost() = default;
    // The player's health now; the fixed step compares it around the projectiles' flight.
    virtual float playerHealth() { return 0.0f; }
    // Queues a point light for the frame being built.
    virtual void drawPointLight(const TVec3& position, const TColor& colour, float size, float minSize, float reach,
                                float flag)
    {
        (void)position, (void)colour, (void)size, (void)minSize, (void)reach, (void)flag;
    }
    // Starts or keeps the ambience loop of a path at a volume (asked every frame).
    virtual void playAmbience(const TString& path, float volume) { (void)path, (void)volume; }
    // How enclosed the listener is: 0 open sky, 1 enclosed.
    virtual float listenerEnclosure() { return 0.0f; }
    // An entity leaves the scene (it is being deleted, and only its Entity part is left):
    // whatever above the world points at it lets go now, before the memory goes.
    virtual void entityRemoved(const Entity& entity) { (void)entity; }
    // The scene was emptied (Scene::reset): what was drawn or held of the old level goes.
    virtual void sceneReset() {}
};
