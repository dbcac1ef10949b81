#include "script/script_spawn_account.h"

#include "script/scriptcore.h"
#include "tlib/base/thashmap.h"

const ScriptSpawnAccount::Caps ScriptSpawnAccount::kSpawnerCaps = {
    ScriptCore::kMaxSpawnPerFrame, ScriptCore::kMaxOwnEntities, ScriptCore::kMaxOwnScripts};
const ScriptSpawnAccount::Caps ScriptSpawnAccount::kLevelCaps = {
    ScriptCore::kMaxLevelSpawnPerFrame, ScriptCore::kMaxLevelSpawned, ScriptCore::kMaxLevelSpawnedScripts};

namespace {

// The accounts of the mods by id, for the life of the process (their counts start again with
// each level); the number of mods bounds them.
THashMap<TString, std::shared_ptr<ScriptSpawnAccount>>& modAccounts()
{
    static auto* accounts = new THashMap<TString, std::shared_ptr<ScriptSpawnAccount>>();
    return *accounts;
}

int32_t atLeastZero(int32_t n)
{
    return n > 0 ? n : 0;
}

}  // namespace

SceneSpawnRoom ScriptSpawnAccount::room(const Caps& caps, const Scene& scene, uint64_t frame)
{
    // Another scene may take the place of one that went: it has made fewer entities so far.
    const uint32_t level = scene.levelGeneration.load(std::memory_order_relaxed);
    if (mScene != &scene || mLevel != level || scene.entitiesMade() < mSceneMade) {
        mScene = &scene;
        mLevel = level;
        mEntities.clear();
        mScripts.clear();
        mMadeThisFrame = 0;
        mPrunedFrame = 0;
        // A new level hears the refusals again.
        mWarned.clear();
    }
    if (mFrame != frame) {
        mFrame = frame;
        mMadeThisFrame = 0;
    }
    // Once what is alive binds more than the frame does, the gone are pruned (once a frame: a
    // farm of scripts may ask many times).
    const int32_t frameRoom = caps.perFrame - mMadeThisFrame;
    if ((caps.alive - mEntities.count() < frameRoom || mScripts.count() >= caps.scripts) && mPrunedFrame != frame) {
        mPrunedFrame = frame;
        prune(scene);
    }
    mSceneMade = scene.entitiesMade();
    const int32_t aliveRoom = caps.alive - mEntities.count();
    SceneSpawnRoom room;
    room.entities = atLeastZero(frameRoom < aliveRoom ? frameRoom : aliveRoom);
    room.scripts = atLeastZero(caps.scripts - mScripts.count());
    if (room.scripts > room.entities)
        room.scripts = room.entities;
    return room;
}

void ScriptSpawnAccount::prune(const Scene& scene)
{
    // Handles are never given out twice within a level, so a handle that names no entity of the
    // kind is one that is gone for good.
    int32_t kept = 0;
    for (int32_t handle : mEntities)
        if (scene.getEntity(handle))
            mEntities[kept++] = handle;
    mEntities.resize(kept);
    kept = 0;
    for (int32_t handle : mScripts)
        if (const Entity* e = scene.getEntity(handle); e && e->kind == EntityKind::Script)
            mScripts[kept++] = handle;
    mScripts.resize(kept);
}

void ScriptSpawnAccount::charge(const TArray<Entity*>& created)
{
    mMadeThisFrame += created.count();
    for (const Entity* e : created) {
        mEntities.push(e->handle);
        if (e->kind == EntityKind::Script)
            mScripts.push(e->handle);
    }
}

void ScriptSpawnAccount::warnOnce(const ScriptCore& host, const TString& text)
{
    // A handful of texts at most: the refusals of Spawn.
    if (mWarned.contains(text) || mWarned.count() >= 16)
        return;
    mWarned.push(text);
    host.warnOnce(text);
}

TString ScriptSpawnAccount::refusal(const Caps& caps) const
{
    return TString::format("Spawn refused: %s may make at most %d entities in a frame and own %d at once",
                           mName.c_str(), caps.perFrame, caps.alive);
}

ScriptSpawnAccount& spawnAccountOf(ScriptCore& host)
{
    std::shared_ptr<ScriptSpawnAccount>& account = host.mSpawnAccount;
    if (!account) {
        if (host.hasMod()) {
            THashMap<TString, std::shared_ptr<ScriptSpawnAccount>>& mods = modAccounts();
            if (!mods.contains(host.mod().id))
                mods.set(host.mod().id, std::make_shared<ScriptSpawnAccount>("the scripts of mod " + host.mod().id));
            account = *mods.findValue(host.mod().id);
        } else {
            account = std::make_shared<ScriptSpawnAccount>("the script " + host.path() +
                                                           " with the scripts it spawned");
        }
    }
    return *account;
}

ScriptSpawnAccount& levelSpawnAccount()
{
    static auto* level = new ScriptSpawnAccount("the scripts of the level together");
    return *level;
}
