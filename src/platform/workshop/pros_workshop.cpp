// The PROS workshop: the subscription state, its refresh, downloads and scan, and the slots.
#include "platform/workshop/pros_workshop.h"

#include <cstdint>

#include "platform/pros/pros_client.h"
#include "platform/pros/pros_publish.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

// Owned here: createState makes it and destroyState deletes it. While it is null, update only
// steps publishing, and the subscription slots give empty, false or 0 answers.
ProsSubscriptionState* gState = nullptr;

const char* const kIdFileComments[3] = {
    "# The first line of this file contains the corresponding PROS Mod item ID / version",
    "# It is used when submitting an update and must match one of your items",
    "# You can find the ID of an item in the URL when viewing it at PROS website",
};

uint64_t fileManagerFreeSpace()
{
    uint64_t total = 0;
    // Without a file manager this value stays, so the space check in refresh does not hold a
    // download back.
    uint64_t free = UINT64_MAX;
    if (FileManager* files = FileManager::get())
        files->getSettingsDiskSpace(false, total, free);
    return free;
}

ProsWorkshop::FreeSpaceQuery gFreeSpace = fileManagerFreeSpace;

// Holds the state's lock for a scope, so that each early return releases it. Copying is forbidden
// because a copy would unlock a second time.
class StateLock {
public:
    explicit StateLock(ProsSubscriptionState* state) : m_state(state) { m_state->lock.lock(); }
    ~StateLock() { m_state->lock.unlock(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    ProsSubscriptionState* m_state;
};

// Runs the write on the file manager's serial queue, in order with every other user-file write;
// at once when there is no file manager (tools).
template <typename F>
void queueWrite(F write)
{
    if (FileManager* files = FileManager::get())
        files->enqueueWrite(FileManager::makeWriteJob(std::move(write)));
    else
        write();
}

// What a transfer's callbacks carry: the state and the number of the download they belong to.
struct DownloadTicket {
    // May point to a state that has been deleted by now; liveState compares it with gState before
    // using it.
    ProsSubscriptionState* state;
    uint32_t generation;
};

// May run twice for one download, once from a failed write and again from the final job. The
// second call finds the fields already cleared, or a newer number, and does no harm.
void endDownload(ProsSubscriptionState* s, uint32_t generation)
{
    StateLock lock(s);
    if (s->downloadGeneration != generation)
        return;  // a later download runs now
    s->downloadPath = TString();
    s->downloading = false;
}

// The queued writes read the path when they run: once a download has ended (or was given up),
// the rest of its chunks and its final move write nothing.
TString currentDownloadPath(ProsSubscriptionState* s, uint32_t generation)
{
    StateLock lock(s);
    return s->downloadGeneration == generation ? s->downloadPath : TString();
}

// The ticket's state, when it is still the current one and the download still runs.
ProsSubscriptionState* liveState(const DownloadTicket* ticket)
{
    ProsSubscriptionState* s = ticket->state;
    // Compared as a bare address first, because taking the lock of a deleted state would touch
    // freed memory.
    if (s != gState)
        return nullptr;  // a transfer of a state that was replaced
    StateLock lock(s);
    return s->downloadGeneration == ticket->generation ? s : nullptr;
}

void onDownloadData(const uint8_t* data, uint64_t size, void* user)
{
    const DownloadTicket* ticket = static_cast<const DownloadTicket*>(user);
    ProsSubscriptionState* s = liveState(ticket);
    if (!s)
        return;
    // Copied out of the ticket, because onDownloadDone may delete the ticket before the queued job
    // runs.
    const uint32_t generation = ticket->generation;
    {
        StateLock lock(s);
        // Each chunk restarts the stall clock, so a slow transfer is not given up as long as data
        // keeps coming.
        s->downloadTimer.restart();
    }
    // The job writes after this callback has returned, so it gets its own copy of the bytes.
    TMemoryStream* chunk = new TMemoryStream();
    chunk->writeRaw(data, size);
    queueWrite([s, chunk, generation] {
        const TString path = currentDownloadPath(s, generation);
        if (!path.isEmpty()) {
            TFileOutputStream out;
            bool written = out.open(path + ".tmp", true);
            if (written) {
                written = out.writeRaw(chunk->getData(), chunk->getSize());
                // close() stands first so that it runs even after a failed write; a failing close
                // counts as a failed write too.
                written = out.close() && written;
            }
            if (!written) {
                TLog::printf(LOG_WARNING, "Cannot write the download %s.tmp", path.c_str());
                // Ending the download here empties its path, so the later chunks and the move are
                // skipped and a file with a gap never becomes an archive.
                endDownload(s, generation);
            }
        }
        // The job owns the chunk and frees it whether or not it was written.
        delete chunk;
    });
}

void onDownloadDone(bool ok, void* user)
{
    // The last callback of a transfer: the ticket ends here.
    const DownloadTicket* ticket = static_cast<const DownloadTicket*>(user);
    ProsSubscriptionState* s = liveState(ticket);
    // Read before the ticket goes. The ticket is deleted for an outdated transfer as well, since
    // no later callback would do it.
    const uint32_t generation = ticket->generation;
    delete ticket;
    if (!s)
        return;
    if (!ok) {
        // The partial ".tmp" file stays until the next download of that archive deletes it.
        endDownload(s, generation);
        return;
    }
    // Queued behind the chunks on the same serial queue, so the move runs after the last write.
    // The final name therefore appears only with the finished file, which is what lets refresh
    // take an existing file as installed; scan skips names ending in ".tmp".
    queueWrite([s, generation] {
        const TString path = currentDownloadPath(s, generation);
        if (!path.isEmpty() && !moveFile(path + ".tmp", path))
            TLog::printf(LOG_WARNING, "Cannot move the download over %s", path.c_str());
        // Only now may the next download start. Were the flag cleared before the move, refresh
        // could find no archive yet and fetch the same one again. A failed move ends the download
        // as well.
        endDownload(s, generation);
    });
}

// refresh calls this with the state locked and downloading already set.
void startDownload(ProsSubscriptionState* s, const ProsSubscriptionEntry& entry, const TString& path)
{
    s->downloadPath = path;
    // Raised before the ticket is made, so the ticket carries the new number and jobs left from an
    // earlier download no longer match.
    s->downloadGeneration++;
    s->downloadTimer.restart();
    const TString temporary = path + ".tmp";
    // Queued before the first chunk can be, so the chunks do not meet the remains of an earlier
    // try. The job uses its own copy of the path and does not touch the state, whose lock is held
    // here.
    queueWrite([temporary] {
        if (fileExists(temporary))
            deletePath(temporary, false);
    });
    // Belongs to the transfer from here on; onDownloadDone deletes it.
    DownloadTicket* ticket = new DownloadTicket{s, s->downloadGeneration};
    ProsClient::httpGetFramed(entry.downloadUrl, ticket, onDownloadData, onDownloadDone);
}

// Ids come from the service and become a file name: only plain ones are taken.
bool idsAreSafe(ProsSubscriptionState* s, const ProsSubscriptionEntry& entry)
{
    if (isSafeProsId(entry.modId) && isSafeProsId(entry.versionId))
        return true;
    bool existed = false;
    // Remembers the refused mod, so that the warning appears once per id and not at every refresh.
    s->refusedIds.insert(entry.modId, true, &existed);
    if (!existed)
        TLog::printf(LOG_WARNING, "Refused a PROS mod whose id or version cannot be a file name: %s",
                     entry.modId.c_str());
    return false;
}

// Rebuilds the list of subscribed mods from the service, gives up a stalled transfer, and then
// starts at most one download. While a transfer is still receiving data, it stops after rebuilding
// the list.
void refresh(ProsSubscriptionState* s)
{
    StateLock lock(s);
    if (!ProsClient::isSubscribedListReady())
        return;
    const TArray<ProsModInfo> mods = ProsClient::getSortedSubscribedMods();
    s->remoteEntries.clear();
    // Allows scan to delete archives. Before the first list arrives, an empty remote list would
    // look as if every mod had been unsubscribed.
    s->remoteReceived = true;
    for (const ProsModInfo& mod : mods) {
        ProsSubscriptionEntry entry;
        entry.downloadUrl = mod.downloadUrl;
        entry.modId = mod.id;
        // The archive name needs a version part. scan reads the same "NONE" back from the file
        // name, so both sides compare equal.
        entry.versionId = mod.versionId.isEmpty() ? TString("NONE") : mod.versionId;
        entry.size = mod.size;
        s->remoteEntries.push(entry);
    }
    if (s->downloading) {
        if (s->downloadTimer.elapsedSeconds() < ProsWorkshop::kDownloadStallSeconds)
            return;
        // The service went quiet: this transfer is given up (its late callbacks write nothing)
        // and the next one may start.
        TLog::printf(LOG_WARNING, "Gave up the download of %s: no data for %.0f seconds", s->downloadPath.c_str(),
                     ProsWorkshop::kDownloadStallSeconds);
        // Kept by path, which contains the version, so a newer version of the same mod is not put
        // back behind the others.
        s->stalledPaths.set(s->downloadPath, true);
        s->downloadGeneration++;
        s->downloadPath = TString();
        s->downloading = false;
    }
    // One reading is enough for the whole pass, because at most one download is started in it.
    const uint64_t free = gFreeSpace();
    const ResourceManager& resources = ResourceManager::get();
    // A download that was given up comes last: the others are not kept waiting behind it.
    ProsSubscriptionEntry* stalled = nullptr;
    TString stalledPath;
    for (ProsSubscriptionEntry& entry : s->remoteEntries) {
        if (!idsAreSafe(s, entry))
            continue;
        const TString path = resources.getSettingsPath(ProsWorkshop::archiveName(entry.modId, entry.versionId));
        if (fileExists(path)) {
            entry.status = ProsSubscriptionEntry::STATUS_INSTALLED;
            // Once the archive is there, an earlier stall no longer counts against it.
            s->stalledPaths.remove(path);
            continue;
        }
        // The cast reads the size as an unsigned 32-bit number, so a stored -2147483648 counts as
        // 2147483648 bytes. The reserve has to remain free on top of the archive.
        const uint64_t needed = uint64_t(uint32_t(entry.size)) + ProsWorkshop::kReserveBytes;
        // Only this entry is passed over; a smaller archive further down the list may still fit.
        if (needed > free) {
            entry.status = ProsSubscriptionEntry::STATUS_NO_SPACE;
            continue;
        }
        entry.status = ProsSubscriptionEntry::STATUS_DOWNLOADING;
        // With A given up and B and C also missing, B is fetched first, then C, and A only when
        // nothing else can start.
        if (s->stalledPaths.contains(path)) {
            if (!stalled) {
                // The pointer into the list stays valid because nothing is added to or removed
                // from the list until it is used.
                stalled = &entry;
                stalledPath = path;
            }
            continue;
        }
        s->downloading = true;
        startDownload(s, entry, path);
        // One transfer at a time: the entries after this one wait for a later refresh.
        return;
    }
    if (stalled) {
        s->downloading = true;
        startDownload(s, *stalled, stalledPath);
    }
}

// Rebuilds the installed list from the archives in the mods folder, notes whether it differs from
// the last one, and deletes archives whose mod is no longer subscribed.
void scan(ProsSubscriptionState* s)
{
    StateLock lock(s);
    const TString folder = ResourceManager::get().getSettingsPath("mods");
    if (!isFolder(folder)) {
        // The installed list stays as it is in this pass; a later scan reads the new folder.
        queueWrite([folder] { createFolder(folder); });
        return;
    }
    TArray<TString> names;
    listFolder(folder, names, true);
    TArray<ProsSubscriptionEntry> found;
    for (const TString& name : names) {
        if (!name.endsWith(".zip"))
            continue;
        ProsSubscriptionEntry entry;
        entry.status = ProsSubscriptionEntry::STATUS_INSTALLED;
        entry.fileName = name;
        const TString base = name.substring(0, name.find(".zip"));
        // "123-----7.zip" gives the base "123-----7": the dashes start at 3, so the mod is "123"
        // and the version, from 3 + 5 = 8 on, is "7". A zip without the five dashes keeps empty
        // ids, so it matches no subscribed mod that has an id and is deleted below once the list
        // has arrived.
        const int first = base.find("-----");
        if (first >= 0) {
            entry.modId = base.substring(0, first);
            entry.versionId = base.mid(base.findLast("-----") + 5);
        }
        found.push(entry);
    }
    // Stable insertion by mod id, in byte order.
    for (int32_t i = 1; i < found.count(); i++) {
        ProsSubscriptionEntry moving = found[i];
        int32_t at = i;
        // The strict comparison stops at an equal id, which keeps several versions of one mod in
        // the order they were listed.
        while (at > 0 && moving.modId.compare(found[at - 1].modId) < 0) {
            found[at] = found[at - 1];
            at--;
        }
        found[at] = moving;
    }

    s->changed = found.count() != s->installedEntries.count();
    // Compares position by position, which relies on both lists having been sorted in the same
    // way.
    for (int32_t i = 0; !s->changed && i < found.count(); i++)
        s->changed = found[i].versionId != s->installedEntries[i].versionId;
    // Replaced only after the comparison, which still needs the previous list.
    s->installedEntries = found;

    if (!s->remoteReceived)
        return;
    for (const ProsSubscriptionEntry& installed : s->installedEntries) {
        const ProsSubscriptionEntry* remote = nullptr;
        for (const ProsSubscriptionEntry& r : s->remoteEntries)
            if (r.modId == installed.modId) {
                remote = &r;
                break;
            }
        if (remote) {
            // An archive of another version is reported as a change but not deleted, so the mod
            // stays usable while the new version is fetched.
            if (remote->versionId != installed.versionId)
                s->changed = true;
            continue;
        }
        // Uses the name as found on disk, because an archive without proper ids could not be named
        // again from them.
        const TString archive = folder + "/" + installed.fileName;
        queueWrite([archive] { deletePath(archive, false); });
        s->changed = true;
    }
}

} // namespace

// ---- State and update ---------------------------------------------------------------------------

void ProsWorkshop::createState()
{
    // Ends an earlier state first, so calling this twice leaks nothing and leaves no queued write
    // pointing at the old state.
    destroyState();
    gState = new ProsSubscriptionState();
}

void ProsWorkshop::destroyState()
{
    // Comes before the null test, so a publishing run is ended even when there is no subscription
    // state.
    ProsPublishState::end();
    if (!gState)
        return;
    // Queued chunk writes and moves point at the state.
    if (FileManager* files = FileManager::get())
        files->drainWriteQueue();
    delete gState;
    // Transfers are not stopped here. Their late callbacks compare the ticket's state with this
    // pointer and return without touching the deleted one.
    gState = nullptr;
}

ProsSubscriptionState* ProsWorkshop::state()
{
    return gState;
}

// Returns the previous query so that the caller can put it back later; null brings back the file
// manager's answer.
ProsWorkshop::FreeSpaceQuery ProsWorkshop::setFreeSpaceQuery(FreeSpaceQuery query)
{
    FreeSpaceQuery old = gFreeSpace;
    gFreeSpace = query ? query : fileManagerFreeSpace;
    return old;
}

// Gives "mods/123-----7.zip" for mod 123 and version 7. scan takes such names apart again, so the
// five dashes and the extension must stay the same in both places.
TString ProsWorkshop::archiveName(const TString& modId, const TString& versionId)
{
    return TString::format("%s/%s-----%s%s", "mods", modId.c_str(), versionId.c_str(), ".zip");
}

void ProsWorkshop::beginPublish(const TString& itemId)
{
    ProsPublishState::begin(itemId);
}

void ProsWorkshop::publish(const WorkshopPublishRequest& request)
{
    // Needs a run opened by beginPublish; without one the request is ignored.
    if (ProsPublishState* run = ProsPublishState::current())
        run->start(request);
}

void ProsWorkshop::cancelPublish()
{
    if (ProsPublishState* run = ProsPublishState::current())
        run->cancel();
}

void ProsWorkshop::endPublish()
{
    ProsPublishState::end();
}

WorkshopPublishStatus ProsWorkshop::getPublishStatus()
{
    if (ProsPublishState* run = ProsPublishState::current())
        return run->status();
    WorkshopPublishStatus none;
    none.itemId = TString();
    return none;
}

void ProsWorkshop::update()
{
    // A publishing run steps every update, whatever the download timer says.
    ProsPublishState::stepCurrent();
    ProsSubscriptionState* s = gState;
    if (!s || !ProsClient::isConnected())
        return;
    {
        // The lock is held only for the timer, because refresh and scan each take it themselves.
        StateLock lock(s);
        if (s->updateTimer.elapsedSeconds() < kUpdateSeconds)
            return;
        s->updateTimer.restart();
    }
    // Runs before scan, so that archives are checked against the newest subscription list the
    // service has given.
    refresh(s);
    scan(s);
}

// ---- Slots --------------------------------------------------------------------------------------

void ProsWorkshop::getSubscribedItems(TArray<WorkshopItemInfo>& out)
{
    ProsSubscriptionState* s = gState;
    if (!s)
        return;
    StateLock lock(s);
    // Fetching the list acknowledges the change: hasSubscriptionChanges stays false until a scan
    // finds something new. The items are added to out without clearing it first.
    s->changed = false;
    const TString folder = ResourceManager::get().getSettingsPath("mods");
    for (const ProsSubscriptionEntry& entry : s->installedEntries) {
        WorkshopItemInfo info;
        info.folder = folder + "/" + entry.fileName;
        info.itemId = entry.modId;
        info.time = 0;
        out.push(info);
    }
}

bool ProsWorkshop::hasSubscriptionChanges()
{
    ProsSubscriptionState* s = gState;
    if (!s)
        return false;
    StateLock lock(s);
    return s->changed;
}

// True when each subscribed mod has its archive, so an empty list counts as synchronised. The
// seconds argument has no influence.
bool ProsWorkshop::isSynchronised(int32_t seconds)
{
    (void)seconds;
    ProsSubscriptionState* s = gState;
    if (!s)
        return false;
    StateLock lock(s);
    for (const ProsSubscriptionEntry& entry : s->remoteEntries)
        if (entry.status != ProsSubscriptionEntry::STATUS_INSTALLED)
            return false;
    return true;
}

// Gives the status from the last refresh; a mod that is not subscribed gives 0, as does a missing
// state.
int32_t ProsWorkshop::getItemState(const TString& modId)
{
    ProsSubscriptionState* s = gState;
    if (!s)
        return 0;
    StateLock lock(s);
    for (const ProsSubscriptionEntry& entry : s->remoteEntries)
        if (entry.modId == modId)
            return entry.status;
    return 0;
}

TString ProsWorkshop::readItemIdFile(const TString& folder)
{
    return readIdFile(folder + "/pid.txt");
}

bool ProsWorkshop::writeItemIdFile(const TString& folder, const TString& itemId)
{
    const TString path = folder + "/pid.txt";
    // An existing file is never overwritten, so a folder keeps the item it was first tied to; the
    // caller gets false.
    if (fileExists(path))
        return false;
    TFileOutputStream out;
    if (!out.open(path, false))
        return false;
    const TString text = idFileText(itemId, kIdFileComments);
    out.writeRaw(text.c_str(), uint64_t(text.length()));
    return out.close();
}
