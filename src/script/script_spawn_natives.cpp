// Spawn: level content created in the running level from a script - XML text the script built,
// or a prefab file named by a content path - placed at a transform. What it creates becomes the
// calling script's own, so its later non-global finds see it.
#include "platform/mods/mod_info.h"
#include "platform/mods/mod_manager.h"
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"
#include "world/scene/scene.h"

namespace {

// Content larger than this (a prefab file, or the XML text a script built) is refused before it
// is read: prefabs are far smaller, and the whole text is parsed within the one call.
constexpr uint32_t kMaxPrefabBytes = 8u << 20;

// The bytes of the file (or of its ".skv" twin); false when neither opens, reads or fits.
bool readPrefab(const TString& path, TArray<char>& bytes)
{
    auto readAll = [&bytes, &path](TInputStream& in, uint32_t size) {
        if (size > kMaxPrefabBytes) {
            TLog::printf(LOG_ERROR, "Spawn: %s is larger than %u bytes", path.c_str(), kMaxPrefabBytes);
            return false;
        }
        bytes.resize(int32_t(size));
        return size == 0 || in.readBytes(bytes.data(), size);
    };
    TFileInputStream in;
    if (in.open(path))
        return readAll(in, in.getSize());
    EncryptedFileInputStream twin;
    if (twin.open(path + ".skv"))
        return readAll(twin, twin.getSize());
    return false;
}

// Restores the resource manager's mod folder on every way out of the native.
class ModFolderScope {
public:
    explicit ModFolderScope(const ScriptCore& host) : mSaved(ResourceManager::get().getModFolder())
    {
        if (host.hasMod())
            ResourceManager::get().setModFolder(host.mod().folder);
    }
    ~ModFolderScope() { ResourceManager::get().setModFolder(mSaved); }
    ModFolderScope(const ModFolderScope&) = delete;
    ModFolderScope& operator=(const ModFolderScope&) = delete;

private:
    TString mSaved;
};

// A spawned script's init runs inside the Spawn that made it, and may spawn in turn: each such
// nesting holds a whole spawn on the C stack. Past kMaxSpawnNesting levels a spawn is refused.
// All the spawns nested in one outermost call share that call's room, so that inits that each
// spawn two scripts cannot grow a tree of them within one call.
constexpr int32_t kMaxSpawnNesting = 16;

struct SpawnChain {
    int32_t depth = 0;
    int32_t room = 0;  // what the outermost call's script may still make
    int32_t made = 0;  // what the calls of the chain made so far
    ScriptCore* root = nullptr;  // the script of the outermost call
};
SpawnChain gSpawnChain;  // main thread only, as every script call

// A tree of spawning scripts refuses in every one of its many new scripts: the line goes out in
// the name of the script whose call began the chain, once for it (its call is still running, so
// it is alive).
void warnChainRefused(ScriptCore& host, const TString& text)
{
    (gSpawnChain.root ? *gSpawnChain.root : host).warnOnce(text);
}

class SpawnNesting {
public:
    SpawnNesting() { gSpawnChain.depth++; }
    ~SpawnNesting()
    {
        if (--gSpawnChain.depth == 0)
            gSpawnChain.root = nullptr;
    }
    SpawnNesting(const SpawnNesting&) = delete;
    SpawnNesting& operator=(const SpawnNesting&) = delete;
};

// What the script may still make now: within kMaxSpawnPerFrame new entities in a frame and
// kMaxOwnEntities of its own alive.
int32_t spawnRoom(const ScriptCore& host)
{
    const int32_t frameRoom = ScriptCore::kMaxSpawnPerFrame - host.mSpawnedThisFrame;
    const int32_t ownRoom = ScriptCore::kMaxOwnEntities - host.mEntities.count();
    return frameRoom < ownRoom ? frameRoom : ownRoom;
}

// Whether the script may spawn more now: at most kMaxSpawnPerFrame new entities in a frame and
// kMaxOwnEntities of its own alive, so that a script spawning in every frame cannot fill the
// level without end. Past either, one WARNING and nothing is made.
bool spawnAllowed(ScriptCore& host)
{
    const uint64_t frame = TLuaScript::frameNumber();
    if (host.mSpawnFrame != frame) {
        host.mSpawnFrame = frame;
        host.mSpawnedThisFrame = 0;
    }
    if (host.mEntities.count() >= ScriptCore::kMaxOwnEntities && host.mEntitiesPrunedFrame != frame) {
        // The list keeps the handles of entities deleted since; they no longer count.
        host.mEntitiesPrunedFrame = frame;
        int32_t kept = 0;
        for (int32_t handle : host.mEntities)
            if (scriptEntity(handle))
                host.mEntities[kept++] = handle;
        host.mEntities.resize(kept);
    }
    if (host.mSpawnedThisFrame < ScriptCore::kMaxSpawnPerFrame && host.mEntities.count() < ScriptCore::kMaxOwnEntities)
        return true;
    host.warnOnce(TString::format("Spawn refused: a script may make at most %d entities in a frame and own %d at once",
                                  ScriptCore::kMaxSpawnPerFrame, ScriptCore::kMaxOwnEntities));
    return false;
}

// Spawn (content, transform, static = false, join existing = false) -> handles of everything
// created, in creation order.
void luaSpawn(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    if (gSpawnChain.depth >= kMaxSpawnNesting) {
        warnChainRefused(host, TString::format("Spawn refused: spawns nested deeper than %d (a spawned script's init "
                                               "spawns in turn)",
                                               kMaxSpawnNesting));
        results.pushNewTable();
        return;
    }
    if (!spawnAllowed(host)) {
        results.pushNewTable();
        return;
    }
    const bool outermost = gSpawnChain.depth == 0;
    int32_t room = spawnRoom(host);
    if (outermost) {
        gSpawnChain.room = room;
        gSpawnChain.made = 0;
        gSpawnChain.root = &host;
    } else if (gSpawnChain.room - gSpawnChain.made < room) {
        room = gSpawnChain.room - gSpawnChain.made;
    }
    if (room <= 0) {
        warnChainRefused(host, "Spawn refused: the spawns nested in one call have made what its script may make");
        results.pushNewTable();
        return;
    }
    SpawnNesting nesting;
    Scene::SpawnResult made = Scene::SpawnResult::Made;
    const TString content = args.getString(0);
    const TTransform at = scriptPlacementArg(args, 1);
    const bool keepStatic = args.getBool(2);
    const bool joinExisting = args.getBool(3);
    TArray<Entity*> created;
    Scene* scene = gameScene();
    if (scene && !content.isEmpty()) {
        ModFolderScope modFolder(host);
        // What it spawns runs with its rights, never with those of the mod whose files it names.
        ScriptRightsScope rights(host);
        if (content.toLower().endsWith(".xml")) {
            TString file;
            const int colon = content.find(":");
            // "RAW:" is a resource prefix, not a mod id.
            if (colon <= 0 || content.startsWith("RAW:")) {
                file = host.resolveFile(content, "prefab");
            } else {
                // "<mod id>:<path>" names a file of that mod (the spawn menu lists other mods'
                // prefabs so): its folder is the mod folder while the content loads, and the
                // level now needs that mod. A mod the game does not know leaves the path in the
                // mod folder in force.
                const TString id = content.substring(0, colon);
                ModManager* mods = uiGameLink().modManager();
                if (const ModInfo* mod = mods ? mods->findMod(id) : nullptr) {
                    ResourceManager::get().setModFolder(mod->folder);
                    uiGameLink().useModInLevel(mod->id);
                } else {
                    host.warnOnce("Spawn: no mod " + id + "; " + content + " is looked up in the current mod");
                }
                file = resolveResourcePath("MOD/" + content.mid(colon + 1), "prefab");
            }
            TArray<char> bytes;
            if (!file.isEmpty() && readPrefab(file, bytes))
                made = scene->spawn(bytes.data(), bytes.count(), at, keepStatic, joinExisting, created, room);
            else
                host.warnOnce("Spawn: " + content + " cannot be read");
        } else if (content.length() > int64_t(kMaxPrefabBytes)) {
            host.warnOnce(TString::format("Spawn refused: XML text of %lld bytes, more than %u",
                                          (long long)content.length(), kMaxPrefabBytes));
        } else {
            made = scene->spawn(content.c_str(), content.length(), at, keepStatic, joinExisting, created, room);
        }
    }
    if (made == Scene::SpawnResult::TooMany)
        host.warnOnce(TString::format("Spawn refused: the content makes more entities than the script may still make "
                                      "(%d in a frame, %d of its own)",
                                      ScriptCore::kMaxSpawnPerFrame, ScriptCore::kMaxOwnEntities));
    gSpawnChain.made += created.count();
    // The outermost call is charged with everything its chain made.
    host.mSpawnedThisFrame += outermost ? gSpawnChain.made : created.count();
    results.pushNewTable();
    for (int32_t i = 0; i < created.count(); i++) {
        host.addEntity(created[i]->handle);
        results.setIndexInt(i + 1, created[i]->handle);
    }
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSpawn, "Spawn");

}  // namespace

void linkSpawnNatives() {}
