// ModManager: the game's registry of mods. It finds the local mods (folders and ".zip" files in
// the documents "mods" folder), the built-in mods ("mods") and content packs ("dlcs") of the
// installation and the installed workshop items of both workshops; keeps the user's choices in
// "mods.xml"; publishes what the menus show under "mods.available"; decides which mods are active
// for a level; and, as the resource manager's data-path resolver, hands out an active mod's file
// in place of a game data file while a level loads and plays.
// The game object creates it, refreshes it on entering the menu, activates mods for each level
// and deletes it at the end of the run. Main thread, except resolveDataPath (any thread) and
// updateDataFileIndex (the scene loading thread): a lock keeps the active mods' file indexes
// whole while one thread changes them and others resolve paths through them.
//
//   ModManager mods(&registry);  mods.refresh();
//   mods.setGameState(GAME_STATE_LOADING);  mods.activateForLevel(level.modId);
//   resources.setDataPathResolver(&mods);    // "data/ui/x.png" -> ".../MyMod/data/ui/x.png"
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "platform/mods/mod_info.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tversion.h"

class ModManager;
class Registry;

// What the mod manager asks of the game: the events it reports and the menu it tells about new
// subscriptions. The game object implements it; without one nothing is sent.
class ModManagerHost {
public:
    virtual ~ModManagerHost() = default;
    // The mod-manager telemetry event; action is one of ModEventAction.
    virtual void modEvent(const TString& modId, int32_t action) = 0;
    // A command to the menu screen's script ("updatemods").
    virtual void menuCommand(const char* command) = 0;
    // The player switched the mod off (it may be on again before the game's next frame): what
    // the game plays for it stops.
    virtual void modSwitchedOff(const TString& modId) {}
};

// The actions of the mod-manager telemetry event.
enum ModEventAction : int32_t {
    MOD_EVENT_SWITCHED_OFF = 0,
    MOD_EVENT_SWITCHED_ON = 1,
    MOD_EVENT_LOCAL_COPY = 2,
    MOD_EVENT_EDITED = 3,
    MOD_EVENT_PUBLISHED = 4,
};
class WorkshopInterface;
namespace TJson {
struct Element;
}

struct ModEntryState {
    int32_t selectTime = 0;     // seconds since 1970 when last selected in the menu
    int32_t subscribeTime = 0;  // seconds since 1970 when first seen
    bool active = false;
    bool shown = false;
    // The name of the folder (or archive) the id was first given to, among the folders scanned
    // for mods: the id stays with it while it is there, whatever folder comes beside it later.
    TString folder;
};

struct PendingSubscription {
    TString modId;
    bool installed = false;
    bool downloading = false;
};

// The user's choices, kept in "mods.xml" in the settings folder.
class ModSettings {
public:
    explicit ModSettings(ModManager* owner) : owner(owner) {}

    // Replaces the state with the file's; a missing or broken file leaves it empty.
    void load();
    // Queues "mods.xml" on the file manager's write queue.
    void save();
    // The text save writes.
    TString printXml();
    // The active global mods: every active entry naming a known mod with data or a script.
    void rebuildActiveList();
    int32_t getSelectTime(const TString& id) const;

    THashMap<TString, ModEntryState> entries;
    TArray<TString> unsubscribedIds;
    ModManager* owner;
    TVersion version;
    bool legacy = true;
};

class ModManager : public TDataPathResolver {
public:
    // Loads "mods.xml" and takes the platform's workshops (PROS, then Steam). Does not scan.
    explicit ModManager(Registry* registry);
    ~ModManager() override;
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    // Scans every source again and republishes the registry keys; saves "mods.xml".
    void refresh();
    ModInfo* findMod(const TString& id);
    // The mod whose folder holds the path, comparing whole path components (".../mods/Car" does
    // not hold ".../mods/Carriage/x"); the longest folder wins. Null when none holds it.
    ModInfo* findModByPath(const TString& path);
    // The file of an active mod that replaces a game data path, or the path itself. Only while a
    // level loads or plays; menus and the editor always see the game's own files.
    TString resolveDataPath(const TString& path) override;
    // True for the "main.lua" of a mod active for the level.
    bool isActiveModScript(const TString& file) const override;
    // The id of the active mod whose folder holds the file, whole path components compared (the
    // longest folder wins); empty when none does. Any thread.
    TString ownerOfFile(const TString& file) const override;
    // True for the level's own mod and the active global mods: those whose scripts run in it.
    bool isActiveMod(const TString& id) const;
    // The level's own mod first (it becomes the current mod), then the active global mods; each
    // gets a fresh index of its data files.
    void activateForLevel(const TString& modId);
    void activateSingle(const TString& id);
    void clearActiveMods();
    // Re-reads every mod's texts and loads the active mods' language tables.
    void refreshLocalisedTexts();
    // Keeps the current mod's data-file index in step with files a level added or removed; the
    // path is relative to the mod's "data" folder.
    void updateDataFileIndex(bool added, const TString& path);
    // Saves "mods.xml" and forgets every mod.
    void shutdown();

    // ---- Commands of the menus and scripts (main thread) ----
    // Runs a "mods." command key that needs only the manager and its workshops ("mods.activate",
    // "mods.new", "mods.publishbegin", ...); false when the key is not one of them. Unknown mod
    // ids do nothing.
    bool runCommand(const TString& key, const TString& argument);
    // Makes a new local mod folder with "info.txt", a starting "main.lua" (global) or "main.xml"
    // (content) and a preview; empty texts take the localised requests. The new folder path,
    // also when it could not be made (then nothing is written). The caller refreshes.
    TString createMod(bool global, const TString& folderName, const TString& name, const TString& author,
                      const TString& description, const TString& tags);
    // Copies a mod into a new local folder "<name> Copy" without its workshop id files and
    // preview. False when the copy could not be completed; an unknown id is no failure.
    bool makeLocalCopy(const TString& id);
    // Deletes a local mod's folder; mods outside the documents "mods" folder are left alone.
    void deleteMod(const TString& id);
    // Switches a global mod on or off (content mods have nothing to switch); saved at once.
    void setModActive(const TString& id, bool on);
    void updateSelectTime(const TString& id, int32_t time);
    void subscribe(const TString& id);
    void unsubscribe(const TString& id);
    // Publishes to the Steam workshop, or to the PROS service when the menu chose it in
    // "mods.publish.service" ("pros"); the choice lasts until publishEnd.
    void publishBegin(const TString& id);
    void publishUpload();
    void publishCancel();
    void publishEnd();
    // Publish progress and pending subscriptions into the registry; once per frame.
    void updatePublish();
    void setHost(ModManagerHost* host) { m_host = host; }
    // The mod-manager telemetry event, through the host.
    void reportEvent(const TString& modId, int32_t action)
    {
        if (m_host)
            m_host->modEvent(modId, action);
    }
    const TArray<PendingSubscription>& getPendingSubscriptions() const { return m_pendingSubscriptions; }
    // Where the new mods' scripts point their authors; tests may point it elsewhere.
    static constexpr const char* kModdingSite = "https://skorvale.example";
    // The "active_mods" member of a crash report.
    void writeCrashInfo(TJson::Element& root);
    // The registry keys of one mod's state: active, bold, subscribe time.
    void publishModState(const TString& id);

    // The game state (GameState numbers): redirection works only in LOADING (4) and PLAY (5).
    void setGameState(int32_t state) { m_gameState.store(state, std::memory_order_release); }
    // The localisation the mods' texts follow; not owned.
    void setLocalisation(ModLocalisation* localisation);
    // Replaces the workshops (tests); either may be null.
    void setWorkshops(WorkshopInterface* pros, WorkshopInterface* steam);

    ModInfo* getCurrentMod() const { return m_currentMod; }
    ModSettings* getSettings() const { return m_settings; }
    const THashMap<TString, ModInfo*>& getMods() const { return m_mods; }
    const TArray<TString>& getActiveGlobalMods() const { return m_activeGlobalMods; }
    TArray<TString>& activeGlobalMods() { return m_activeGlobalMods; }
    const TArray<ModInfo*>& getActiveDataMods() const { return m_activeDataMods; }
    Registry* getRegistry() const { return m_registry; }
    WorkshopInterface* getSteamWorkshop() const { return m_steamWorkshop; }

    // Folders scanned for built-in mods and content packs, relative to the working folder.
    static constexpr const char* kBuiltinFolder = "mods";
    static constexpr const char* kContentPackFolder = "dlcs";

private:
    void clearMods();
    // Creates and loads a record; it joins the map when it loads, replacing an earlier record of
    // the same folder. A record of another folder under a taken id is refused with a WARNING.
    ModInfo* addMod(const TString& id, const TString& folder);
    // addMod for every entry of the folder under prefix + its name's id part, in an order that
    // does not depend on the file system's listing; archives only when asked. An id stays with
    // the folder it was first given to (recorded in the settings) while that folder is there.
    void addModsOfFolder(const char* prefix, const TString& folder, bool archives);
    void indexDataFiles(ModInfo& mod);

    ModInfo* m_currentMod = nullptr;
    ModSettings* m_settings = nullptr;
    THashMap<TString, ModInfo*> m_mods;
    TArray<TString> m_activeGlobalMods;
    TArray<ModInfo*> m_activeDataMods;
    TString m_publishModId;
    TString m_publishItemId;
    bool m_publishDoneSent = false;
    TArray<PendingSubscription> m_pendingSubscriptions;
    TArray<WorkshopInterface*> m_workshops;
    WorkshopInterface* m_publishWorkshop = nullptr;
    WorkshopInterface* m_steamWorkshop = nullptr;
    WorkshopInterface* m_prosWorkshop = nullptr;
    // The keys below "mods.available.<id>": ModInfo::publishToRegistry's thirteen and the three
    // of publishModState.
    static const int32_t kAvailableKeyCount = 16;
    void removeStaleAvailableKeys();

    Registry* m_registry = nullptr;
    ModManagerHost* m_host = nullptr;
    TString m_levelModId;
    // Guards the active mods and their data-file indexes: the loading thread and other threads
    // resolve paths through them while the loading thread updates the current mod's index.
    mutable std::shared_mutex m_dataFilesLock;
    std::atomic<int32_t> m_gameState{0};
};

// The normal form of a path for comparing folders: forward slashes, no "." pieces, each ".."
// taking away the piece before it.
TString modComparablePath(const TString& path);
