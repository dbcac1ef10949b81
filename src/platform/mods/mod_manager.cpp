// The mod manager: scanning, "mods.xml", the registry keys, activation and data-path redirection.
#include "platform/mods/mod_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/workshop/workshop_interface.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tthread.h"
#include "tlib/base/txml.h"

namespace {

const char* const kSettingsFile = "mods.xml";
const int32_t kStateLoading = 4;
const int32_t kStatePlay = 5;

// Content packs and the keys that announce them.
const char* const kContentPacks[3][2] = {
    {"dlc-cindergate", "dlc.available.Quillmarsh"},
    {"dlc-brasswick", "dlc.available.Brasswick"},
    {"dlc-emberlow", "dlc.available.Emberlow"},
};

TString availableKey(const TString& id)
{
    return "mods.available." + id;
}

TString settingsFilePath()
{
    const TString& folder = ResourceManager::get().getSettingsFolder();
    // Without the user folders there is no place of the player's to keep the file.
    return folder.isEmpty() ? TString() : ResourceManager::get().getSettingsPath(kSettingsFile);
}

bool isTrue(const TString& text)
{
    return text == "true";
}

} // namespace

TString modComparablePath(const TString& path)
{
    return cleanPath(path);
}

// ---- ModSettings --------------------------------------------------------------------------------

void ModSettings::load()
{
    entries.clear();
    unsubscribedIds.clear();
    const TString path = settingsFilePath();
    if (path.isEmpty() || !fileExists(path))
        return;
    TXmlReader xml;
    if (!xml.load(path.c_str()))
        return;
    while (xml.isValid() && xml.getName().isEmpty())
        xml.next();
    if (!xml.isValid() || xml.getName() != "mods")
        return;
    TString versionText;
    if (xml.getAttribute("version", versionText))
        version.parse(versionText);
    for (xml.enter(); xml.isValid(); xml.next()) {
        if (xml.getName() != "mod")
            continue;
        TString id;
        xml.getAttribute("id", id);
        if (id.isEmpty())
            continue;
        ModEntryState state;
        TString text;
        if (xml.getAttribute("active", text))
            state.active = isTrue(text);
        if (state.active && owner) {
            const ModInfo* mod = owner->findMod(id);
            if (mod && mod->override && !owner->getActiveGlobalMods().contains(id))
                owner->activeGlobalMods().push(id);
        }
        int value = 0;
        if (xml.getAttributeInt("seltime", value))
            state.selectTime = value;
        value = 0;
        if (xml.getAttributeInt("subtime", value))
            state.subscribeTime = value;
        if (xml.getAttribute("shown", text))
            state.shown = isTrue(text);
        xml.getAttribute("folder", state.folder);
        entries.set(id, state);
    }
    xml.leave();
}

TString ModSettings::printXml()
{
    WorkshopInterface* steam = owner ? owner->getSteamWorkshop() : nullptr;
    // Once Steam has settled, Steam items that are no longer there are forgotten.
    const bool forgetMissingSteam = steam && steam->isSynchronised(0);
    TXmlWriter xml;
    xml.addNode("mods");
    xml.addAttribute("version", "1.5.4");
    for (const auto& entry : entries) {
        const TString& id = entry.first;
        const bool steamItem = id.startsWith("steam-");
        if (steamItem && forgetMissingSteam && (!owner || !owner->findMod(id)))
            continue;
        xml.addNode("mod");
        xml.addAttribute("id", id.c_str());
        xml.addAttribute("active", entry.second.active ? "true" : "false");
        if (steamItem) {
            xml.addAttributeInt("seltime", entry.second.selectTime);
            xml.addAttributeInt("subtime", entry.second.subscribeTime);
        }
        xml.addAttribute("shown", entry.second.shown ? "true" : "false");
        if (!entry.second.folder.isEmpty())
            xml.addAttribute("folder", entry.second.folder.c_str());
        xml.leave();
    }
    TMemoryStream out;
    xml.save(out);
    return TString(reinterpret_cast<const char*>(out.getData()), int32_t(out.getSize()));
}

void ModSettings::save()
{
    const TString path = settingsFilePath();
    if (path.isEmpty())
        return;
    TMemoryStream* bytes = new TMemoryStream();
    const TString text = printXml();
    bytes->writeRaw(text.c_str(), uint64_t(text.length()));
    auto write = [path, bytes] {
        writeFileAtomic(path, *bytes);
        delete bytes;
    };
    if (FileManager* files = FileManager::get())
        files->enqueueWrite(FileManager::makeWriteJob(std::move(write)));
    else
        write();
}

void ModSettings::rebuildActiveList()
{
    if (!owner)
        return;
    TArray<TString>& active = owner->activeGlobalMods();
    active.clear();
    for (const auto& entry : entries) {
        if (!entry.second.active)
            continue;
        const ModInfo* mod = owner->findMod(entry.first);
        if (mod && mod->override)
            active.push(entry.first);
    }
}

int32_t ModSettings::getSelectTime(const TString& id) const
{
    const ModEntryState* state = entries.findValue(id);
    return state ? state->selectTime : 0;
}

// ---- ModManager: life -----------------------------------------------------------------------------

ModManager::ModManager(Registry* registry) : m_registry(registry)
{
    m_settings = new ModSettings(this);
    m_settings->load();
    if (Platform::exists()) {
        Platform* platform = Platform::get();
        setWorkshops(platform->getWorkshop(1), platform->getWorkshop(0));
    }
}

ModManager::~ModManager()
{
    if (m_settings)
        shutdown();
}

void ModManager::setWorkshops(WorkshopInterface* pros, WorkshopInterface* steam)
{
    m_steamWorkshop = steam;
    m_prosWorkshop = pros;
    m_workshops.clear();
    if (pros)
        m_workshops.push(pros);
    if (steam)
        m_workshops.push(steam);
}

void ModManager::setLocalisation(ModLocalisation* localisation)
{
    ModInfo::setLocalisation(localisation);
}

void ModManager::clearMods()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_dataFilesLock);
        m_activeDataMods.clear();
    }
    for (auto& entry : m_mods)
        delete entry.second;
    m_mods.clear();
    // The records the current mod pointed at are gone.
    m_currentMod = nullptr;
}

void ModManager::shutdown()
{
    if (!m_settings)
        return;
    m_settings->save();
    clearMods();
    delete m_settings;
    m_settings = nullptr;
    m_activeGlobalMods.clear();
    m_pendingSubscriptions.clear();
}

// ---- Scanning -----------------------------------------------------------------------------------

ModInfo* ModManager::addMod(const TString& id, const TString& folder)
{
    ModInfo* mod = new ModInfo();
    if (!mod->load(id, folder)) {
        delete mod;
        return nullptr;
    }
    // An id is one mod's: it names the mod's saved branch and its switch. A second folder that
    // maps to a taken id ("Victim" beside "victim") is refused, not let in as the first.
    if (ModInfo** taken = m_mods.findValue(id)) {
        if ((*taken)->folder != mod->folder) {
            TLog::printf(LOG_WARNING, "Mod folder %s refused: its id %s is already the id of %s", folder.c_str(),
                         id.c_str(), (*taken)->folder.c_str());
            delete mod;
            return nullptr;
        }
        delete *taken;
        *taken = mod;
        return mod;
    }
    m_mods.set(id, mod);
    return mod;
}

void ModManager::addModsOfFolder(const char* prefix, const TString& folder, bool archives)
{
    TArray<TString> names;
    listFolder(folder, names, true);
    const auto idOf = [prefix](const TString& name) { return TString(prefix) + sanitiseModIdPart(name); };
    // The folder an id was first given to, when it is still there: the id is that folder's, and
    // a folder that maps to the same id later ("victim-mod" beside the player's "Victim Mod") is
    // refused, so that it never takes the mod's id, its switch and its saved branch.
    const auto holderOf = [&](const TString& id) -> const TString* {
        const ModEntryState* state = m_settings->entries.findValue(id);
        return state && !state->folder.isEmpty() && fileExists(folder + "/" + state->folder) ? &state->folder
                                                                                              : nullptr;
    };
    // The order decides which of the folders that share an id no folder holds yet gets it: the
    // one whose name is the id as it stands, then the others in the order of their names' bytes,
    // the same on every scan whatever order the file system lists them in. A holder comes first.
    THashMap<TString, bool> holders;  // looked up once per name, not once per comparison
    for (const TString& name : names) {
        const TString* holder = holderOf(idOf(name));
        holders.set(name, holder && *holder == name);
    }
    const auto holds = [&holders](const TString& name) { return *holders.findValue(name); };
    const auto canonical = [](const TString& name) { return sanitiseModIdPart(name) == name; };
    std::sort(names.begin(), names.end(), [&](const TString& a, const TString& b) {
        if (holds(a) != holds(b))
            return holds(a);
        if (canonical(a) != canonical(b))
            return canonical(a);
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    // Without a holder, an id that two or more folders spell is given to none of them: nothing
    // tells the player's folder from one put beside it to take its id, its switch and its saved
    // branch (a "mods.xml" of an earlier build records no folder). Each such id is named once.
    struct Spelling {
        int32_t count = 0;  // -1 once named
        TString folders;
    };
    THashMap<TString, Spelling> spellings;
    for (const TString& name : names) {
        if (!archives && name.endsWith(".zip"))
            continue;
        Spelling& spelling = spellings.insert(idOf(name), Spelling())->second;
        spelling.folders += (spelling.count++ == 0 ? "" : ", ") + (folder + "/" + name);
    }
    for (const TString& name : names) {
        if (!archives && name.endsWith(".zip"))
            continue;
        const TString id = idOf(name);
        const TString* holder = holderOf(id);
        Spelling* spelled = spellings.findValue(id);
        if (!holder && spelled->count > 1) {
            TLog::printf(LOG_WARNING, "Mod folders %s refused: they all spell the id %s and none holds it yet",
                         spelled->folders.c_str(), id.c_str());
            spelled->count = -1;
        }
        if (!holder && spelled->count < 0)
            continue;

        if (holder && *holder != name) {
            // The holder failed to load (a broken "info.txt"): its id waits for it all the same.
            if (!m_mods.contains(id))
                TLog::printf(LOG_WARNING, "Mod folder %s refused: its id %s is already the id of %s",
                             (folder + "/" + name).c_str(), id.c_str(), (folder + "/" + *holder).c_str());
            else
                addMod(id, folder + "/" + name);  // refused there, with the same WARNING
            continue;
        }
        if (addMod(id, folder + "/" + name)) {
            ModEntryState* state = m_settings->entries.findValue(id);
            if (!state)
                state = &m_settings->entries.insert(id, ModEntryState())->second;
            state->folder = name;
        }
    }
}

void ModManager::refresh()
{
    clearMods();

    const TString& documents = ResourceManager::get().getDocumentsFolder();
    if (!documents.isEmpty()) {
        // Folders and archives are mods; any other entry has no "info.txt" inside and fails to
        // load, which spares a test per entry.
        addModsOfFolder("local-", ResourceManager::get().getDocumentsPath("mods"), true);
    }
    // An archive is a mod only in the documents folder.
    addModsOfFolder("builtin-", kBuiltinFolder, false);
    addModsOfFolder("dlc-", kContentPackFolder, true);
    for (const auto& pack : kContentPacks)
        if (m_registry && findMod(pack[0]))
            m_registry->setInt(pack[1], 3);

    int32_t workshopItems = 0;
    for (WorkshopInterface* workshop : m_workshops) {
        TArray<WorkshopItemInfo> items;
        workshop->getSubscribedItems(items);
        workshopItems += items.count();
        for (const WorkshopItemInfo& item : items) {
            const TString id = TString::format("%s-%s", workshop->getIdPrefix(), item.itemId.c_str());
            if (ModInfo* mod = addMod(id, normalizePath(item.folder))) {
                mod->time = int32_t(item.time);
                mod->timeText = formatLocalTime(item.time);
            }
        }
    }

    m_settings->rebuildActiveList();

    if (m_registry) {
        removeStaleAvailableKeys();
        for (const auto& entry : m_mods) {
            const TString& id = entry.first;
            if (!entry.second) {
                TLog::printf(LOG_ERROR, "Current mod id is pointing to nullptr: %s", id.c_str());
                continue;
            }
            entry.second->publishToRegistry(*m_registry, availableKey(id));
            publishModState(id);
            const TString shownKey = "mods.shown." + id;
            ModEntryState* state = m_settings->entries.findValue(id);
            if (m_registry->getBool(shownKey)) {
                if (!state)
                    state = &m_settings->entries.insert(id, ModEntryState())->second;
                state->shown = true;
            }
            m_registry->setBool(shownKey, state && state->shown);
        }
    }

    if (workshopItems > 0)
        for (WorkshopInterface* workshop : m_workshops)
            if (workshop->isSynchronised(0))
                m_settings->legacy = false;

    m_settings->save();
}

void ModManager::removeStaleAvailableKeys()
{
    // The list is written over in place rather than rebuilt: a refresh of hundreds of mods
    // would otherwise free and make thousands of nodes to write mostly the same values. What a
    // rebuild would not leave is removed first: the nodes of mods that are gone, and a mod's
    // node holding keys other than the ones published for it.
    RegistryNode* available = m_registry->findNode("mods.available", false);
    if (!available)
        return;
    TArray<TString> stale;
    for (RegistryNode* node = available->firstChild; node; node = node->nextSibling) {
        ModInfo* const* mod = m_mods.findValue(node->name);
        if (!mod || !*mod || node->childCount != kAvailableKeyCount || !node->value.isEmpty())
            stale.push(node->name);
    }
    for (const TString& id : stale)
        m_registry->clearKey(availableKey(id));
}

void ModManager::publishModState(const TString& id)
{
    if (!m_registry)
        return;
    const ModInfo* mod = findMod(id);
    const int32_t time = mod ? mod->time : 0;
    const TString key = availableKey(id);
    RegistryNode* base = m_registry->findNode(key, true);
    setRegistryKeyBelow(*m_registry, base, key, "active", m_activeGlobalMods.contains(id) ? "1" : "0");
    ModEntryState* state = m_settings->entries.findValue(id);
    if (!state || state->selectTime == 0) {
        if (!state)
            state = &m_settings->entries.insert(id, ModEntryState())->second;
        state->subscribeTime = int32_t(getTime());
        const bool legacyRule = m_settings->legacy && m_settings->version < TVersion(0, 8, 0);
        state->selectTime = time != 0 && !legacyRule ? time - 1 : time;
        const int32_t at = m_settings->unsubscribedIds.indexOf(id);
        if (at >= 0)
            m_settings->unsubscribedIds.removeAt(at);
    }
    const bool bold = !m_settings->unsubscribedIds.contains(id) && state->selectTime < time;
    setRegistryKeyBelow(*m_registry, base, key, "showbold", bold ? "1" : "0");
    setRegistryKeyBelow(*m_registry, base, key, "subscribetime", TString::format("%i", state->subscribeTime));
}

// ---- Lookups ------------------------------------------------------------------------------------

ModInfo* ModManager::findMod(const TString& id)
{
    ModInfo** mod = m_mods.findValue(id);
    return mod ? *mod : nullptr;
}

ModInfo* ModManager::findModByPath(const TString& path)
{
    // Whole components: a script in ".../mods/Carriage" must never pass for one of ".../mods/Car",
    // since the script host grants privileges by the mod it finds.
    const TString folder = modComparablePath(getPathFolder(path));
    ModInfo* best = nullptr;
    int64_t bestLength = -1;
    for (const auto& entry : m_mods) {
        ModInfo* mod = entry.second;
        const TString modFolder = modComparablePath(mod->folder);
        if (modFolder.isEmpty())
            continue;
        const bool inside = folder == modFolder || folder.startsWith(modFolder + "/");
        const int64_t length = modFolder.length();
        if (inside && length > bestLength) {
            best = mod;
            bestLength = length;
        }
    }
    return best;
}

bool ModManager::isActiveModScript(const TString& file) const
{
    const TString wanted = normalizePath(file);
    std::shared_lock<std::shared_mutex> lock(m_dataFilesLock);
    for (const ModInfo* mod : m_activeDataMods)
        if (normalizePath(mod->folder + "/main.lua") == wanted)
            return true;
    return false;
}

TString ModManager::ownerOfFile(const TString& file) const
{
    const TString wanted = modComparablePath(file);
    TString owner;
    int64_t ownerLength = -1;
    std::shared_lock<std::shared_mutex> lock(m_dataFilesLock);
    for (const ModInfo* mod : m_activeDataMods) {
        const TString modFolder = modComparablePath(mod->folder);
        if (modFolder.isEmpty() || !wanted.startsWith(modFolder + "/") || modFolder.length() <= ownerLength)
            continue;
        owner = mod->id;
        ownerLength = modFolder.length();
    }
    return owner;
}

bool ModManager::isActiveMod(const TString& id) const
{
    std::shared_lock<std::shared_mutex> lock(m_dataFilesLock);
    for (const ModInfo* mod : m_activeDataMods)
        if (mod->id == id)
            return true;
    return false;
}

TString ModManager::resolveDataPath(const TString& path)
{
    const int32_t state = m_gameState.load(std::memory_order_acquire);
    if (state != kStateLoading && state != kStatePlay)
        return path;
    if (!path.startsWith("data/"))
        return path;
    const TString relative = path.mid(5);
    TString found;
    std::shared_lock<std::shared_mutex> lock(m_dataFilesLock);
    for (const ModInfo* mod : m_activeDataMods)
        if (mod->findDataFile(relative, found))
            return found;
    return path;
}

// ---- Activation ---------------------------------------------------------------------------------

void ModManager::indexDataFiles(ModInfo& mod)
{
    mod.dataFiles.clear();
    TArray<TString> files;
    if (mod.folder.endsWith(".zip")) {
        // An archive lists its entries; the data files are those below "data/".
        listFilesRecursive(mod.folder, files);
        for (const TString& file : files)
            if (file.startsWith("data/") && !file.endsWith("/"))
                mod.dataFiles.set(file.mid(5).toLower(), true);
        return;
    }
    listFilesRecursive(mod.folder + "/data", files);
    for (const TString& file : files)
        mod.dataFiles.set(file.toLower(), true);
}

void ModManager::activateForLevel(const TString& modId)
{
    std::unique_lock<std::shared_mutex> lock(m_dataFilesLock);
    // A level's load reloads the level and every mod in it: what they had refused for its cost
    // is tried again, once.
    TCostAccount::forgetAllRefusedWork();
    m_levelModId = modId;
    m_activeDataMods.clear();
    m_currentMod = nullptr;
    if (!modId.isEmpty()) {
        if (ModInfo* mod = findMod(modId)) {
            m_activeDataMods.push(mod);
            m_currentMod = mod;
        }
    }
    for (const TString& id : m_activeGlobalMods) {
        if (id == modId)
            continue;
        ModInfo* mod = findMod(id);
        if (mod && mod->override && !m_activeDataMods.contains(mod))
            m_activeDataMods.push(mod);
    }
    for (ModInfo* mod : m_activeDataMods)
        indexDataFiles(*mod);
}

void ModManager::activateSingle(const TString& id)
{
    std::unique_lock<std::shared_mutex> lock(m_dataFilesLock);
    m_activeDataMods.clear();
    if (id.isEmpty())
        return;
    if (ModInfo* mod = findMod(id))
        m_activeDataMods.push(mod);
}

void ModManager::clearActiveMods()
{
    std::unique_lock<std::shared_mutex> lock(m_dataFilesLock);
    m_activeDataMods.clear();
    m_currentMod = nullptr;
}

void ModManager::updateDataFileIndex(bool added, const TString& path)
{
    // Keyed like the activation's index: relative to the mod's "data" folder, in lower case, so
    // that a removal finds what an activation or addition put in whatever case the level wrote.
    TString key = path.toLower();
    while (key.endsWith("/"))
        key = key.substring(0, key.length() - 1);
    TArray<TString> files;
    ModInfo* mod = m_currentMod;
    if (!mod || key.isEmpty())
        return;
    // The listing runs before the lock: resolving paths need not wait for the disk.
    if (added) {
        const TString base = mod->folder + "/data/" + path;
        if (isFile(base))
            files.push(TString());
        else
            listFilesRecursive(base, files);
    }
    std::unique_lock<std::shared_mutex> lock(m_dataFilesLock);
    if (!added) {
        // Whole components: removing "vox" keeps "voxels/a.vox".
        const TString folder = key + "/";
        TArray<TString> keys;
        mod->dataFiles.keys(keys);
        for (const TString& existing : keys)
            if (existing == key || existing.startsWith(folder))
                mod->dataFiles.remove(existing);
        return;
    }
    for (const TString& file : files)
        mod->dataFiles.set(file.isEmpty() ? key : key + "/" + file.toLower(), true);
}

// ---- Texts --------------------------------------------------------------------------------------

void ModManager::refreshLocalisedTexts()
{
    ModLocalisation* localisation = ModInfo::localisation();
    for (const auto& entry : m_mods) {
        ModInfo* mod = entry.second;
        const TString key = availableKey(entry.first);
        // A level start calls this twice, and a scan has just read every mod: a mod whose files
        // did not change keeps its texts, and only the list name follows the language.
        bool loaded = mod->loaded;
        if (mod->isUnchangedOnDisk()) {
            mod->updateListName();
        } else {
            // A workshop item's time comes from the workshop, not from its files.
            const int32_t time = mod->time;
            const TString timeText = mod->timeText;
            loaded = mod->load(mod->id, mod->folder);
            mod->time = time;
            mod->timeText = timeText;
        }
        if (!m_registry)
            continue;
        if (!loaded) {
            m_registry->clearKey(key + ".name");
            m_registry->clearKey(key + ".description");
            m_registry->clearKey(key + ".listname");
            continue;
        }
        m_registry->setString(key + ".name", mod->getLocalisedName());
        m_registry->setString(key + ".description", mod->getLocalisedDescription());
        m_registry->setString(key + ".listname", mod->listName);
        if (entry.first == m_levelModId && m_registry->hasKey("game.mod")) {
            m_registry->setString("game.mod.title", mod->getLocalisedName());
            m_registry->setString("game.mod.description", mod->getLocalisedDescription());
        }
    }
    if (!localisation)
        return;
    TArray<TString> loadedFolders;
    for (const ModInfo* mod : m_activeDataMods) {
        localisation->loadModStrings(mod->folder + "/data/texts/", true);
        if (!loadedFolders.contains(mod->folder))
            loadedFolders.push(mod->folder);
    }
    for (const auto& entry : m_mods) {
        const ModInfo* mod = entry.second;
        if (!loadedFolders.contains(mod->folder) && mod->spawnables)
            localisation->loadModStrings(mod->folder + "/data/texts/", false);
    }
}

// ---- Crash report -------------------------------------------------------------------------------

void ModManager::writeCrashInfo(TJson::Element& root)
{
    TJson::Element& list = root["active_mods"];
    list.setType(TJson::TypeArray);
    for (const auto& entry : m_mods) {
        TJson::Element item;
        item[entry.second->name]["active"] = TJson::Element(m_activeGlobalMods.contains(entry.first));
        list.push(std::move(item));
    }
}
