// Script: the scene entity (kind 11) of one script that belongs to a level: a level's own
// scripts, the built-in level scripts and the main.lua of every active mod. It keeps the path
// the level (or a saved game) gives and the path actually loaded, and carries the script's host,
// which the script layer makes: the world knows the host only through ScriptEntityHost, and
// the game object installs the factory (setScriptHostFactory) that builds it. Without a factory
// a Script is an inert entity that still saves its path. Owned like every entity by its parent
// or the scene; the scene loading thread creates and loads level scripts, the main thread runs
// them afterwards.
//
//   Script* s = new Script(nullptr);         // registered with the scene, kind 11
//   s->setPath("explosion.lua");              // resolved as a "script" resource
//   s->host()->setParam("speed", "5");        // a level's param attributes
//   s->loadScript();  ...  s->init();         // main chunk at load, init when play starts
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "world/entity/entity.h"

class GameInput;
class Scene;
class Body;
class PathPlanner;
class Script;

// The host of a Script's code, made by the script layer.
class ScriptEntityHost {
public:
    virtual ~ScriptEntityHost() = default;
    // Loads the script (its main chunk runs); false when it cannot.
    virtual bool load(const TString& resolvedPath) = 0;
    // Points the host at its entity and runs the script's init.
    virtual void init(Script& owner) = 0;
    // A restored script: the host learns its entity but init does not run.
    virtual void attach(Script& owner) = 0;
    virtual void tick(float dt, const GameInput& input) = 0;
    virtual void update(float dt) = 0;
    virtual void handleCommand(const TString& command) = 0;
    // The scene's gate: scripts spawned during a frame wait for the next one.
    virtual void setActive(bool active) = 0;
    virtual bool isLoaded() const = 0;
    // A parameter from the level (name and value text), before the script loads.
    virtual void setParam(const TString& name, const TString& value) = 0;
    // Appends the names and values of every parameter (the map's order).
    virtual void listParams(TArray<TString>& names, TArray<TString>& values) const = 0;
    // An entity created inside the script's element of the level, or spawned by it.
    virtual void addEntity(int32_t handle) = 0;
    // The host's part of the saved game, after the entity's path and parameters.
    virtual void saveState(BinWriter& writer) = 0;
    virtual void loadState(BinReader& reader) = 0;
    // What a saved game keeps of where the script came from beyond its path: the id of the mod
    // whose folder its "MOD" path named (which need not be the level's), and the id of the mod
    // that lent it its rights when it spawned it; empty where neither applies.
    virtual void describeOrigin(const TString& storedPath, TString& pathMod, TString& rightsMod) const
    {
        (void)storedPath;
        pathMod = TString();
        rightsMod = TString();
    }
    // Loads a restored script whose origin a saved game names: the file from the named mod's
    // folder (else resolvedPath as given), run with the named mod's rights, each only as far as
    // the mods installed and active now allow (a saved game is outside input). False, with an
    // ERROR naming the script and why, when it cannot come back as it was; it then stays
    // unloaded. resolvedPath is set to the file loaded.
    virtual bool loadSaved(const TString& storedPath, const TString& pathMod, const TString& rightsMod,
                           TString& resolvedPath)
    {
        (void)storedPath;
        (void)pathMod;
        (void)rightsMod;
        return load(resolvedPath);
    }
    // The script's path search, once it asked for one; the scene's planning jobs advance it.
    virtual PathPlanner* pathPlanner() { return nullptr; }
};

using ScriptHostFactory = ScriptEntityHost* (*)(Script& owner);

// The factory that makes the host of every Script constructed from now on (null: none).
void setScriptHostFactory(ScriptHostFactory factory);
ScriptHostFactory scriptHostFactory();

// A constraint row a script asked for (ConstrainVelocity and its siblings): it lives for the
// next physics step only. Bodies are never null: a script's "no body" is the world body.
struct ScriptConstraintRow {
    enum : int32_t { kLinear = 1, kAngular = 2 };
    int32_t kind = kLinear;
    Body* bodyA = nullptr;
    Body* bodyB = nullptr;
    TVec3 pointA; // in body A's frame (linear rows)
    TVec3 pointB; // in body B's frame
    TVec3 axis;   // world
    float target = 0.0f;
    float minImpulse = 0.0f;
    float maxImpulse = 0.0f;
};

class Script : public Entity {
public:
    // At most this many rows wait for a step; more in one step are dropped with a WARNING.
    static constexpr int32_t kMaxConstraintRows = 4096;
    // Rows for the next physics step, which takes and empties the list; deleting a body
    // removes the rows that name it.
    TArray<ScriptConstraintRow> constraintRows;
    // At most this many bodies are watched in one step; a script asks again every update.
    static constexpr int32_t kMaxWatchedBodies = 1024;
    // Handles of the bodies whose new contacts the next physics step records (Body::solverCache);
    // the step takes and empties the list, so a handle gone meanwhile is simply skipped.
    TArray<int32_t> watchedBodies;

    explicit Script(Entity* parent);
    ~Script() override;

    // The path as the level gives it; the loaded path is its resolution as a "script" resource.
    void setPath(const TString& path);
    // The resolved path of a global mod's main.lua, kept as "RAW:" followed by it.
    void setRawPath(const TString& resolvedPath);
    const TString& scriptPath() const { return mScriptPath; }
    const TString& resolvedPath() const { return mResolvedPath; }

    ScriptEntityHost* host() const { return mCore; }

    // The host's load with the resolved path; false without a host or when it fails.
    bool loadScript();
    void init();
    void tick(float dt, const GameInput& input);
    void update(float dt);
    void quicksave();
    void quickload();

    // The flags word, the script path, the parameters, from "1.5.6" on the origin (the mod
    // whose folder "MOD" named, the mod that lent the script its rights), then the host's state.
    void save(BinWriter& writer) override;
    // Mirrors save; loads the script again (its main chunk runs) before its state is read. A
    // restored script is not initialised again.
    bool load(BinReader& reader) override;

    // ---- The scene's scripts, in scene order (the list of kind 11) ---------------------------
    // The names of the built-in level scripts, which every level gets.
    static const char* const kBuiltinScripts[5];
    // Whether this is one of them (a level that names one by that name runs the game's file). Their
    // main chunks and inits never share the allowance a load gives the level's scripts
    // (TLuaOutsideLoad): a level whose scripts spent it still has its explosions, effects and
    // spawn menu.
    bool isBuiltin() const;
    // Creates the built-in level scripts as root entities ("explosion.lua", "spawn.lua",
    // "creativemode.lua", "fx.lua", "achievements.lua"), resolved as "script" resources.
    static void createBuiltins(Scene& scene);
    // Loads every script of the scene (the end of a level load: their main chunks run).
    static void loadAll(Scene& scene);
    static void activateAll(Scene& scene);
    static void initAll(Scene& scene);
    static void tickAll(Scene& scene, float dt, const GameInput& input);
    static void updateAll(Scene& scene, float dt);
    static void commandAll(Scene& scene, const TString& command);

private:
    TString mScriptPath;
    TString mResolvedPath;
    ScriptEntityHost* mCore = nullptr;
};
