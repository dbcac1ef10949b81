#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

#include <climits>
#include <cstring>

#include "tlib/base/tbinary.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/screen.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/destruction/destruction.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/environment.h"
#include "world/scene/scene_host.h"
#include "world/scene/scene_shadow.h"
#include "world/vox/brushcache.h"

namespace {

Scene* g_gameScene = nullptr;

// Takes one entry out of an unordered list, the last entry filling its place. Searched from
// the end: a reset deletes roots last to first and a subtree's entities were registered
// together, so the entry is almost always found at once.
bool swapRemove(TArray<Entity*>& list, const Entity* entity)
{
    for (int32_t i = list.count() - 1; i >= 0; i--) {
        if (list[i] == entity) {
            list.removeAtSwap(i);
            return true;
        }
    }
    return false;
}

// Deletes the last entry of a list whose entries unregister themselves on deletion.
void deleteLast(TArray<Entity*>& list, const char* listName)
{
    Entity* entity = list.last();
    delete entity;
    // Only an entity registered with another scene stays behind; never loop on it.
    if (!list.isEmpty() && list.last() == entity) {
        TLog::printf(LOG_ERROR, "Scene: an entity of the %s was not registered with this scene", listName);
        list.pop();
    }
}

uint32_t handleOfEntity(void*, const Entity* entity)
{
    return entity && entity->handle > 0 ? uint32_t(entity->handle) : 0;
}

bool startsWith(TStringView text, const char* prefix, int64_t length)
{
    return text.length >= length && memcmp(text.data, prefix, size_t(length)) == 0;
}

} // namespace

Scene* gameScene()
{
    return g_gameScene;
}

void setGameScene(Scene* scene)
{
    g_gameScene = scene;
}

namespace {
SceneShadowVolumeMaker g_shadowVolumeMaker = nullptr;
}

void setSceneShadowVolumeMaker(SceneShadowVolumeMaker maker)
{
    g_shadowVolumeMaker = maker;
}

SceneShadowVolumeMaker sceneShadowVolumeMaker()
{
    return g_shadowVolumeMaker;
}

// ---- Lifetime -----------------------------------------------------------------------------

Scene::Scene(TRendererContext* renderer)
    : m_physics(new Physics(this)), m_environment(new Environment(renderer)), m_destruction(new Destruction(this)),
      m_renderer(renderer)
{
    spawnTransform = TTransform();
    // Level loads fill tens of thousands of slots; reserving now keeps them from regrowing it.
    m_entities.reserve(kEntityTableReserve);
    particles = new ParticleManager();
    fire = new FireSystem(this);
}

Scene::~Scene()
{
    // A quicksave's last write touches the scene's status: it must have run.
    if (quicksaveInProgress.load() != 0)
        if (FileManager* files = FileManager::get())
            files->drainWriteQueue();
    reset();
    releasePathPlanning();
    delete fire;
    fire = nullptr;
    delete particles;
    particles = nullptr;
    delete m_destruction;
    m_destruction = nullptr;
    delete m_physics;
    m_physics = nullptr;
    delete m_environment;
    m_environment = nullptr;
    if (g_gameScene == this)
        g_gameScene = nullptr;
}

void Scene::reset()
{
    // The planning jobs read the shapes and the scripts' planners, which go now.
    waitPathPlanning();
    // First: the volume's jobs read the shapes, and its destructor waits for them.
    delete shadowVolume;
    shadowVolume = nullptr;
    // Every deleted entity unregisters itself, which also takes the root out of the list.
    while (!m_roots.isEmpty())
        deleteLast(m_roots, "root list");
    m_tagIndex.clear();
    m_playerScreen = 0;

    timedLights.clear();
    projectiles.clear();
    if (particles)
        particles->clear();
    if (fire)
        fire->clear();
    m_physics->clearBroadPhase();
    // A script may have changed the world's pull; the next level starts with the usual one.
    m_physics->solver().gravity = kDefaultGravity;
    m_dirtyRegions.clear();
    m_mergedRegions.clear();
    boundary.reset();
    spawnTransform = TTransform(TVec3(0.0f, 99.0f, 0.0f), TQuat());
    // The brushes of boxes and prisms were made for the old level's materials.
    if (BrushCache* brushes = getBrushCache())
        brushes->clear();
    frameCount = 0;

    // Handle 0 is reserved: slot 0 stays null so that a zero handle never names an entity.
    m_entities.clear();
    m_entities.reserve(1);
    m_entities.push(nullptr);
    // A handle reserved by a load that failed must not pass to the next level's first entity.
    m_pendingHandle = 0;

    descriptions.clear();
    m_deleteQueue.clear();
    m_emptyBodyQueue.clear();

    brokenVoxels = 0;
    shapePairsCompared = 0;
    quicksaveStatus = 0;
    levelGeneration++;
    restoredRegistryKeys.clear();
    restoredRegistryValues.clear();
    hasRestoredRandomState = false;
    restoredBoundsShapes.clear();
    restoredBounds.clear();
    worldBody = nullptr;
    explosionScript = nullptr;
    achievementsScript = nullptr;
    worldBox = TAabb();
    playTime = 0.0f;

    postProcessing = PostProcessing();
    snowApplied = false;
    windActive = false;
    breakRecord = BreakRecord();

    modFilters.clear();
    activeModTable.clear();
    inheritedModTable.clear();

    seedLevelKeys();
    if (m_host)
        m_host->sceneReset();
}

void Scene::seedLevelKeys()
{
    // The fire's limits as a level starts, whatever a script of the last level set.
    if (!m_registry)
        return;
    m_registry->setInt("game.fire.maxcount", 200);
    m_registry->setFloat("game.fire.spread", 1.0f);
}

// ---- Registry -----------------------------------------------------------------------------

void Scene::addEntity(Entity* entity, Entity* parent)
{
    // Before the first reset the table has no reserved slot yet; never give out handle 0.
    if (m_entities.isEmpty())
        m_entities.push(nullptr);

    int32_t handle = m_pendingHandle;
    m_pendingHandle = 0;
    if (handle > 0 && handle < m_entities.count() && m_entities[handle] != nullptr) {
        TLog::printf(LOG_ERROR, "Scene: handle %d is already taken; %s gets a new one", handle,
                     entityKindName(int(entity->kind)));
        handle = 0;
    }
    if (handle > 0) {
        // A restored handle goes straight into its slot, so that entities made meanwhile
        // (which take the next free slot) can never be given the same handle.
        if (handle >= m_entities.count()) {
            // Saved handles mostly arrive in rising order: grow in steps, not slot by slot.
            if (handle >= m_entities.capacity())
                m_entities.reserve(handle + 1 > 2 * m_entities.capacity() + 1 ? handle + 1 : 2 * m_entities.capacity() + 1);
            m_entities.resize(handle + 1);
        }
        m_entities[handle] = entity;
    } else {
        handle = m_entities.count();
        m_entities.push(entity);
    }
    entity->handle = handle;

    int kind = int(entity->kind);
    m_entitiesMade[0]++;
    if (kind >= 1 && kind < kEntityKindCount) {
        m_kindLists[kind].push(entity);
        m_entitiesMade[kind]++;
    } else {
        TLog::printf(LOG_ERROR, "Scene: entity %d has no valid kind (%d)", handle, kind);
    }
    if (!parent)
        m_roots.push(entity);
}

void Scene::forgetQueued(Entity* entity)
{
    // Any queued entity, not only shapes and bodies: a queued entry that outlived its entity
    // would be deleted a second time by the frame update.
    swapRemove(m_deleteQueue, entity);
    swapRemove(m_emptyBodyQueue, entity);
}

void Scene::removeEntity(Entity* entity, Entity* parent)
{
    if (m_host)
        m_host->entityRemoved(*entity);
    forgetQueued(entity);
    if (entity == worldBody)
        worldBody = nullptr;
    if (entity == explosionScript)
        explosionScript = nullptr;
    if (entity == achievementsScript)
        achievementsScript = nullptr;
    if (entity == static_cast<Entity*>(flashlight))
        flashlight = nullptr;
    if (!editorIds.isEmpty())
        editorIds.remove(entity);

    descriptions.remove(entity);
    m_tagIndex.removeAllTags(entity);
    // A script's constraint rows must not outlive a body they name.
    if (entity->kind == EntityKind::Body)
        for (Entity* e : m_kindLists[int(EntityKind::Script)]) {
            TArray<ScriptConstraintRow>& rows = static_cast<Script*>(e)->constraintRows;
            for (int32_t i = rows.count() - 1; i >= 0; i--)
                if (rows[i].bodyA == entity || rows[i].bodyB == entity)
                    rows.removeAt(i);
        }
    // A fire burns on its shape: it goes with it.
    if (fire && entity->kind == EntityKind::Shape)
        fire->removeFiresOnShape(entity);
    // Wheels remember the ground under them; the driven vehicle may go too.
    if (entity->kind == EntityKind::Shape)
        for (Entity* e : m_kindLists[int(EntityKind::Wheel)])
            static_cast<Wheel*>(e)->forgetShape(entity);
    if (static_cast<const void*>(entity) == static_cast<const void*>(drivenVehicle))
        drivenVehicle = nullptr;

    int kind = int(entity->kind);
    if (kind >= 1 && kind < kEntityKindCount)
        swapRemove(m_kindLists[kind], entity);
    if (!parent)
        swapRemove(m_roots, entity);

    int32_t handle = entity->handle;
    if (handle > 0 && handle < m_entities.count() && m_entities[handle] == entity)
        m_entities[handle] = nullptr;
}

bool Scene::setPendingHandle(int32_t handle)
{
    if (handle < 0 || handle > kMaxPendingHandle) {
        TLog::printf(LOG_ERROR, "Scene: saved entity handle %d is out of range", handle);
        return false;
    }
    if (handle > 0 && getEntity(handle) != nullptr) {
        TLog::printf(LOG_ERROR, "Scene: saved entity handle %d is used twice", handle);
        return false;
    }
    m_pendingHandle = handle;
    return true;
}

void Scene::growEntityTable(int32_t slots)
{
    if (slots > kMaxPendingHandle + 1)
        slots = kMaxPendingHandle + 1;
    if (slots > m_entities.count())
        m_entities.resize(slots);
}

const TArray<Entity*>& Scene::kindList(EntityKind kind) const
{
    static const TArray<Entity*> kNone;
    int k = int(kind);
    return k >= 1 && k < kEntityKindCount ? m_kindLists[k] : kNone;
}

void Scene::orderKindList(EntityKind kind, const TArray<int32_t>& handles)
{
    const int k = int(kind);
    if (k < 1 || k >= kEntityKindCount)
        return;
    TArray<Entity*>& list = m_kindLists[k];
    TArray<uint8_t> placed;
    placed.resize(m_entities.count());
    for (uint8_t& p : placed)
        p = 0;
    TArray<Entity*> ordered;
    ordered.reserve(list.count());
    for (int32_t handle : handles) {
        Entity* e = getEntity(handle);
        if (!e || e->kind != kind || placed[handle])
            continue;
        placed[handle] = 1;
        ordered.push(e);
    }
    for (Entity* e : list)
        if (!placed[e->handle])
            ordered.push(e);
    if (ordered.count() == list.count())
        list = ordered;
}

void Scene::findTaggedEntities(TStringView tag, TArray<Entity*>& out) const
{
    m_tagIndex.findEntities(tag, out);
}

void Scene::findTaggedEntitiesOfKind(TStringView tag, EntityKind kind, TArray<Entity*>& out) const
{
    m_tagIndex.findEntitiesOfType(tag, kind, out);
}

Entity* Scene::entityByHandle(void* context, uint32_t handle, int32_t kind, bool& refused)
{
    const Scene* scene = static_cast<const Scene*>(context);
    Entity* e = handle <= uint32_t(INT32_MAX) ? scene->getEntity(int32_t(handle)) : nullptr;
    if (e && kind != 0 && int32_t(e->kind) != kind) {
        TLog::printf(LOG_ERROR, "Scene: saved reference %u names a %s where a %s is expected", handle,
                     entityKindName(int(e->kind)), entityKindName(kind));
        refused = true;
        return nullptr;
    }
    return e;
}

Entity* Scene::cloneEntity(Entity* entity)
{
    if (!entity)
        return nullptr;
    TMemoryStream record;
    BinWriter writer(record, &handleOfEntity, this);
    entity->save(writer);
    if (writer.hasError()) {
        TLog::printf(LOG_ERROR, "Scene: could not copy %s %d", entityKindName(int(entity->kind)), entity->handle);
        return nullptr;
    }

    Entity* clone = createEntity(int(entity->kind), entity->parent);
    if (!clone)
        return nullptr;

    // Version 0.0.0: only the fields that every version has are read back.
    record.setReadPos(0);
    BinReader reader(record);
    if (!clone->load(reader)) {
        TLog::printf(LOG_ERROR, "Scene: the copy of %s %d did not load", entityKindName(int(entity->kind)),
                     entity->handle);
        delete clone;
        return nullptr;
    }
    reader.resolveEntityRefs(&Scene::entityByHandle, this);
    return clone;
}

// ---- Frame-end deletion -------------------------------------------------------------------

void Scene::deleteAtFrameEnd(Entity* entity)
{
    if (entity && !m_deleteQueue.contains(entity))
        m_deleteQueue.push(entity);
}

void Scene::queueEmptyBody(Entity* body)
{
    if (body && body != worldBody && !m_emptyBodyQueue.contains(body))
        m_emptyBodyQueue.push(body);
}

void Scene::deleteQueuedEntities()
{
    while (!m_deleteQueue.isEmpty())
        deleteLast(m_deleteQueue, "delete queue");
    while (!m_emptyBodyQueue.isEmpty())
        deleteLast(m_emptyBodyQueue, "empty-body queue");
}

// ---- Small services -----------------------------------------------------------------------

void Scene::addTimedLight(const TVec3& position, float duration, const TColor& colour, float reach, float flag)
{
    timedLights.push(TimedLight{0.0f, duration, position, reach, 0.2f, colour, flag});
}

bool levelPathMatches(TStringView stored, TStringView current)
{
    if (stored == current)
        return true;
    return startsWith(stored, "mods/", 5) && startsWith(current, "dlcs/", 5) &&
           TStringView(stored.data + 5, stored.length - 5) == TStringView(current.data + 5, current.length - 5);
}

bool modIdMatches(const TString& stored, const TString& current)
{
    if (stored == current)
        return true;
    TStringView s(stored), c(current);
    return startsWith(s, "builtin-", 8) && startsWith(c, "dlc-", 4) &&
           TStringView(s.data + 8, s.length - 8) == TStringView(c.data + 4, c.length - 4);
}

Screen* Scene::playerScreen() const
{
    Entity* e = getEntity(m_playerScreen);
    return e && e->kind == EntityKind::Screen ? static_cast<Screen*>(e) : nullptr;
}

void Scene::setPlayerScreen(Screen* screen)
{
    m_playerScreen = screen ? screen->handle : 0;
}
