// Scene: the world container of the one loaded level. It owns every entity through its root
// list, gives each a handle (its slot in the entity table), keeps one list per entity kind,
// and holds the tag index and the per-level state that the level's systems share. The game
// object makes one scene for the whole run and swaps levels with reset followed by a load.
// No locks: the main thread owns it during play, the scene loading thread while a level loads.
//
//   Scene scene(renderer);  setGameScene(&scene);
//   scene.reset();                                   // slot 0 reserved, handles start at 1
//   Entity* e = createEntity(int(EntityKind::Location), nullptr);
//   if (scene.getEntity(h) == nullptr) ...           // a removed or never-given handle
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"
#include "world/entity/entity.h"
#include "world/physics/geometry.h"
#include "world/scene/boundary.h"
#include "world/scene/projectile.h"
#include "world/scene/tagindex.h"

class Body;
class Destruction;
class Environment;
class SceneShadowVolume;
class ParticleManager;
class FireSystem;
class Filter;
class Joint;
class LevelLoadMeter;
class Light;
class GameInput;
class Screen;
class LevelPreprocessor;
struct Material;
class Physics;
class Registry;
class SceneEffects;
class SceneHost;
struct SceneLevelRequest;
class Script;
class Shape;
class SpawnPreparation;
class SpawnMaking;
class TRendererContext;
class TSolver;
class Vehicle;
class Water;

// What one spawn may make (Scene::spawn); below 0 no bound. Every element of the content that
// becomes an entity of the pre-processing pass counts against `entities` before the pass reads
// on (groups and prefab instances too, which make nothing in the scene); the loader then counts
// what it makes, and the scripts among it against `scripts`.
struct SceneSpawnRoom {
    int32_t entities = -1;
    int32_t scripts = -1;
};

class Scene {
public:
    // A short point light such as a muzzle flash; the frame update fades and submits it.
    struct TimedLight {
        float age;        // seconds since added
        float duration;   // lifetime in seconds
        TVec3 position;
        float reach;      // light reach handed to the renderer
        float size;       // always 0.2
        TColor colour;    // at full strength
        float flag;       // last value handed to the renderer's point-light request
    };

    // The level's post-processing values; all 1 after construction and reset.
    struct PostProcessing {
        TColor colourBalance{1.0f, 1.0f, 1.0f, 1.0f};
        float saturation = 1.0f;
        float brightness = 1.0f;
        float gamma = 1.0f;
        float bloom = 1.0f;
    };

    // The first hole made since the last frame update.
    struct BreakRecord {
        bool active = false;
        TVec3 centre;
        float radius = 0.0f;
    };

    // Room made in the entity table at construction, so that level loads do not regrow it.
    static constexpr int32_t kEntityTableReserve = 32768;
    // The highest handle a saved record may ask for. Real saves stay far below it; the bound
    // keeps a corrupt handle from sizing the entity table (4 Mi slots, 32 MB at most).
    static constexpr int32_t kMaxPendingHandle = 1 << 22;

    explicit Scene(TRendererContext* renderer);
    // Resets (deleting every entity), then frees what the scene owns.
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Deletes every entity and returns to the state of an empty level: slot 0 reserved,
    // handles start again at 1, the world's usual gravity, no cached brushes, the level keys
    // seeded (seedLevelKeys); the host hears of every entity that goes and of the reset.
    void reset();
    // "game.fire.maxcount" 200 and "game.fire.spread" 1.0 in the scene's registry (none: nothing).
    void seedLevelKeys();
    // The pull of a fresh world, m/s².
    static constexpr TVec3 kDefaultGravity{0.0f, -10.0f, 0.0f};

    // ---- Registry -------------------------------------------------------------------------
    // Called by the Entity constructor: gives the handle (the pending one when set, else the
    // next slot), files the entity in its kind list and, without a parent, in the root list.
    void addEntity(Entity* entity, Entity* parent);
    // Called by the Entity destructor once the children are gone: forgets the entity's
    // description, tags, queue entries, list entries and table slot.
    void removeEntity(Entity* entity, Entity* parent);

    // The entity of a handle; null for 0, a handle outside the table or a removed entity.
    Entity* getEntity(int32_t handle) const
    {
        return handle >= 1 && handle < m_entities.count() ? m_entities[handle] : nullptr;
    }

    // The entity of a handle through the entity table, refused (null and `refused` set, with
    // an ERROR line) when a kind other than 0 is expected and the entity has another one. The
    // lookup of saved references (BinReader::resolveEntityRefs; `context` is the scene).
    static Entity* entityByHandle(void* context, uint32_t handle, int32_t kind, bool& refused);

    // Makes the next registered entity take `handle` (the binary loader restores saved
    // handles this way); 0 withdraws it. Refused, with a log line, for a handle below 0,
    // above kMaxPendingHandle or already in use.
    bool setPendingHandle(int32_t handle);
    int32_t pendingHandle() const { return m_pendingHandle; }
    // Empty slots up to `slots` (a restored level's table size), so that entities made later
    // take handles above every saved one. Never shrinks; at most kMaxPendingHandle + 1.
    void growEntityTable(int32_t slots);

    const TArray<Entity*>& entityTable() const { return m_entities; }
    // Entities registered since the scene was made (all, or those of one kind): never falls,
    // so the difference of two reads is what was made between them, whatever went meanwhile.
    uint64_t entitiesMade() const { return m_entitiesMade[0]; }
    uint64_t entitiesMade(EntityKind kind) const
    {
        return int(kind) >= 1 && int(kind) < kEntityKindCount ? m_entitiesMade[int(kind)] : 0;
    }
    const TArray<Entity*>& rootList() const { return m_roots; }
    // The registered entities of one kind (registration order, disturbed by removals); an
    // empty list for a number outside the kinds.
    const TArray<Entity*>& kindList(EntityKind kind) const;
    // Puts the entities of one kind that `handles` names first, in that order (a restored
    // level's lists in the order the saved level had them: the step walks them in list
    // order); the others follow as they stood. Handles that name no entity of the kind, and
    // repeats, are passed over.
    void orderKindList(EntityKind kind, const TArray<int32_t>& handles);
    // Calls fn(entity) for the entities of one kind as the list stands now, each looked up
    // again by its handle just before its call. Every walk whose calls may run scripts takes
    // this road: a script may delete entities of the list (the one being called among them) or
    // make new ones, and the walk neither reaches a deleted entity nor those made meanwhile.
    template <typename Fn>
    void forEachOfKind(EntityKind kind, Fn&& fn) const
    {
        TInlineArray<int32_t, 64> handles;
        for (const Entity* e : kindList(kind))
            handles.push(e->handle);
        for (int32_t handle : handles)
            if (Entity* e = getEntity(handle); e && e->kind == kind)
                fn(e);
    }

    // Appends every entity that carries the tag (only those of `kind` in the second form).
    void findTaggedEntities(TStringView tag, TArray<Entity*>& out) const;
    void findTaggedEntitiesOfKind(TStringView tag, EntityKind kind, TArray<Entity*>& out) const;

    // A new entity of the same kind under the same parent with the same saved state (not its
    // children, tags or description), loaded as a version 0.0.0 record. References that name
    // no entity stay null. Null, with a log line, when the kind cannot be made or the record
    // does not load.
    Entity* cloneEntity(Entity* entity);

    TagIndex& tagIndex() { return m_tagIndex; }
    const TagIndex& tagIndex() const { return m_tagIndex; }

    // The pass that level loads and spawns run over their XML first (the editor's); the game
    // object hands it in. Not owned; null until then.
    void setLevelPreprocessor(LevelPreprocessor* pass) { m_levelPreprocessor = pass; }
    LevelPreprocessor* levelPreprocessor() const { return m_levelPreprocessor; }
    // The level's rigid-body world; made with the scene, emptied by reset.
    Physics* physics() const { return m_physics; }
    // Sky, fog, weather and wind of the level; made with the scene, set by every load.
    Environment& environment() const { return *m_environment; }
    TRendererContext* renderer() const { return m_renderer; }

    // What the scene asks of the game above it (player, renderer, sounds, the input owner);
    // the game object hands it in. Not owned; null (nothing asked) until then.
    void setHost(SceneHost* host) { m_host = host; }
    SceneHost* host() const { return m_host; }

    // The screen the player uses (its input goes there and the camera faces it); null for
    // none. Kept by handle, so a screen that leaves the scene is simply no longer in use.
    Screen* playerScreen() const;
    void setPlayerScreen(Screen* screen);
    // The key registry the frame update publishes into ("game.break", "game.player.hit");
    // not owned, null until the game object hands it in.
    void setRegistry(Registry* registry) { m_registry = registry; }
    Registry* registry() const { return m_registry; }

    // ---- Levels (scene_load.cpp) ----------------------------------------------------------
    // Builds a level from its XML: resets, runs the file through the pre-processing pass,
    // creates the entities, finishes them in parallel batches and loads the level's scripts.
    // A file that is missing, unreadable or not a level still leaves the empty level (world
    // body, built-in scripts, default environment) but is reported: SCENE_LOAD_OPEN_FAILED
    // when it does not open, SCENE_LOAD_UNRECOGNIZED when it does not parse as a scene.
    int32_t loadLevel(const SceneLevelRequest& request);
    // The work every kind of load shares once the entities exist: collision data, broad-phase
    // filing, voxel textures, masses, and the "awake" bodies woken. laySnow (the XML load of a
    // level with snow on the ground, never a binary load or quickload, whose voxels already
    // carry their snow) lays the snow once the collision data is built and sets snowApplied.
    // False when the level's shadow volume cannot be made (the load then fails). A level's load
    // gives its meter: the steps over shapes and bodies then run while its allowance lasts.
    bool prepareAfterLoad(bool laySnow = false, LevelLoadMeter* meter = nullptr);
    // Play starts: a script entity for each active mod's main.lua (last mod first), then every
    // script's init. `modFolders` lists the active mods' folders, first to last.
    void startGlobalMods(const TArray<TString>& modFolders);

    // Creates level content during play (scene_spawn.cpp): the XML text (a level file's
    // elements, any root) through the pre-processing pass and the level loader, placed at `at`.
    // keepStatic false makes every new body dynamic; true keeps each body's own setting and puts
    // loose shapes on the world body. joinExisting lets the content's joints attach to shapes
    // that were there before. New shapes get their caches, textures and boxes (reported as
    // changed regions), bodies their masses, scripts their load and init. `created` lists every
    // new entity in creation order; empty when the XML does not parse. Content that would make
    // more than the room allows is refused whole: the pre-processing pass stops at the element
    // that passes it, what the loader made before it got there is deleted again, no script of
    // it has run, and the result says so.
    // CutShort: the spawner's share of the frame ran out before the content was made (nothing of
    // it is kept; the same spawn in a later frame makes it whole). `file` names the prefab the
    // XML was read from (empty for text a script built): content of a file stopped for its cost
    // is refused for the spawner's owner from then on, text never is.
    // With a `preparation` (kept by the caller between asks) what the content names is read in
    // slices across attempts: UnderWay, nothing made and nothing told, until it is all read; the
    // same spawn asked again goes on from there and makes the content whole.
    // With a `making` (the preparation's own when it has one; kept by the caller between asks of
    // the same content) the content is made only in an ask whose share holds its making as far as
    // its cuts tell (SpawnMaking): UnderWay, nothing made and nothing told, when a later frame
    // may hold it; a making no share holds is made past the share, once.
    enum class SpawnResult { Made, Unreadable, TooMany, CutShort, UnderWay };
    SpawnResult spawn(const char* xml, int64_t byteCount, const TTransform& at, bool keepStatic, bool joinExisting,
                      TArray<Entity*>& created, const SceneSpawnRoom& room = SceneSpawnRoom(),
                      const TString& file = TString(), SpawnPreparation* preparation = nullptr,
                      SpawnMaking* making = nullptr);
    // The dirty regions of a shape a script moved or changed: one box over both places when
    // they overlap (or touch), else the old box and the new one.
    void addMovedShapeRegions(const TAabb& before, const TAabb& after);
    // Rebuilds the registry's "spawn" branch, the prefabs a spawn menu offers: every mod's
    // "spawn.txt" entries (numbered from 1 per mod) and the creative-mode folder's ".xml" files
    // (from 0); then "game.refreshSpawnable". Main thread: the frame update runs it once
    // refreshSpawnablesRequested is set, which every load does.
    void refreshSpawnables();
    bool refreshSpawnablesRequested = false;
    // Creative-mode files changed (a shape saved or deleted, on the file writer's thread): the
    // next frame update of whichever scene plays refreshes its list. Any thread.
    static void requestSpawnablesRefresh();
    // Whether such a request came since the last call (the frame update asks).
    static bool takeSpawnablesRefreshRequest();

    // ---- Around the render (scene_prerender.cpp) --------------------------------------------
    // Once per rendered play frame, after its fixed steps and before the renderer: starts the
    // path-planning jobs the frame update queued, uploads changed palettes, advances the
    // particles by the steps since their last update and hands the fires' lights to the host,
    // both placed `interpolation` (0..1) of the way from the last fixed step to the next.
    // `frameTime` is the game's last measured frame time (a short frame updates the particles a
    // frame late).
    void preRender(float interpolation = 1.0f, float frameTime = 1.0f);
    // After the renderer: waits for the path-planning jobs (postRender waits for every job the
    // scene started around the render, which today are those).
    void waitPathPlanning();
    void postRender();
    // The frame update's step: one planning job for every script whose path search is running.
    void queuePathPlanning();
    // Jobs in this frame's planning group.
    int32_t pathPlanningJobCount() const;

    // ---- Steps (scene_update.cpp) ---------------------------------------------------------
    // One fixed step of the world.
    void update(float dt);
    // The per-frame work, once per rendered frame before its fixed steps.
    void updateFrame(float dt, const GameInput& input);
    // Resumes the random sequence a binary load restored (hasRestoredRandomState), once; both
    // of the above begin with it.
    void resumeRestoredRandomState();

    // ---- World queries (scene_queries.cpp); outputs may be null and are written on a hit ----
    // Appends every filtered shape whose broad-phase box overlaps the box, in handle order
    // (every query here asks its candidates in that order, whatever the broad phase's shape).
    void queryAabbShapes(TArray<Shape*>* out, const TVec3& min, const TVec3& max, const Filter& filter) const;
    // The bodies of those shapes, each once, in order of first appearance.
    void queryAabbBodies(TArray<Body*>* out, const TVec3& min, const TVec3& max, const Filter& filter) const;
    // The same over the two trees of awake dynamic shapes only.
    void queryAabbActiveBodies(TArray<Body*>* out, const TVec3& min, const TVec3& max, const Filter& filter) const;
    // The filtered shapes of one body whose boxes overlap the box; true when there is one.
    bool queryBodyShapesInAabb(const Body* body, TArray<Shape*>* out, const TVec3& min, const TVec3& max,
                               const Filter& filter) const;
    // A filtered shape has a voxel at the point.
    bool isPointInSolid(const TVec3& point, const Filter& filter) const;
    // The nearest voxel hit along a ray (unit direction) strictly within maxDistance.
    bool raycast(const TVec3& origin, const TVec3& direction, float maxDistance, const Filter& filter,
                 float* distance, TVec3* normal, Shape** shape, Material* material, Int3* voxel) const;
    // The first voxel a moving sphere touches; runs as jobs above kSerialSphereCastBudget voxels.
    bool sphereCast(float radius, const TVec3& origin, const TVec3& direction, float maxDistance, const Filter& filter,
                    float* distance, TVec3* point, TVec3* normal, Shape** shape, Material* material,
                    Int3* voxel) const;
    // The nearest solid voxel surface point strictly within maxDistance.
    bool queryClosestPoint(const TVec3& point, float maxDistance, const Filter& filter, TVec3* closest, TVec3* normal,
                           Shape** shape, Material* material, Int3* voxel) const;
    // The nearest rope a ray passes within radius (+ the rope's thickness) of; the distance
    // output keeps what the caller put there when none is hit (scene_ropes.cpp).
    bool raycastRopes(float radius, const TVec3& origin, const TVec3& direction, float maxDistance, float* distance,
                      Joint** rope) const;
    // Cuts the nearest rope the ray passes (shots, tools); true when one was cut.
    bool cutRopeAlongRay(float radius, const TVec3& origin, const TVec3& direction, float maxDistance);
    // The rope step of a fixed step: every rope's update, then the simulation of the awake ones.
    void updateRopes(float dt);
    // Every rope settles into its hanging shape (after a level load).
    void settleRopes(float dt);
    // The environment's wind at a point, with gusts that follow the play time; scaled by one
    // minus the listener's enclosure (from the host) when asked.
    TVec3 getWindVelocity(const TVec3& point, bool scaleByEnclosure) const;
    // Water (scene_water.cpp). The nearest water surface along a ray strictly within
    // maxDistance: its distance, the hit point and the water.
    bool raycastWater(const TVec3& origin, const TVec3& direction, float maxDistance, float* distance, TVec3* point,
                      Water** water) const;
    // The deepest water holding the point: its depth below that water's surface (0 when none)
    // and the water. Without outputs any water holding it answers true.
    bool isPointInWater(const TVec3& point, float* depth = nullptr, Water** water = nullptr) const;
    // A shot or swing along the ray splashes the nearest water surface it meets, if any.
    bool splashWaterAlong(const TVec3& origin, const TVec3& direction, float length, float strength);
    // Estimated voxels at or above which a sphere cast runs as jobs, and the z-band size.
    static constexpr int64_t kSerialSphereCastBudget = 32768;
    static constexpr int64_t kSphereCastBandVoxels = 16384;
    // The hole-making service; made with the scene.
    Destruction* destruction() const { return m_destruction; }
    // What holes, shots and explosions ask of the game above the world (sounds, the player);
    // the game object hands it in. Not owned; null: those effects are left out.
    SceneEffects* effects = nullptr;

    // ---- Changed regions ------------------------------------------------------------------
    // Appends a world box whose voxels changed (moved, removed or edited shapes) to the
    // regions that the shadow volume takes in next; reset empties the list.
    void addDirtyRegion(const TAabb& box) { m_dirtyRegions.push(box); }
    const TArray<TAabb>& dirtyRegions() const { return m_dirtyRegions; }
    TArray<TAabb>& dirtyRegions() { return m_dirtyRegions; }
    // Once per rendered frame, before the shadow volume rebuilds (scene_dirty_regions.cpp):
    // adds the old and new boxes of awake voxel shapes inside the volume's world box that moved
    // since they were last written, merges every pending box into fewer, larger ones (read by
    // mergedDirtyRegions) and empties the pending list.
    void renderShadowVolumePrepare(const TAabb& volumeBounds);
    const TArray<TAabb>& mergedDirtyRegions() const { return m_mergedRegions; }

    // ---- Frame-end deletion -----------------------------------------------------------------
    // Queues an entity for deletion at the start of the next frame update; once only.
    void deleteAtFrameEnd(Entity* entity);
    // Queues an emptied body, after the delete queue; once only, never the world body.
    void queueEmptyBody(Entity* body);
    // Deletes the delete queue's entries last to first, then the empty-body queue's. An entry
    // that goes with an earlier one's subtree has already left its queue.
    void deleteQueuedEntities();
    const TArray<Entity*>& deleteQueue() const { return m_deleteQueue; }
    const TArray<Entity*>& emptyBodyQueue() const { return m_emptyBodyQueue; }

    // ---- Impact responses (scene_impacts.cpp) ------------------------------------------------
    // After the physics step: the step's impacts become hit sounds, slide loops and the drag
    // rumble through `effects`. Nothing without effects.
    void respondToImpacts();

    // ---- Shots, explosions and holes (scene_projectiles.cpp) ----------------------------------
    // Appends a projectile flying from the position along the direction (normalised; zero gives
    // +Z) at 20 m/s for a rocket and 200 m/s otherwise.
    void addProjectile(const TVec3& position, const TVec3& direction, int32_t type, float range, float strength);
    // One fixed step of every projectile: move, test the player and the shapes, hit or expire.
    void updateProjectiles(float dt);
    // An instant volley of 24 pellet rays along a unit direction.
    void shootShotgun(const TVec3& origin, const TVec3& direction, float range, float strength);
    // A hole at the centre, pushes on nearby bodies, player damage and effects; strength is
    // clamped to [0, 4].
    void explosion(const TVec3& centre, float strength);
    // One hole for any body, with its sound; debris bodies appended to newBodies when given.
    void makeHole(const TVec3& centre, float softRadius, float mediumRadius, float hardRadius, TArray<Body*>* newBodies);
    // The effect of a bullet or pellet hitting a voxel of the material with a hole of the given
    // size; removed tells whether voxels went.
    void spawnImpactEffect(const TVec3& point, const TVec3& normal, const TVec3& direction, const Material& material,
                           float size, bool removed);
    // The particles and marks of shots and explosions (scene_projectile_effects.cpp): two smoke
    // puffs of a rocket's trail a step; the chips, dust, sparks and puffs of an impact; an
    // explosion's scorch, its five fires and its push on the smoke (strength s, hole radius r).
    void spawnRocketTrail(const TVec3& position, const TVec3& velocity, float dt, float travelled);
    void spawnImpactParticles(const TVec3& point, const TVec3& normal, const TVec3& direction, const Material& material,
                              float size, bool removed);
    void explosionEffects(const TVec3& centre, float s, float r);
    // The push of an explosion at `centre` with strength s and reach R on one body (what the
    // explosion's jobs compute; reads the scene only).
    ExplosionImpulse computeExplosionImpulse(Body* body, const TVec3& centre, float strength, float reach) const;
    // Flying projectiles, in flight order; reset empties the list.
    TArray<Projectile> projectiles;

    // ---- Painting (scene_paint.cpp) ------------------------------------------------------------
    // Recolours the voxels of every shape within the sphere by a PaintType (voxelpaint.h) with
    // the chance per voxel; returns the voxels painted. Main thread; waits for its jobs.
    int32_t paint(const TVec3& centre, float radius, int32_t type, float probability);
    // The same with the voxels' draws seeded by the caller: a mark that must come out the same
    // whatever drew from the thread's sequence before it (a fire's scorch).
    int32_t paintSeeded(const TVec3& centre, float radius, int32_t type, float probability, uint32_t seed);
    // Sets the custom tint of every palette in reach to the colour, then paints with it.
    int32_t paintRGBA(const TVec3& centre, float radius, const TColor& colour, float probability);

    // ---- Particles and fire (made with the scene, rebuilt by every level preparation) -------
    ParticleManager* particles = nullptr;
    FireSystem* fire = nullptr;
    // Per rendered frame: each trigger's ambience at the level the camera's distance gives.
    void updateTriggerSounds();

    // ---- Weather (scene_weather.cpp) -----------------------------------------------------
    // Every fixed step: rain and snow around the camera (the host's view) into particle
    // system 2, as much as the environment's rain and snow amounts ask; nothing while the map
    // is open or without a host.
    void spawnRainParticles();
    void spawnSnowParticles();

    // ---- Small services -------------------------------------------------------------------
    // Appends a timed light of age 0 and size 0.2.
    void addTimedLight(const TVec3& position, float duration, const TColor& colour, float reach, float flag);

    // ---- Per-level state (reset by reset) -------------------------------------------------
    // Where the player is placed on respawn: the origin until the first reset, (0, 99, 0)
    // after each reset until a level gives a spawn point.
    TTransform spawnTransform;
    TArray<TimedLight> timedLights;
    // Free description text per entity.
    THashMap<Entity*, TString> descriptions;
    // The static body holding the level's loose static shapes (a Body); null between levels.
    Entity* worldBody = nullptr;
    // The built-in "explosion.lua" and "achievements.lua" script entities of the level.
    Script* explosionScript = nullptr;
    Script* achievementsScript = nullptr;
    // The player's flashlight: a parentless cone light made by prepareAfterLoad, off at first.
    Light* flashlight = nullptr;

    // ---- Lights (scene_lights.cpp) ----------------------------------------------------------
    // After a level is built: every light takes its body-relative placement and volume, and
    // with the environment's night lights off the lights tagged "night" go out.
    void setupLightsAfterLoad();
    // Makes the flashlight when the scene has none.
    void makeFlashlight();
    // The environment's night-lights flag on the lights tagged "night" and their shapes.
    void applyNightLights();
    // Once per rendered frame: every light follows its shape.
    void updateLights();
    // Once per rendered frame: the player's key switches the flashlight, which follows the camera.
    void updateFlashlight(const GameInput& input);
    // From each body a level made to the editor entity it came from (levels started from the
    // editor only); emptied by every level load.
    THashMap<Entity*, int32_t> editorIds;
    // The level's "shadowVolume" size in metres (kept by reset), and the world box it spans,
    // (−x/2, 0, −z/2) to (x/2, y, z/2), set when a level is prepared.
    TVec3 shadowVolumeSize{100.0f, 25.0f, 100.0f};
    static constexpr float kShadowTexelSize = 0.2f;
    // The level's voxel shadow volume, made by prepareAfterLoad and owned here; null between
    // levels and without a maker.
    SceneShadowVolume* shadowVolume = nullptr;
    TAabb worldBox;
    // Seconds of play: the sum of the fixed steps since the last reset (the wind reads it).
    float playTime = 0.0f;
    int32_t frameCount = 0;
    int32_t brokenVoxels = 0;
    // The box pairs the last level load compared to find the shapes of one body that overlap
    // (Body::removeShapeOverlaps over every body), so that tests see the carve's work.
    int64_t shapePairsCompared = 0;
    // What is known of the current level's quicksave (a SceneLoadResult): 1 loadable, 0 none
    // or being written. The write queue's job sets it when a quicksave is complete, the main
    // thread reads it every frame.
    std::atomic<int32_t> quicksaveStatus{0};
    // 1 from the start of a quicksave until its last write has run; quicksaveFailed is set
    // when that quicksave could not be written (the previous file is kept).
    std::atomic<int32_t> quicksaveInProgress{0};
    std::atomic<int32_t> quicksaveFailed{0};
    // Rises with every reset: a quicksave that completes after the level changed does not
    // claim a loadable save for the new one.
    std::atomic<uint32_t> levelGeneration{0};
    // The registry keys a binary load read, for the game to set on the main thread (the load
    // may run on the loading thread while the frame reads the registry); see
    // sceneApplyRestoredRegistry.
    TArray<TString> restoredRegistryKeys;
    TArray<TString> restoredRegistryValues;
    // Where the random sequence stood when a binary file read was saved: the first frame update
    // or step after the load resumes the stepping thread's sequence there (the load itself may
    // run on the loading thread, and what runs between the load and play draws numbers too).
    bool hasRestoredRandomState = false;
    uint32_t restoredRandomState = 0;
    // The boxes the broad phase held for the shapes of dynamic bodies when a binary file read was
    // saved (what the last step filed, covering where each body was and was headed), by shape
    // handle: prepareAfterLoad files the shapes with them rather than with boxes made anew, so
    // that a query before the first step (the water's, which bodies it lifts and which it finds
    // dry) finds what the saved level's would have.
    TArray<int32_t> restoredBoundsShapes;
    TArray<TAabb> restoredBounds;
    PostProcessing postProcessing;
    // The play area: its polygon, ceiling and wall mesh (scene_boundary.cpp); reset empties it.
    Boundary boundary;
    bool snowApplied = false;
    bool windActive = false;
    BreakRecord breakRecord;
    // Mod path -> enabled, from the level's overrides or a binary file.
    THashMap<TString, bool> modFilters;
    // Mod id -> revision of the mods that a binary file depends on.
    THashMap<TString, TString> activeModTable;
    THashMap<TString, TString> inheritedModTable;

    // ---- Vehicles (scene_vehicles.cpp) ------------------------------------------------------
    // The vehicle the player drives; null on foot. Set by enterVehicle and a "driven" level.
    Vehicle* drivenVehicle = nullptr;
    // Once their entities exist: every vehicle (or those in `created`) without a body of its
    // own is deleted with a WARNING, the others are set up. A "driven" one becomes the current
    // vehicle, and is entered (Vehicle::enter) only when enterDriven is set (a level's).
    void setupVehicles(const TArray<Entity*>* created, bool enterDriven = true);
    // The player takes the vehicle (not one tagged "nodrive"); false when refused.
    bool enterVehicle(Vehicle* vehicle);
    // The player leaves the driven vehicle at a free place beside it.
    void exitVehicle();
    // Per fixed step before the scripts and the physics; per frame with the frame's input.
    void updateVehicles(float dt);
    void updateVehiclesFrame(float dt, const GameInput& input);
    // Vehicles' rows before the solve and their read-back after it (the physics step).
    void addVehicleRows(TSolver& solver);
    void afterVehicleSolve(TSolver& solver);

private:
    // paint and paintSeeded: the seed given, or (null) drawn from the thread's sequence.
    int32_t paintSphere(const TVec3& centre, float radius, int32_t type, float probability, const uint32_t* seed);
    class PathFindingJobGroup;
    void forgetQueued(Entity* entity);
    void releasePathPlanning();

    Physics* m_physics;
    Environment* m_environment;
    Destruction* m_destruction;
    TRendererContext* m_renderer;
    SceneHost* m_host = nullptr;
    int32_t m_playerScreen = 0;
    Registry* m_registry = nullptr;
    TArray<TAabb> m_dirtyRegions;
    TArray<TAabb> m_mergedRegions;
    TArray<Entity*> m_kindLists[kEntityKindCount];
    TArray<Entity*> m_roots;
    TInlineArray<Entity*, 16> m_emptyBodyQueue;
    TInlineArray<Entity*, 16> m_deleteQueue;
    TArray<Entity*> m_entities;
    int32_t m_pendingHandle = 0;
    TagIndex m_tagIndex;
    LevelPreprocessor* m_levelPreprocessor = nullptr;
    // entitiesMade: the total in slot 0, each kind in its own.
    uint64_t m_entitiesMade[kEntityKindCount] = {};
    PathFindingJobGroup* m_pathJobs = nullptr;  // made at the first frame update
};

// The job path of Scene::sphereCast over shapes that have voxels: each shape's reachable voxel
// box cut into z bands of about Scene::kSphereCastBandVoxels voxels, one "RaycastJob" each,
// hits merged in shape and band order. `best` is read first and lowered by every nearer hit,
// whose outputs are written; true when one was.
bool sphereCheckHitsMultiThread(const TArray<Shape*>& shapes, float& best, float radius, const TVec3& origin,
                                const TVec3& direction, float maxDistance, const Filter& filter, float* distance,
                                TVec3* point, TVec3* normal, Shape** shape, Material* material, Int3* voxel);

// The scene that entities register with: the game object's one scene. Entities made while
// none is set get no handle and no tags.
Scene* gameScene();
void setGameScene(Scene* scene);

// Level identity when a binary file or quicksave is checked against the level being loaded:
// equal texts match, and so does a file saved while a content pack was a built-in mod
// ("mods/x", "builtin-x") against the installed pack ("dlcs/x", "dlc-x"); not the reverse.
bool levelPathMatches(TStringView stored, TStringView current);
bool modIdMatches(const TString& stored, const TString& current);
