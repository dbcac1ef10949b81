// The host of a Script entity: a ScriptCore behind the world's ScriptEntityHost, made by the
// factory that the game object installs, and the deferred deletion of entities whose script is
// running.
#include "script/script_natives.h"
#include "script/script_screen_host.h"
#include "script/scriptcore.h"
#include "tlib/base/tarray.h"
#include "world/entity/body.h"
#include "world/entity/screen.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

namespace {

class ScriptEntityCore final : public ScriptEntityHost {
public:
    explicit ScriptEntityCore(Script& owner) { core.setOwner(&owner); }

    bool load(const TString& resolvedPath) override { return core.load(resolvedPath); }
    void init(Script& owner) override
    {
        core.setOwner(&owner);
        core.init();
    }
    void attach(Script& owner) override { core.setOwner(&owner); }
    void tick(float dt, const GameInput& input) override { core.tick(dt, input); }
    void update(float dt) override { core.update(dt); }
    void handleCommand(const TString& command) override { core.handleCommand(command); }
    void setActive(bool active) override { core.mActive = active; }
    bool isLoaded() const override { return core.isLoaded(); }
    void setParam(const TString& name, const TString& value) override { core.setParam(name, value); }
    void listParams(TArray<TString>& names, TArray<TString>& values) const override
    {
        for (const auto& entry : core.mParams) {
            names.push(entry.first);
            values.push(entry.second);
        }
    }
    void addEntity(int32_t handle) override { core.addEntity(handle); }
    void saveState(BinWriter& writer) override { core.saveState(writer); }
    void loadState(BinReader& reader) override { core.loadState(reader); }
    void describeOrigin(const TString& storedPath, TString& pathMod, TString& rightsMod) const override
    {
        core.describeOrigin(storedPath, pathMod, rightsMod);
    }
    bool loadSaved(const TString& storedPath, const TString& pathMod, const TString& rightsMod,
                   TString& resolvedPath) override
    {
        return core.loadSaved(storedPath, pathMod, rightsMod, resolvedPath);
    }
    PathPlanner* pathPlanner() override { return core.mPathPlanner.get(); }

    ScriptCore core;
};

ScriptEntityHost* createScriptEntityHost(Script& owner)
{
    return new ScriptEntityCore(owner);
}

// Each thread defers and carries out its own deletions: the loading thread's level scripts
// never touch what the main thread's scripts asked for.
thread_local TArray<int32_t> tDeferred;

// Whether a script in the entity's subtree (a level script, or a screen's) runs on this thread
// now.
bool runsScript(Entity* entity)
{
    const ScriptCore* core = nullptr;
    if (entity->kind == EntityKind::Script)
        core = scriptCoreOf(*static_cast<Script*>(entity));
    else if (entity->kind == EntityKind::Screen)
        core = scriptCoreOfScreen(*static_cast<Screen*>(entity));
    if (core && core->mLua.isActive())
        return true;
    for (Entity* child = entity->firstChild; child; child = child->nextSibling)
        if (runsScript(child))
            return true;
    return false;
}

// The dynamic body whose neighbours must wake when the entity goes: the body itself, or the
// body that a shape sits on. Checked by class, not only by kind, so that an entity that merely
// claims a kind is never treated as one.
Body* dynamicBodyOf(Entity* entity)
{
    Entity* candidate = entity->kind == EntityKind::Shape ? entity->parent : entity;
    Body* body = candidate && candidate->kind == EntityKind::Body ? dynamic_cast<Body*>(candidate) : nullptr;
    return body && body->dynamic ? body : nullptr;
}

// Destroys the entity with the physics kept true: what rested on a deleted body or shape wakes
// and falls, and a body that lost a shape carries only the mass of the shapes it kept.
void wakeNeighbours(Body* body)
{
    Scene* scene = gameScene();
    if (body && scene && scene->physics())
        scene->physics()->wakeTouchingBodies(body, true);
}

void destroyForScript(Entity* entity)
{
    Body* body = dynamicBodyOf(entity);
    wakeNeighbours(body);
    Body* keptBody = entity->kind == EntityKind::Shape ? body : nullptr;
    delete entity;
    if (keptBody) {
        keptBody->updateMass();
        keptBody->wake();
    }
}

}  // namespace

void installScriptEntityFactory()
{
    setScriptHostFactory(createScriptEntityHost);
}

ScriptCore* scriptCoreOf(const Script& script)
{
    auto* host = dynamic_cast<ScriptEntityCore*>(script.host());
    return host ? &host->core : nullptr;
}

Entity* scriptEntity(int32_t handle)
{
    Scene* scene = gameScene();
    return scene ? scene->getEntity(handle) : nullptr;
}

void deleteEntityForScript(Entity* entity)
{
    if (!entity)
        return;
    if (entity->kind == EntityKind::Body)
        if (Entity* vehicle = entity->findAncestorOfKind(EntityKind::Vehicle)) {
            // The vehicle goes in its place; what rested on the body still wakes.
            wakeNeighbours(dynamicBodyOf(entity));
            entity = vehicle;
        }
    if (runsScript(entity)) {
        if (!tDeferred.contains(entity->handle))
            tDeferred.push(entity->handle);
        return;
    }
    destroyForScript(entity);
}

void deferScriptEntityDelete(int32_t handle)
{
    if (!tDeferred.contains(handle))
        tDeferred.push(handle);
}

void runDeferredScriptDeletes()
{
    if (tDeferred.isEmpty())
        return;
    TArray<int32_t> handles = tDeferred;
    tDeferred.clear();
    // By handle: an entry taken along with an earlier one's subtree is gone already.
    for (int32_t handle : handles)
        if (Entity* entity = scriptEntity(handle))
            destroyForScript(entity);
}

Entity* scriptEntityOfKind(int32_t handle, EntityKind kind)
{
    Entity* entity = scriptEntity(handle);
    return entity && entity->kind == kind ? entity : nullptr;
}

Body* scriptBody(int32_t handle)
{
    return dynamic_cast<Body*>(scriptEntityOfKind(handle, EntityKind::Body));
}

Shape* scriptShape(int32_t handle)
{
    return dynamic_cast<Shape*>(scriptEntityOfKind(handle, EntityKind::Shape));
}

void rejectOwnBodies(ScriptCore& host)
{
    host.mFilter.mRejectBodies.clear();
    for (int32_t handle : host.mEntities)
        if (Body* body = scriptBody(handle))
            host.mFilter.rejectBody(body);
}
