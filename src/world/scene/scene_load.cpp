// Building a level from its XML (Scene::loadLevel), the work every load shares once the
// entities exist (Scene::prepareAfterLoad), and the start of play (Scene::startGlobalMods).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/script/tluascript.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/entity/body.h"
#include "world/entity/vehicle.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/environment.h"
#include "world/scene/level_load_meter.h"
#include "world/scene/level_loader.h"
#include "world/scene/level_preprocessor.h"
#include "world/physics/physics.h"
#include "world/entity/light.h"
#include "world/scene/scene.h"
#include "world/scene/scenemodifier.h"
#include "world/scene/scene_levels.h"
#include "world/scene/scene_shadow.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

// The collision data of a share of the level's shapes: caches rebuilt, texture offsets set. Each
// task owns its shapes; the load balances them by grid volume.
class CollisionDataTask : public TJobManager::Job {
public:
    CollisionDataTask() : Job("CollisionDataTask") {}
    void run() override
    {
        for (Shape* shape : shapes) {
            shape->grid->rebuildCaches();
            setTextureOffset(shape);
        }
    }
    // Textures stay put on the voxels wherever the body is when the level starts.
    static void setTextureOffset(Shape* shape)
    {
        const TTransform world = shape->getWorldTransform();
        shape->textureOffset = TQuat::rotateInverse(world.rot, world.pos);
    }

    TArray<Shape*> shapes;
    int64_t volume = 0;
};

// Every deferred batch of one kind of entity: the calls dealt round-robin over the tasks.
template <typename T>
void runEach(const TArray<T*>& items, void (*call)(T*))
{
    AsyncCall<T> batch;
    for (T* item : items)
        batch.add(item, call);
    batch.run();
}

// One body's carve of its overlapping shapes, the work it may take (shared by the bodies carved
// at once) and the box pairs it compared.
struct BodyCarve {
    Body* body;
    std::atomic<int64_t>* unitsLeft;
    int64_t compared;
};

// Shapes of one body give way where a later one overlaps them; the hole index carves. A body's
// carve compares its shapes with their neighbours only, but shapes piled on one spot all meet:
// the carve takes its work from the load's allowance as it goes (on the workers, for the
// bodies given) and stops where it runs out, and this thread spends what it took. A body whose
// carve stopped is kept with overlaps left; the bodies after it are left out by the meter.
// The workers' processor time is not on this thread's clock: the carve may take no more units
// than the time left pays for either.
int64_t carveBodies(const TArray<Body*>& bodies)
{
    const int64_t allowed = TCostAccount::workUnitsForJobs();
    std::atomic<int64_t> unitsLeft(allowed);
    TArray<BodyCarve> carves;
    for (Body* body : bodies)
        if (!body->hasTag("nomerge"))
            carves.push(BodyCarve{body, &unitsLeft, 0});
    TArray<BodyCarve*> carveCalls;
    for (BodyCarve& carve : carves)
        carveCalls.push(&carve);
    if (carveCalls.count() == 1)
        carveCalls[0]->compared = carveCalls[0]->body->removeShapeOverlaps(&unitsLeft);
    else
        runEach<BodyCarve>(carveCalls, [](BodyCarve* carve) {
            carve->compared = carve->body->removeShapeOverlaps(carve->unitsLeft);
        });
    int64_t compared = 0;
    for (const BodyCarve& carve : carves)
        compared += carve.compared;
    // A carve cut short stops the load here, whichever of the units or the time ran out.
    const int64_t left = unitsLeft.load();
    TCostAccount::spendWork(left < 0 ? std::min(TCostAccount::workUnitsLeft(), INT64_MAX - 1) + 1 : allowed - left);
    return compared;
}

// The level's scripts start (their main chunks run) while the load's allowance lasts, each
// named for the stop's one WARNING by those that would not start after it; once it is spent,
// those not started are taken out of the level (never started, they would start only when a
// save of the level was loaded). The processor time the load's scripts may use together
// (TLuaLoadAllowance) is smaller than the load's allowance: once they have spent it, the rest
// are taken out the same way, with one WARNING of their own, rather than each started only to be
// stopped at its first steps (three lines apiece, and a script that never defined its
// functions). The game's own scripts always start, on allowances of their own.
// A load stopped in its element walk (`stoppedInWalk`) told of the elements it did not read, not
// of the scripts it had read: those are told here, once, as they are taken out.
void startScripts(Scene& scene, const TArray<int32_t>& builtins, const TString& levelName, bool stoppedInWalk)
{
    TArray<int32_t> handles;
    for (Entity* e : scene.kindList(EntityKind::Script))
        handles.push(e->handle);
    const int32_t levelScripts = handles.count() - builtins.count();
    const TLuaLoadAllowance* scriptTime = TLuaLoadScope::current();
    bool scriptTimeSpent = false;
    int32_t started = 0, notStarted = 0;
    for (int32_t handle : handles) {
        Entity* e = scene.getEntity(handle);
        if (!e || e->kind != EntityKind::Script)
            continue;  // a main chunk before took it out
        Script* script = static_cast<Script*>(e);
        if (builtins.contains(handle)) {
            TChargeTo game(nullptr);
            script->loadScript();
            continue;
        }
        if (!scriptTimeSpent && !TCostAccount::workRefused() && scriptTime && scriptTime->spent()) {
            scriptTimeSpent = true;
            TLog::printf(LOG_WARNING,
                         "The last %d of %d scripts of %s stopped: the scripts of its load used the %.2f s of "
                         "processor time they may use together",
                         levelScripts - started, levelScripts, levelName.c_str(),
                         double(TLuaScript::loadProcessorLimit()) / 1e9);
        }
        if (TCostAccount::workRefused() || scriptTimeSpent) {
            delete script;
            notStarted++;
            continue;
        }
        started++;
        const int32_t after = levelScripts - started;
        const TString named = after > 0 ? TString::format("the last %d of %d scripts of %s", after, levelScripts,
                                                          levelName.c_str())
                                        : "the scripts of " + levelName;
        TWorkOn starting(named, TWorkOn::Source::Text);
        script->loadScript();
        TCostAccount::spendWork(1);
    }
    if (stoppedInWalk && notStarted > 0)
        TLog::printf(LOG_WARNING, "The %d scripts read of %s were not started: its load stopped at its allowance",
                     notStarted, levelName.c_str());
}

// Runs a step of the load over the level's shapes and bodies: under a level load's meter a
// batch at a time, otherwise (a binary load, whose file the game wrote) all at once.
void eachBatch(Scene& scene, LevelLoadMeter* meter, const LevelLoadMeter::Step& step)
{
    if (meter) {
        meter->run(step);
        return;
    }
    TArray<Shape*> shapes;
    for (Entity* e : scene.kindList(EntityKind::Shape))
        shapes.push(static_cast<Shape*>(e));
    TArray<Body*> bodies;
    for (Entity* e : scene.kindList(EntityKind::Body))
        bodies.push(static_cast<Body*>(e));
    step(shapes, bodies);
}

// The collision data of the shapes: each shape with voxels to the task with the least volume so
// far; meanwhile, their boxes and broad-phase entries, which read only the grid sizes the tasks
// leave alone.
void buildCollisionData(const TArray<Shape*>& shapes)
{
    TJobManager::JobGroup<CollisionDataTask> group;
    const int32_t taskCount = TJobManager::workerCount() > 0 ? TJobManager::workerCount() : 1;
    for (int32_t i = 0; i < taskCount; i++)
        group.add(new CollisionDataTask());
    bool any = false;
    for (Shape* shape : shapes) {
        const int64_t volume = shape->grid ? shape->grid->getVoxelTotal() : 0;
        if (volume == 0) {
            CollisionDataTask::setTextureOffset(shape);
            continue;
        }
        CollisionDataTask* least = group[0];
        for (CollisionDataTask* task : group)
            if (task->volume < least->volume)
                least = task;
        least->shapes.push(shape);
        least->volume += volume;
        any = true;
    }
    if (any)
        group.submit();
    for (Shape* shape : shapes)
        shape->updateWorldBounds(false, true);
    if (any)
        group.wait();
}

void updateMasses(Body* body)
{
    body->updateMass();
    body->restoreSavedMass();
}

} // namespace

bool isWinterLevel(const TString& id)
{
    static const char* const kWinterIds[] = {"site_a_gather", "site_a_sweep", "site_c_storm", "site_c_vehicle",
                                             "site_c_shop", "site_d_fair", "site_e_shipping", "site_e_decorations",
                                             "site_e_relay", "site_f_bomb", "finale_b"};
    if (id.startsWith("plant"))
        return true;
    for (const char* winter : kWinterIds)
        if (id == winter)
            return true;
    return false;
}

int32_t Scene::loadLevel(const SceneLevelRequest& request)
{
    TLogFlagScope tag(LOG_TAG_LOADING);
    TLog::printf(LOG_INFO, "Loading: %s (%s)", request.path.c_str(), request.layers.c_str());
    TTimer timer;

    reset();
    // Each owner's refusals of lights are told anew in a new level.
    Light::forgetRefusals();
    editorIds.clear();
    if (PaletteManager* palettes = getPaletteManager())
        palettes->clear();
    m_environment->reset();
    clearVoxCache();

    LevelLoader loader;
    loader.startedFromEditor = request.startedFromEditor;
    loader.fileName = request.startedFromEditor ? request.editorLevelPath : request.path;
    worldBody = new Body(nullptr);

    // One allowance for the load, from its pass over the file to the last step it takes with
    // what it made (the loader's walk and the meter of the steps after it spend from it too). A
    // level whose load was stopped for its cost is read again when it is loaded again: it stops
    // where it stopped before.
    TCostAccount::level().forgetRefusedWork();
    int32_t result = SCENE_LOAD_OK;
    {
        TChargeTo charge(TCostAccount::current() ? TCostAccount::current() : &TCostAccount::level(),
                         TCostAccount::kLoadWorkAllowances * TCostAccount::workUnitsAllowance(),
                         TCostAccount::kLoadWorkAllowances * TCostAccount::workNsAllowance());

        // The pass expands prefabs, templates, overrides and layers; the loader reads its output.
        TMemoryStream processed;
        const TString& file = request.startedFromEditor ? request.editorLevelPath : request.path;
        TFileInputStream in;
        if (in.open(file)) {
            ResourceManager::get().setLevelFolder(request.path.replaceAll(".xml", ""));
            if (m_levelPreprocessor) {
                TWorkOn processing(file);
                if (!m_levelPreprocessor->processLevel(in, in.getSize(), request.layers, processed, false))
                    result = SCENE_LOAD_UNRECOGNIZED;
            } else {
                // Without the pass (tools and tests of the world alone) the file is read as it is.
                processed.copyFrom(in, in.getSize());
            }
        } else {
            TLog::printf(LOG_ERROR, "Level file cannot be opened: %s", file.c_str());
            result = SCENE_LOAD_OPEN_FAILED;
        }

        loader.useWinterModels = isWinterLevel(request.id);
        processed.setReadPos(0);
        if (!loader.parse(this, processed, int64_t(processed.getSize()), TTransform()) && result == SCENE_LOAD_OK)
            result = SCENE_LOAD_UNRECOGNIZED;

        clearVoxCache();
        m_environment->apply();
        const bool stoppedInWalk = TCostAccount::workRefused();

        // From here each step over the level's shapes runs while the load's allowance lasts; the
        // bodies and loose shapes it does not reach are left out whole, with the joints that
        // would hold them, told by the one WARNING with the scripts that then do not start.
        LevelLoadMeter meter(*this, loader.fileName);
        TArray<LevelLoader::JointSearch> joints;
        loader.jointSearches(joints);
        meter.setJoints(joints);
        meter.setScripts(kindList(EntityKind::Script).count());

        // The world body's loose shapes are carved among themselves first, then each body's.
        shapePairsCompared = 0;
        if (worldBody && !worldBody->hasTag("nomerge")) {
            TWorkOn carving(meter.nameOfStop(0, "the carve of the loose shapes of"), TWorkOn::Source::Text);
            shapePairsCompared += carveBodies(TArray<Body*>{static_cast<Body*>(worldBody)});
        }
        eachBatch(*this, &meter, [this](const TArray<Shape*>&, const TArray<Body*>& bodies) {
            shapePairsCompared += carveBodies(bodies);
        });
        eachBatch(*this, &meter, [](const TArray<Shape*>& shapes, const TArray<Body*>&) {
            TArray<VoxelObject*> grids;
            for (Shape* shape : shapes)
                if (shape->grid)
                    grids.push(shape->grid);
            runEach<VoxelObject>(grids, [](VoxelObject* grid) { grid->findDisconnectedPieces(); });
            for (Shape* shape : shapes) {
                TVec3 offset;
                if (shape->grid && shape->grid->trimToContent(offset))
                    shape->translateLocal(offset);
            }
        });
        setupLightsAfterLoad();
        // Vehicles are set up here once their entities exist.
        setupVehicles(nullptr);

        // The built-in level scripts; the scene keeps the first (explosions) and the last.
        TArray<int32_t> builtinScripts;
        for (int i = 0; i < 5; i++) {
            Script* script = new Script(nullptr);
            builtinScripts.push(script->handle);
            script->setPath(Script::kBuiltinScripts[i]);
            if (i == 0)
                explosionScript = script;
            if (i == 4)
                achievementsScript = script;
        }

        // Snow is laid once, by this load: a binary save keeps the snowy voxels with the flag, and
        // loading it restores both without laying more.
        snowApplied = false;

        const bool prepared = prepareAfterLoad(m_environment->snowOnGround, &meter);
        // The joints left out with what they would hold are not attached to anything else.
        loader.forgetJoints(meter.jointsLeftOut());
        if (!prepared) {
            // A level whose shadow volume cannot be held is not played: the scene is left reset.
            loader.finish(nullptr);
            reset();
            return SCENE_LOAD_SHADOW_VOLUME_FAILED;
        }
        loader.finish(nullptr);
        settleRopes(Physics::kGameFixedStep);

        // A script's main chunk may already spawn or delete entities, scripts among them.
        startScripts(*this, builtinScripts, loader.fileName, stoppedInWalk);
    }

    TLog::printf(LOG_INFO, "Loaded in %.2f seconds", timer.elapsedSeconds());
    return result;
}

bool Scene::prepareAfterLoad(bool laySnow, LevelLoadMeter* meter)
{
    const TVec3& size = shadowVolumeSize;
    worldBox = TAabb(TVec3(-size.x * 0.5f, 0.0f, -size.z * 0.5f), TVec3(size.x * 0.5f, size.y, size.z * 0.5f));
    // The old level's volume goes before the new one is made: both may not fit at once.
    delete shadowVolume;
    shadowVolume = nullptr;
    if (SceneShadowVolumeMaker maker = sceneShadowVolumeMaker()) {
        // Truncated texel counts; the size is clamped to 0 first so a negative one asks for none.
        const auto texels = [](float metres) {
            const float t = metres > 0.0f ? metres / kShadowTexelSize : 0.0f;
            return t < 2147483647.0f ? int32_t(t) : INT32_MAX;
        };
        shadowVolume = maker(m_renderer, texels(size.x), texels(size.y), texels(size.z), kShadowTexelSize);
        if (!shadowVolume)
            return false;
    }
    particles->setup(worldBox);
    fire->setup(worldBox);

    // Collision data, boxes and broad-phase entries. A restored level's moving shapes go back
    // into the broad phase with the boxes it held for them.
    eachBatch(*this, meter,
              [](const TArray<Shape*>& shapes, const TArray<Body*>&) { buildCollisionData(shapes); });
    for (int32_t i = 0; i < restoredBoundsShapes.count(); i++) {
        Entity* e = getEntity(restoredBoundsShapes[i]);
        if (!e || e->kind != EntityKind::Shape)
            continue;
        static_cast<Shape*>(e)->worldBounds = restoredBounds[i];
        m_physics->updateShapeProxy(static_cast<Shape*>(e));
    }
    restoredBoundsShapes.clear();
    restoredBounds.clear();

    // Snow settles on what is open to the sky, once the level's shapes are in place and their
    // collision data (its rays read them) is built.
    if (laySnow) {
        SnowModifier snow(*this, environment().snowDirection, environment().snowSpread);
        if (m_renderer && m_renderer->getCaps().maxTextureSize3D > 0)
            snow.maxSide = int32_t(std::min<uint32_t>(m_renderer->getCaps().maxTextureSize3D, 32767));
        // Under a level load's meter the shapes are asked where snow settles while the allowance
        // lasts, and the snow found is laid.
        if (meter) {
            meter->layWhileAllowed(
                [&snow](const TArray<Shape*>& shapes, const TArray<Body*>&) {
                    snow.ask(shapes);
                    TCostAccount::spendWork(snow.takeWork());
                },
                "snow on");
            snow.write();
        } else {
            snow.run();
        }
        snowApplied = true;
    }
    // The shadow volume's rasteriser reads the grids' row spans, which the collision tasks
    // rebuild, so it fills only once they are done. Its cost grows with the size the level names
    // and the voxels in it: under a level load's meter it fills while the allowance lasts, named
    // for the stop's one WARNING, and what it does not reach stays empty until play rebuilds it.
    const TString volumeWork =
        meter ? meter->nameOfStop(INT32_MAX, "the shadow volume of") : TString("the shadow volume");
    if (shadowVolume) {
        TWorkOn filling(volumeWork, TWorkOn::Source::Text);
        shadowVolume->updateAll(this);
    }
    // Textures read the voxels only; the renderer takes them in once the caches are built.
    // Masses sum every voxel of a level once: each body reads only its own shapes and writes
    // only itself and their flags, so the bodies are shared out over the workers.
    eachBatch(*this, meter, [](const TArray<Shape*>& shapes, const TArray<Body*>& bodies) {
        for (Shape* shape : shapes)
            if (shape->grid)
                shape->grid->createTexture(true);
        runEach<Body>(bodies, updateMasses);
    });
    // Under the meter the world body is no piece of its own: its loose shapes are.
    if (meter && worldBody)
        updateMasses(static_cast<Body*>(worldBody));
    TArray<Entity*> awake;
    for (Entity* e : kindList(EntityKind::Body))
        if (e->hasTag("awake"))
            awake.push(e);
    // The shadow volume's jobs read the broad-phase trees, and waking moves shapes between them:
    // the volume is finished first.
    if (shadowVolume) {
        TWorkOn filling(volumeWork, TWorkOn::Source::Text);
        shadowVolume->generateMips();
    }
    for (Entity* e : awake) {
        static_cast<Body*>(e)->wake();
        e->removeTag("awake");
    }
    // A vehicle's health is measured against its voxels as the level made them.
    for (Entity* e : kindList(EntityKind::Vehicle)) {
        Vehicle* v = static_cast<Vehicle*>(e);
        if (v->initialVoxelCount == 0)
            v->initialVoxelCount = v->countBodyVoxels();
    }
    makeFlashlight();
    boundary.buildMesh(shadowVolumeSize.y + 5.0f, Boundary::kPlayerEyeHeight);
    // The spawnable list is rebuilt by the first frame update: a load may run on the loading
    // thread, and the registry and the game's mod list belong to the main thread.
    refreshSpawnablesRequested = true;
    // The quicksave status, the camera blend and the fade belong to the game: it sets them on
    // the main thread as play starts, where the registry and the save folder are its own.
    return true;
}

void Scene::startGlobalMods(const TArray<TString>& modFolders)
{
    for (int32_t i = modFolders.count() - 1; i >= 0; i--) {
        const TString path = modFolders[i] + "/main.lua";
        if (!fileExists(path))
            continue;
        Script* script = new Script(nullptr);
        script->setRawPath(path);
        script->loadScript();
    }
    Script::initAll(*this);
}
