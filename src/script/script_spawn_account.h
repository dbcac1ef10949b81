// ScriptSpawnAccount: what one spawner made through Spawn, counted against the caps of Spawn.
// A spawner is all the scripts of one mod together, or a script outside mods together with
// every script it spawned (and they spawned in turn): the scripts a Spawn makes are charged to
// the account of the script that made them, so a farm of spawned scripts shares one set of
// caps instead of bringing a set each. The level as a whole has one more account, which every
// spawn is charged to as well.
//
// Counts are of one scene and level: an account that meets another (a new level) starts again.
// Main thread only, as every script call.
//
//   ScriptSpawnAccount& mine = spawnAccountOf(host);
//   SceneSpawnRoom room = mine.room(ScriptSpawnAccount::kSpawnerCaps, *scene, frame);
//   ... scene->spawn(..., room) ...
//   mine.charge(created);
#pragma once

#include <cstdint>
#include <memory>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "world/scene/scene.h"

class ScriptCore;

class ScriptSpawnAccount {
public:
    // What an account may make: entities in one frame, entities of its own alive, and scripts
    // among them alive (a script holds a state of its own: some 200 KB and a millisecond and
    // more to make, where a body holds a few hundred bytes).
    struct Caps {
        int32_t perFrame;
        int32_t alive;
        int32_t scripts;
    };
    static const Caps kSpawnerCaps;  // one mod's scripts, or a script and those it spawned
    static const Caps kLevelCaps;    // everything every script spawned in the level

    // Says who is charged in the refusals: "mod local-x", "the script data/a.lua".
    explicit ScriptSpawnAccount(const TString& name) : mName(name) {}

    // What may still be made now within the caps. Handles of entities gone since are pruned
    // once a frame, when what is alive binds; a new frame, scene or level starts the counts
    // again.
    SceneSpawnRoom room(const Caps& caps, const Scene& scene, uint64_t frame);
    // Counts what a spawn made (after room, in the same frame and scene).
    void charge(const TArray<Entity*>& created);
    // The WARNING of a refusal, in the name of the script that met it: once per account, text
    // and level, so that a farm of scripts says it once.
    void warnOnce(const ScriptCore& host, const TString& text);
    // The line of a refusal for want of room.
    TString refusal(const Caps& caps) const;

    const TString& name() const { return mName; }
    int32_t madeThisFrame() const { return mMadeThisFrame; }
    int32_t alive() const { return mEntities.count(); }

private:
    void prune(const Scene& scene);

    TString mName;
    const Scene* mScene = nullptr;
    uint32_t mLevel = 0;  // the scene's levelGeneration the counts are of
    uint64_t mSceneMade = 0;  // the scene's entitiesMade when last asked
    uint64_t mFrame = 0;  // TLuaScript::frameNumber of mMadeThisFrame
    int32_t mMadeThisFrame = 0;
    TArray<int32_t> mEntities;  // what it made, alive or gone since the last pruning
    TArray<int32_t> mScripts;   // the scripts among them
    uint64_t mPrunedFrame = 0;
    TArray<TString> mWarned;
};

// The account a script's spawns are charged to: the one it was spawned under, else its mod's,
// else its own (made on first use).
ScriptSpawnAccount& spawnAccountOf(ScriptCore& host);
// The level's account.
ScriptSpawnAccount& levelSpawnAccount();
