// The in-process PROS SDK behind prosdk.h: deterministic, no network, no sockets. Everything it
// answers comes from one ProsFakeConfig: the init result, the one credential it accepts, whether a
// Steam login connects, the connection states, the latency of answers in prosdk_update ticks,
// per-call refusals and errors, a catalogue of mods and a table of URLs with their replies, or the
// address of a service that answers the same calls over HTTP. The default config accepts no
// credential, so nobody ever signs in, and has no service address, so nothing touches the
// network. prosdk_term cancels every request still running: its callback comes once more, with
// an error. Main thread only.
//
//   ProsFakeConfig pros;
//   pros.credential = "test-credential";
//   pros.urls.push(ProsFakeUrl{.url = "https://cdn/a.zip", .body = "PK..."});
//   prosFakeSetUp(pros);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

class TNetClock;

// One mod of the service's catalogue.
struct ProsFakeMod {
    TString id;
    TString name;
    TString author;
    TString icon;
    TString versionId = "1";
    TString versionNumber = "1";
    TString downloadUrl;
    TString type;
    TString shortDescription;
    TString longDescription;
    TString image;
    TArray<TString> tags;
    int64_t downloadSize = 0;
    int64_t updateTime = 0;
    int64_t createTime = 0;
    int32_t likes = 0;
    int32_t views = 0;
    int32_t rating = 0;
    bool subscribed = false;
};

// The reply of one address.
struct ProsFakeUrl {
    TString url;
    int32_t status = 200;
    TString body;
    // The header block of a framed reply; empty: a "Content-Length:" line with the body's size.
    TString header;
    uint32_t chunkSize = 4096;
    // The request never ends: it stays running and never reports done.
    bool endless = false;
};

struct ProsFakeConfig {
    int32_t initResult = 0;
    // The only credential the fake service accepts; empty accepts none.
    TString credential;
    // A Steam login connects the user (state 2) one latency later.
    bool acceptSteamLogin = true;
    // The state of the mod service once the user is connected.
    int32_t modsState = 2;
    TString visualAlias = "Player";
    TString crashReporterToken = "crash-token";
    bool tokenAvailable = true;
    // prosdk_update ticks from a request to its answer (at least 1).
    int32_t latency = 1;
    // By call name ("prosdk_mods_get_mod", ...): a call that is refused with this code.
    THashMap<TString, int32_t> refusals;
    // By call name: the error code its answer carries.
    THashMap<TString, int32_t> errors;
    TArray<ProsFakeMod> catalogue;
    TArray<ProsFakeUrl> urls;
    int32_t crashUploadError = 0;
    // Account linking: the address each QR code links to (a running number is added) and the
    // link state that prosdk_account_get_status reports (2 linked).
    TString accountLinkUrl = "https://pros.example/link";
    int32_t accountStatus = 0;
    // The service's address ("http://127.0.0.1:port"): when set, the credential check, the Steam
    // sign-in, the mod, publishing, account, telemetry and crash report calls and every download
    // go there over HTTP (prosdk_http.h) and the credential, catalogue, URL table, account fields
    // and crash upload error above are not used. Empty: everything stays in-process.
    TString serviceUrl;
    int32_t callTimeoutMs = 10000;
    int32_t downloadTimeoutMs = 300000;
    // The clock the calls' and downloads' time-outs, and the pace of the account questions, are
    // counted on: null, the monotonic one (the game's); a test drives one of its own to say when
    // a call has waited too long.
    const TNetClock* netClock = nullptr;
};

// A menu asks for the account link's state every frame; over HTTP the service is asked at most
// this often, on the config's clock.
constexpr int64_t kProsAccountStatusIntervalMs = 1000;

// What the client asked of the fake since it was set up.
struct ProsFakeLog {
    int32_t inits = 0;
    int32_t terms = 0;
    int32_t updates = 0;
    int32_t disconnects = 0;
    int32_t authorizations = 0;
    int32_t steamLogins = 0;
    uint32_t lastTicketLength = 0;
    TString lastTitleId;
    int32_t searches = 0;
    TArray<TString> subscribed;
    TArray<TString> unsubscribed;
    TArray<TString> ratings;      // "id:rating"
    TArray<TString> requestedUrls;
    int32_t crashUploads = 0;
    uint64_t lastCrashSize = 0;
    TArray<TString> lastCrashFields;  // "name=value"
    int32_t cancelledRequests = 0;
    TArray<TString> telemetryEvents;  // "name json" of each accepted event
    int32_t refusedTelemetry = 0;
    int32_t qrCodes = 0;         // QR codes handed out
    int32_t statusQueries = 0;   // prosdk_account_get_status calls
    // Publishing: "kind:size" per image upload, the names of added mods, the bytes of the last
    // uploaded archive, and "mod:container:version" per added version.
    TArray<TString> imageUploads;
    TArray<TString> addedMods;
    TArray<uint8_t> lastUpload;
    int32_t uploads = 0;
    TArray<TString> addedVersions;
};

// Points the stand-in at a service the user runs ("-prosservice <url>"): only an http(s) address
// with a host is taken (a trailing "/" is dropped); anything else logs an ERROR, changes nothing
// and returns false.
bool prosFakeUseService(const TString& url);
// Replaces the config, forgets every request (without calling back), the log and the user.
void prosFakeSetUp(const ProsFakeConfig& config);
ProsFakeConfig& prosFakeConfig();
ProsFakeLog& prosFakeLog();
// Requests accepted and not yet answered.
int32_t prosFakeRunningRequests();
// List pages, mod records and tokens handed out and not yet released.
int32_t prosFakeLiveResults();
// Changes the user's connection state, as the service would on a lost connection; the
// authorization callback hears of it in the next prosdk_update.
void prosFakeSetUserState(int32_t state);
