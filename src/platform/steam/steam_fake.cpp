// The fake Steam: the layer's functions and interfaces over one process-wide state.
#include "platform/steam/steam_fake.h"

#include <cstring>

namespace {

// Holds the record of one answer; the id of the answer tells which member is filled. The address
// of a union is also the address of each member, so deliver can pass it to run as the registered
// record type.
union AnswerRecord {
    steam::AuthTicketResponse ticket;
    steam::UgcQueryCompleted query;
    steam::CreateItemResult create;
    steam::SubmitItemUpdateResult submit;
    steam::DownloadItemResult download;
    steam::GamepadTextInputDismissed dismissed;
    steam::UserStatsReceived statsReceived;
    steam::UserStatsStored statsStored;
    steam::UserAchievementStored achievementStored;
};

// An answer on its way: a callback (call 0) or the result of a call.
struct Answer {
    int32_t id;
    steam::ApiCall call;
    // Pumps left until delivery: SteamAPI_RunCallbacks counts it down and delivers at 0, so 1
    // means the next pump.
    int32_t ticks;
    bool ioFailure;
    AnswerRecord record;
};

// A registered callback (call 0) or call result.
struct Registration {
    steam::CallbackBase* object;
    int32_t id;
    steam::ApiCall call;
};

struct Query {
    steam::QueryHandle handle;
    TArray<steam::ItemId> items;
};

struct Update {
    steam::UpdateHandle handle;
    SteamFakeLog::Update fields;
    uint64_t processed;
};

struct FakeState {
    SteamFakeConfig config;
    SteamFakeLog log;
    // Copied from config.running by SteamAPI_Init; the accessors and the pump look at this flag,
    // not at the config.
    bool running = false;
    TString enteredText;  // what the gamepad text input holds
    TArray<Answer> answers;
    TArray<Registration> registrations;
    TArray<Query> queries;
    TArray<Update> updates;
    // The counters start at 1 because 0 means none for calls and tickets. steamFakeSetUp leaves
    // them running, so a handle from an earlier set-up is not handed out again.
    steam::ApiCall nextCall = 1;
    steam::AuthTicket nextTicket = 1;
    steam::QueryHandle nextQuery = 1;
    steam::UpdateHandle nextUpdate = 1;
    // Achievements set since the last store: each store reports them as unlocked.
    TArray<TString> unstoredUnlocks;
};

// Builds the state on first use, so a callback object constructed before main can already
// register.
FakeState& fake()
{
    static FakeState state;
    return state;
}

steam::ApiCall newCall()
{
    return fake().nextCall++;
}

// Queues an answer for the latency-th pump from now (the config's latency unless given).
void queueAnswer(int32_t id, steam::ApiCall call, const AnswerRecord& record, bool ioFailure = false,
                 int32_t latency = 0)
{
    FakeState& s = fake();
    Answer answer;
    answer.id = id;
    answer.call = call;
    // A latency given by the caller wins; otherwise the config's counts, raised to at least 1.
    // With config latency 3, an argument of 0 gives 3 ticks and one of 5 gives 5. With config
    // latency 0 the answer still waits for a pump and does not arrive inside the call that asked.
    answer.ticks = latency > 0 ? latency : s.config.latency < 1 ? 1 : s.config.latency;
    answer.ioFailure = ioFailure;
    answer.record = record;
    s.answers.push(answer);
}

// Gives the element in the list, not a copy, so the SetItem methods write straight into the
// pending update. Null for an unknown handle.
Update* findUpdate(steam::UpdateHandle handle)
{
    for (Update& u : fake().updates)
        if (u.handle == handle)
            return &u;
    return nullptr;
}

Query* findQuery(steam::QueryHandle handle)
{
    for (Query& q : fake().queries)
        if (q.handle == handle)
            return &q;
    return nullptr;
}

bool isRegistered(steam::CallbackBase* object, int32_t id)
{
    for (const Registration& r : fake().registrations)
        if (r.object == object && r.call == 0 && r.id == id)
            return true;
    return false;
}

// What an arriving download changes on disk.
void applyDownload(const steam::DownloadItemResult& result)
{
    SteamFakeItem* item = steamFakeItem(result.item);
    if (!item)
        return;
    item->downloading = false;
    if (result.result != steam::kResultOk)
        return;
    item->installed = true;
    item->needsUpdate = false;
    // A downloadedTime of 0 means not given: with 0 and a timeUpdated of 500 the item counts as
    // installed at 500, with a downloadedTime of 400 at 400.
    item->installedTime = item->downloadedTime != 0 ? item->downloadedTime : item->timeUpdated;
}

void deliver(const Answer& answer)
{
    FakeState& s = fake();
    // The item changes before any handler runs, so a handler that asks GetItemState already sees
    // the download finished. This happens even when no object listens for callback 3406.
    if (answer.id == steam::kDownloadItemResult)
        applyDownload(answer.record.download);
    if (answer.call != 0) {
        for (int32_t i = 0; i < s.registrations.count(); i++) {
            // Copied and removed before the run, because a call result answers once and its
            // handler may arm the same object again, which changes the list.
            Registration r = s.registrations[i];
            if (r.call != answer.call)
                continue;
            s.registrations.removeAt(i);
            r.object->run(&answer.record, answer.ioFailure, answer.call);
            return;
        }
        return;
    }
    // A handler may register or unregister objects while the callback is delivered.
    TArray<steam::CallbackBase*> targets;
    for (const Registration& r : s.registrations)
        if (r.call == 0 && r.id == answer.id)
            targets.push(r.object);
    // Asks again before each run: an earlier handler may have destroyed a later target, whose
    // destructor unregistered it. Objects registered during the delivery wait for the next answer
    // of this id.
    for (steam::CallbackBase* target : targets)
        if (isRegistered(target, answer.id))
            target->run(&answer.record, false, 0);
}

// ---- Interfaces ---------------------------------------------------------------------------------

class FakeClient : public ISteamClient {
public:
    void SetWarningMessageHook(steam::WarningHook hook) override { fake().log.warningHookSet = hook != nullptr; }
};

class FakeUser : public ISteamUser {
public:
    steam::AuthTicket GetAuthSessionTicket(void* ticket, int32_t maxLength, uint32_t* length) override
    {
        FakeState& s = fake();
        s.log.ticketRequests++;
        int32_t n = int32_t(s.config.ticket.length());
        // Cuts the ticket to the caller's buffer: a 1500-byte ticket with a maxLength of 1024
        // gives 1024 bytes and a length of 1024.
        if (n > maxLength)
            n = maxLength;
        if (n > 0)
            memcpy(ticket, s.config.ticket.c_str(), size_t(n));
        *length = uint32_t(n);
        AnswerRecord record{};
        record.ticket.ticket = s.nextTicket++;
        record.ticket.result = s.config.ticketResult;
        // The handle is returned now and the response follows from a later pump, so the caller has
        // the handle in hand when the response names it.
        queueAnswer(steam::kAuthTicketResponse, 0, record);
        return record.ticket.ticket;
    }
    void CancelAuthTicket(steam::AuthTicket ticket) override { fake().log.cancelledTickets.push(ticket); }
    steam::SteamId GetSteamID() override { return fake().config.userId; }
    bool BLoggedOn() override { return fake().config.loggedOn; }
};

class FakeUtils : public ISteamUtils {
public:
    steam::AppId GetAppID() override { return fake().config.appId; }
    bool IsSteamRunningOnSteamDeck() override { return fake().config.steamDeck; }
    bool IsOverlayEnabled() override { return fake().config.overlayEnabled; }
    // Only logs the request and answers from the config. The closing callback is not queued here;
    // a test sends it with steamFakeDismissTextInput.
    bool ShowGamepadTextInput(int32_t, int32_t, const char* description, uint32_t maxChars, const char*) override
    {
        fake().log.textInputs.push(TString(description ? description : ""));
        fake().log.textInputMaxChars = maxChars;
        return fake().config.showsTextInput;
    }
    // Counts the terminating zero, as GetEnteredGamepadTextInput needs room for it: 1024
    // characters give 1025, which just fits the buffer of CSteamScreenKeyboard.
    uint32_t GetEnteredGamepadTextLength() override { return uint32_t(fake().enteredText.length()) + 1; }
    bool GetEnteredGamepadTextInput(char* text, uint32_t size) override
    {
        const uint32_t needed = uint32_t(fake().enteredText.length()) + 1;
        if (!text || size < needed)
            return false;
        memcpy(text, fake().enteredText.c_str(), needed);
        return true;
    }
};

class FakeFriends : public ISteamFriends {
public:
    void ActivateGameOverlayToWebPage(const char* url, int32_t mode) override
    {
        (void)mode;
        fake().log.overlayPages.push(TString(url));
    }
};

class FakeUgc : public ISteamUGC {
public:
    steam::QueryHandle CreateQueryUGCDetailsRequest(const steam::ItemId* items, uint32_t count) override
    {
        FakeState& s = fake();
        if (s.config.refuseQueryCreate)
            return steam::kInvalidQueryHandle;
        Query q;
        q.handle = s.nextQuery++;
        for (uint32_t i = 0; i < count; i++)
            q.items.push(items[i]);
        s.queries.push(q);
        return q.handle;
    }

    steam::ApiCall SendQueryUGCRequest(steam::QueryHandle query) override
    {
        FakeState& s = fake();
        Query* q = findQuery(query);
        if (!q || s.config.refuseQuerySend)
            return 0;
        s.log.detailsQueries++;
        AnswerRecord record{};
        record.query.query = query;
        record.query.result = s.config.queryResult;
        // Each id asked for counts as a result, also one that steamFakeItem does not know;
        // GetQueryUGCResult reports that one as not found.
        record.query.resultCount = s.config.queryFindsNothing ? 0 : uint32_t(q->items.count());
        record.query.totalCount = record.query.resultCount;
        const steam::ApiCall call = newCall();
        queueAnswer(steam::kUgcQueryCompleted, call, record, s.config.queryIoFailure);
        return call;
    }

    bool GetQueryUGCResult(steam::QueryHandle query, uint32_t index, steam::UgcDetails* details) override
    {
        Query* q = findQuery(query);
        if (!q || fake().config.queryFindsNothing || index >= uint32_t(q->items.count()))
            return false;
        const steam::ItemId id = q->items[int32_t(index)];
        // Static because the texts handed out point into it and must outlive this call. An unknown
        // id still returns true, with kResultFileNotFound and the default fields of this item.
        static const SteamFakeItem kMissing;
        const SteamFakeItem* item = steamFakeItem(id);
        const SteamFakeItem& from = item ? *item : kMissing;
        details->item = id;
        details->result = item ? item->detailsResult : steam::kResultFileNotFound;
        details->title = from.title.c_str();
        details->description = from.description.c_str();
        details->tags = from.tags.c_str();
        details->owner = from.owner;
        details->timeCreated = from.timeCreated;
        details->timeUpdated = from.timeUpdated;
        details->visibility = from.visibility;
        return true;
    }

    steam::ApiCall CreateItem(steam::AppId app, int32_t fileType) override
    {
        (void)app;
        (void)fileType;
        FakeState& s = fake();
        s.log.createCalls++;
        if (s.config.refuseCreate)
            return 0;
        AnswerRecord record{};
        record.create.result = s.config.createResult;
        // An id is used up only on success; a failed creation reports item 0. The new item is not
        // entered in config.items, so steamFakeItem knows it only once SubscribeItem or a test
        // adds it.
        record.create.item = s.config.createResult == steam::kResultOk ? s.config.nextItemId++ : 0;
        const steam::ApiCall call = newCall();
        queueAnswer(steam::kCreateItemResult, call, record);
        return call;
    }

    steam::UpdateHandle StartItemUpdate(steam::AppId app, steam::ItemId item) override
    {
        (void)app;
        FakeState& s = fake();
        if (s.config.refuseStartUpdate)
            return steam::kInvalidUpdateHandle;
        Update u;
        u.handle = s.nextUpdate++;
        u.fields.item = item;
        u.processed = 0;
        s.updates.push(u);
        return u.handle;
    }

    bool SetItemTitle(steam::UpdateHandle update, const char* title) override
    {
        Update* u = findUpdate(update);
        if (u)
            u->fields.title = title;
        return u != nullptr;
    }
    bool SetItemDescription(steam::UpdateHandle update, const char* description) override
    {
        Update* u = findUpdate(update);
        if (u) {
            u->fields.description = description;
            u->fields.descriptionSet = true;
        }
        return u != nullptr;
    }
    bool SetItemVisibility(steam::UpdateHandle update, int32_t visibility) override
    {
        Update* u = findUpdate(update);
        if (u)
            u->fields.visibility = visibility;
        return u != nullptr;
    }
    bool SetItemContent(steam::UpdateHandle update, const char* folder) override
    {
        Update* u = findUpdate(update);
        if (u)
            u->fields.content = folder;
        return u != nullptr;
    }
    bool SetItemPreview(steam::UpdateHandle update, const char* path) override
    {
        Update* u = findUpdate(update);
        if (u) {
            u->fields.preview = path;
            u->fields.previewSet = true;
        }
        return u != nullptr;
    }
    bool SetItemTags(steam::UpdateHandle update, const char* const* tags, int32_t count) override
    {
        Update* u = findUpdate(update);
        if (!u)
            return false;
        u->fields.tags.clear();
        for (int32_t i = 0; i < count; i++)
            u->fields.tags.push(TString(tags[i]));
        return true;
    }

    steam::ApiCall SubmitItemUpdate(steam::UpdateHandle update, const char* changeNote) override
    {
        FakeState& s = fake();
        Update* u = findUpdate(update);
        s.log.submitCalls++;
        if (!u || s.config.refuseSubmit)
            return 0;
        u->fields.changeNote = changeNote ? changeNote : "";
        // The log keeps a copy of the fields as they stand at submission, whatever submitResult
        // says; setters called later do not change it.
        s.log.lastUpdate = u->fields;
        AnswerRecord record{};
        record.submit.result = s.config.submitResult;
        record.submit.item = u->fields.item;
        const steam::ApiCall call = newCall();
        queueAnswer(steam::kSubmitItemUpdateResult, call, record);
        return call;
    }

    int32_t GetItemUpdateProgress(steam::UpdateHandle update, uint64_t* processed, uint64_t* total) override
    {
        Update* u = findUpdate(update);
        if (!u)
            return 0;
        const uint64_t all = fake().config.uploadBytes;
        // Each call moves the upload on by half, rounded down, up to the total. With uploadBytes
        // 101 the calls report 50, 100 and then 101, since 150 is capped; with 1 the half is 0 and
        // the value stays 0.
        u->processed += all / 2;
        if (u->processed > all)
            u->processed = all;
        *processed = u->processed;
        *total = all;
        return 3;
    }

    // Logs the id and gives a handle other than 0, but queues no answer and leaves the item in
    // config.items. SubscribeItem and UnsubscribeItem queue none either, so a call result armed
    // with such a handle stays pending.
    steam::ApiCall DeleteItem(steam::ItemId item) override
    {
        fake().log.deletedItems.push(item);
        return newCall();
    }

    uint32_t GetNumSubscribedItems() override
    {
        uint32_t n = 0;
        for (const SteamFakeItem& item : fake().config.items)
            n += item.subscribed ? 1 : 0;
        return n;
    }

    uint32_t GetSubscribedItems(steam::ItemId* items, uint32_t maxCount) override
    {
        uint32_t n = 0;
        // Stops writing at maxCount, so with three subscribed items and a maxCount of 2 it returns
        // 2, the number written and not the number subscribed.
        for (const SteamFakeItem& item : fake().config.items)
            if (item.subscribed && n < maxCount)
                items[n++] = item.id;
        return n;
    }

    uint32_t GetItemState(steam::ItemId id) override
    {
        const SteamFakeItem* item = steamFakeItem(id);
        if (!item)
            return 0;
        uint32_t state = 0;
        if (item->subscribed)
            state |= steam::kItemSubscribed;
        if (item->installed)
            state |= steam::kItemInstalled;
        // An update shows only on an installed item. Subscribed, installed and outdated gives 1 +
        // 4 + 8 = 13.
        if (item->installed && item->needsUpdate)
            state |= steam::kItemNeedsUpdate;
        if (item->downloading)
            state |= steam::kItemDownloading;
        return state;
    }

    bool GetItemInstallInfo(steam::ItemId id, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                            uint32_t* timeStamp) override
    {
        const SteamFakeItem* item = steamFakeItem(id);
        // A folderSize of 0 is refused here because folderSize - 1 below would wrap around to the
        // largest value.
        if (!item || !item->installed || item->folder.isEmpty() || folderSize == 0)
            return false;
        // Keeps one byte for the zero: a folder name of 10 characters with a folderSize of 8 is
        // cut to 7 and the zero.
        const size_t n = strnlen(item->folder.c_str(), folderSize - 1);
        memcpy(folder, item->folder.c_str(), n);
        folder[n] = 0;
        *sizeOnDisk = 0;
        *timeStamp = item->installedTime;
        return true;
    }

    bool DownloadItem(steam::ItemId id, bool highPriority) override
    {
        (void)highPriority;
        FakeState& s = fake();
        s.log.downloadCalls.push(id);
        SteamFakeItem* item = steamFakeItem(id);
        if (!item || item->refuseDownload)
            return false;
        item->downloading = true;
        AnswerRecord record{};
        record.download.app = s.config.appId;
        record.download.item = id;
        record.download.result = item->downloadResult;
        // The item's own downloadLatency goes ahead of the config's; 0 falls back to it. The
        // result was read from the item just now, so changing downloadResult after this call
        // affects only later downloads.
        queueAnswer(steam::kDownloadItemResult, 0, record, false, item->downloadLatency);
        return true;
    }

    steam::ApiCall SubscribeItem(steam::ItemId id) override
    {
        FakeState& s = fake();
        s.log.subscribeCalls.push(id);
        SteamFakeItem* item = steamFakeItem(id);
        if (!item) {
            SteamFakeItem fresh;
            fresh.id = id;
            item = &s.config.items.push(fresh);
        }
        item->subscribed = true;
        return newCall();
    }

    steam::ApiCall UnsubscribeItem(steam::ItemId id) override
    {
        fake().log.unsubscribeCalls.push(id);
        if (SteamFakeItem* item = steamFakeItem(id))
            item->subscribed = false;
        return newCall();
    }
};

uint64_t fakeGameId()
{
    // The application id takes the low 24 bits of a game id; higher bits are masked off, so
    // 0x01000005 becomes 5.
    return uint64_t(fake().config.appId & 0xffffffu);
}

void queueAchievementStored(const TString& name, uint32_t current, uint32_t max)
{
    AnswerRecord record{};
    record.achievementStored.gameId = fakeGameId();
    strncpy(record.achievementStored.name, name.c_str(), sizeof record.achievementStored.name - 1);
    record.achievementStored.curProgress = current;
    record.achievementStored.maxProgress = max;
    queueAnswer(steam::kUserAchievementStored, 0, record);
}

class FakeUserStats : public ISteamUserStats {
public:
    bool RequestCurrentStats() override
    {
        FakeState& s = fake();
        s.log.statsRequests++;
        if (s.config.refuseStatsRequest)
            return false;
        AnswerRecord record{};
        record.statsReceived.gameId = fakeGameId();
        record.statsReceived.result = s.config.statsResult;
        record.statsReceived.user = s.config.userId;
        queueAnswer(steam::kUserStatsReceived, 0, record);
        return true;
    }
    uint32_t GetNumAchievements() override { return uint32_t(fake().config.achievements.count()); }
    const char* GetAchievementName(uint32_t index) override
    {
        const TArray<SteamFakeAchievement>& all = fake().config.achievements;
        return index < uint32_t(all.count()) ? all[int32_t(index)].name.c_str() : nullptr;
    }
    bool GetAchievement(const char* name, bool* achieved) override
    {
        const SteamFakeAchievement* a = name ? steamFakeAchievement(TString(name)) : nullptr;
        if (!a)
            return false;
        *achieved = a->achieved;
        return true;
    }
    bool SetAchievement(const char* name) override
    {
        FakeState& s = fake();
        s.log.setAchievements.push(TString(name ? name : ""));
        SteamFakeAchievement* a = name ? steamFakeAchievement(TString(name)) : nullptr;
        if (!a)
            return false;
        // An unlock is remembered for the next store only if the achievement was not yet achieved;
        // setting it again succeeds but adds no second callback 1103. GetAchievement sees the flag
        // at once, before any store.
        if (!a->achieved)
            s.unstoredUnlocks.push(a->name);
        a->achieved = true;
        return true;
    }
    bool IndicateAchievementProgress(const char* name, uint32_t current, uint32_t max) override
    {
        // Logged even for an unknown name: 3 of 10 for an achievement FIRST gives the text FIRST
        // 3/10. Reporting progress does not unlock, not even when current equals max.
        fake().log.progressReports.push(TString::format("%s %u/%u", name ? name : "", current, max));
        if (!name || !steamFakeAchievement(TString(name)))
            return false;
        queueAchievementStored(TString(name), current, max);
        return true;
    }
    bool StoreStats() override
    {
        FakeState& s = fake();
        s.log.storeCalls++;
        if (s.config.refuseStore)
            return false;
        AnswerRecord record{};
        record.statsStored.gameId = fakeGameId();
        record.statsStored.result = s.config.storeResult;
        // Queued first, and answers due in the same pump are delivered in queue order, so 1102
        // arrives before the 1103 callbacks. Two unlocks and one successful store give one 1102
        // and two 1103.
        queueAnswer(steam::kUserStatsStored, 0, record);
        if (s.config.storeResult == steam::kResultOk)
            for (const TString& name : s.unstoredUnlocks)
                queueAchievementStored(name, 0, 0);
        s.unstoredUnlocks.clear();
        return true;
    }
};

FakeClient gClient;
FakeUser gUser;
FakeUtils gUtils;
FakeFriends gFriends;
FakeUgc gUgc;
FakeUserStats gUserStats;

} // namespace

// ---- The layer ----------------------------------------------------------------------------------

bool SteamAPI_Init()
{
    FakeState& s = fake();
    s.log.initCalls++;
    s.running = s.config.running;
    return s.running;
}

void SteamAPI_Shutdown()
{
    FakeState& s = fake();
    s.log.shutdownCalls++;
    s.running = false;
    // Answers still under way are lost, but registrations stay, since callback objects unregister
    // themselves. Config and log can still be read after the stop.
    s.answers.clear();
}

void SteamAPI_RunCallbacks()
{
    FakeState& s = fake();
    s.log.pumps++;
    if (!s.running)
        return;
    // Due answers leave the queue before any handler runs. A handler may call into the layer and
    // queue new answers; with at least 1 tick they wait for a later pump, so a handler that asks
    // again each time cannot keep this pump going for ever.
    TArray<Answer> due;
    for (int32_t i = 0; i < s.answers.count();) {
        // Removing shifts the next answer to index i, so i moves on only when the answer stays.
        if (--s.answers[i].ticks <= 0) {
            due.push(s.answers[i]);
            s.answers.removeAt(i);
        } else {
            i++;
        }
    }
    for (const Answer& answer : due)
        deliver(answer);
}

void SteamAPI_RegisterCallback(steam::CallbackBase* callback, int32_t id)
{
    // Works before SteamAPI_Init as well; CSteamInterface registers for tickets while it is
    // constructed.
    fake().registrations.push(Registration{callback, id, 0});
}

void SteamAPI_UnregisterCallback(steam::CallbackBase* callback)
{
    TArray<Registration>& regs = fake().registrations;
    for (int32_t i = 0; i < regs.count(); i++) {
        if (regs[i].object == callback && regs[i].call == 0) {
            regs.removeAt(i);
            return;
        }
    }
}

void SteamAPI_RegisterCallResult(steam::CallbackBase* callback, steam::ApiCall call)
{
    fake().registrations.push(Registration{callback, 0, call});
}

void SteamAPI_UnregisterCallResult(steam::CallbackBase* callback, steam::ApiCall call)
{
    // Takes away only the registration; the answer stays queued and deliver drops it when it falls
    // due. Without a matching entry nothing changes.
    TArray<Registration>& regs = fake().registrations;
    for (int32_t i = 0; i < regs.count(); i++) {
        if (regs[i].object == callback && regs[i].call == call) {
            regs.removeAt(i);
            return;
        }
    }
}

ISteamClient* SteamClient()
{
    // Needs both a started Steam and the config flag, so a test can take away a single interface
    // while Steam runs. The other accessors follow the same rule.
    return fake().running && fake().config.hasClient ? &gClient : nullptr;
}

ISteamUser* SteamUser()
{
    return fake().running && fake().config.hasUser ? &gUser : nullptr;
}

ISteamUtils* SteamUtils()
{
    return fake().running && fake().config.hasUtils ? &gUtils : nullptr;
}

ISteamFriends* SteamFriends()
{
    return fake().running && fake().config.hasFriends ? &gFriends : nullptr;
}

ISteamUGC* SteamUGC()
{
    return fake().running && fake().config.hasUgc ? &gUgc : nullptr;
}

ISteamUserStats* SteamUserStats()
{
    return fake().running && fake().config.hasUserStats ? &gUserStats : nullptr;
}

// ---- Test access --------------------------------------------------------------------------------

void steamFakeSetUp(const SteamFakeConfig& config)
{
    FakeState& s = fake();
    s.config = config;
    s.log = SteamFakeLog();
    // Back to not running even when the new config says Steam runs: the program must call
    // SteamAPI_Init to get the interfaces.
    s.running = false;
    s.answers.clear();
    // Registrations belong to live objects, which unregister themselves when they go.
    s.queries.clear();
    s.updates.clear();
    s.unstoredUnlocks.clear();
}

SteamFakeConfig& steamFakeConfig()
{
    // The live config, not a copy: a test may change it between calls and the next call sees it,
    // apart from running, which SteamAPI_Init copies.
    return fake().config;
}

SteamFakeLog& steamFakeLog()
{
    return fake().log;
}

void steamFakeDismissTextInput(bool submitted, const TString& text)
{
    // The text can be read from now on and is kept even for a cancelled input, so the reader has
    // to check submitted.
    fake().enteredText = text;
    AnswerRecord record{};
    record.dismissed.submitted = submitted;
    record.dismissed.submittedLength = uint32_t(text.length());
    queueAnswer(steam::kGamepadTextInputDismissed, 0, record);
}

int32_t steamFakePendingAnswers()
{
    return fake().answers.count();
}

int32_t steamFakeRegistrations()
{
    // Callbacks and armed call results together, so a test can check that a destroyed owner left
    // none behind.
    return fake().registrations.count();
}

// Gives the item inside the config, so callers change it in place; null when no item has the id.
SteamFakeItem* steamFakeItem(steam::ItemId id)
{
    for (SteamFakeItem& item : fake().config.items)
        if (item.id == id)
            return &item;
    return nullptr;
}

SteamFakeAchievement* steamFakeAchievement(const TString& name)
{
    for (SteamFakeAchievement& a : fake().config.achievements)
        if (a.name == name)
            return &a;
    return nullptr;
}
