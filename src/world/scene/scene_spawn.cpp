// Spawning level content into the running scene (Scene::spawn): the same road as a level load -
// the pre-processing pass, then the level loader - for XML that a script or the game hands in
// during play, placed at a transform, followed by the work a load does once its entities exist,
// restricted to what the spawn made.
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/entity/wheel.h"
#include "world/scene/level_loader.h"
#include "world/scene/level_preprocessor.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

void Scene::spawn(const char* xml, int64_t byteCount, const TTransform& at, bool keepStatic, bool joinExisting,
                  TArray<Entity*>& created)
{
    created.clear();
    if (!xml || byteCount <= 0)
        return;
    TMemoryStream raw;
    raw.writeBytes(xml, uint32_t(byteCount));
    raw.setReadPos(0);
    TMemoryStream processed;
    if (m_levelPreprocessor) {
        if (!m_levelPreprocessor->processLevel(raw, int64_t(raw.getSize()), TString(), processed, true))
            return;
    } else {
        processed.copyFrom(raw, raw.getSize());
    }
    processed.setReadPos(0);

    LevelLoader loader;
    loader.spawnMode = true;
    loader.attachToWorldBody = keepStatic;
    if (!loader.parse(this, processed, int64_t(processed.getSize()), at))
        return;
    for (Entity* e : loader.created())
        created.push(e);

    // What a load does once the entities exist, for the new shapes and bodies only.
    TArray<Shape*> shapes;
    for (Entity* e : created)
        if (e->kind == EntityKind::Shape)
            if (Shape* shape = dynamic_cast<Shape*>(e); shape && shape->grid) {
                TVec3 offset;
                if (shape->grid->trimToContent(offset))
                    shape->translateLocal(offset);
                shape->grid->findDisconnectedPieces();
                shape->grid->rebuildCaches();
                const TTransform world = shape->getWorldTransform();
                shape->textureOffset = TQuat::rotateInverse(world.rot, world.pos);
                shape->grid->createTexture(true);
                shape->updateWorldBounds(false, true);
                addDirtyRegion(shape->worldBounds);
                shapes.push(shape);
            }
    // New vehicles are set up as a level's are (the setup makes each wheel its own body, which
    // the vehicle carries: it is not one of the bodies made dynamic below).
    TArray<int32_t> handles;
    for (Entity* e : created)
        handles.push(e->handle);
    setupVehicles(&created);
    // A vehicle the setup refused (no body of its own) is gone with its children.
    created.clear();
    for (int32_t h : handles)
        if (Entity* e = getEntity(h))
            created.push(e);
    shapes.clear();
    for (Entity* e : created)
        if (e->kind == EntityKind::Shape && static_cast<Shape*>(e)->grid)
            shapes.push(static_cast<Shape*>(e));
    TArray<Vehicle*> vehicles;
    for (Entity* e : created)
        if (e->kind == EntityKind::Vehicle)
            vehicles.push(static_cast<Vehicle*>(e));
    for (Entity* e : created)
        if (e->kind == EntityKind::Body)
            if (Body* body = dynamic_cast<Body*>(e)) {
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
            if (!created.contains(wheel))
                created.push(wheel);
            if (wheel->wheelBody && !created.contains(wheel->wheelBody))
                created.push(wheel->wheelBody);
        }
    // A vehicle's health is measured against its voxels as spawned.
    for (Vehicle* v : vehicles)
        v->initialVoxelCount = v->countBodyVoxels();
    loader.finish(joinExisting ? nullptr : &shapes);
    // The output is read back by handle once the new scripts have run: their code may delete
    // what the spawn made.
    handles.clear();
    for (Entity* e : created)
        handles.push(e->handle);
    // Every new script loads, then every one runs its init. They tick, update and draw from
    // the next frame on: the frame update activates them at its start.
    // By handle: a script's main chunk or init may delete another new script.
    TArray<int32_t> scripts;
    for (Entity* e : created)
        if (e->kind == EntityKind::Script)
            scripts.push(e->handle);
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
    created.clear();
    for (int32_t handle : handles)
        if (Entity* e = getEntity(handle))
            created.push(e);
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
