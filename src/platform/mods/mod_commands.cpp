// The mod manager's commands: new mods, local copies, deleting, switching global mods on and
// off, subscriptions and publishing a local mod, with the per-frame publish report.
#include "platform/mods/mod_manager.h"

#include "platform/workshop/workshop_interface.h"
#include <cstring>

#include "platform/platform.h"
#include "platform/pros/pros_client.h"

#include "tlib/base/tfilestream.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tthread.h"
#include "tlib/base/tzip.h"

namespace {

// The game state in which the per-frame report waits: the loading thread owns the frame.
const int32_t kLoadingState = 4;

// The most a local copy of a mod may write, all its files together.
constexpr uint64_t kMaxLocalCopyBytes = 2ull << 30;

// Files a published mod may not carry: programs that a subscriber's machine could start.
const char* const kUnsafePatterns[] = {"*.exe", "*.dll", "*.com", "*.scr", "*.bat", "*.jar"};

// makeLocalCopy writes this in place of the source's top-level "spawn.txt", so the original's
// spawn entries do not carry over into the copy.
const char* const kCopySpawnText = "#The content of this file has been replaced when making a local copy\n"
                                   "#List spawnable instances here in this format (path is relative to the mod folder):\n"
                                   "#path/to/prefab.xml : Category/Name\n"
                                   "\n";

// The starting "main.xml" that createMod gives a content mod. A "main.xml" in the folder is also
// what makes ModInfo::load mark a mod as playable.
const char* const kContentModLevel =
    "<scene version='0.6.0' shadowVolume='200 50 200'><environment template='sunset'/>"
    "<script file='main.lua'/><script file='sandbox.lua'/><voxbox pos='-25 0 -25' size='500 1 500'/>"
    "<voxbox pos='-1 0.1 -5' size='20 20 2' material='wood' color='0.7 0.5 0.3'/>"
    "<spawnpoint pos='0 1 0' rot='0 180 0'/></scene>";

// Without a localisation set the text is empty, so createMod still writes its files, only with
// blanks where the localised words would stand.
TString modText(const char* key)
{
    ModLocalisation* localisation = ModInfo::localisation();
    return localisation ? localisation->text(key) : TString();
}

// Writes a whole file; a folder that cannot take it leaves nothing behind.
bool writeTextFile(const TString& path, const TString& text)
{
    TFileOutputStream out;
    if (!out.openNew(path))
        return false;
    const bool written = out.writeRaw(text.c_str(), uint64_t(text.length()));
    // close() stands on the left so that it runs even when the write failed; a failing close
    // counts as a failed write too.
    return out.close() && written;
}

// The part of `id` behind the last separator: "steam-123" with "-" gives "123". An id that does
// not hold the separator comes back whole.
TString itemIdAfterLast(const TString& id, const char* separator)
{
    const int64_t at = id.findLast(separator);
    return at < 0 ? id : id.mid(at + int64_t(strlen(separator)));
}

bool isUnsafeFile(const TString& relativePath)
{
    // Only the file name is matched, so a program is found in any subfolder of the mod.
    const TString name = getPathFileName(relativePath);
    for (const char* pattern : kUnsafePatterns)
        if (name.matchesWildcard(pattern, false))
            return true;
    return false;
}

} // namespace

// The result tells only whether the key is one of these commands. A known command returns true
// even when it had nothing to do or failed, as with a browse while there is no Steam workshop.
bool ModManager::runCommand(const TString& key, const TString& argument)
{
    WorkshopInterface* steam = m_steamWorkshop;
    if (key == "mods.browse") {
        if (steam) {
            // An argument such as "steam-123" opens the page of item 123; one without "steam-"
            // opens the workshop's own page.
            if (argument.contains("steam-"))
                steam->openItemPage(argument.replaceAll("steam-", ""));
            else
                steam->openWorkshopPage();
        }
    } else if (key == "mods.publishbegin") {
        publishBegin(argument);
    } else if (key == "mods.publishupload") {
        publishUpload();
    } else if (key == "mods.publishcancel") {
        publishCancel();
    } else if (key == "mods.publishend") {
        publishEnd();
    } else if (key == "mods.updateselecttime") {
        updateSelectTime(argument, int32_t(getTime()));
    } else if (key == "mods.activate") {
        setModActive(argument, true);
    } else if (key == "mods.deactivate") {
        setModActive(argument, false);
    } else if (key == "mods.makelocalcopy") {
        // An id that matches no mod also counts as success here, so it logs nothing.
        if (!makeLocalCopy(argument))
            TLog::printf(LOG_ERROR, "Failed to copy %s", argument.c_str());
    } else if (key == "mods.new") {
        // Any argument but "global" makes a content mod. The empty texts make createMod use its
        // default folder name and the localised placeholder texts.
        createMod(argument == "global", TString(), TString(), TString(), TString(), TString());
    } else if (key == "mods.delete") {
        deleteMod(argument);
    } else if (key == "mods.browsesubscribed") {
        if (steam && findMod(argument))
            steam->openSubscribedItemPage(itemIdAfterLast(argument, "-"));
    } else if (key == "mods.unsubscribe") {
        unsubscribe(argument);
    } else if (key == "mods.subscribe") {
        subscribe(argument);
    } else {
        return false;
    }
    return true;
}

// ---- Local mods ---------------------------------------------------------------------------------

TString ModManager::createMod(bool global, const TString& folderName, const TString& name, const TString& author,
                              const TString& description, const TString& tags)
{
    const TString baseName = !folderName.isEmpty() ? folderName : global ? "Global Mod" : "Content Mod";
    const TString modName = !name.isEmpty() ? name : modText("MOD_NAME_REQUEST");
    const TString modAuthor = !author.isEmpty() ? author : modText("MOD_AUTHOR_REQUEST");
    const TString modDescription = !description.isEmpty() ? description : modText("MOD_DESC_REQUEST");
    // The folder name is the user's text: it names one folder inside "mods", never a path.
    TString safeName = baseName;
    // Separators become spaces in place: "a/b" turns into the single folder "a b".
    for (char* c = safeName.buffer(); *c; c++)
        if (*c == '/' || *c == '\\')
            *c = ' ';
    // These two names hold no separator and so pass the loop above unchanged, yet they would mean
    // "mods" itself or the folder above it.
    if (safeName == "." || safeName == "..")
        safeName = global ? "Global Mod" : "Content Mod";

    // A taken name gets a number: with "Global Mod" present the new folder is "Global Mod 2", then
    // "Global Mod 3". An existing mod is therefore never written into.
    const TString folder = makeUniquePath(ResourceManager::get().getDocumentsPath("mods/" + safeName));
    createFolder(folder);
    if (!isFolder(folder)) {
        TLog::printf(LOG_ERROR, "Cannot create the mod folder %s", folder.c_str());
        // The path is returned on failure as well, so a caller that needs the folder must test
        // that it exists.
        return folder;
    }
    // One "key = value" per line, the form ModInfo::load reads back. It skips lines without "="
    // and lines starting with "#".
    const TString info = "name = " + modName + "\n" + "author = " + modAuthor + "\n" + "description = " + modDescription +
                         "\n" + "tags = " + tags + "\n\n" + modText("MOD_NOUPLOAD_NOTE") + "\n" +
                         modText("MOD_AVAILABLE_TAGS") + "\n";
    writeTextFile(folder + "/info.txt", info);
    // The file written here settles the mod's type at the next load: "main.lua" sets `override`,
    // "main.xml" sets `playable`. setModActive accepts only a mod with the first and not the
    // second.
    if (global) {
        const TString site = kModdingSite;
        const TString script = "--This script will run on all levels when mod is active.\n"
                               "--Modding documentation: " + site + "/modding\n"
                               "--API reference: " + site + "/modding/api.html\n\n"
                               "function init()\nend\n\n"
                               "function tick(dt)\nend\n\n\n"
                               "function update(dt)\nend\n\n\n"
                               "function draw(dt)\nend\n\n\n";
        writeTextFile(folder + "/main.lua", script);
    } else {
        writeTextFile(folder + "/main.xml", kContentModLevel);
    }
    // publishUpload sends "preview.jpg" as the item's image, so a new mod starts with a default
    // one.
    copyFile("data/default_preview.jpg", folder + "/preview.jpg");
    return folder;
}

// Copies a mod, from a folder or a zip archive, into a new folder below the player's "mods". The
// order matters: the target is made, the files are listed and weighed, and only then is anything
// copied. An unknown id returns true without doing anything.
bool ModManager::makeLocalCopy(const TString& id)
{
    const ModInfo* mod = findMod(id);
    if (!mod)
        return true;
    TString copyName = mod->getCopyFolderName();
    // getCopyFolderName turns characters such as "/" and ":" into spaces, which may be left at
    // either end or be all there is of the name.
    copyName.trim();
    // A mod without a name is named after its folder.
    if (copyName.isEmpty())
        copyName = getPathFileName(mod->folder).replaceAll(".zip", "");
    TString target = ResourceManager::get().getDocumentsPath("mods/" + copyName);
    // The suffix is not doubled: "Castle" gives "Castle Copy", and a name already ending in "
    // Copy" stays as it is. A second copy is told apart by makeUniquePath, as "Castle Copy 2".
    if (!target.endsWith(" Copy", false))
        target += " Copy";
    target = makeUniquePath(target);
    createFolder(target);
    if (!isFolder(target))
        return false;

    TArray<TString> files;
    listFilesRecursive(mod->folder, files);
    // The whole copy is weighed before the first byte is written: an archive's entries may
    // claim far more than the archive holds, and a copy that stops half way fills the disk for
    // nothing.
    const bool archive = mod->folder.endsWith(".zip");
    // The archive has to open before its entries are asked for their sizes, as the limit below
    // rests on those sizes.
    if (archive && !openZipArchive(mod->folder)) {
        TLog::printf(LOG_ERROR, "Copying mod %s refused: its archive cannot be read", id.c_str());
        deletePath(target, true);
        return false;
    }
    uint64_t total = 0;
    for (const TString& file : files) {
        const TString source = mod->folder + "/" + file;
        const int64_t size = archive ? zipEntrySize(source) : int64_t(getFileSize(source));
        // A negative size counts as nothing; cast straight to unsigned it would become a huge
        // number and refuse the copy. Files that the copy loop later skips are counted too, so the
        // sum may exceed what is written.
        total += size > 0 ? uint64_t(size) : 0;
    }
    // The limit is 2 << 30 = 2147483648 bytes; a mod of exactly that size is still copied.
    if (total > kMaxLocalCopyBytes) {
        TLog::printf(LOG_ERROR, "Copying mod %s refused: its files hold %llu bytes, more than %llu", id.c_str(),
                     (unsigned long long)total, (unsigned long long)kMaxLocalCopyBytes);
        // The folder was made by this very call under an unused name, so removing it with its
        // contents touches no other mod.
        deletePath(target, true);
        return false;
    }
    for (const TString& file : files) {
        // The copy is a new mod: no workshop id (publishing makes a new item) and no preview.
        const TString lower = file.toLower();
        // The whole relative path is compared, so only files at the top of the mod are left out:
        // "Preview.jpg" is skipped, "images/preview.jpg" is copied.
        if (lower == "id.txt" || lower == "pid.txt" || lower == "preview.jpg")
            continue;
        if (file.endsWith("/"))
            continue;  // an archive's folder entry
        // An archive's entry names are its author's text: one that leads out of the copy stops it.
        const TString destination = archiveExtractionPath(target, file, mod->folder);
        if (destination.isEmpty()) {
            TLog::printf(LOG_ERROR, "Copying mod %s stopped at the entry %s", id.c_str(), file.c_str());
            return false;
        }
        // Folders are made as files need them, so an empty folder of the source does not appear in
        // the copy.
        const TString subFolder = getPathFolder(destination);
        if (!isFolder(subFolder))
            createFolder(subFolder);
        const bool done = file == "spawn.txt" ? writeTextFile(destination, kCopySpawnText)
                                              : copyFile(mod->folder + "/" + file, destination);
        if (!done) {
            TLog::printf(LOG_ERROR, "Copying %s of mod %s failed", file.c_str(), id.c_str());
            return false;
        }
    }
    // The event carries the id of the mod that was copied, not one for the new copy.
    if (m_host)
        m_host->modEvent(id, MOD_EVENT_LOCAL_COPY);
    return true;
}

void ModManager::deleteMod(const TString& id)
{
    const ModInfo* mod = findMod(id);
    if (!mod || !mod->local || mod->folder.isEmpty())
        return;
    // Only a folder of the player's own "mods": never a built-in mod, a content pack or a
    // workshop item, nor anything a ".." could reach from there.
    const TString mods = ResourceManager::get().getDocumentsPath("mods");
    // The "/" behind `mods` matters: without it "mods" itself and a neighbour such as "mods-old"
    // would pass the prefix test. That test compares text only; isRealPathInside covers links,
    // which text cannot show.
    if (!mod->folder.startsWith(mods + "/") || mod->folder.contains("..") || !isRealPathInside(mod->folder, mods)) {
        TLog::printf(LOG_WARNING, "Mod %s is not deleted: its folder lies outside %s", id.c_str(), mods.c_str());
        return;
    }
    if (!deletePath(mod->folder, true))
        TLog::printf(LOG_ERROR, "Deleting the mod folder %s failed", mod->folder.c_str());
}

// Switches a global mod, one that overrides and is not playable; others are ignored. The state is
// kept in three places that must agree: the active list, the registry key and the saved settings
// entry. The host is told last, once all three are up to date.
void ModManager::setModActive(const TString& id, bool on)
{
    const ModInfo* mod = findMod(id);
    if (!mod || !mod->override || mod->playable)
        return;
    // Switched on again, the mod starts anew: files refused for its cost are tried again.
    TCostAccount::of(id).forgetRefusedWork();
    if (on) {
        // The test keeps an id from being listed twice when an active mod is switched on again.
        if (!m_activeGlobalMods.contains(id))
            m_activeGlobalMods.push(id);
    } else {
        // The last entry fills the gap, so the order of the list is not kept: [A, B, C] without A
        // becomes [C, B]. Walking from the end means the entry moved in has already been checked.
        for (int32_t i = m_activeGlobalMods.count() - 1; i >= 0; i--) {
            if (m_activeGlobalMods[i] == id) {
                m_activeGlobalMods[i] = m_activeGlobalMods[m_activeGlobalMods.count() - 1];
                m_activeGlobalMods.pop();
            }
        }
    }
    if (m_registry)
        m_registry->setBool("mods.available." + id + ".active", m_activeGlobalMods.contains(id));
    ModEntryState* state = m_settings->entries.findValue(id);
    if (!state)
        state = &m_settings->entries.insert(id, ModEntryState())->second;
    state->active = on;
    m_settings->save();
    if (m_host && !on)
        m_host->modSwitchedOff(id);
    if (m_host)
        m_host->modEvent(id, on ? MOD_EVENT_SWITCHED_ON : MOD_EVENT_SWITCHED_OFF);
}

// Changes the entry in memory, making it if needed; unlike setModActive it does not save the
// settings.
void ModManager::updateSelectTime(const TString& id, int32_t time)
{
    ModEntryState* state = m_settings->entries.findValue(id);
    if (!state)
        state = &m_settings->entries.insert(id, ModEntryState())->second;
    state->selectTime = time;
}

// ---- Subscriptions ------------------------------------------------------------------------------

void ModManager::subscribe(const TString& id)
{
    // A mod already in the list needs no subscription, and only ids with "steam-" name an item
    // this workshop can take.
    if (findMod(id) || !m_steamWorkshop || !id.contains("steam-"))
        return;
    m_steamWorkshop->subscribe(itemIdAfterLast(id, "steam-"));
    PendingSubscription* pending = nullptr;
    // A repeated subscribe reuses the waiting entry, so each id is pending at most once.
    for (PendingSubscription& entry : m_pendingSubscriptions)
        if (entry.modId == id)
            pending = &entry;
    if (!pending) {
        m_pendingSubscriptions.push(PendingSubscription{id, false, false});
        // Taken after the push, since adding an entry may move the array's storage.
        pending = &m_pendingSubscriptions[m_pendingSubscriptions.count() - 1];
    }
    // State 1 is installed and 2 is downloading; any other value clears both flags. updatePublish
    // refreshes them until the mod turns up in the list.
    const int32_t state = m_steamWorkshop->getItemState(id);
    pending->installed = state == 1;
    pending->downloading = state == 2;
}

void ModManager::unsubscribe(const TString& id)
{
    if (!findMod(id) || !m_steamWorkshop)
        return;
    m_steamWorkshop->unsubscribe(itemIdAfterLast(id, "-"));
    // The id is remembered once, however often the command is repeated.
    if (!m_settings->unsubscribedIds.contains(id))
        m_settings->unsubscribedIds.push(id);
    m_settings->entries.remove(id);
    // Runs from the end so that removing an entry does not shift one still to be visited.
    for (int32_t i = m_pendingSubscriptions.count() - 1; i >= 0; i--)
        if (m_pendingSubscriptions[i].modId == id)
            m_pendingSubscriptions.removeAt(i);
}

// ---- Publishing ---------------------------------------------------------------------------------

void ModManager::publishBegin(const TString& id)
{
    // Only the value "pros" selects PROS; any other value, or no registry, means Steam.
    const bool toPros = m_registry && m_registry->getString("mods.publish.service") == "pros";
    m_publishWorkshop = toPros ? m_prosWorkshop : m_steamWorkshop;
    m_publishDoneSent = false;
    m_publishModId = id;
    const ModInfo* mod = findMod(id);
    // An empty id stands for a mod that has no item yet; updatePublish then stores the new one
    // when the upload is done.
    m_publishItemId = mod && m_publishWorkshop ? m_publishWorkshop->readItemIdFile(mod->folder) : TString();
    // -1 means not yet known: updatePublish replaces it with the visibility the workshop reports
    // once it is ready.
    if (m_registry)
        m_registry->setInt("mods.publish.visibility", -1);
    if (!m_publishWorkshop) {
        TLog::printf(LOG_WARNING, "Publishing %s: no workshop to publish to", id.c_str());
        return;
    }
    m_publishWorkshop->beginPublish(m_publishItemId);
}

void ModManager::publishUpload()
{
    // The mod is looked up again by id, as the list may have changed since publishBegin.
    const ModInfo* mod = findMod(m_publishModId);
    if (!mod || !mod->local || !m_publishWorkshop)
        return;
    TArray<TString> files;
    listFilesRecursive(mod->folder, files);
    for (const TString& file : files) {
        if (!isUnsafeFile(file))
            continue;
        TLog::printf(LOG_WARNING, "Mod %s is not published: it holds the program file %s", mod->id.c_str(), file.c_str());
        if (m_registry) {
            m_registry->setString("mods.publish.state", "unavailable");
            m_registry->setString("mods.publish.message", "Unsafe file in mod folder");
        }
        // Without an id updatePublish no longer counts this as publishing, so it does not
        // overwrite the state and message just set with the workshop's own status.
        m_publishModId = TString();
        return;
    }
    WorkshopPublishRequest request;
    request.contentFolder = mod->folder;
    request.title = mod->name;
    request.description = mod->description;
    const TString preview = mod->folder + "/preview.jpg";
    // A missing preview is sent as an empty path and does not stop the upload.
    request.previewImage = fileExists(preview) ? preview : TString();
    request.tags = mod->tags;
    request.visibility = m_registry ? m_registry->getInt("mods.publish.visibility") : 0;
    request.noUpload = mod->noUpload;
    m_publishWorkshop->publish(request);
}

// Only asks the workshop to cancel; the session's fields and registry keys stay until publishEnd.
void ModManager::publishCancel()
{
    if (m_publishWorkshop)
        m_publishWorkshop->cancelPublish();
}

// Closes the session. The workshop is told first, while the pointer is still set; afterwards
// updatePublish reports no publishing until the next publishBegin.
void ModManager::publishEnd()
{
    if (m_publishWorkshop)
        m_publishWorkshop->endPublish();
    m_publishWorkshop = nullptr;
    m_publishModId = TString();
    m_publishItemId = TString();
    if (m_registry)
        m_registry->clearKey("mods.publish");
}

// Mirrors the publish session and the waiting subscriptions into the registry. It does nothing
// while a level loads or without a registry, and simply catches up at the next call after that.
void ModManager::updatePublish()
{
    if (m_gameState.load(std::memory_order_acquire) == kLoadingState || !m_registry)
        return;
    const bool publishing = !m_publishModId.isEmpty() && m_publishWorkshop;
    m_registry->setBool("mods.publish", publishing);
    // Where the Mods screen may offer to publish: Steam while it runs, PROS while its mod
    // service is connected.
    m_registry->setBool("mods.services.steam", m_steamWorkshop && Platform::exists() && Platform::get()->isAvailable());
    m_registry->setBool("mods.services.pros", m_prosWorkshop && ProsClient::isModsConnected());
    if (publishing) {
        const WorkshopPublishStatus status = m_publishWorkshop->getPublishStatus();
        TString state;
        TString message;
        switch (status.state) {
        case PUBLISH_READY:
            state = "ready";
            // Only the -1 of publishBegin is replaced. This runs again each frame while the state
            // is ready, and would otherwise undo a visibility chosen in the meantime.
            if (m_registry->getInt("mods.publish.visibility") == -1)
                m_registry->setInt("mods.publish.visibility", status.visibility);
            break;
        case PUBLISH_NOT_FOUND:
            state = "unavailable";
            message = "Workshop id not found. Change id in id.txt or remove file to publish as new item.";
            break;
        case PUBLISH_DENIED:
            state = "unavailable";
            message = "Permission denied. Change id in id.txt or remove file to publish as new item.";
            break;
        case PUBLISH_UNAVAILABLE:
            state = "unavailable";
            message = "Publish unavailable";
            break;
        case PUBLISH_UPLOADING:
            state = "uploading";
            m_registry->setFloat("mods.publish.progress", status.progress);
            break;
        // A failed upload goes back to "ready", with the workshop's reason as the message, rather
        // than to a state of its own.
        case PUBLISH_FAILED:
            state = "ready";
            message = status.message;
            break;
        case PUBLISH_DONE:
            state = "done";
            // Empty only when the mod had no item before. Once the id is set, later frames skip
            // the write, and an update of an existing item leaves its id file alone.
            if (m_publishItemId.isEmpty()) {
                m_publishItemId = status.itemId;
                if (const ModInfo* mod = findMod(m_publishModId))
                    if (!m_publishWorkshop->writeItemIdFile(mod->folder, m_publishItemId))
                        TLog::printf(LOG_ERROR, "Cannot keep the workshop id of %s in its folder", mod->id.c_str());
            }
            // The done state can be reported over many frames; the flag, reset by publishBegin,
            // lets the event out once per session.
            if (!m_publishDoneSent) {
                m_publishDoneSent = true;
                if (m_host)
                    m_host->modEvent(m_publishModId, MOD_EVENT_PUBLISHED);
            }
            break;
        default:
            break;
        }
        m_registry->setString("mods.publish.id", status.itemId);
        m_registry->setString("mods.publish.state", state);
        // Written even when empty, so a message from an earlier state does not linger.
        m_registry->setString("mods.publish.message", message);
    }

    for (WorkshopInterface* workshop : m_workshops) {
        if (workshop->hasSubscriptionChanges() && m_host)
            m_host->menuCommand("updatemods");
        // `i` advances only when the entry stays: after removeAt(i) the next entry has moved to
        // the same index.
        for (int32_t i = 0; i < m_pendingSubscriptions.count();) {
            PendingSubscription& entry = m_pendingSubscriptions[i];
            // The mod has arrived in the list, so there is nothing left to wait for.
            if (findMod(entry.modId)) {
                m_pendingSubscriptions.removeAt(i);
                continue;
            }
            const int32_t itemState = workshop->getItemState(entry.modId);
            entry.installed = itemState == 1;
            entry.downloading = itemState == 2;
            const TString key = "mods.pending." + entry.modId;
            m_registry->setBool(key + ".installed", entry.installed);
            m_registry->setBool(key + ".downloading", entry.downloading);
            i++;
        }
    }
}
