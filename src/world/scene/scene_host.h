// SceneHost: what the scene's steps ask of the game above it - the player's health, the
// renderer's point lights, the ambience loop, the listener's enclosure - and what it tells the
// game of its lifecycle: a reset, an entity that leaves. The game object implements it and
// hands it to the scene (Scene::setHost), so the world never includes the game, renderer or
// sound code. Every call has a default that does nothing, for tests and tools. Called on the
// thread that owns the scene: the main thread, or the loading thread during a load (the game
// takes its host away while a load runs there).
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class BinReader;
class BinWriter;
class Entity;
class Screen;
class Script;
class Shape;
struct TTransform;
class GameInput;
struct VehicleControls;

// What the flashlight needs of the player's view each frame.
struct FlashlightView {
    bool switchPressed = false;   // the player's flashlight key went down this frame
    bool switchAllowed = false;   // the camera is one the flashlight may be switched in
    bool mapOpen = false;         // the map view is open: the flashlight stays off
    TVec3 cameraPosition;
    TQuat cameraRotation;
    TVec3 playerPosition;         // where the switch clicks
};

class SceneHost {
public:
    virtual ~SceneHost() = default;
    // The player's health now; the fixed step compares it around the projectiles' flight.
    virtual float playerHealth() { return 0.0f; }
    // The input a level script ticks with in place of the player's: the game's own input for
    // the script whose UI took the input last frame; null for every other script.
    virtual const GameInput* scriptInput(const Script& script) { (void)script; return nullptr; }
    // Queues a point light for the frame being built.
    virtual void drawPointLight(const TVec3& position, const TColor& colour, float size, float minSize, float reach,
                                float flag)
    {
        (void)position, (void)colour, (void)size, (void)minSize, (void)reach, (void)flag;
    }
    // ---- Drawing for the next rendered frame (the scripts' debug and overlay calls) --------
    // A developer line, one pixel wide, over everything.
    virtual void debugLine(const TVec3& from, const TVec3& to, const TColor& colour)
    {
        (void)from, (void)to, (void)colour;
    }
    // A world line four pixels wide, hidden behind the scene.
    virtual void drawLine(const TVec3& from, const TVec3& to, const TColor& colour)
    {
        (void)from, (void)to, (void)colour;
    }
    // A script's named value on the developer console's watch list.
    virtual void debugWatch(const TString& name, const TString& text) { (void)name, (void)text; }
    virtual void drawOutline(const Shape* shape, const TColor& colour) { (void)shape, (void)colour; }
    virtual void drawHighlight(const Shape* shape, float amount) { (void)shape, (void)amount; }
    // A textured quad of a sprite the game loaded for a script (its resource object).
    virtual void drawSprite(void* sprite, const TTransform& transform, float width, float height,
                            const TColor& colour, bool depthTest, bool additive)
    {
        (void)sprite, (void)transform, (void)width, (void)height, (void)colour, (void)depthTest, (void)additive;
    }
    // Starts or keeps the ambience loop of a path at a volume (asked every frame).
    // group: 0 the world sounds, 1 the ambience (the environment's), 2 the music.
    virtual void playAmbience(const TString& path, float volume, int32_t group = 1)
    {
        (void)path, (void)volume, (void)group;
    }
    // The camera's current position, where trigger ambience is heard; false without a camera.
    virtual bool listenerPosition(TVec3& out) { (void)out; return false; }
    // How enclosed the listener is: 0 open sky, 1 enclosed.
    virtual float listenerEnclosure() { return 0.0f; }
    // The camera's current transform and whether the map view is open: the weather falls
    // around the one and not while the other shows. False without a camera.
    virtual bool weatherView(TTransform& camera, bool& mapOpen)
    {
        (void)camera, (void)mapOpen;
        return false;
    }

    // ---- Binary scene files ---------------------------------------------------------------
    // The player's part of a saved scene, kScenePlayerRecordBytes in place (scene_binary.h).
    // Without a player nothing is written (the scene file keeps the room with zeros), and a
    // saved player is passed over. readPlayer is called on the thread that loads the scene,
    // while the game leaves the player alone; false refuses the record (the load fails).
    virtual void writePlayer(BinWriter& writer) { (void)writer; }
    virtual bool readPlayer(BinReader& reader) { (void)reader; return true; }
    // Just before a quicksave is taken: the player lets go of what he holds and his tool's
    // model leaves the scene, so that neither is saved.
    virtual void prepareQuicksave() {}
    // The mods a saved scene depends on: the ids of the active mods, and a mod by id (false
    // when unknown; else the id as the mod manager knows it and its revision text).
    virtual void listActiveMods(TArray<TString>& ids) { (void)ids; }
    virtual bool findMod(const TString& id, TString& knownId, TString& revision)
    {
        (void)id, (void)knownId, (void)revision;
        return false;
    }
    // A mod the player has switched off now: one he switches on and off (a global mod) that is
    // neither on nor the level's own nor a mod whose prefabs the level spawned. A quicksave taken
    // while its script ran does not come back without it.
    virtual bool isModSwitchedOff(const TString& id)
    {
        (void)id;
        return false;
    }
    // A mod the level only took prefabs from (the spawn menu, another mod's Spawn) without it being
    // switched on: a saved scene needs its files, not the mod switched on.
    virtual bool isModOnlySpawnedFrom(const TString& id)
    {
        (void)id;
        return false;
    }
    // Every mod known to the game, in its own order: ids and folders (the spawnable prefabs).
    virtual void listSpawnMods(TArray<TString>& ids, TArray<TString>& folders) { (void)ids, (void)folders; }
    // An entity leaves the scene (it is being deleted, and only its Entity part is left):
    // whatever above the world points at it lets go now, before the memory goes.
    virtual void entityRemoved(const Entity& entity) { (void)entity; }
    // A screen was switched on or off: the switch sound plays at the player.
    virtual void screenSwitched(const Screen& screen, bool enabled) { (void)screen, (void)enabled; }
    // The scene was emptied (Scene::reset): what was drawn or held of the old level goes.
    virtual void sceneReset() {}

    // ---- Vehicles ---------------------------------------------------------------------------
    // The driver's controls of this frame, read from the game's input by its input settings.
    virtual void readVehicleControls(const GameInput& input, VehicleControls& out) { (void)input, (void)out; }
    // The player got into the scene's driven vehicle: he lets go of what he grabs.
    virtual void playerEnteredVehicle() {}
    // The player got out: he stands at `position` (feet), moving with `velocity`, looking
    // level along the camera's heading.
    virtual void playerLeftVehicle(const TVec3& position, const TVec3& velocity) { (void)position, (void)velocity; }

    // ---- Flashlight -------------------------------------------------------------------------
    // The player's view and flashlight key this frame; false when there is no player view.
    virtual bool readFlashlightView(const GameInput& input, FlashlightView& out) { (void)input, (void)out; return false; }
    // The switch's click, as the flashlight goes on or off.
    virtual void flashlightSwitched(bool on, const TVec3& at) { (void)on, (void)at; }
};
