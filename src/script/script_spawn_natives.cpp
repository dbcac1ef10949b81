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
    if (!spawnAllowed(host)) {
        results.pushNewTable();
        return;
    }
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
                scene->spawn(bytes.data(), bytes.count(), at, keepStatic, joinExisting, created);
            else
                host.warnOnce("Spawn: " + content + " cannot be read");
        } else if (content.length() > int64_t(kMaxPrefabBytes)) {
            host.warnOnce(TString::format("Spawn refused: XML text of %lld bytes, more than %u",
                                          (long long)content.length(), kMaxPrefabBytes));
        } else {
            scene->spawn(content.c_str(), content.length(), at, keepStatic, joinExisting, created);
        }
    }
    host.mSpawnedThisFrame += created.count();
    results.pushNewTable();
    for (int32_t i = 0; i < created.count(); i++) {
        host.addEntity(created[i]->handle);
        results.setIndexInt(i + 1, created[i]->handle);
    }
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSpawn, "Spawn");

}  // namespace

void linkSpawnNatives() {}
