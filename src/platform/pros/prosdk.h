// The PROS SDK calls of the platform services, as a layer of our own: life cycle and sign-in,
// account and user state, the mod service, HTTP requests and the crash upload, with their records
// as plain named fields. Its implementation on this machine is the in-process fake of
// prosdk_fake.h: no network, no credentials, nobody signed in unless a test sets it up.
// Every asynchronous call takes a context pointer that comes back to its callback; a call that
// returns non-zero was refused and never calls back. Callbacks run only inside prosdk_update,
// which only the main thread calls.
#pragma once

#include <cstdint>

// ---- Records ------------------------------------------------------------------------------------

struct ProsSdkInitRecord {
    const char* titleId;         // the 5-character id the service issued for the product
    const char* productName;
    const char* productVersion;
};

using ProsSdkAuthorizationCallback = void (*)(int64_t user, int32_t state, int32_t error, const char* message);

struct ProsSdkAuthorizationRecord {
    const char* credential;      // the application credential the service issued
    ProsSdkAuthorizationCallback onState;
};

struct ProsSdkToken {
    const char* text;
};

// A localised text of a mod: language, country and the text.
struct ProsSdkLocalizedText {
    const char* language;
    const char* country;
    const char* text;
};

struct ProsSdkTag {
    const char* name;
};

// One mod, as list pages and the details reply carry it.
struct ProsSdkModRecord {
    const char* id;
    const ProsSdkLocalizedText* types;
    uint64_t typeCount;
    const char* author;
    const char* name;
    const char* listIcon;        // the icon in list pages; also the fallback image
    const char* detailsIcon;     // the icon in the details reply
    const ProsSdkLocalizedText* longDescriptions;
    uint64_t longDescriptionCount;
    const ProsSdkLocalizedText* shortDescriptions;
    uint64_t shortDescriptionCount;
    const char* const* images;
    uint64_t imageCount;
    int64_t updateTime;          // seconds since 1970
    int64_t createTime;
    const ProsSdkTag* tags;
    uint64_t tagCount;
    const char* versionId;
    int64_t downloadSize;        // bytes
    const char* downloadUrl;
    const char* versionNumber;
    int32_t likes;
    int32_t views;
    int32_t rating;              // the user's rating: 1 liked
    bool subscribed;
};

// A search of the mod service; a page of its answer may carry the request for the next page.
struct ProsSdkSearchRequest {
    uint16_t continuation;       // 0 in the first request
    uint16_t pageSize;
    const int32_t* kinds;
    uint64_t kindCount;
    bool subscribedOnly;
};

struct ProsSdkModListPage {
    const ProsSdkSearchRequest* next;  // null, or a request whose continuation is 0, on the last page
    const ProsSdkModRecord* mods;
    int64_t count;
    int32_t total;
};

struct ProsSdkRating {
    const char* modId;
    int32_t rating;              // 1 like, 2 dislike
};

struct ProsSdkHttpRequest {
    const char* url;
    int64_t reserved;
    int32_t timeoutMs;
};

struct ProsSdkHttpResponse {
    int32_t status;
    const uint8_t* data;
    uint64_t size;
};

struct ProsSdkFramedRequest {
    const char* url;
    int64_t reserved;
    int32_t flags;
    int64_t chunkSize;
};

struct ProsSdkCrashField {
    const char* name;
    const char* value;
};

struct ProsSdkCrashUpload {
    const uint8_t* data;
    uint64_t size;
    const char* hash;
    const ProsSdkCrashField* fields;
    uint64_t fieldCount;
};

// The QR code of an account link: the link it encodes and the picture's file bytes. Valid only
// during the callback.
struct ProsSdkQrCode {
    int64_t reserved;
    const char* link;
    const uint8_t* image;
    uint64_t imageSize;
};

// The state of the account link: 2 linked.
struct ProsSdkAccountStatus {
    int32_t status;
};

// Publishing: a text in one language.
struct ProsSdkDescription {
    const char* language;
    const char* country;
    const char* text;
};

struct ProsSdkImageRef {
    const char* image;
    int64_t reserved1;
    const char* secondImage;
    int64_t reserved2;
};

// A new mod: its name, descriptions and the preview image the service returned for the upload.
struct ProsSdkAddMod {
    const char* name;
    const ProsSdkDescription* longDescription;
    int64_t longCount;
    const ProsSdkDescription* shortDescription;
    int64_t shortCount;
    const char* image;
    uint8_t reserved[24];
    const ProsSdkImageRef* images;
    int64_t imageCount;
};

// A new version of a mod: the uploaded archive's container.
struct ProsSdkAddVersion {
    const char* modId;
    const char* containerId;
    const char* version;
    const int32_t* table;
    int64_t tableCount;
    bool flag;
    const char* releaseNotes;
    const char* contentKind;
    bool flag2;
};

// kind: 2 PNG, 1 JPEG.
struct ProsSdkImageUpload {
    const uint8_t* data;
    int64_t size;
    bool flag;
    int32_t kind;
};

struct ProsSdkRawUpload {
    const uint8_t* data;
    int64_t size;
};

struct ProsSdkImageResult {
    const char* image;
    int64_t reserved;
    const char* secondImage;
};

// ---- Callbacks ----------------------------------------------------------------------------------

using ProsSdkMessageCallback = void (*)(const char* text);
using ProsSdkAccountCallback = void (*)(int32_t state);
using ProsSdkResultCallback = void (*)(void* context, int32_t error);
using ProsSdkImageCallback = void (*)(void* context, int32_t error, const ProsSdkImageResult* result);
using ProsSdkTextCallback = void (*)(void* context, int32_t error, const char* text);
using ProsSdkProgressCallback = void (*)(void* context, uint64_t sent, uint64_t total);
using ProsSdkQrCallback = void (*)(void* context, const ProsSdkQrCode* qr, int32_t error);
using ProsSdkModListCallback = void (*)(void* context, int32_t error, const ProsSdkModListPage* page);
using ProsSdkModCallback = void (*)(void* context, int32_t error, const ProsSdkModRecord* mod);
using ProsSdkHttpCallback = void (*)(void* context, const ProsSdkHttpResponse* response);
using ProsSdkHeaderCallback = void (*)(void* context, const char* header);
using ProsSdkChunkCallback = void (*)(void* context, const uint8_t* data, uint64_t size);
using ProsSdkDoneCallback = void (*)(void* context, int32_t status);

// ---- Life cycle ---------------------------------------------------------------------------------

int32_t prosdk_init(const ProsSdkInitRecord* record, ProsSdkMessageCallback onMessage, uint32_t options);
// 0 when the credential is not accepted.
int64_t prosdk_authorization_user_create(const ProsSdkAuthorizationRecord* record);
void prosdk_update();
void prosdk_disconnect_everything();
bool prosdk_is_executing_requests();
void prosdk_term();

// ---- User and account ---------------------------------------------------------------------------

int32_t prosdk_account_connect(int64_t user, ProsSdkAccountCallback onState);
int32_t prosdk_user_connect_steam(int64_t user, const uint8_t* ticket, uint32_t length);
// A QR code that links this installation's account to one on the service's web site.
int32_t prosdk_account_get_qr_code(int64_t user, int32_t options, void* context, ProsSdkQrCallback onCode);
// Valid until the next call into the SDK; null for an unknown user.
const ProsSdkAccountStatus* prosdk_account_get_status(int64_t user);
// 0 disconnected, 2 connected, 3 disconnecting.
int32_t prosdk_user_get_connection_state(int64_t user);
int32_t prosdk_mods_get_connection_state(int64_t user);
// Valid until the next call into the SDK.
const char* prosdk_user_get_session_visual_alias(int64_t user);

// ---- Mods ---------------------------------------------------------------------------------------

int32_t prosdk_mods_get_mods_by_search_filter(int64_t user, const ProsSdkSearchRequest* request, void* context,
                                              ProsSdkModListCallback onPage);
void prosdk_mods_mod_list_result_release(const ProsSdkModListPage* page);
int32_t prosdk_mods_get_mod(int64_t user, const char* id, void* context, ProsSdkModCallback onMod);
void prosdk_mods_mod_item_release(const ProsSdkModRecord* mod);
int32_t prosdk_mods_subscribe_to_mod(int64_t user, const char* const* ids, int32_t count, void* context,
                                     ProsSdkResultCallback onResult);
int32_t prosdk_mods_unsubscribe_from_mod(int64_t user, const char* const* ids, int32_t count, void* context,
                                         ProsSdkResultCallback onResult);
int32_t prosdk_mods_rate_mod(int64_t user, const ProsSdkRating* rating, void* context, ProsSdkResultCallback onResult);
// Publishing. The records are read during the call.
int32_t prosdk_mods_upload_mod_image(int64_t user, const ProsSdkImageUpload* upload, void* context,
                                     ProsSdkImageCallback onResult);
int32_t prosdk_mods_add_mod(int64_t user, const ProsSdkAddMod* mod, int32_t flags, void* context,
                            ProsSdkTextCallback onResult);
int32_t prosdk_mods_add_mod_version(int64_t user, const ProsSdkAddVersion* version, void* context,
                                    ProsSdkResultCallback onResult);
int32_t prosdk_container_transfer_upload_rawdata(int64_t user, void* context, const ProsSdkRawUpload* upload,
                                                 ProsSdkTextCallback onDone, ProsSdkProgressCallback onProgress);

// ---- HTTP ---------------------------------------------------------------------------------------

int32_t prosdk_http_request_get(const ProsSdkHttpRequest* request, void* context, ProsSdkHttpCallback onResponse);
int32_t prosdk_http_request_get_framed(const ProsSdkFramedRequest* request, void* context,
                                       ProsSdkHeaderCallback onHeader, ProsSdkChunkCallback onChunk,
                                       ProsSdkDoneCallback onDone);

// ---- Telemetry ----------------------------------------------------------------------------------

// Queues one event of the user: its name, a schema version and a JSON object text. Returns at
// once; non-zero when the event is refused (no such user, or a payload that is not a JSON object).
int32_t prosdk_telemetry_user_event(int64_t user, const char* name, int32_t version, const char* json);

// ---- Crash upload -------------------------------------------------------------------------------

int32_t prosdk_diagnostics_get_crash_reporter_token(int64_t user, ProsSdkToken** token);
void prosdk_diagnostics_release_crash_reporter_token(ProsSdkToken* token);
int32_t prosdk_diagnostics_crash_dump_upload_token(const char* token, const ProsSdkCrashUpload* upload, void* context,
                                                   ProsSdkResultCallback onResult);
