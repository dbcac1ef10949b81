// Spawning level content into the running scene (Scene::spawn): the same road as a level load -
// the pre-processing pass, then the level loader - for XML that a script or the game hands in
// during play, placed at a transform, followed by the work a load does once its entities exist,
// restricted to what the spawn made.
#include <atomic>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/screen.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/entity/wheel.h"
#include "world/scene/level_loader.h"
#include "world/scene/level_preprocessor.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"
#include "world/scene/scene_spawn_grids.h"
#include "world/scene/scene_spawn_preparation.h"

namespace {

// The entities of one kind among the handles, as the scene holds them now.
template <typename T>
void entitiesOfKind(const Scene& scene, const TArray<int32_t>& handles, EntityKind kind, TArray<T*>& out)
{
    out.clear();
    for (int32_t h : handles)
        if (Entity* e = scene.getEntity(h); e && e->kind == kind)
            out.push(static_cast<T*>(e));
}

} // namespace

Scene::SpawnResult Scene::spawn(const char* xml, int64_t byteCount, const TTransform& at, bool keepStatic,
                                bool joinExisting, TArray<Entity*>& created, const SceneSpawnRoom& room,
                                const TString& file, SpawnPreparation* preparation, SpawnMaking* making)
{
    created.clear();
    if (!xml || byteCount <= 0)
        return SpawnResult::Unreadable;
    TMemoryStream raw;
    raw.writeBytes(xml, uint32_t(byteCount));
    raw.setReadPos(0);
    TMemoryStream processed;
    if (m_levelPreprocessor) {
        // The pass builds a tree of its own from every element first: content of a million empty
        // groups made nothing in the scene, yet cost the pass and the loader seconds. Each of its
        // entities counts against the room, and past it the pass stops reading.
        bool overLimit = false;
        if (!m_levelPreprocessor->processSpawn(raw, int64_t(raw.getSize()), room.entities, processed, overLimit))
            return overLimit ? SpawnResult::TooMany : SpawnResult::Unreadable;
    } else {
        processed.copyFrom(raw, raw.getSize());
    }
    processed.setReadPos(0);
    // The models it names are read first, over as many asks as they take; the content is made
    // only once they are all in the model cache.
    if (preparation) {
        const SpawnPreparation::Models models = preparation->readModels(processed);
        if (models == SpawnPreparation::Models::UnderWay)
            return SpawnResult::UnderWay;
        if (models == SpawnPreparation::Models::Refused)
            return SpawnResult::Unreadable;
    }
    processed.setReadPos(0);
    // The making is started only in an ask with enough of its share left for it (what its slices
    // took on their thread counted), or made past the share when no share holds it.
    if (!making && preparation)
        making = &preparation->making();
    int64_t shareLeft = INT64_MAX;
    SpawnMaking::When when = SpawnMaking::When::Now;
    if (making) {
        // The clock is read again only after slices ran: an ask that only makes reads it no more
        // than it did.
        const int64_t slices = preparation ? preparation->slicesSpentNs() : 0;
        shareLeft = std::min(slices > 0 ? TCostAccount::spentElsewhere(slices) : TCostAccount::workNsLeftAsSeen(),
                             TCostAccount::workNsAllowance());
        when = making->whenToMake(shareLeft);
        if (when == SpawnMaking::When::Wait)
            return SpawnResult::UnderWay;
    }

    // The vehicle the player drives now: new content marked driven takes him over (the loader
    // makes it the current vehicle), and this one is left.
    Vehicle* before = drivenVehicle;
    LevelLoader loader;
    loader.fileName = file;
    loader.spawnMode = true;
    loader.attachToWorldBody = keepStatic;
    loader.maxEntities = room.entities;
    loader.maxScripts = room.scripts;
    SpawnGrids* builtGrids = preparation ? &preparation->grids() : nullptr;
    loader.builtGrids = builtGrids;
    bool parsed = false;
    {
        // A voxel script's pictures go on decoding from one attempt to the next.
        VoxScriptImageLoads::Scope images(preparation ? &preparation->images() : nullptr,
                                          preparation ? preparation->sliceLeftNs() : INT64_MAX);
        std::optional<TShareLifted> lifted;
        if (when == SpawnMaking::When::PastTheShare)
            lifted.emplace(SpawnMaking::kPastTheShareNs);
        parsed = loader.parse(this, processed, int64_t(processed.getSize()), at);
    }
    if (making && TCostAccount::workCutShort()) {
        // Measured in the elements the content counts: shapes are not among them.
        int64_t made = 0;
        for (const Entity* e : loader.created())
            made += e->kind != EntityKind::Shape;
        making->noteCut(shareLeft, made, loader.entitiesCounted());
    }
    if (!parsed) {
        drivenVehicle = before;
        return TCostAccount::workCutShort() ? SpawnResult::CutShort : SpawnResult::Unreadable;
    }
    // Content cut short by the spawner's share of the frame is not left half made (a vehicle
    // without its wheels): none of it is kept, as for content past the room, nor content made
    // while one of its pictures was still decoding.
    const bool cutShort = TCostAccount::workCutShort();
    const bool underWay = preparation && preparation->images().waiting();
    // Nor content whose making passed its allowance (the meter's WARNING named it): a level's
    // load keeps what it made by then, a spawn keeps nothing of it.
    const bool stopped = TCostAccount::workRefused() && !cutShort;
    if (loader.overLimit() || cutShort || underWay || stopped) {
        // Last made first: children go before their parents, and a parent takes with it any
        // child it still holds.
        TArray<int32_t> made;
        for (Entity* e : loader.created()) {
            made.push(e->handle);
            // Grids built ahead go back to be taken by the next ask.
            if (e->kind == EntityKind::Shape && builtGrids) {
                Shape* shape = static_cast<Shape*>(e);
                if (builtGrids->giveBack(shape->grid))
                    shape->grid = nullptr;
            }
        }
        for (int32_t i = made.count() - 1; i >= 0; i--)
            if (Entity* e = getEntity(made[i]))
                delete e;
        drivenVehicle = before;
        if (cutShort)
            return SpawnResult::CutShort;
        if (stopped)
            return SpawnResult::Unreadable;
        return underWay ? SpawnResult::UnderWay : SpawnResult::TooMany;
    }
    for (Entity* e : loader.created())
        created.push(e);

    // What a load does once the entities exist, for the new entities only, on this thread.
    // Each step finds its entities again by handle: a vehicle the setup refuses goes with its
    // children, and the new scripts' code may delete anything.
    TArray<int32_t> handles;
    for (Entity* e : created)
        handles.push(e->handle);
    const auto collect = [&](EntityKind kind, auto& out) { entitiesOfKind(*this, handles, kind, out); };
    TArray<Body*> bodies;
    TArray<Shape*> shapes;
    TArray<Light*> lights;
    TArray<Vehicle*> vehicles;

    // A grid trimmed ahead moves its shape as the trim below would have, before the overlaps
    // measure it.
    collect(EntityKind::Shape, shapes);
    if (builtGrids)
        for (Shape* shape : shapes)
            builtGrids->moveByTrim(*shape);
    // Shapes of one body give way where a later one overlaps them; hole voxels carve.
    collect(EntityKind::Body, bodies);
    for (Body* body : bodies)
        if (!body->hasTag("nomerge"))
            body->removeShapeOverlaps();
    collect(EntityKind::Shape, shapes);
    // A grid built ahead and left as it was by the overlaps has its pieces, trim and caches.
    TArray<uint8_t> readied;
    for (Shape* shape : shapes)
        readied.push(builtGrids && builtGrids->unchangedSinceBuilt(shape->grid) ? 1 : 0);
    for (int32_t i = 0; i < shapes.count(); i++) {
        Shape* shape = shapes[i];
        shape->source = SHAPE_SOURCE_SPAWNED;
        if (!shape->grid || readied[i])
            continue;
        shape->grid->findDisconnectedPieces();
        TVec3 offset;
        if (shape->grid->trimToContent(offset))
            shape->translateLocal(offset);
    }
    // Lights on the new shapes follow their bodies from now on.
    collect(EntityKind::Light, lights);
    for (Light* light : lights)
        light->attachToEmissiveVoxel();
    for (int32_t i = 0; i < shapes.count(); i++) {
        Shape* shape = shapes[i];
        if (!shape->grid)
            continue;
        if (!readied[i])
            shape->grid->rebuildCaches();
        const TTransform world = shape->getWorldTransform();
        shape->textureOffset = TQuat::rotateInverse(world.rot, world.pos);
        shape->grid->createTexture(true);
        shape->updateWorldBounds(false, true);
        addDirtyRegion(shape->worldBounds);
    }
    // New vehicles are set up as a level's are (the setup makes each wheel its own body, which
    // the vehicle carries: it is not one of the bodies made dynamic below). One marked "driven"
    // becomes the player's vehicle without being entered; when the setup refused it, he stays
    // in the vehicle he had.
    TArray<Entity*> made;
    for (int32_t h : handles)
        if (Entity* e = getEntity(h))
            made.push(e);
    setupVehicles(&made, false);
    if (!drivenVehicle)
        drivenVehicle = before;
    else if (before && drivenVehicle != before)
        before->leave();
    collect(EntityKind::Body, bodies);
    collect(EntityKind::Shape, shapes);
    collect(EntityKind::Vehicle, vehicles);
    for (Body* body : bodies) {
        if (!keepStatic)
            body->dynamic = true;
        body->updateMass();
        if (body->dynamic)
            body->wake();
    }
    if (keepStatic)
        if (Body* world = dynamic_cast<Body*>(worldBody))
            world->updateMass();
    // The script gets the handles of the wheels and of their bodies too, each once.
    for (Vehicle* v : vehicles)
        for (Wheel* wheel : v->wheels) {
            if (!handles.contains(wheel->handle))
                handles.push(wheel->handle);
            if (wheel->wheelBody && !handles.contains(wheel->wheelBody->handle))
                handles.push(wheel->wheelBody->handle);
        }
    // A vehicle's health is measured against its voxels as spawned.
    for (Vehicle* v : vehicles)
        v->initialVoxelCount = v->countBodyVoxels();
    TArray<Shape*> withGrid;
    for (Shape* shape : shapes)
        if (shape->grid)
            withGrid.push(shape);
    loader.finish(joinExisting ? nullptr : &withGrid);

    // Every new script loads, then every one runs its init. The new scripts and screens tick,
    // update and draw from the next frame on: the frame update activates them at its start.
    TArray<int32_t> scripts;
    for (int32_t h : handles)
        if (Entity* e = getEntity(h); e && e->kind == EntityKind::Script)
            scripts.push(h);
    const auto newScript = [this](int32_t handle) {
        Entity* e = getEntity(handle);
        return e && e->kind == EntityKind::Script ? static_cast<Script*>(e) : nullptr;
    };
    for (int32_t handle : scripts)
        if (Script* script = newScript(handle))
            script->loadScript();
    for (int32_t handle : scripts)
        if (Script* script = newScript(handle)) {
            script->init();
            if (Script* still = newScript(handle); still && still->host())
                still->host()->setActive(false);
        }
    for (int32_t h : handles)
        if (Entity* e = getEntity(h); e && e->kind == EntityKind::Screen)
            if (ScreenUiHost* ui = static_cast<Screen*>(e)->ui())
                ui->setActive(false);

    // What is left of it, in the order it was made.
    created.clear();
    for (int32_t handle : handles)
        if (Entity* e = getEntity(handle))
            created.push(e);
    return SpawnResult::Made;
}

void Scene::addMovedShapeRegions(const TAabb& before, const TAabb& after)
{
    // Touching boxes count as overlapping: one box covers both places.
    const bool disjoint = before.min.x > after.max.x || after.min.x > before.max.x || before.min.y > after.max.y ||
                          after.min.y > before.max.y || before.min.z > after.max.z || after.min.z > before.max.z;
    if (!disjoint) {
        TAabb both = before;
        both.include(after.min);
        both.include(after.max);
        addDirtyRegion(both);
        return;
    }
    addDirtyRegion(before);
    addDirtyRegion(after);
}

namespace {

std::atomic<bool> gSpawnablesRefresh{false};

}  // namespace

void Scene::requestSpawnablesRefresh()
{
    gSpawnablesRefresh.store(true, std::memory_order_release);
}

bool Scene::takeSpawnablesRefreshRequest()
{
    return gSpawnablesRefresh.exchange(false, std::memory_order_acq_rel);
}

void Scene::refreshSpawnables()
{
    if (!m_registry)
        return;
    m_registry->clearKey("spawn");
    // The prefabs that mods list in their "spawn.txt": "path: category/name" a line.
    TArray<TString> ids, folders;
    if (m_host)
        m_host->listSpawnMods(ids, folders);
    for (int32_t m = 0; m < ids.count() && m < folders.count(); m++) {
        TFileInputStream in;
        if (!in.open(folders[m] + "/spawn.txt"))
            continue;
        int32_t n = 1;
        while (!in.atEnd()) {
            TString path, entry;
            // A line names a file of its own mod: a path that would leave the folder names none.
            if (!parseSpawnListLine(in.readLine(), path, entry) || !fileExists(folders[m] + "/" + path))
                continue;
            const TString key = "spawn." + ids[m] + "." + TString::format("%d", n);
            m_registry->setString(key, entry);
            m_registry->setString(key + ".path", ids[m] + ":" + path);
            n++;
        }
    }
    // The prefabs saved in creative mode.
    TArray<TString> files;
    listFolder(ResourceManager::get().getDocumentsPath("creativemode"), files, false);
    int32_t k = 0;
    for (const TString& name : files) {
        if (!name.toLower().endsWith(".xml"))
            continue;
        const TString key = "spawn.creativemode." + TString::format("%d", k);
        m_registry->setString(key, name.substring(0, name.length() - 4));
        m_registry->setString(key + ".path", "CREATIVE/" + name);
        k++;
    }
    m_registry->setBool("game.refreshSpawnable", true);
    refreshSpawnablesRequested = false;
}
