// The fake PROS SDK: the layer's functions over one process-wide state. Accepted requests wait in
// a queue for their latency in prosdk_update ticks and are then answered in order; with a service
// address the service's calls go over HTTP instead (prosdk_http.h).
#include "platform/pros/prosdk_fake.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "os/net/http_client.h"
#include "os/net/tcp_socket.h"
#include "platform/pros/prosdk.h"
#include "platform/pros/prosdk_http.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tqrcode.h"

namespace {

// One accepted call waiting in the queue. prosdk_update runs answer when the ticks are used up,
// prosdk_term runs cancel instead, and both delete the request afterwards. prosFakeSetUp deletes
// it without running either.
struct Request {
    // Updates still to wait. Each prosdk_update takes one off and answers at 0, so a request
    // queued with 3 is answered by the third update after it.
    int32_t ticks;
    // Such a request is passed over by the countdown, so it stays in the queue until prosdk_term
    // cancels it or prosFakeSetUp drops it.
    bool endless;
    std::function<void()> answer;
    std::function<void()> cancel;  // what prosdk_term does with a request still running
};

// The extra storage one mod record points into.
struct RecordExtras {
    // The record points at these members themselves, so an extras object must not move once
    // fillRecord has run on it.
    ProsSdkLocalizedText type;
    ProsSdkLocalizedText shortDescription;
    ProsSdkLocalizedText longDescription;
    // Serves as a list of one image: the record's images field takes the address of this pointer.
    const char* image;
    TArray<ProsSdkTag> tags;
};

// What prosdk_mods_get_mod hands out. The record must stay the first member: the client gives back
// the record's address, and prosdk_mods_mod_item_release casts it to the whole block before
// deleting it.
struct RecordBlock {
    ProsSdkModRecord record;
    RecordExtras extras;
};

// What a mod search hands out: the page, the records it lists and the storage those point into,
// freed together. The page must stay the first member, as the release function casts its address
// back to the block.
struct PageBlock {
    ProsSdkModListPage page;
    // The request for the following page, a copy of the one just answered with a new continuation.
    // The page's next field points here unless this was the last page.
    ProsSdkSearchRequest next;
    TArray<ProsSdkModRecord> records;
    TArray<RecordExtras> extras;
};

// Everything the fake remembers between calls. Tests fill config and read log; the other members
// follow the life of the client, from prosdk_init to prosdk_term.
struct FakeState {
    ProsFakeConfig config;
    ProsFakeLog log;
    bool initialised = false;
    // The handle given to the client; 0 while there is none. It is set to 1 when a credential is
    // taken, and goes back to 0 in withdrawUser, prosdk_term and prosFakeSetUp.
    int64_t user = 0;
    int32_t userState = 0;
    // Connection state of the mod service. The sign-in answers set it together with userState and
    // force it to 0 when the user is not in state 2.
    int32_t modsState = 0;
    TString serviceAlias;  // the name the service gave at sign-in; empty: the config's
    // Over HTTP: the service has not yet answered the credential check; a Steam ticket that
    // arrives meanwhile waits here and is sent once the credential is accepted.
    bool credentialPending = false;
    // Raw ticket bytes, which may contain zeros, so emptiness is what tells that no ticket is
    // waiting.
    std::string pendingTicket;
    ProsSdkAuthorizationCallback onAuthorization = nullptr;
    // Owned by the queue and kept in the order in which they were accepted, which is also the
    // order of the answers.
    TArray<Request*> requests;
    // Addresses of the pages, mod records and crash tokens the client has received and not yet
    // released. prosdk_term and prosFakeSetUp leave the list alone, so a client can still release
    // a result after either of them.
    TArray<void*> liveResults;
};

// The state is built on first use and lives until the process ends. Nothing here takes a lock, so
// calls must come from one thread, the one that also runs prosdk_update.
FakeState& fake()
{
    static FakeState state;
    return state;
}

// The test against 0 is needed beside the comparison: with nobody signed in the stored handle is 0
// too, and a client passing 0 would otherwise count as a valid user.
bool validUser(int64_t user)
{
    return fake().initialised && user != 0 && user == fake().user;
}

// The code a test has set for refusing this call, looked up by the function's full name. A missing
// entry and a stored 0 both mean that the call goes ahead. Callers return a non-zero code at once
// and queue nothing, so no callback follows.
int32_t refusal(const char* call)
{
    const int32_t* code = fake().config.refusals.findValue(TString(call));
    return code ? *code : 0;
}

// The error a test wants in the answer of a call that was accepted. The calls read it before
// queueing, so changing the setting later does not alter a request already waiting.
int32_t errorOf(const char* call)
{
    const int32_t* code = fake().config.errors.findValue(TString(call));
    return code ? *code : 0;
}

// Puts a request at the end of the queue. A call made from inside a callback also lands here and
// waits for a later prosdk_update, because the running update has already picked its due requests.
void queue(std::function<void()> answer, std::function<void()> cancel, bool endless = false)
{
    FakeState& s = fake();
    Request* r = new Request();
    // At least one tick, so a latency of 0 or less still answers in the next prosdk_update and not
    // during the call itself.
    r->ticks = s.config.latency < 1 ? 1 : s.config.latency;
    r->endless = endless;
    r->answer = std::move(answer);
    r->cancel = std::move(cancel);
    s.requests.push(r);
}

// The result points into the catalogue and adding a mod may move its entries, so use it at once.
// The queued answers look the mod up when they run instead of keeping a pointer from the time of
// the call.
ProsFakeMod* findMod(const char* id)
{
    for (ProsFakeMod& mod : fake().config.catalogue)
        if (mod.id == id)
            return &mod;
    return nullptr;
}

// Copies no text: the record's strings point into mod and its lists into x. Both must stay in
// place and unchanged for as long as the record is read. x is expected to be fresh, since the tags
// are added to whatever it holds.
void fillRecord(const ProsFakeMod& mod, ProsSdkModRecord& r, RecordExtras& x)
{
    // Clears the record first, so that a field not set below reads as null or 0.
    memset(&r, 0, sizeof r);
    x.type = ProsSdkLocalizedText{"en", "", mod.type.c_str()};
    x.shortDescription = ProsSdkLocalizedText{"en", "", mod.shortDescription.c_str()};
    x.longDescription = ProsSdkLocalizedText{"en", "", mod.longDescription.c_str()};
    x.image = mod.image.c_str();
    for (const TString& tag : mod.tags)
        x.tags.push(ProsSdkTag{tag.c_str()});
    r.id = mod.id.c_str();
    r.types = &x.type;
    // An empty text is reported by a count of 0 although the pointer is set, so a reader has to go
    // by the count. The descriptions and the image below follow the same rule.
    r.typeCount = mod.type.isEmpty() ? 0 : 1;
    r.author = mod.author.c_str();
    r.name = mod.name.c_str();
    r.listIcon = mod.icon.c_str();
    r.detailsIcon = mod.icon.c_str();
    r.shortDescriptions = &x.shortDescription;
    r.shortDescriptionCount = mod.shortDescription.isEmpty() ? 0 : 1;
    r.longDescriptions = &x.longDescription;
    r.longDescriptionCount = mod.longDescription.isEmpty() ? 0 : 1;
    r.images = &x.image;
    r.imageCount = mod.image.isEmpty() ? 0 : 1;
    r.updateTime = mod.updateTime;
    r.createTime = mod.createTime;
    // Taken only after the last tag was added, because a growing array may move its storage and
    // leave the record with an old address.
    r.tags = x.tags.data();
    r.tagCount = uint64_t(x.tags.count());
    r.versionId = mod.versionId.c_str();
    r.downloadSize = mod.downloadSize;
    r.downloadUrl = mod.downloadUrl.c_str();
    r.versionNumber = mod.versionNumber.c_str();
    r.likes = mod.likes;
    r.views = mod.views;
    r.rating = mod.rating;
    r.subscribed = mod.subscribed;
}

// Takes a result off the live list and tells whether it was on it. The release functions free
// memory only on true, so a second release of the same pointer, or one that was not handed out
// here, does nothing.
bool releaseResult(const void* result)
{
    TArray<void*>& live = fake().liveResults;
    const int32_t at = live.indexOf(const_cast<void*>(result));
    if (at < 0)
        return false;
    // The order of the list has no meaning, so the cheaper removal that moves the last entry into
    // the gap will do.
    live.removeAtSwap(at);
    return true;
}

// Compares the whole address, query included, and returns the first entry that matches. The
// pointer is into the configuration and is valid until the list of addresses changes.
const ProsFakeUrl* findUrl(const char* url)
{
    for (const ProsFakeUrl& entry : fake().config.urls)
        if (entry.url == url)
            return &entry;
    return nullptr;
}

// Decides for each call whether it goes to a service or is answered from the configuration. An
// empty service address means the in-process answers.
bool overHttp()
{
    return !fake().config.serviceUrl.isEmpty();
}

// Built anew from the configuration for each call, so a changed address or time-out applies from
// the next call on.
ProsServiceSettings service()
{
    const ProsFakeConfig& c = fake().config;
    return ProsServiceSettings{c.serviceUrl, c.callTimeoutMs, c.downloadTimeoutMs, c.netClock};
}

// A reply of the service that lacks what the call needs.
int32_t badReply(const char* what, const std::string& why)
{
    TLog::printf(LOG_ERROR, "PROS service call %s failed: %s", what, why.c_str());
    // Not 0, so that callers can pass the result straight on as the error of the client's
    // callback.
    return 1;
}

// The account link state the service reported last; asked again whenever the client asks.
struct ServiceAccount {
    // Stays 0 until the service has answered once, and keeps its last value when a later question
    // fails.
    int32_t status = 0;
    // Set while a question is on its way, so that a client polling on each frame has no more than
    // one running.
    bool asking = false;
    // Far enough in the past that the first query asks at once. Half of the minimum is used
    // because subtracting INT64_MIN itself from a clock value of 0 or more would overflow a signed
    // 64-bit number.
    int64_t askedAtMs = INT64_MIN / 2;
};

// Kept apart from FakeState, so prosdk_term and prosFakeSetUp each have to reset it on their own.
ServiceAccount& serviceAccount()
{
    static ServiceAccount account;
    return account;
}

// A page of mods handed to the callback, kept alive until the client releases it.
void answerPage(const TArray<const ProsFakeMod*>& mods, const ProsSdkSearchRequest& asked, uint16_t next,
                int32_t total, void* context, ProsSdkModListCallback onPage)
{
    PageBlock* block = new PageBlock();
    const int32_t n = mods.count();
    block->records.resize(n);
    // Room for all extras is made before the loop. Each record points into its extras entry, so
    // growth in a later round would move the earlier entries and break the records already filled.
    block->extras.reserve(n);
    for (int32_t i = 0; i < n; i++) {
        RecordExtras& x = block->extras.emplace();
        fillRecord(*mods[i], block->records[i], x);
    }
    block->next = asked;
    block->next.continuation = next;
    // A next page number of 0 means there is none: 0 is the number of the first page, so it cannot
    // follow another.
    block->page.next = next != 0 ? &block->next : nullptr;
    block->page.mods = block->records.data();
    block->page.count = n;
    block->page.total = total;
    // Registered before the callback runs, because the client may release the page inside it. For
    // the same reason the block is not touched after the callback.
    fake().liveResults.push(block);
    onPage(context, 0, &block->page);
}

void answerMod(const ProsFakeMod& mod, void* context, ProsSdkModCallback onMod)
{
    RecordBlock* block = new RecordBlock();
    fillRecord(mod, block->record, block->extras);
    // As with pages, the block has to be on the live list before the callback, or a release from
    // inside the callback would be ignored and the block would stay allocated.
    fake().liveResults.push(block);
    onMod(context, 0, &block->record);
}

// Writes the element as JSON and copies it into the string type that the HTTP layer takes as a
// request body.
std::string jsonText(const TJson::Element& e)
{
    const TString text = e.toJson(false);
    return std::string(text.c_str(), size_t(text.length()));
}

// A call whose answer is only its result: on success each entry goes to the log list.
int32_t postForResult(const std::string& path, const TJson::Element& body, const char* what,
                      TArray<TString> ProsFakeLog::*logList, TArray<TString> entries, void* context,
                      ProsSdkResultCallback onResult)
{
    // The entries are held by the handler and reach the log only when the service reports success,
    // so the log shows what the service took and not what was tried. If the call cannot be
    // started, the caller gets 1 and treats it as a refusal.
    const bool started = prosServiceCall(
        service(), "POST", path, jsonText(body), what,
        [=](int32_t error, const TJson::Element*) {
            if (error == 0)
                for (const TString& entry : entries)
                    (fake().log.*logList).push(entry);
            onResult(context, error);
        },
        [=] { onResult(context, -1); });
    return started ? 0 : 1;
}

// Both subscription calls end here and differ only in the last argument. A missing list or a count
// of 0 or less is refused with 1, so no callback comes for an empty request. The configured
// refusal is looked up after these checks.
int32_t subscription(const char* call, int64_t user, const char* const* ids, int32_t count, void* context,
                     ProsSdkResultCallback onResult, bool subscribe)
{
    if (!validUser(user) || !ids || count <= 0)
        return 1;
    if (int32_t code = refusal(call))
        return code;
    // The ids are copied because the answer comes in a later update, when the caller's array may
    // be gone.
    TArray<TString> copies;
    for (int32_t i = 0; i < count; i++)
        copies.push(TString(ids[i]));
    if (overHttp()) {
        TJson::Element body;
        TJson::Element& list = body["ids"];
        list.setType(TJson::TypeArray);
        for (const TString& id : copies)
            list.push(TJson::Element(id));
        return postForResult(subscribe ? "/mods/subscribe" : "/mods/unsubscribe", body, call,
                             subscribe ? &ProsFakeLog::subscribed : &ProsFakeLog::unsubscribed, copies, context,
                             onResult);
    }
    const int32_t error = errorOf(call);
    queue(
        [=] {
            // Here the ids are logged even when an error is configured, while the mods themselves
            // change only without one. An id that is not in the catalogue is logged and otherwise
            // passed over.
            for (const TString& id : copies) {
                (subscribe ? fake().log.subscribed : fake().log.unsubscribed).push(id);
                if (ProsFakeMod* mod = findMod(id.c_str()); mod && error == 0)
                    mod->subscribed = subscribe;
            }
            onResult(context, error);
        },
        [=] { onResult(context, -1); });
    return 0;
}

// Sends the Steam ticket to the service; its reply sets the user's state. A failed sign-in
// leaves the user disconnected; the client asks again later.
bool sendSteamSignIn(std::string ticket)
{
    return prosServiceCall(
        service(), "POST", "/user/steam", std::move(ticket), "sign-in",
        [](int32_t error, const TJson::Element* reply) {
            // modsState starts at 2 because the service may leave that field out. A reply with
            // only state 2 therefore connects the mod service as well, while state 0 gives a mod
            // state of 0 whatever modsState says.
            int64_t state = 0, modsState = 2;
            TString alias;
            std::string why;
            FakeState& f = fake();
            // The user may have been withdrawn while the ticket was on its way; without a handle
            // there is nobody to sign in. A failed call leaves the states as they are.
            if (error != 0 || f.user == 0)
                return;
            // All fields are read into locals before any is stored, so a malformed reply changes
            // nothing.
            if (!prosJsonNumber(*reply, "state", true, state, why) ||
                !prosJsonNumber(*reply, "modsState", false, modsState, why) ||
                !prosJsonText(*reply, "alias", false, alias, why)) {
                badReply("sign-in", why);
                return;
            }
            f.userState = int32_t(state);
            f.modsState = state == 2 ? int32_t(modsState) : 0;
            f.serviceAlias = alias;
            if (f.onAuthorization)
                f.onAuthorization(f.user, f.userState, 0, "");
        },
        [] {});
}

// The service did not accept the credential (or could not be asked): the handle given out is
// taken back, and the client hears of it with the error.
void withdrawUser(int32_t error)
{
    // The handle and the callback are copied and the state is cleared before the client is told.
    // Inside the callback the old handle is already invalid, and a new authorization started there
    // is not wiped by the lines below it.
    FakeState& f = fake();
    const int64_t user = f.user;
    const ProsSdkAuthorizationCallback onState = f.onAuthorization;
    f.user = 0;
    f.userState = 0;
    f.modsState = 0;
    f.onAuthorization = nullptr;
    f.pendingTicket.clear();
    // Passes the old handle, as that is the one the client knows. Nothing is reported when no
    // handle had been given out.
    if (onState && user != 0)
        onState(user, 0, error, "The application credential was not accepted");
}

// Asks the service whether it takes the credential. The handle exists from now on, as the
// SDK's call returns it at once; the Steam sign-in waits for the answer.
bool checkCredentialAtService(const char* credential)
{
    TJson::Element body;
    body["credential"] = TJson::Element(credential);
    // Raised before the request goes out, so that a ticket handed in from now on is stored by
    // prosdk_user_connect_steam instead of being sent ahead of the credential's answer.
    fake().credentialPending = true;
    const bool started = prosServiceCall(
        service(), "POST", "/authorization", jsonText(body), "credential check",
        [](int32_t error, const TJson::Element* reply) {
            FakeState& f = fake();
            // Lowered before the outcome is looked at, so a Steam sign-in that the client starts
            // from its callback is no longer held back.
            f.credentialPending = false;
            bool accepted = false;
            std::string why;
            // A failed call, an unreadable reply and a refusal all end as a non-zero error, so a
            // single test below decides on withdrawing the user.
            if (error == 0 && !prosJsonFlag(*reply, "accepted", true, accepted, why))
                error = badReply("credential check", why);
            else if (error == 0 && !accepted)
                error = badReply("credential check", "the service refused the application credential");
            if (error != 0) {
                withdrawUser(error);
                return;
            }
            if (!f.pendingTicket.empty()) {
                std::string ticket;
                // The swap empties the stored ticket in the same step, so it cannot be sent a
                // second time.
                ticket.swap(f.pendingTicket);
                sendSteamSignIn(std::move(ticket));
            }
        },
        [] {
            fake().credentialPending = false;
            fake().pendingTicket.clear();
        });
    // No answer will come to lower the flag, and left raised it would hold back every later
    // ticket.
    if (!started)
        fake().credentialPending = false;
    return started;
}

} // namespace

// ---- Life cycle ---------------------------------------------------------------------------------

int32_t prosdk_init(const ProsSdkInitRecord* record, ProsSdkMessageCallback onMessage, uint32_t options)
{
    (void)options;
    // A configured start error leaves initialised false, and with it the calls that need a started
    // SDK or a user keep refusing. The attempt and the title id are logged in either case.
    FakeState& s = fake();
    s.log.inits++;
    s.log.lastTitleId = record && record->titleId ? record->titleId : "";
    if (s.config.initResult != 0)
        return s.config.initResult;
    s.initialised = true;
    if (onMessage)
        onMessage("PROS SDK started");
    return 0;
}

int64_t prosdk_authorization_user_create(const ProsSdkAuthorizationRecord* record)
{
    // Hands out the user handle without waiting for a service. Returning 0 means no handle, as
    // after a call before prosdk_init or without a credential. The handle alone does not connect
    // anyone: userState stays 0 until a Steam sign-in is answered.
    FakeState& s = fake();
    s.log.authorizations++;
    if (!s.initialised || !record || !record->credential)
        return 0;
    if (overHttp()) {
        // An empty credential is turned down here without asking the service. For the others the
        // service's verdict comes later, and a bad one takes the handle back through withdrawUser.
        if (!*record->credential || !checkCredentialAtService(record->credential))
            return 0;
    } else if (s.config.credential.isEmpty() || s.config.credential != record->credential) {
        return 0;
    }
    s.user = 1;
    s.userState = 0;
    // Kept for later: it is called when a sign-in is answered, when a test changes the state, or
    // when the credential turns out to be refused.
    s.onAuthorization = record->onState;
    return s.user;
}

void prosdk_update()
{
    FakeState& s = fake();
    s.log.updates++;
    // Handlers of finished HTTP calls run before the queue is looked at, so a queued request they
    // add is counted down in this same update.
    prosHttpDeliver();
    // Due requests are first moved to a list of their own and answered afterwards. An answer may
    // start new calls, and these would change the queue in the middle of the loop.
    TArray<Request*> due;
    for (int32_t i = 0; i < s.requests.count();) {
        Request* r = s.requests[i];
        // The endless test comes first, so such a request's ticks are not even counted down.
        if (!r->endless && --r->ticks <= 0) {
            due.push(r);
            // Removal keeps the order of the rest, which the answers depend on. The index stays
            // where it is, since the next request has moved into this place.
            s.requests.removeAt(i);
        } else {
            i++;
        }
    }
    for (Request* r : due) {
        r->answer();
        delete r;
    }
}

void prosdk_disconnect_everything()
{
    // Only counted for the tests; the connection states and the waiting requests stay as they are.
    fake().log.disconnects++;
}

bool prosdk_is_executing_requests()
{
    // Counts both the queue and the calls over HTTP. An endless request keeps this true until
    // prosdk_term, so a client that waits here for quiet needs a limit of its own.
    return !fake().requests.isEmpty() || prosHttpRunning() > 0;
}

void prosdk_term()
{
    FakeState& s = fake();
    s.log.terms++;
    // Every request still running is cancelled: its callback comes once more, with an error.
    while (!s.requests.isEmpty()) {
        // Taken off the queue before its callback runs. The user is still valid at this point, so
        // a callback may queue another call; the loop goes on until the queue is empty and cancels
        // that one too.
        Request* r = s.requests[0];
        s.requests.removeAt(0);
        s.log.cancelledRequests++;
        r->cancel();
        delete r;
    }
    // Added before the cancel, while the calls still count as running.
    s.log.cancelledRequests += prosHttpRunning();
    prosHttpCancelAll();
    serviceAccount() = ServiceAccount();
    // Cleared only after the cancel callbacks, which may still use the handle. The configuration,
    // the log and the list of live results outlive the shutdown.
    s.initialised = false;
    s.user = 0;
    s.userState = 0;
    s.modsState = 0;
    s.serviceAlias = TString();
    s.onAuthorization = nullptr;
    s.credentialPending = false;
    s.pendingTicket.clear();
}

// ---- User and account ---------------------------------------------------------------------------

int32_t prosdk_account_connect(int64_t user, ProsSdkAccountCallback onState)
{
    if (!validUser(user))
        return 1;
    if (int32_t code = refusal("prosdk_account_connect"))
        return code;
    // The callback has no error argument, so cancelling reports nothing to the client.
    queue([=] { if (onState) onState(1); }, [] {});
    return 0;
}

int32_t prosdk_account_get_qr_code(int64_t user, int32_t options, void* context, ProsSdkQrCallback onCode)
{
    (void)options;
    if (!validUser(user) || !onCode)
        return 1;
    if (int32_t code = refusal("prosdk_account_get_qr_code"))
        return code;
    // Over HTTP this takes two calls: the first gives the link and where the picture is, the
    // second fetches the picture. The client is called back once, at the end or at the first
    // failure.
    if (overHttp()) {
        fake().log.qrCodes++;
        // Held by the handler, so the picture comes from the same service as the link even if the
        // configuration changes in between.
        const ProsServiceSettings settings = service();
        const bool started = prosServiceCall(
            settings, "POST", "/account/qrcode", "{}", "account QR code",
            [=](int32_t error, const TJson::Element* reply) {
                TString link, image;
                std::string why;
                if (error != 0) {
                    onCode(context, nullptr, error);
                    return;
                }
                if (!prosJsonText(*reply, "link", true, link, why) || !prosJsonText(*reply, "image", true, image, why)) {
                    onCode(context, nullptr, badReply("account QR code", why));
                    return;
                }
                // The picture: an address of its own, or a path of the service.
                ProsHttpRequest picture;
                // An image of "/qr/7.png" is put behind the service's address; text that does not
                // start with a slash is used as the whole address.
                picture.url = image.startsWith("/") ? std::string((settings.url + image).c_str()) : image.c_str();
                picture.timeoutMs = settings.callTimeoutMs;
                picture.clock = settings.clock;
                // At most 4 MiB, that is 4194304 bytes, for one picture.
                picture.maxBodyBytes = 4ll * 1024 * 1024;
                ProsHttpHandlers handlers;
                handlers.onCancel = [=] { onCode(context, nullptr, -1); };
                handlers.onDone = [=](const ProsHttpOutcome& outcome) {
                    if (!outcome.ok || outcome.body.empty()) {
                        TLog::printf(LOG_ERROR, "PROS service call account QR code failed: the picture: %s",
                                     outcome.ok ? "empty" : outcome.error.c_str());
                        // The client needs a real error code here. A 404 is passed on as 404, but
                        // 0 would read as success and 200 as no error, so both become 1, as for an
                        // empty picture sent with status 200.
                        onCode(context, nullptr, outcome.status != 0 && outcome.status != 200 ? outcome.status : 1);
                        return;
                    }
                    // Points into the handler's own link and the response body, which is why the
                    // code is valid only during the callback.
                    const ProsSdkQrCode code{0, link.c_str(), reinterpret_cast<const uint8_t*>(outcome.body.data()),
                                             uint64_t(outcome.body.size())};
                    onCode(context, &code, 0);
                };
                // The original call has long returned 0, so a failure to start the second step
                // must reach the client through the callback.
                if (!prosHttpStart(std::move(picture), std::move(handlers)))
                    onCode(context, nullptr, 1);
            },
            [=] { onCode(context, nullptr, -1); });
        return started ? 0 : 1;
    }
    const int32_t error = errorOf("prosdk_account_get_qr_code");
    // The counter goes up at the time of the call, so each request gets a link of its own: the
    // first ends in "?code=1", the second in "?code=2".
    const TString link = fake().config.accountLinkUrl + TString::format("?code=%d", ++fake().log.qrCodes);
    queue(
        [=] {
            TQrCode qr;
            TMemoryStream png;
            // The checks run from left to right, so with a configured error no code is drawn. If
            // drawing or encoding fails without one, the client gets 500.
            if (error != 0 || !makeQrCode(link, qr) || !qrCodePng(qr, 4, png)) {
                onCode(context, nullptr, error != 0 ? error : 500);
                return;
            }
            const ProsSdkQrCode code{0, link.c_str(), png.getData(), png.getSize()};
            onCode(context, &code, 0);
        },
        [=] { onCode(context, nullptr, -1); });
    return 0;
}

const ProsSdkAccountStatus* prosdk_account_get_status(int64_t user)
{
    // One shared record: the pointer stays good, but the next call for a valid user overwrites the
    // value behind it.
    static ProsSdkAccountStatus status;
    if (!validUser(user))
        return nullptr;
    fake().log.statusQueries++;
    status.status = fake().config.accountStatus;
    if (overHttp()) {
        // The answer cannot wait for the network: the last one the service gave, and a new
        // question on its way.
        ServiceAccount& account = serviceAccount();
        status.status = account.status;
        const TNetClock* clock = fake().config.netClock;
        const int64_t now = clock ? clock->nowMs() : netNowMs();
        // The interval runs from the last question and not from its answer. With a slow service
        // the running question blocks a new one for longer than the interval.
        if (!account.asking && now - account.askedAtMs >= kProsAccountStatusIntervalMs) {
            // Set before the call, so a question that cannot even be started is also not repeated
            // until the interval has passed.
            account.askedAtMs = now;
            account.asking = prosServiceCall(
                service(), "GET", "/account/status", "", "account status",
                [](int32_t error, const TJson::Element* reply) {
                    serviceAccount().asking = false;
                    int64_t value = 0;
                    std::string why;
                    if (error == 0 && !prosJsonNumber(*reply, "status", true, value, why))
                        badReply("account status", why);
                    else if (error == 0)
                        serviceAccount().status = int32_t(value);
                },
                [] { serviceAccount().asking = false; });
        }
    }
    return &status;
}

int32_t prosdk_user_connect_steam(int64_t user, const uint8_t* ticket, uint32_t length)
{
    // Counts the attempt and the ticket length before looking at the configured refusal, so tests
    // see refused sign-ins as well.
    FakeState& s = fake();
    if (!validUser(user))
        return 1;
    s.log.steamLogins++;
    s.log.lastTicketLength = length;
    if (int32_t code = refusal("prosdk_user_connect_steam"))
        return code;
    // Reported as accepted although nothing will follow: the user's state does not change and no
    // callback comes. This applies to an empty ticket and to a configuration that does not accept
    // Steam sign-ins.
    if (!s.config.acceptSteamLogin || !ticket || length == 0)
        return 0;
    if (overHttp()) {
        std::string bytes(reinterpret_cast<const char*>(ticket), length);
        // The credential is still being checked. Only one ticket is held, so a later one replaces
        // it; the credential's answer sends it or drops it.
        if (s.credentialPending) {
            s.pendingTicket = std::move(bytes);
            return 0;
        }
        return sendSteamSignIn(std::move(bytes)) ? 0 : 1;
    }
    // Without a service the sign-in succeeds after the usual latency: the user goes to state 2,
    // and the mod service to the state the test has configured.
    queue(
        [] {
            FakeState& f = fake();
            f.userState = 2;
            f.modsState = f.config.modsState;
            if (f.onAuthorization)
                f.onAuthorization(f.user, 2, 0, "");
        },
        [] {});
    return 0;
}

int32_t prosdk_user_get_connection_state(int64_t user)
{
    // An unknown handle gives 0, the same as a user who is not connected.
    return validUser(user) ? fake().userState : 0;
}

int32_t prosdk_mods_get_connection_state(int64_t user)
{
    return validUser(user) ? fake().modsState : 0;
}

const char* prosdk_user_get_session_visual_alias(int64_t user)
{
    if (!validUser(user))
        return "";
    // The name from the service wins over the configured one. The pointer leads into the fake's
    // own strings, so it is good only until the name changes.
    return fake().serviceAlias.isEmpty() ? fake().config.visualAlias.c_str() : fake().serviceAlias.c_str();
}

// Lets a test connect or drop the user from outside. The change goes through the queue, so the
// client sees it in a later prosdk_update with the callback, in order with the other answers. Any
// state but 2 also closes the mod service.
void prosFakeSetUserState(int32_t state)
{
    queue(
        [state] {
            FakeState& f = fake();
            f.userState = state;
            f.modsState = state == 2 ? f.config.modsState : 0;
            if (f.onAuthorization)
                f.onAuthorization(f.user, state, 0, "");
        },
        [] {});
}

// ---- Mods ---------------------------------------------------------------------------------------

int32_t prosdk_mods_get_mods_by_search_filter(int64_t user, const ProsSdkSearchRequest* request, void* context,
                                              ProsSdkModListCallback onPage)
{
    FakeState& s = fake();
    if (!validUser(user) || !request)
        return 1;
    if (int32_t code = refusal("prosdk_mods_get_mods_by_search_filter"))
        return code;
    s.log.searches++;
    // The request is copied, as the caller's record need not live until the answer. The copy is
    // also the pattern for the next page's request.
    const ProsSdkSearchRequest asked = *request;
    if (overHttp()) {
        // The continuation is used as the page number, so the first request asks for page 0.
        const std::string path = "/mods?page=" + std::to_string(asked.continuation) +
                                 "&pageSize=" + std::to_string(asked.pageSize) +
                                 "&subscribed=" + (asked.subscribedOnly ? "1" : "0");
        const bool started = prosServiceCall(
            service(), "GET", path, "", "mods search",
            [=](int32_t error, const TJson::Element* reply) {
                if (error != 0) {
                    onPage(context, error, nullptr);
                    return;
                }
                // A reply without nextPage leaves next at 0, which marks the last page.
                int64_t total = 0, next = 0;
                const TJson::Array* list = nullptr;
                std::string why;
                bool ok = prosJsonNumber(*reply, "total", true, total, why) &&
                          prosJsonNumber(*reply, "nextPage", false, next, why) &&
                          prosJsonList(*reply, "mods", true, list, why);
                // Checked before the casts below. A next page of 65536 would turn into 0 in 16
                // bits and end the list early without any error.
                if (ok && (next < 0 || next > 65535 || total < 0 || total > INT32_MAX)) {
                    why = "the page numbers are out of range";
                    ok = false;
                }
                TArray<ProsFakeMod> mods;
                // Stops at the first mod that cannot be read, and the whole page then fails; the
                // client does not get a shortened list.
                for (int32_t i = 0; ok && i < list->count(); i++)
                    ok = prosServiceReadMod((*list)[i], mods.emplace(), why);
                if (!ok) {
                    onPage(context, badReply("mods search", why), nullptr);
                    return;
                }
                // The addresses are collected in a second pass, because the array of mods may have
                // moved its entries while it was growing.
                TArray<const ProsFakeMod*> pointers;
                for (const ProsFakeMod& mod : mods)
                    pointers.push(&mod);
                answerPage(pointers, asked, uint16_t(next), int32_t(total), context, onPage);
            },
            [=] { onPage(context, -1, nullptr); });
        return started ? 0 : 1;
    }
    const int32_t error = errorOf("prosdk_mods_get_mods_by_search_filter");
    queue(
        [=] {
            FakeState& f = fake();
            if (error != 0) {
                onPage(context, error, nullptr);
                return;
            }
            // The filter runs when the answer is given, so a subscription answered since the call
            // already counts.
            TArray<const ProsFakeMod*> matching;
            for (const ProsFakeMod& mod : f.config.catalogue)
                if (!asked.subscribedOnly || mod.subscribed)
                    matching.push(&mod);
            const int32_t size = asked.pageSize > 0 ? asked.pageSize : 100;
            // With 120 matching mods and a page size of 50, continuation 2 gives first 100 and
            // last 150, cut to 120, so 20 mods are returned. A continuation beyond the end gives
            // an empty page.
            const int32_t first = int32_t(asked.continuation) * size;
            int32_t last = first + size;
            if (last > matching.count())
                last = matching.count();
            TArray<const ProsFakeMod*> page;
            for (int32_t i = first; i < last; i++)
                page.push(matching[i]);
            // In that example page 0 ends at 50, below 120, so it names page 1 as the next. The
            // page that reaches 120 passes 0 and carries no next request. The total counts all
            // matches and not just this page.
            answerPage(page, asked, last < matching.count() ? uint16_t(asked.continuation + 1) : 0,
                       matching.count(), context, onPage);
        },
        [=] { onPage(context, -1, nullptr); });
    return 0;
}

void prosdk_mods_mod_list_result_release(const ProsSdkModListPage* page)
{
    // The page is the first member of its block.
    if (page && releaseResult(page))
        delete reinterpret_cast<const PageBlock*>(page);
}

int32_t prosdk_mods_get_mod(int64_t user, const char* id, void* context, ProsSdkModCallback onMod)
{
    if (!validUser(user) || !id)
        return 1;
    if (int32_t code = refusal("prosdk_mods_get_mod"))
        return code;
    const TString wanted(id);
    if (overHttp()) {
        // The id becomes part of the request path, so one that does not fit there is refused
        // before anything is sent.
        if (!prosServiceIdFitsPath(id))
            return 1;
        const bool started = prosServiceCall(
            service(), "GET", std::string("/mods/") + id, "", "mod details",
            [=](int32_t error, const TJson::Element* reply) {
                ProsFakeMod mod;
                std::string why;
                if (error != 0)
                    onMod(context, error, nullptr);
                else if (!prosServiceReadMod(*reply, mod, why))
                    onMod(context, badReply("mod details", why), nullptr);
                else
                    answerMod(mod, context, onMod);
            },
            [=] { onMod(context, -1, nullptr); });
        return started ? 0 : 1;
    }
    const int32_t error = errorOf("prosdk_mods_get_mod");
    queue(
        [=] {
            // Looked up at answer time, so a mod added after the call is found. An unknown id
            // answers 404, unless the test has configured another error.
            const ProsFakeMod* mod = findMod(wanted.c_str());
            if (error != 0 || !mod) {
                onMod(context, error != 0 ? error : 404, nullptr);
                return;
            }
            answerMod(*mod, context, onMod);
        },
        [=] { onMod(context, -1, nullptr); });
    return 0;
}

void prosdk_mods_mod_item_release(const ProsSdkModRecord* mod)
{
    // Releasing null, or the same record twice, does nothing. The cast works because the record is
    // the first member of its block.
    if (mod && releaseResult(mod))
        delete reinterpret_cast<const RecordBlock*>(mod);
}

int32_t prosdk_mods_subscribe_to_mod(int64_t user, const char* const* ids, int32_t count, void* context,
                                     ProsSdkResultCallback onResult)
{
    return subscription("prosdk_mods_subscribe_to_mod", user, ids, count, context, onResult, true);
}

int32_t prosdk_mods_unsubscribe_from_mod(int64_t user, const char* const* ids, int32_t count, void* context,
                                         ProsSdkResultCallback onResult)
{
    return subscription("prosdk_mods_unsubscribe_from_mod", user, ids, count, context, onResult, false);
}

int32_t prosdk_mods_rate_mod(int64_t user, const ProsSdkRating* rating, void* context, ProsSdkResultCallback onResult)
{
    if (!validUser(user) || !rating || !rating->modId)
        return 1;
    if (int32_t code = refusal("prosdk_mods_rate_mod"))
        return code;
    // A like of mod "pm-1" is logged as "pm-1:1", a dislike as "pm-1:2".
    const TString entry = TString::format("%s:%d", rating->modId, rating->rating);
    if (overHttp()) {
        TJson::Element body;
        body["id"] = TJson::Element(rating->modId);
        body["rating"] = TJson::Element(int(rating->rating));
        return postForResult("/mods/rate", body, "mod rating", &ProsFakeLog::ratings, TArray<TString>{entry}, context,
                             onResult);
    }
    const int32_t error = errorOf("prosdk_mods_rate_mod");
    queue(
        [=] {
            // Logged even when the answer carries an error, while over HTTP postForResult logs a
            // rating only after the service took it.
            fake().log.ratings.push(entry);
            onResult(context, error);
        },
        [=] { onResult(context, -1); });
    return 0;
}

// ---- Publishing ---------------------------------------------------------------------------------

int32_t prosdk_mods_upload_mod_image(int64_t user, const ProsSdkImageUpload* upload, void* context,
                                     ProsSdkImageCallback onResult)
{
    if (!validUser(user) || !upload || !upload->data || !onResult)
        return 1;
    if (int32_t code = refusal("prosdk_mods_upload_mod_image"))
        return code;
    if (overHttp()) {
        const TString entry = TString::format("%d:%lld", upload->kind, (long long)upload->size);
        // The picture's bytes are the request body as they are, so its kind has to travel in the
        // address.
        const bool started = prosServiceCall(
            service(), "POST", "/mods/images?kind=" + std::to_string(upload->kind),
            std::string(reinterpret_cast<const char*>(upload->data), size_t(upload->size)), "mod image upload",
            [=](int32_t error, const TJson::Element* reply) {
                TString image, second;
                std::string why;
                if (error != 0) {
                    onResult(context, error, nullptr);
                    return;
                }
                if (!prosJsonText(*reply, "image", true, image, why) ||
                    !prosJsonText(*reply, "secondImage", false, second, why)) {
                    onResult(context, badReply("mod image upload", why), nullptr);
                    return;
                }
                // Over HTTP an upload is logged only once the service has answered with an image.
                // Without a service it is logged during the call.
                fake().log.imageUploads.push(entry);
                const ProsSdkImageResult result{image.c_str(), 0, second.c_str()};
                onResult(context, 0, &result);
            },
            [=] { onResult(context, -1, nullptr); });
        return started ? 0 : 1;
    }
    const int32_t error = errorOf("prosdk_mods_upload_mod_image");
    fake().log.imageUploads.push(TString::format("%d:%lld", upload->kind, (long long)upload->size));
    // The upload's place in the log, counted from 1, gives each picture its own name. It is fixed
    // now, so uploads made before this one is answered do not change it.
    const int32_t n = fake().log.imageUploads.count();
    queue(
        [=] {
            const TString image = TString::format("https://pros.example/img/%d.jpg", n);
            const TString second = TString::format("https://pros.example/img/%d_small.jpg", n);
            // The texts belong to this answer, so the client must copy them before its callback
            // returns.
            ProsSdkImageResult result{image.c_str(), 0, second.c_str()};
            onResult(context, error, error == 0 ? &result : nullptr);
        },
        [=] { onResult(context, -1, nullptr); });
    return 0;
}

int32_t prosdk_mods_add_mod(int64_t user, const ProsSdkAddMod* mod, int32_t flags, void* context,
                            ProsSdkTextCallback onResult)
{
    (void)flags;
    if (!validUser(user) || !mod || !mod->name || !onResult)
        return 1;
    if (int32_t code = refusal("prosdk_mods_add_mod"))
        return code;
    if (overHttp()) {
        TJson::Element body;
        body["name"] = TJson::Element(mod->name);
        // Writes a list of descriptions as a JSON array. A null list becomes an empty array and a
        // null text an empty string, so each field is present in the request.
        auto texts = [](TJson::Element& list, const ProsSdkDescription* d, int64_t count) {
            list.setType(TJson::TypeArray);
            for (int64_t i = 0; d && i < count; i++) {
                TJson::Element& entry = list.push(TJson::Element());
                entry["language"] = TJson::Element(d[i].language ? d[i].language : "");
                entry["country"] = TJson::Element(d[i].country ? d[i].country : "");
                entry["text"] = TJson::Element(d[i].text ? d[i].text : "");
            }
        };
        texts(body["longDescription"], mod->longDescription, mod->longCount);
        texts(body["shortDescription"], mod->shortDescription, mod->shortCount);
        body["image"] = TJson::Element(mod->image ? mod->image : "");
        TJson::Element& images = body["images"];
        images.setType(TJson::TypeArray);
        for (int64_t i = 0; mod->images && i < mod->imageCount; i++) {
            TJson::Element& entry = images.push(TJson::Element());
            entry["image"] = TJson::Element(mod->images[i].image ? mod->images[i].image : "");
            entry["secondImage"] = TJson::Element(mod->images[i].secondImage ? mod->images[i].secondImage : "");
        }
        // Copied because the caller's record is read only during the call, and the name is logged
        // when the service answers.
        const TString name = mod->name;
        const bool started = prosServiceCall(
            service(), "POST", "/mods", jsonText(body), "mod creation",
            [=](int32_t error, const TJson::Element* reply) {
                TString id;
                std::string why;
                if (error != 0) {
                    onResult(context, error, nullptr);
                    return;
                }
                // The id names the mod's files and paths later: only a plain one is taken.
                if (prosJsonText(*reply, "id", true, id, why) && !prosServiceIdFitsPath(id.c_str()))
                    why = "the new mod's id is not a plain id";
                // Both a missing id and one that is not plain leave their reason in why, so this
                // one test covers the two.
                if (!why.empty()) {
                    onResult(context, badReply("mod creation", why), nullptr);
                    return;
                }
                fake().log.addedMods.push(name);
                onResult(context, 0, id.c_str());
            },
            [=] { onResult(context, -1, nullptr); });
        return started ? 0 : 1;
    }
    const int32_t error = errorOf("prosdk_mods_add_mod");
    ProsFakeMod added;
    // Numbered from the mods created so far: the first becomes "pm-1", and after one creation the
    // next is "pm-2".
    added.id = TString::format("pm-%d", fake().log.addedMods.count() + 1);
    added.name = mod->name;
    // The fake keeps one text of each kind, so only the first description of each list is taken;
    // the other languages are dropped.
    if (mod->shortCount > 0 && mod->shortDescription && mod->shortDescription->text)
        added.shortDescription = mod->shortDescription->text;
    if (mod->longCount > 0 && mod->longDescription && mod->longDescription->text)
        added.longDescription = mod->longDescription->text;
    added.image = mod->image ? mod->image : "";
    // Stands until prosdk_mods_add_mod_version is answered without an error and writes the real
    // number.
    added.versionNumber = "0";
    queue(
        [=] {
            if (error == 0) {
                fake().log.addedMods.push(added.name);
                // From here on searches and prosdk_mods_get_mod find the new mod, so a client can
                // go on to publish a version of it.
                fake().config.catalogue.push(added);
            }
            onResult(context, error, error == 0 ? added.id.c_str() : nullptr);
        },
        [=] { onResult(context, -1, nullptr); });
    return 0;
}

int32_t prosdk_mods_add_mod_version(int64_t user, const ProsSdkAddVersion* version, void* context,
                                    ProsSdkResultCallback onResult)
{
    if (!validUser(user) || !version || !version->modId || !version->containerId || !version->version || !onResult)
        return 1;
    if (int32_t code = refusal("prosdk_mods_add_mod_version"))
        return code;
    if (overHttp()) {
        if (!prosServiceIdFitsPath(version->modId))
            return 1;
        TJson::Element body;
        body["containerId"] = TJson::Element(version->containerId);
        body["version"] = TJson::Element(version->version);
        body["releaseNotes"] = TJson::Element(version->releaseNotes ? version->releaseNotes : "");
        body["contentKind"] = TJson::Element(version->contentKind ? version->contentKind : "");
        const TString entry = TString::format("%s:%s:%s", version->modId, version->containerId, version->version);
        return postForResult(std::string("/mods/") + version->modId + "/versions", body, "mod version",
                             &ProsFakeLog::addedVersions, TArray<TString>{entry}, context, onResult);
    }
    const int32_t error = errorOf("prosdk_mods_add_mod_version");
    const TString modId = version->modId;
    // Holds the mod, the container and the version, for example "pm-1:container-1:2".
    const TString entry = TString::format("%s:%s:%s", version->modId, version->containerId, version->version);
    const TString number = version->version;
    queue(
        [=] {
            // A mod that is not in the catalogue is no error here: the version is logged, no entry
            // changes, and the client hears of success.
            if (error == 0) {
                fake().log.addedVersions.push(entry);
                for (ProsFakeMod& m : fake().config.catalogue)
                    if (m.id == modId)
                        m.versionNumber = number;
            }
            onResult(context, error);
        },
        [=] { onResult(context, -1); });
    return 0;
}

int32_t prosdk_container_transfer_upload_rawdata(int64_t user, void* context, const ProsSdkRawUpload* upload,
                                                 ProsSdkTextCallback onDone, ProsSdkProgressCallback onProgress)
{
    if (!validUser(user) || !upload || !upload->data || !onDone)
        return 1;
    if (int32_t code = refusal("prosdk_container_transfer_upload_rawdata"))
        return code;
    if (overHttp()) {
        const uint64_t total = uint64_t(upload->size);
        std::string bytes(reinterpret_cast<const char*>(upload->data), size_t(upload->size));
        const bool started = prosServiceCall(
            service(), "POST", "/containers", std::move(bytes), "archive upload",
            [=](int32_t error, const TJson::Element* reply) {
                TString id;
                std::string why;
                if (error != 0) {
                    onDone(context, error, nullptr);
                    return;
                }
                if (!prosJsonText(*reply, "id", true, id, why)) {
                    onDone(context, badReply("archive upload", why), nullptr);
                    return;
                }
                // The whole body went out with the request; the service's answer says it arrived.
                if (onProgress)
                    onProgress(context, total, total);
                fake().log.uploads++;
                onDone(context, 0, id.c_str());
            },
            [=] { onDone(context, -1, nullptr); });
        return started ? 0 : 1;
    }
    const int32_t error = errorOf("prosdk_container_transfer_upload_rawdata");
    // The archive is copied, since the upload is answered in a later update and the caller may
    // free its buffer after the call.
    TArray<uint8_t> bytes;
    bytes.resize(int32_t(upload->size));
    memcpy(bytes.data(), upload->data, size_t(upload->size));
    const uint64_t total = uint64_t(upload->size);
    queue(
        [=] {
            // Two reports let a client see progress move: an archive of 1001 bytes gives 500 and
            // then 1001. They come before the result, and also when the upload is about to fail.
            if (onProgress) {
                onProgress(context, total / 2, total);
                onProgress(context, total, total);
            }
            if (error == 0) {
                fake().log.lastUpload = bytes;
                fake().log.uploads++;
            }
            // The counter has just gone up, so the first archive that succeeds is "container-1".
            // After an error the name is made but not passed on.
            const TString container = TString::format("container-%d", fake().log.uploads);
            onDone(context, error, error == 0 ? container.c_str() : nullptr);
        },
        [=] { onDone(context, -1, nullptr); });
    return 0;
}

// ---- HTTP ---------------------------------------------------------------------------------------

int32_t prosdk_http_request_get(const ProsSdkHttpRequest* request, void* context, ProsSdkHttpCallback onResponse)
{
    FakeState& s = fake();
    // Needs a started SDK but no signed-in user, unlike the mod calls.
    if (!s.initialised || !request || !request->url)
        return 1;
    if (int32_t code = refusal("prosdk_http_request_get"))
        return code;
    const TString url(request->url);
    s.log.requestedUrls.push(url);
    if (overHttp()) {
        ProsHttpRequest get;
        get.url = url.c_str();
        // The client's time-out applies when it is above 0, otherwise the configured one for
        // calls.
        get.timeoutMs = request->timeoutMs > 0 ? request->timeoutMs : s.config.callTimeoutMs;
        get.clock = s.config.netClock;
        // Caps the body at 16 MiB, as the whole response is held in memory for a single callback.
        get.maxBodyBytes = 16ll * 1024 * 1024;
        ProsHttpHandlers handlers;
        handlers.onDone = [=](const ProsHttpOutcome& outcome) {
            // A 200 whose body did not arrive whole is no 200 for the client.
            const int32_t status = outcome.ok ? 200 : (outcome.status == 200 ? 0 : outcome.status);
            const ProsSdkHttpResponse response{status, reinterpret_cast<const uint8_t*>(outcome.body.data()),
                                               outcome.ok ? uint64_t(outcome.body.size()) : 0};
            onResponse(context, &response);
        };
        // Status 0 with no data stands for no response at all, which a client can tell from any
        // HTTP status.
        handlers.onCancel = [=] {
            ProsSdkHttpResponse response{0, nullptr, 0};
            onResponse(context, &response);
        };
        return prosHttpStart(std::move(get), std::move(handlers)) ? 0 : 1;
    }
    const ProsFakeUrl* entry = findUrl(url.c_str());
    // This lookup only decides whether the request waits forever. The reply itself is looked up
    // again when it is due, so a test can still change it after the call.
    const bool endless = entry && entry->endless;
    queue(
        [=] {
            const ProsFakeUrl* reply = findUrl(url.c_str());
            // The answer for an address that the test has not set up.
            ProsSdkHttpResponse response{404, nullptr, 0};
            if (reply) {
                response.status = reply->status;
                response.data = reinterpret_cast<const uint8_t*>(reply->body.c_str());
                response.size = uint64_t(reply->body.length());
            }
            onResponse(context, &response);
        },
        [=] {
            ProsSdkHttpResponse response{0, nullptr, 0};
            onResponse(context, &response);
        },
        endless);
    return 0;
}

int32_t prosdk_http_request_get_framed(const ProsSdkFramedRequest* request, void* context,
                                       ProsSdkHeaderCallback onHeader, ProsSdkChunkCallback onChunk,
                                       ProsSdkDoneCallback onDone)
{
    FakeState& s = fake();
    if (!s.initialised || !request || !request->url)
        return 1;
    if (int32_t code = refusal("prosdk_http_request_get_framed"))
        return code;
    // The client's callbacks come in a fixed order for a delivered file: the header, then the
    // pieces of the body, then done once with the final status.
    const TString url(request->url);
    s.log.requestedUrls.push(url);
    if (overHttp()) {
        ProsHttpRequest get;
        get.url = url.c_str();
        get.timeoutMs = s.config.downloadTimeoutMs;
        get.clock = s.config.netClock;
        // Up to 1 GiB, which is possible because the body is passed on in pieces instead of being
        // collected.
        get.maxBodyBytes = 1ll << 30;
        get.streamed = true;
        ProsHttpHandlers handlers;
        handlers.onHeader = [=](const std::string& header) { onHeader(context, header.c_str()); };
        handlers.onChunk = [=](const std::string& bytes) {
            onChunk(context, reinterpret_cast<const uint8_t*>(bytes.data()), uint64_t(bytes.size()));
        };
        handlers.onDone = [=](const ProsHttpOutcome& outcome) {
            if (!outcome.ok)
                TLog::printf(LOG_ERROR, "PROS download %s failed: %s", url.c_str(), outcome.error.c_str());
            // A transfer that breaks off after a 200 header reports 0, so the client does not take
            // a partial file for a whole one. Other statuses, such as 404, are passed on.
            onDone(context, outcome.ok ? 200 : (outcome.status == 200 ? 0 : outcome.status));
        };
        // A cancelled download ends with done and status 0, so the client can close what it had
        // opened.
        handlers.onCancel = [=] { onDone(context, 0); };
        return prosHttpStart(std::move(get), std::move(handlers)) ? 0 : 1;
    }
    const ProsFakeUrl* entry = findUrl(url.c_str());
    const bool endless = entry && entry->endless;
    queue(
        [=] {
            const ProsFakeUrl* reply = findUrl(url.c_str());
            if (!reply) {
                onHeader(context, "HTTP/1.1 404 Not Found\r\n\r\n");
                onDone(context, 404);
                return;
            }
            const uint64_t size = uint64_t(reply->body.length());
            TString header = reply->header;
            // Without a header from the test, one is made from the status and the true body
            // length, so the client can learn the size before the first piece.
            if (header.isEmpty())
                header = TString::format("HTTP/1.1 %d\r\nContent-Length: %llu\r\n\r\n", reply->status,
                                         (unsigned long long)size);
            onHeader(context, header.c_str());
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(reply->body.c_str());
            const uint64_t chunk = reply->chunkSize > 0 ? reply->chunkSize : 4096;
            // A body of 10000 bytes in pieces of 4096 arrives as 4096, 4096 and 1808. An empty
            // body gives no piece at all, just the header and done.
            for (uint64_t at = 0; at < size; at += chunk)
                onChunk(context, bytes + at, size - at < chunk ? size - at : chunk);
            onDone(context, reply->status);
        },
        [=] { onDone(context, 0); }, endless);
    return 0;
}

// ---- Telemetry ----------------------------------------------------------------------------------

int32_t prosdk_telemetry_user_event(int64_t user, const char* name, int32_t version, const char* json)
{
    FakeState& s = fake();
    // Missing texts, an empty name and a version below 1 are refused. Refused events are counted
    // apart from the accepted ones.
    if (!validUser(user) || !name || !*name || version < 1 || !json) {
        s.log.refusedTelemetry++;
        return 1;
    }
    if (int32_t code = refusal("prosdk_telemetry_user_event")) {
        s.log.refusedTelemetry++;
        return code;
    }
    // The service takes one JSON object per event, as its schema says.
    bool object = false;
    // The parser may throw on text that is not JSON. Anything thrown is turned into a refusal
    // here, so it does not travel up into the client.
    try {
        object = TJson::parseText(json, strlen(json)).type == TJson::TypeObject;
    } catch (...) {
        object = false;
    }
    if (!object) {
        s.log.refusedTelemetry++;
        // Tells a bad payload from the bad arguments above, which give 1.
        return 2;
    }
    // Logged at once and not through the queue, as this call has no callback to wait for.
    s.log.telemetryEvents.push(TString(name) + " " + json);
    if (overHttp()) {
        // Sent and forgotten, as the SDK queues events: a failure is only logged.
        TJson::Element body;
        body["name"] = TJson::Element(name);
        body["version"] = TJson::Element(int(version));
        // Parsed again so that the payload goes out as a nested object and not as a quoted string.
        body["payload"] = TJson::parseText(json, strlen(json));
        prosServiceCall(service(), "POST", "/telemetry", jsonText(body), "telemetry event",
                        [](int32_t, const TJson::Element*) {}, [] {});
    }
    return 0;
}

// ---- Crash upload -------------------------------------------------------------------------------

namespace {

// The report in two calls: its fields, for which the service names the report, then its archive
// (when it has one) under that name. The bytes are copied: nothing waits on the caller's memory.
// The archive may be large: it gets the transfers' time-out rather than a call's.
bool sendCrashReport(const char* token, const ProsSdkCrashUpload& upload, void* context, ProsSdkResultCallback onResult)
{
    TJson::Element body;
    body["token"] = TJson::Element(token ? token : "");
    body["hash"] = TJson::Element(upload.hash ? upload.hash : "");
    TJson::Element& fields = body["fields"];
    fields.setType(TJson::TypeObject);
    // A pair with a null name or value is left out instead of being sent as an empty text.
    for (uint64_t i = 0; i < upload.fieldCount; i++)
        if (upload.fields[i].name && upload.fields[i].value)
            fields[upload.fields[i].name] = TJson::Element(upload.fields[i].value);
    // Shared between the copies of the handler, so that a large archive is not duplicated each
    // time the handler is copied. With no data it is an empty string, which below means there is
    // nothing more to send.
    const auto archive = std::make_shared<const std::string>(
        upload.data ? std::string(reinterpret_cast<const char*>(upload.data), size_t(upload.size)) : std::string());
    ProsServiceSettings transfer = service();
    // The call function takes its limit from callTimeoutMs, so the longer transfer time is put
    // into that field of a separate settings copy. The first, small request keeps the normal
    // limit.
    transfer.callTimeoutMs = transfer.downloadTimeoutMs;
    return prosServiceCall(
        service(), "POST", "/crashes", jsonText(body), "crash report",
        [=](int32_t error, const TJson::Element* reply) {
            TString id;
            std::string why;
            if (error != 0) {
                onResult(context, error);
                return;
            }
            if (!prosJsonText(*reply, "id", true, id, why)) {
                onResult(context, badReply("crash report", why));
                return;
            }
            if (!prosServiceIdFitsPath(id.c_str())) {
                onResult(context, badReply("crash report", "the report's id is not a plain id"));
                return;
            }
            // With no archive the report is complete after the first call.
            if (archive->empty()) {
                onResult(context, 0);
                return;
            }
            const bool sent = prosServiceCall(
                transfer, "POST", std::string("/crashes/") + id.c_str() + "/archive", *archive, "crash archive",
                [=](int32_t archiveError, const TJson::Element*) { onResult(context, archiveError); },
                [=] { onResult(context, -1); });
            // The upload was already accepted, so if the second call cannot be started its failure
            // has to go through the callback.
            if (!sent)
                onResult(context, 1);
        },
        [=] { onResult(context, -1); });
}

} // namespace

int32_t prosdk_diagnostics_get_crash_reporter_token(int64_t user, ProsSdkToken** token)
{
    FakeState& s = fake();
    // A test can withhold the token through the configuration, to see how the client copes without
    // one.
    if (!validUser(user) || !token || !s.config.tokenAvailable)
        return 1;
    ProsSdkToken* t = new ProsSdkToken();
    // The text is a copy of its own from strdup, so the token does not depend on later changes of
    // the configuration. It has to be given back with free.
    t->text = strdup(s.config.crashReporterToken.c_str());
    s.liveResults.push(t);
    *token = t;
    return 0;
}

void prosdk_diagnostics_release_crash_reporter_token(ProsSdkToken* token)
{
    // A null token or one already released is ignored; the live list is asked before the memory is
    // touched.
    if (!token || !releaseResult(token))
        return;
    free(const_cast<char*>(token->text));
    delete token;
}

int32_t prosdk_diagnostics_crash_dump_upload_token(const char* token, const ProsSdkCrashUpload* upload, void* context,
                                                   ProsSdkResultCallback onResult)
{
    FakeState& s = fake();
    (void)token;
    // Works without a signed-in user, as long as the SDK has been started.
    if (!s.initialised || !upload)
        return 1;
    if (int32_t code = refusal("prosdk_diagnostics_crash_dump_upload_token"))
        return code;
    s.log.crashUploads++;
    // Only the size of the archive and the fields are kept for the tests, and each report replaces
    // those of the one before.
    s.log.lastCrashSize = upload->size;
    s.log.lastCrashFields.clear();
    for (uint64_t i = 0; i < upload->fieldCount; i++)
        s.log.lastCrashFields.push(TString::format("%s=%s", upload->fields[i].name, upload->fields[i].value));
    if (overHttp())
        return sendCrashReport(token, *upload, context, onResult) ? 0 : 1;
    // Crash uploads take their error from a setting of their own and not from the list that
    // errorOf reads.
    const int32_t error = s.config.crashUploadError;
    queue([=] { onResult(context, error); }, [=] { onResult(context, -1); });
    return 0;
}

// ---- Test access --------------------------------------------------------------------------------

void prosFakeSetUp(const ProsFakeConfig& config)
{
    // Gives a test a fresh fake in the state before prosdk_init. Anything the previous client
    // still had running is dropped in silence.
    FakeState& s = fake();
    for (Request* r : s.requests)
        delete r;
    s.requests.clear();
    prosHttpForgetAll();
    serviceAccount() = ServiceAccount();
    // Replaces the whole configuration, the service address included, so prosFakeUseService has to
    // be called after this and not before.
    s.config = config;
    s.log = ProsFakeLog();
    s.serviceAlias = TString();
    s.initialised = false;
    s.user = 0;
    s.userState = 0;
    s.modsState = 0;
    s.onAuthorization = nullptr;
    s.credentialPending = false;
    s.pendingTicket.clear();
}

bool prosFakeUseService(const TString& url)
{
    TString address = url;
    // Paths such as "/mods" start with a slash, so all slashes at the end are cut; otherwise the
    // joined address would contain two in a row.
    while (address.endsWith("/"))
        address = address.substring(0, address.length() - 1);
    THttpUrl parts;
    // The slash is added back only for the check, so the address is parsed with a path. On failure
    // the service address set before stays in force.
    if (!parseHttpUrl(std::string(address.c_str()) + "/", parts) || parts.host.empty()) {
        TLog::printf(LOG_ERROR, "PROS service address is not an http(s) address: %s", url.c_str());
        return false;
    }
    fake().config.serviceUrl = address;
    TLog::printf(LOG_INFO, "PROS service: %s", address.c_str());
    return true;
}

ProsFakeConfig& prosFakeConfig()
{
    // The live configuration and no copy. Changes to the catalogue and the addresses show in
    // requests already waiting, while latency and errors are fixed when a request is queued.
    return fake().config;
}

ProsFakeLog& prosFakeLog()
{
    // Stays valid across prosFakeSetUp, which empties the log but keeps the object.
    return fake().log;
}

int32_t prosFakeRunningRequests()
{
    // Queued requests and HTTP calls together; 0 means that no callback is outstanding.
    return fake().requests.count() + prosHttpRunning();
}

int32_t prosFakeLiveResults()
{
    // Lets a test check that the client gave back each page, record and token: the count returns
    // to its earlier value when all are released.
    return fake().liveResults.count();
}
