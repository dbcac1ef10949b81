// The Steam workshop: details queries, publishing, and the synchronisation of subscribed items.
#include "platform/workshop/steam_workshop.h"

#include "tlib/base/tfilestream.h"

namespace {

// Where the community site shows the workshop's pages.
const char* const kCommunityHost = "https://steamcommunity.com";

const char* const kIdFileComments[3] = {
    "# The first line of this file contains the corresponding Steam Workshop item ID",
    "# It is used when submitting an update and must match one of your items",
    "# You can find the ID of an item in the URL when viewing it in Steam Workshop",
};

// Gives 0 when the Steam utilities interface is missing, so callers need no null check of their
// own before they pass the id on.
steam::AppId appId()
{
    ISteamUtils* utils = SteamUtils();
    return utils ? utils->GetAppID() : 0;
}

// The text read as a 64-bit integer; 0 when it is not one.
steam::ItemId itemIdOf(const TString& text)
{
    // The text is parsed as a signed number and then cast, so ids must fit in 63 bits to be read
    // back unchanged.
    return steam::ItemId(text.toInt64());
}

// Splits at "," and drops pieces that are empty once trimmed.
TArray<TString> splitTags(const TString& text)
{
    // For example, "maps, , ui " splits into "maps", " " and " ui ", and the result is "maps" and
    // "ui". Empty text yields no tags.
    TArray<TString> tags;
    for (TString piece : text.split(",")) {
        piece.trim();
        if (!piece.isEmpty())
            tags.push(piece);
    }
    return tags;
}

int32_t steamVisibility(int32_t visibility)
{
    // Only 0, 1 and 2 pass through as they are. Any other value, such as -1 or 7, becomes
    // unlisted, so an unknown setting never makes an item public.
    if (visibility >= 0 && visibility <= 2)
        return visibility;
    return steam::kVisibilityUnlisted;
}

} // namespace

// Translates the state of a details query into the publishing state reported to the caller.
// beginPublish uses it for the first state and stepPublish for the later ones. Only a successful
// query yields PUBLISH_READY, which publish() demands before it uploads.
int32_t publishStateOfQuery(int32_t status)
{
    switch (status) {
    case CQueryDetailsItem::STATUS_SUCCESS:
        return PUBLISH_READY;
    case CQueryDetailsItem::STATUS_PENDING:
        return PUBLISH_QUERYING;
    case CQueryDetailsItem::STATUS_FAILED:
    case CQueryDetailsItem::STATUS_NOT_STARTED:
        return PUBLISH_UNAVAILABLE;
    case CQueryDetailsItem::STATUS_ACCESS_DENIED:
        return PUBLISH_DENIED;
    case CQueryDetailsItem::STATUS_NOT_FOUND:
        return PUBLISH_NOT_FOUND;
    default:
        return PUBLISH_NONE;
    }
}

// ---- CQueryDetailsItem ----------------------------------------------------------------------------

CQueryDetailsItem::CQueryDetailsItem(steam::ItemId item) : itemId(item)
{
    // A missing interface is folded into the invalid handle, so both cases take the same failure
    // path below.
    ISteamUGC* ugc = SteamUGC();
    const steam::QueryHandle query = ugc ? ugc->CreateQueryUGCDetailsRequest(&itemId, 1) : steam::kInvalidQueryHandle;
    if (query == steam::kInvalidQueryHandle) {
        message = "Failed to create details request";
        return;
    }
    const steam::ApiCall call = ugc->SendQueryUGCRequest(query);
    if (call == 0) {
        message = "Failed to initiate UGCRequest-call";
        return;
    }
    // The status turns to pending only after the call is armed. Each early return above leaves it
    // as it was and sets just the message, so pending means that onCompleted is still expected.
    m_completed.arm(call);
    status = STATUS_PENDING;
}

// Works from a general failure towards the precise status: the default is set first, then narrowed
// by the kind of error. Both the result of the query and the result of the single item must be
// good before any details are copied, so the fields are filled only together with STATUS_SUCCESS.
void CQueryDetailsItem::onCompleted(const steam::UgcQueryCompleted& result, bool ioFailure)
{
    message = steamResultText(result.result);
    status = STATUS_FAILED;
    if (ioFailure)
        status = STATUS_NOT_STARTED;
    if (result.result == steam::kResultTimeout)
        status = STATUS_TIMED_OUT;
    if (result.result != steam::kResultOk)
        return;
    // The query asked for one item, so only index 0 is read. A result count of 0 leaves the status
    // at failed.
    steam::UgcDetails details{};
    ISteamUGC* ugc = SteamUGC();
    if (result.resultCount == 0 || !ugc || !ugc->GetQueryUGCResult(result.query, 0, &details)) {
        message = "No results returned";
        return;
    }
    if (details.result == steam::kResultOk) {
        status = STATUS_SUCCESS;
        title = details.title;
        description = details.description;
        tags = details.tags;
        timeCreated = details.timeCreated;
        timeUpdated = details.timeUpdated;
        owner = details.owner;
        visibility = details.visibility;
        return;
    }
    // The query itself can succeed while Steam refuses the item. Denied and not found get their
    // own status because they lead to different publishing states; other errors stay at failed.
    message = steamResultText(details.result);
    if (details.result == steam::kResultAccessDenied)
        status = STATUS_ACCESS_DENIED;
    else if (details.result == steam::kResultFileNotFound)
        status = STATUS_NOT_FOUND;
}

// ---- CPublishedItem -----------------------------------------------------------------------------

void CPublishedItem::startCreate()
{
    // First half of publishing a new item: Steam hands out an id, and onCreated then goes on to
    // submit(). If the call cannot be started the state is left untouched, so the caller must have
    // set it to a failure beforehand, as publish() does.
    ISteamUGC* ugc = SteamUGC();
    const steam::ApiCall call = ugc ? ugc->CreateItem(appId(), 0) : 0;
    if (call == 0) {
        message = "Failed to initiate create-call";
        return;
    }
    state = PUBLISH_UPLOADING;
    m_create.arm(call);
}

void CPublishedItem::onCreated(const steam::CreateItemResult& result, bool ioFailure)
{
    (void)ioFailure;
    if (result.result != steam::kResultOk) {
        message = steamResultText(result.result);
        state = PUBLISH_FAILED;
        return;
    }
    // The new id has to be stored before submit(), which opens the update for itemId.
    itemId = result.item;
    submit();
}

// Uploads the content to an item that already has an id, either a known one or the one onCreated
// has just received. All fields are set on the update handle first, because SubmitItemUpdate sends
// what the handle has gathered. The outcome arrives in onSubmitted.
void CPublishedItem::submit()
{
    ISteamUGC* ugc = SteamUGC();
    updateHandle = ugc ? ugc->StartItemUpdate(appId(), itemId) : steam::kInvalidUpdateHandle;
    if (updateHandle == steam::kInvalidUpdateHandle) {
        message = "Item handle is invalid";
        state = PUBLISH_FAILED;
        return;
    }
    ugc->SetItemTitle(updateHandle, title.c_str());
    // Leaving the description unset keeps the text the item has on Steam. The preview below works
    // the same way: without the call the existing image stays.
    if (!keepDescription)
        ugc->SetItemDescription(updateHandle, description.c_str());
    ugc->SetItemVisibility(updateHandle, steamVisibility(visibility));
    ugc->SetItemContent(updateHandle, contentFolder.c_str());
    if (setPreview)
        ugc->SetItemPreview(updateHandle, previewImage.c_str());
    // This array holds only pointers into the strings of tags, so tags must not change before
    // SetItemTags has been called.
    TArray<const char*> texts;
    texts.reserve(64);
    for (const TString& tag : tags)
        texts.push(tag.c_str());
    ugc->SetItemTags(updateHandle, texts.data(), texts.count());

    const steam::ApiCall call = ugc->SubmitItemUpdate(updateHandle, changeNote.c_str());
    if (call == 0) {
        message = "Failed to initiate submit-call";
        state = PUBLISH_FAILED;
        return;
    }
    m_submit.arm(call);
    state = PUBLISH_UPLOADING;
}

void CPublishedItem::onSubmitted(const steam::SubmitItemUpdateResult& result, bool ioFailure)
{
    (void)ioFailure;
    // The handle is finished once Steam has answered. Resetting it keeps getPublishStatus from
    // asking for the progress of an update that is over.
    updateHandle = steam::kInvalidUpdateHandle;
    if (result.result == steam::kResultOk) {
        itemId = result.item;
        state = PUBLISH_DONE;
        return;
    }
    message = steamResultText(result.result);
    state = result.result == steam::kResultFail ? PUBLISH_DENIED : PUBLISH_FAILED;
}

// ---- CSubscribedItem ----------------------------------------------------------------------------

CSubscribedItem::CSubscribedItem(steam::ItemId item) : itemId(item) {}

// Brings the item's content up to date, or just reads where it lies. The result shows in the
// flags: installed is set at once if no download is needed, otherwise onDownloaded sets installed
// or failed later. stepPending polls these flags, which is why installed is cleared first.
void CSubscribedItem::refresh(bool forceDownload)
{
    installed = false;
    requested = true;
    ISteamUGC* ugc = SteamUGC();
    if (!ugc)
        return;
    const uint32_t s = ugc->GetItemState(itemId);
    // Only the two masked bits count. Installed alone is up to date, even with other bits such as
    // subscribed set; installed together with needs-update is not, and neither is an item without
    // the installed bit.
    const bool upToDate = (s & (steam::kItemInstalled | steam::kItemNeedsUpdate)) == steam::kItemInstalled;
    if (forceDownload || !upToDate) {
        // If Steam accepts the download, the install info is left for onDownloaded to read, since
        // the folder may still hold the old content. If Steam declines, whatever is already
        // installed is used.
        if (ugc->DownloadItem(itemId, false)) {
            m_download.disarm();
            m_download.arm();
            return;
        }
    }
    readInstallInfo();
}

// Asks Steam for the folder and time stamp of the installed content. On failure it changes no
// field, so installed keeps the value the caller gave it.
bool CSubscribedItem::readInstallInfo()
{
    ISteamUGC* ugc = SteamUGC();
    if (itemId == 0 || !ugc)
        return false;
    char buffer[1024] = {};
    uint64_t size = 0;
    uint32_t stamp = 0;
    if (!ugc->GetItemInstallInfo(itemId, &size, buffer, sizeof buffer, &stamp))
        return false;
    // Guarantees a terminated string even if the path fills the whole buffer.
    buffer[sizeof buffer - 1] = 0;
    timeStamp = stamp;
    folder = buffer;
    installed = true;
    return true;
}

void CSubscribedItem::onDownloaded(const steam::DownloadItemResult& result)
{
    // Steam reports every download of the app to every listener: only this item's counts.
    if (result.app != appId() || result.item != itemId)
        return;
    m_download.disarm();
    // A download that succeeded but whose folder cannot be read counts as failed too; otherwise
    // stepPending would wait for it without end.
    if (result.result != steam::kResultOk || !readInstallInfo())
        failed = true;
}

// ---- CSteamWorkshop: subscriptions --------------------------------------------------------------

CSteamWorkshop::~CSteamWorkshop()
{
    // The map holds owning pointers, so the items must be deleted before it is cleared.
    for (auto& entry : m_installed)
        delete entry.second;
    m_installed.clear();
    // Runs backwards because dropPending removes the entry from the array; the indices still to be
    // visited stay valid.
    for (int32_t i = m_pending.count() - 1; i >= 0; i--)
        dropPending(i);
    destroyRun();
}

// Opens the workshop for use: until m_ready is set, the interface methods that deal with Steam
// return at once or report nothing. The quiet time that isSynchronised checks is counted from
// here.
void CSteamWorkshop::makeReady()
{
    m_ready = true;
    m_quietTimer.restart();
    m_changed = false;
}

// Does its work at most about once a second, however often it is called. Subscriptions and
// publishing advance only through these passes, so a result delivered by a Steam callback becomes
// visible to the caller at the next pass.
void CSteamWorkshop::update()
{
    if (!m_ready || m_updateTimer.elapsedSeconds() <= 1.0)
        return;
    m_updateTimer.restart();
    synchronise();
    if (m_run)
        stepPublish();
}

void CSteamWorkshop::getSubscribedItems(TArray<WorkshopItemInfo>& out)
{
    if (!m_ready)
        return;
    // Fetching the list acknowledges the changes: hasSubscriptionChanges stays true until this
    // call and turns true again only when a later step sets the flag.
    m_changed = false;
    for (auto& entry : m_installed) {
        const CSubscribedItem* item = entry.second;
        if (!item->installed)
            continue;
        WorkshopItemInfo info;
        info.folder = item->folder;
        info.itemId = TString::format("%lld", (long long)item->itemId);
        info.time = item->timeStamp;
        out.push(info);
    }
}

bool CSteamWorkshop::hasSubscriptionChanges()
{
    return m_ready && m_changed;
}

// Returns 0 for not subscribed or not there yet, 1 for installed and 2 for downloading. The
// download bits are tested before the installed bit, so an installed item that is being updated
// reports 2.
int32_t CSteamWorkshop::getItemState(const TString& modId)
{
    if (!m_ready)
        return 0;
    ISteamUGC* ugc = SteamUGC();
    if (!ugc)
        return 0;
    const int at = modId.findLast("steam-");
    // The last "steam-" counts, and its 6 characters are skipped: in "steam-123" it is found at 0
    // and the id is read from position 6, giving 123. A mod id without the prefix gives item 0.
    const steam::ItemId id = at < 0 ? 0 : itemIdOf(modId.mid(at + 6));
    const uint32_t s = ugc->GetItemState(id);
    if (!(s & steam::kItemSubscribed))
        return 0;
    if (s & (steam::kItemDownloading | steam::kItemDownloadPending))
        return 2;
    if (s & steam::kItemInstalled)
        return 1;
    return 0;
}

void CSteamWorkshop::subscribe(const TString& itemId)
{
    if (!m_ready)
        return;
    // Only tells Steam. The item enters the pending list when synchronise finds it among the
    // subscribed ids.
    if (ISteamUGC* ugc = SteamUGC())
        ugc->SubscribeItem(itemIdOf(itemId));
}

void CSteamWorkshop::unsubscribe(const TString& itemId)
{
    if (!m_ready)
        return;
    const steam::ItemId id = itemIdOf(itemId);
    // Items that are not in the installed set are ignored. The local entry is not touched here;
    // synchronise removes it once Steam no longer lists the id.
    if (!m_installed.contains(id))
        return;
    if (ISteamUGC* ugc = SteamUGC())
        ugc->UnsubscribeItem(id);
}

// True when nothing is pending, the installed set is as large as Steam's subscription list, and
// more than the given seconds have passed since makeReady. The count test also catches an item
// whose download failed: it has left the pending list but is missing from the installed set.
bool CSteamWorkshop::isSynchronised(int32_t seconds)
{
    if (!m_ready)
        return false;
    ISteamUGC* ugc = SteamUGC();
    return ugc && m_pending.isEmpty() && uint32_t(m_installed.count()) == ugc->GetNumSubscribedItems() &&
           m_quietTimer.elapsedSeconds() > double(seconds);
}

// Compares Steam's subscription list with the installed and pending sets. New ids become pending,
// each pending item is moved on by one step, and items no longer subscribed are dropped. An item
// that fails leaves the pending list, so the next pass finds it missing and starts it again.
void CSteamWorkshop::synchronise()
{
    ISteamUGC* ugc = SteamUGC();
    if (!ugc)
        return;
    const uint32_t n = ugc->GetNumSubscribedItems();
    if (n == 0) {
        for (auto& entry : m_installed)
            delete entry.second;
        m_installed.clear();
        for (int32_t i = m_pending.count() - 1; i >= 0; i--)
            dropPending(i);
        m_changed = true;
        return;
    }
    TArray<steam::ItemId> ids;
    ids.resize(int32_t(n));
    // Steam may write fewer ids than announced. With room for 5 and 4 written, the array shrinks
    // to 4, so unfilled slots are not taken for subscriptions.
    ids.resize(int32_t(ugc->GetSubscribedItems(ids.data(), n)));

    for (steam::ItemId id : ids) {
        if (m_installed.contains(id))
            continue;
        bool pending = false;
        for (const PendingItem* item : m_pending)
            pending = pending || item->itemId == id;
        if (pending)
            continue;
        PendingItem* item = new PendingItem();
        item->itemId = id;
        item->state = PendingItem::QUERYING;
        item->query = new CQueryDetailsItem(id);
        m_pending.push(item);
    }

    // The index advances only if the item stays. When B of A, B, C is finished at index 1, C moves
    // to index 1 and is stepped next.
    for (int32_t i = 0; i < m_pending.count();) {
        if (stepPending(*m_pending[i]))
            dropPending(i);
        else
            i++;
    }

    // The ids are collected first because removing entries while iterating over the map could
    // upset the iteration.
    TArray<steam::ItemId> gone;
    for (auto& entry : m_installed)
        if (!ids.contains(entry.first))
            gone.push(entry.first);
    for (steam::ItemId id : gone) {
        delete *m_installed.findValue(id);
        m_installed.remove(id);
        m_changed = true;
    }
    for (int32_t i = m_pending.count() - 1; i >= 0; i--)
        if (!ids.contains(m_pending[i]->itemId))
            dropPending(i);
}

// Moves one item through its states: query the details, check the local content, download again if
// it is outdated, install. Returns true when the item is finished, whether installed or failed,
// and the caller must then drop it.
bool CSteamWorkshop::stepPending(PendingItem& item)
{
    switch (item.state) {
    case PendingItem::QUERYING: {
        const int32_t status = item.query->status;
        if (status == CQueryDetailsItem::STATUS_PENDING)
            return false;
        // Failed details do not stop the item; it only goes without the test for newer content.
        if (status == CQueryDetailsItem::STATUS_SUCCESS)
            item.timeUpdated = item.query->timeUpdated;
        item.download = new CSubscribedItem(item.itemId);
        item.download->refresh(false);
        item.state = PendingItem::CHECKING;
        return false;
    }
    case PendingItem::CHECKING: {
        CSubscribedItem* d = item.download;
        if (d->failed) {
            item.state = PendingItem::CHECK_FAILED;
            return true;
        }
        if (!(d->requested && d->installed))
            return false;
        // Both flags are reset before a possible second refresh, so that a result seen later in
        // DOWNLOADING belongs to that refresh.
        d->failed = false;
        d->requested = false;
        // Content older than the item's last update is fetched again: a stamp of 100 against an
        // update time of 150 forces a download, while 150 against 150 installs at once.
        // DOWNLOADING does not repeat the test, so a stamp that stays behind cannot cause endless
        // downloads.
        if (d->timeStamp < item.timeUpdated) {
            d->refresh(true);
            item.state = PendingItem::DOWNLOADING;
            return false;
        }
        item.state = PendingItem::INSTALL;
        break;
    }
    case PendingItem::DOWNLOADING: {
        CSubscribedItem* d = item.download;
        if (d->failed) {
            item.state = PendingItem::DOWNLOAD_FAILED;
            return true;
        }
        if (!(d->requested && d->installed))
            return false;
        d->failed = false;
        d->requested = false;
        item.state = PendingItem::INSTALL;
        break;
    }
    case PendingItem::INSTALL:
        break;
    default:
        return true;
    }
    // INSTALL: the item joins the installed set at once.
    bool existed = false;
    // The map takes over the CSubscribedItem. If the id already had one, the old object is deleted
    // and replaced. Clearing item.download afterwards is essential, since dropPending would
    // otherwise delete the object the map now owns.
    auto* entry = m_installed.insert(item.itemId, item.download, &existed);
    if (existed) {
        delete entry->second;
        entry->second = item.download;
    }
    item.download = nullptr;
    m_changed = true;
    return true;
}

// Frees the item with its query and its download, then closes the gap in the array. Later indices
// shift down by one, so loops must run backwards or keep their index.
void CSteamWorkshop::dropPending(int32_t index)
{
    PendingItem* item = m_pending[index];
    delete item->query;
    delete item->download;
    delete item;
    m_pending.removeAt(index);
}

// ---- CSteamWorkshop: publishing -----------------------------------------------------------------

void CSteamWorkshop::destroyRun()
{
    if (!m_run)
        return;
    delete m_run->query;
    delete m_run->upload;
    delete m_run;
    m_run = nullptr;
}

// Unlike destroyRun, which only frees memory, this also deletes an item on Steam if this run
// created it. Updates of existing items have created set to false and are never deleted here.
void CSteamWorkshop::discardUpload(PublishRun& run)
{
    if (!run.upload)
        return;
    // A new item that never got its content must not stay behind in the workshop.
    if (run.upload->created && run.upload->itemId != 0) {
        if (ISteamUGC* ugc = SteamUGC())
            ugc->DeleteItem(run.upload->itemId);
    }
    delete run.upload;
    run.upload = nullptr;
}

void CSteamWorkshop::beginPublish(const TString& itemId)
{
    if (!m_ready)
        return;
    // Only one run exists at a time; starting another discards the previous one.
    destroyRun();
    m_run = new PublishRun();
    m_run->itemId = itemId.toUInt64();
    // Id 0 means a new item. There are no details to fetch, so publishing can start at once.
    if (m_run->itemId == 0) {
        m_run->state = PUBLISH_READY;
        return;
    }
    m_run->query = new CQueryDetailsItem(m_run->itemId);
    m_run->state = publishStateOfQuery(m_run->query->status);
}

// Carries the results of the query and the upload over into the run, where getPublishStatus reads
// them. update calls it only while a run exists.
void CSteamWorkshop::stepPublish()
{
    PublishRun& run = *m_run;
    if (run.query) {
        if (run.query->status == CQueryDetailsItem::STATUS_SUCCESS) {
            run.owner = run.query->owner;
            run.visibility = run.query->visibility;
            run.description = run.query->description;
            run.state = PUBLISH_READY;
            // With the query gone, later passes no longer set the state from it, so it can move on
            // to uploading. A query that did not succeed is kept and keeps setting its state.
            delete run.query;
            run.query = nullptr;
        } else {
            run.message = run.query->message;
            run.state = publishStateOfQuery(run.query->status);
        }
    }
    if (run.upload) {
        run.state = run.upload->state;
        if (run.state != PUBLISH_UPLOADING) {
            run.message = run.upload->message;
            if (run.state == PUBLISH_DONE) {
                // A newly created item gets its id only during the upload. Storing it in the run
                // lets getPublishStatus report it and endPublish look it up.
                run.itemId = run.upload->itemId;
                delete run.upload;
                run.upload = nullptr;
            } else {
                discardUpload(run);
            }
        }
    }
}

void CSteamWorkshop::publish(const WorkshopPublishRequest& request)
{
    if (!m_ready || !m_run)
        return;
    PublishRun& run = *m_run;
    // A request outside the ready state is turned down, and the run becomes unavailable. This also
    // stops a second upload from starting while one is running.
    if (run.state != PUBLISH_READY) {
        run.state = PUBLISH_UNAVAILABLE;
        return;
    }
    delete run.upload;
    run.upload = nullptr;

    CPublishedItem* upload = new CPublishedItem();
    upload->tags = splitTags(request.tags);
    upload->title = request.title;
    upload->description = request.description;
    upload->contentFolder = request.contentFolder;
    upload->previewImage = request.previewImage;
    upload->changeNote = request.changeNote;
    upload->visibility = request.visibility;
    // Failure is the starting value because startCreate returns without setting a state if its
    // call cannot be made. submit() and startCreate replace it on success.
    upload->state = PUBLISH_FAILED;
    run.upload = upload;
    if (run.itemId != 0) {
        ISteamUser* user = SteamUser();
        upload->itemId = run.itemId;
        upload->created = false;
        // Only the owner's upload replaces the preview image; another user who may update the item
        // leaves it alone.
        upload->setPreview = user && user->GetSteamID() == run.owner;
        upload->keepDescription = request.description == run.description || request.noUpload;
        upload->submit();
    } else {
        upload->created = true;
        upload->setPreview = true;
        upload->keepDescription = false;
        upload->startCreate();
    }
    // Set even if the upload has already failed inside the calls above. The next stepPublish
    // copies the upload's real state and message and then discards it.
    run.state = PUBLISH_UPLOADING;
}

// Gives up the query or upload but keeps the run, which goes back to ready, so publish() can be
// called again without a new beginPublish.
void CSteamWorkshop::cancelPublish()
{
    if (!m_ready || !m_run)
        return;
    delete m_run->query;
    m_run->query = nullptr;
    discardUpload(*m_run);
    m_run->state = PUBLISH_READY;
}

void CSteamWorkshop::endPublish()
{
    if (!m_ready || !m_run)
        return;
    const steam::ItemId id = m_run->itemId;
    if (CSubscribedItem** installed = m_installed.findValue(id)) {
        // The next synchronisation installs the new content afresh.
        m_changed = true;
        delete *installed;
        m_installed.remove(id);
        for (int32_t i = m_pending.count() - 1; i >= 0; i--)
            if (m_pending[i]->itemId == id)
                dropPending(i);
    }
    destroyRun();
}

WorkshopPublishStatus CSteamWorkshop::getPublishStatus()
{
    WorkshopPublishStatus status;
    if (!m_ready || !m_run)
        return status;
    PublishRun& run = *m_run;
    status.itemId = TString::format("%lld", (long long)run.itemId);
    status.state = run.state;
    status.visibility = run.visibility;
    // The message is passed on only in these four failure states, so a text left from an earlier
    // step does not appear next to a good state.
    if (run.state == PUBLISH_NOT_FOUND || run.state == PUBLISH_DENIED || run.state == PUBLISH_UNAVAILABLE ||
        run.state == PUBLISH_FAILED)
        status.message = run.message;
    if (CPublishedItem* upload = run.upload) {
        if (upload->updateHandle != steam::kInvalidUpdateHandle) {
            uint64_t processed = 0;
            uint64_t total = 0;
            ISteamUGC* ugc = SteamUGC();
            if (ugc && ugc->GetItemUpdateProgress(upload->updateHandle, &processed, &total) != 0 && total != 0) {
                const float fraction = float(double(processed) / double(total));
                // Progress only ever rises. With 50 of 200 bytes it is 0.25; if Steam then reports
                // 10 of 100, the value stays at 0.25. A total of 0 is skipped above, which avoids
                // a division by zero.
                if (fraction > upload->progress)
                    upload->progress = fraction;
            }
        }
        status.progress = upload->progress;
    }
    return status;
}

// ---- CSteamWorkshop: pages and the item id file -------------------------------------------------

void CSteamWorkshop::openPage(const TString& path)
{
    const TString address = TString(kCommunityHost) + path;
    ISteamUtils* utils = SteamUtils();
    ISteamFriends* friends = SteamFriends();
    // The overlay is used only if it is enabled, since otherwise the request would show nothing to
    // the player.
    if (utils && friends && utils->IsOverlayEnabled()) {
        friends->ActivateGameOverlayToWebPage(address.c_str(), 1);
        return;
    }
    // Without the overlay the page opens in the browser.
    openWebAddress(address);
}

void CSteamWorkshop::openWorkshopPage()
{
    if (!m_ready)
        return;
    openPage(TString::format("/app/%llu/workshop/", (unsigned long long)appId()));
}

void CSteamWorkshop::openItemPage(const TString& itemId)
{
    if (!m_ready)
        return;
    openPage(TString::format("/sharedfiles/filedetails/?id=%llu", (unsigned long long)itemIdOf(itemId)));
}

void CSteamWorkshop::openSubscribedItemPage(const TString& itemId)
{
    // Opens the page only for items in the installed set; an item that is still pending is
    // ignored.
    if (!m_ready || !m_installed.contains(itemIdOf(itemId)))
        return;
    openItemPage(itemId);
}

TString CSteamWorkshop::readItemIdFile(const TString& folder)
{
    return readIdFile(folder + "/id.txt");
}

bool CSteamWorkshop::writeItemIdFile(const TString& folder, const TString& itemId)
{
    TFileOutputStream out;
    if (!out.open(folder + "/id.txt", false))
        return false;
    const TString text = idFileText(itemId, kIdFileComments);
    out.writeRaw(text.c_str(), uint64_t(text.length()));
    // The result of closing the file decides whether the write is reported as successful.
    return out.close();
}
