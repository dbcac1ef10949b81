// The fake PROS SDK: the layer's functions over one process-wide state. Accepted requests wait in
// a queue for their latency in prosdk_update ticks and are then answered in order.
#include "platform/pros/prosdk_fake.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/pros/prosdk.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tqrcode.h"

namespace {

struct Request {
    int32_t ticks;
    bool endless;
    std::function<void()> answer;
    std::function<void()> cancel;  // what prosdk_term does with a request still running
};

// The extra storage one mod record points into.
struct RecordExtras {
    ProsSdkLocalizedText type;
    ProsSdkLocalizedText shortDescription;
    ProsSdkLocalizedText longDescription;
    const char* image;
    TArray<ProsSdkTag> tags;
};

struct RecordBlock {
    ProsSdkModRecord record;
    RecordExtras extras;
};

struct PageBlock {
    ProsSdkModListPage page;
    ProsSdkSearchRequest next;
    TArray<ProsSdkModRecord> records;
    TArray<RecordExtras> extras;
};

struct FakeState {
    ProsFakeConfig config;
    ProsFakeLog log;
    bool initialised = false;
    int64_t user = 0;
    int32_t userState = 0;
    int32_t modsState = 0;
    ProsSdkAuthorizationCallback onAuthorization = nullptr;
    TArray<Request*> requests;
    TArray<void*> liveResults;
};

FakeState& fake()
{
    static FakeState state;
    return state;
}

bool validUser(int64_t user)
{
    return fake().initialised && user != 0 && user == fake().user;
}

int32_t refusal(const char* call)
{
    const int32_t* code = fake().config.refusals.findValue(TString(call));
    return code ? *code : 0;
}

int32_t errorOf(const char* call)
{
    const int32_t* code = fake().config.errors.findValue(TString(call));
    return code ? *code : 0;
}

void queue(std::function<void()> answer, std::function<void()> cancel, bool endless = false)
{
    FakeState& s = fake();
    Request* r = new Request();
    r->ticks = s.config.latency < 1 ? 1 : s.config.latency;
    r->endless = endless;
    r->answer = std::move(answer);
    r->cancel = std::move(cancel);
    s.requests.push(r);
}

ProsFakeMod* findMod(const char* id)
{
    for (ProsFakeMod& mod : fake().config.catalogue)
        if (mod.id == id)
            return &mod;
    return nullptr;
}

void fillRecord(const ProsFakeMod& mod, ProsSdkModRecord& r, RecordExtras& x)
{
    memset(&r, 0, sizeof r);
    x.type = ProsSdkLocalizedText{"en", "", mod.type.c_str()};
    x.shortDescription = ProsSdkLocalizedText{"en", "", mod.shortDescription.c_str()};
    x.longDescription = ProsSdkLocalizedText{"en", "", mod.longDescription.c_str()};
    x.image = mod.image.c_str();
    for (const TString& tag : mod.tags)
        x.tags.push(ProsSdkTag{tag.c_str()});
    r.id = mod.id.c_str();
    r.types = &x.type;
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

bool releaseResult(const void* result)
{
    TArray<void*>& live = fake().liveResults;
    const int32_t at = live.indexOf(const_cast<void*>(result));
    if (at < 0)
        return false;
    live.removeAtSwap(at);
    return true;
}

const ProsFakeUrl* findUrl(const char* url)
{
    for (const ProsFakeUrl& entry : fake().config.urls)
        if (entry.url == url)
            return &entry;
    return nullptr;
}

int32_t subscription(const char* call, int64_t user, const char* const* ids, int32_t count, void* context,
                     ProsSdkResultCallback onResult, bool subscribe)
{
    if (!validUser(user) || !ids || count <= 0)
        return 1;
    if (int32_t code = refusal(call))
        return code;
    TArray<TString> copies;
    for (int32_t i = 0; i < count; i++)
        copies.push(TString(ids[i]));
    const int32_t error = errorOf(call);
    queue(
        [=] {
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

} // namespace

// ---- Life cycle ---------------------------------------------------------------------------------

int32_t prosdk_init(const ProsSdkInitRecord* record, ProsSdkMessageCallback onMessage, uint32_t options)
{
    (void)options;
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
    FakeState& s = fake();
    s.log.authorizations++;
    if (!s.initialised || !record || !record->credential || s.config.credential.isEmpty() ||
        s.config.credential != record->credential)
        return 0;
    s.user = 1;
    s.userState = 0;
    s.onAuthorization = record->onState;
    return s.user;
}

void prosdk_update()
{
    FakeState& s = fake();
    s.log.updates++;
    TArray<Request*> due;
    for (int32_t i = 0; i < s.requests.count();) {
        Request* r = s.requests[i];
        if (!r->endless && --r->ticks <= 0) {
            due.push(r);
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
    fake().log.disconnects++;
}

bool prosdk_is_executing_requests()
{
    return !fake().requests.isEmpty();
}

void prosdk_term()
{
    FakeState& s = fake();
    s.log.terms++;
    // Every request still running is cancelled: its callback comes once more, with an error.
    while (!s.requests.isEmpty()) {
        Request* r = s.requests[0];
        s.requests.removeAt(0);
        s.log.cancelledRequests++;
        r->cancel();
        delete r;
    }
    s.initialised = false;
    s.user = 0;
    s.userState = 0;
    s.modsState = 0;
    s.onAuthorization = nullptr;
}

// ---- User and account ---------------------------------------------------------------------------

int32_t prosdk_account_connect(int64_t user, ProsSdkAccountCallback onState)
{
    if (!validUser(user))
        return 1;
    if (int32_t code = refusal("prosdk_account_connect"))
        return code;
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
    const int32_t error = errorOf("prosdk_account_get_qr_code");
    const TString link = fake().config.accountLinkUrl + TString::format("?code=%d", ++fake().log.qrCodes);
    queue(
        [=] {
            TQrCode qr;
            TMemoryStream png;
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
    static ProsSdkAccountStatus status;
    if (!validUser(user))
        return nullptr;
    fake().log.statusQueries++;
    status.status = fake().config.accountStatus;
    return &status;
}

int32_t prosdk_user_connect_steam(int64_t user, const uint8_t* ticket, uint32_t length)
{
    FakeState& s = fake();
    if (!validUser(user))
        return 1;
    s.log.steamLogins++;
    s.log.lastTicketLength = length;
    if (int32_t code = refusal("prosdk_user_connect_steam"))
        return code;
    if (!s.config.acceptSteamLogin || !ticket || length == 0)
        return 0;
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
    return validUser(user) ? fake().userState : 0;
}

int32_t prosdk_mods_get_connection_state(int64_t user)
{
    return validUser(user) ? fake().modsState : 0;
}

const char* prosdk_user_get_session_visual_alias(int64_t user)
{
    return validUser(user) ? fake().config.visualAlias.c_str() : "";
}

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
    const ProsSdkSearchRequest asked = *request;
    const int32_t error = errorOf("prosdk_mods_get_mods_by_search_filter");
    queue(
        [=] {
            FakeState& f = fake();
            if (error != 0) {
                onPage(context, error, nullptr);
                return;
            }
            TArray<const ProsFakeMod*> matching;
            for (const ProsFakeMod& mod : f.config.catalogue)
                if (!asked.subscribedOnly || mod.subscribed)
                    matching.push(&mod);
            const int32_t size = asked.pageSize > 0 ? asked.pageSize : 100;
            const int32_t first = int32_t(asked.continuation) * size;
            int32_t last = first + size;
            if (last > matching.count())
                last = matching.count();
            PageBlock* block = new PageBlock();
            const int32_t n = last > first ? last - first : 0;
            block->records.resize(n);
            block->extras.reserve(n);
            for (int32_t i = 0; i < n; i++) {
                RecordExtras& x = block->extras.emplace();
                fillRecord(*matching[first + i], block->records[i], x);
            }
            block->next = asked;
            block->next.continuation = last < matching.count() ? uint16_t(asked.continuation + 1) : 0;
            block->page.next = block->next.continuation != 0 ? &block->next : nullptr;
            block->page.mods = block->records.data();
            block->page.count = n;
            block->page.total = matching.count();
            f.liveResults.push(block);
            onPage(context, 0, &block->page);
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
    const int32_t error = errorOf("prosdk_mods_get_mod");
    queue(
        [=] {
            const ProsFakeMod* mod = findMod(wanted.c_str());
            if (error != 0 || !mod) {
                onMod(context, error != 0 ? error : 404, nullptr);
                return;
            }
            RecordBlock* block = new RecordBlock();
            fillRecord(*mod, block->record, block->extras);
            fake().liveResults.push(block);
            onMod(context, 0, &block->record);
        },
        [=] { onMod(context, -1, nullptr); });
    return 0;
}

void prosdk_mods_mod_item_release(const ProsSdkModRecord* mod)
{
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
    const TString entry = TString::format("%s:%d", rating->modId, rating->rating);
    const int32_t error = errorOf("prosdk_mods_rate_mod");
    queue(
        [=] {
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
    const int32_t error = errorOf("prosdk_mods_upload_mod_image");
    fake().log.imageUploads.push(TString::format("%d:%lld", upload->kind, (long long)upload->size));
    const int32_t n = fake().log.imageUploads.count();
    queue(
        [=] {
            const TString image = TString::format("https://pros.example/img/%d.jpg", n);
            const TString second = TString::format("https://pros.example/img/%d_small.jpg", n);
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
    const int32_t error = errorOf("prosdk_mods_add_mod");
    ProsFakeMod added;
    added.id = TString::format("pm-%d", fake().log.addedMods.count() + 1);
    added.name = mod->name;
    if (mod->shortCount > 0 && mod->shortDescription && mod->shortDescription->text)
        added.shortDescription = mod->shortDescription->text;
    if (mod->longCount > 0 && mod->longDescription && mod->longDescription->text)
        added.longDescription = mod->longDescription->text;
    added.image = mod->image ? mod->image : "";
    added.versionNumber = "0";
    queue(
        [=] {
            if (error == 0) {
                fake().log.addedMods.push(added.name);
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
    const int32_t error = errorOf("prosdk_mods_add_mod_version");
    const TString modId = version->modId;
    const TString entry = TString::format("%s:%s:%s", version->modId, version->containerId, version->version);
    const TString number = version->version;
    queue(
        [=] {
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
    const int32_t error = errorOf("prosdk_container_transfer_upload_rawdata");
    TArray<uint8_t> bytes;
    bytes.resize(int32_t(upload->size));
    memcpy(bytes.data(), upload->data, size_t(upload->size));
    const uint64_t total = uint64_t(upload->size);
    queue(
        [=] {
            if (onProgress) {
                onProgress(context, total / 2, total);
                onProgress(context, total, total);
            }
            if (error == 0) {
                fake().log.lastUpload = bytes;
                fake().log.uploads++;
            }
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
    if (!s.initialised || !request || !request->url)
        return 1;
    if (int32_t code = refusal("prosdk_http_request_get"))
        return code;
    const TString url(request->url);
    s.log.requestedUrls.push(url);
    const ProsFakeUrl* entry = findUrl(url.c_str());
    const bool endless = entry && entry->endless;
    queue(
        [=] {
            const ProsFakeUrl* reply = findUrl(url.c_str());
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
    const TString url(request->url);
    s.log.requestedUrls.push(url);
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
            if (header.isEmpty())
                header = TString::format("HTTP/1.1 %d\r\nContent-Length: %llu\r\n\r\n", reply->status,
                                         (unsigned long long)size);
            onHeader(context, header.c_str());
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(reply->body.c_str());
            const uint64_t chunk = reply->chunkSize > 0 ? reply->chunkSize : 4096;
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
    try {
        object = TJson::parseText(json, strlen(json)).type == TJson::TypeObject;
    } catch (...) {
        object = false;
    }
    if (!object) {
        s.log.refusedTelemetry++;
        return 2;
    }
    s.log.telemetryEvents.push(TString(name) + " " + json);
    return 0;
}

// ---- Crash upload -------------------------------------------------------------------------------

int32_t prosdk_diagnostics_get_crash_reporter_token(int64_t user, ProsSdkToken** token)
{
    FakeState& s = fake();
    if (!validUser(user) || !token || !s.config.tokenAvailable)
        return 1;
    ProsSdkToken* t = new ProsSdkToken();
    t->text = strdup(s.config.crashReporterToken.c_str());
    s.liveResults.push(t);
    *token = t;
    return 0;
}

void prosdk_diagnostics_release_crash_reporter_token(ProsSdkToken* token)
{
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
    if (!s.initialised || !upload)
        return 1;
    if (int32_t code = refusal("prosdk_diagnostics_crash_dump_upload_token"))
        return code;
    s.log.crashUploads++;
    s.log.lastCrashSize = upload->size;
    s.log.lastCrashFields.clear();
    for (uint64_t i = 0; i < upload->fieldCount; i++)
        s.log.lastCrashFields.push(TString::format("%s=%s", upload->fields[i].name, upload->fields[i].value));
    const int32_t error = s.config.crashUploadError;
    queue([=] { onResult(context, error); }, [=] { onResult(context, -1); });
    return 0;
}

// ---- Test access --------------------------------------------------------------------------------

void prosFakeSetUp(const ProsFakeConfig& config)
{
    FakeState& s = fake();
    for (Request* r : s.requests)
        delete r;
    s.requests.clear();
    s.config = config;
    s.log = ProsFakeLog();
    s.initialised = false;
    s.user = 0;
    s.userState = 0;
    s.modsState = 0;
    s.onAuthorization = nullptr;
}

ProsFakeConfig& prosFakeConfig()
{
    return fake().config;
}

ProsFakeLog& prosFakeLog()
{
    return fake().log;
}

int32_t prosFakeRunningRequests()
{
    return fake().requests.count();
}

int32_t prosFakeLiveResults()
{
    return fake().liveResults.count();
}
