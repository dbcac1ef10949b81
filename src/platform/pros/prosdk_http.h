// The PROS stand-in's service over HTTP. Given a service address (ProsFakeConfig::serviceUrl),
// the stand-in sends the service calls (the credential check, Steam sign-in, mod catalogue,
// subscriptions, ratings, publishing, the account link, telemetry events, crash reports) and the
// downloads over the real HTTP client instead of answering them from its in-process tables. Each
// request runs on a thread of its own within its time-out; what it receives waits in the request
// until prosdk_update hands it to the SDK callback on the main thread, so the callbacks keep the
// SDK's rule (main thread, inside prosdk_update only).
//
// The service's paths and JSON (replies are one JSON object; a reply that is not, or that lacks
// a field the call needs, or has a field of the wrong type, fails the call with an ERROR):
//   GET  /mods?page=P&pageSize=N&subscribed=0|1  -> {"total": T, "nextPage": P2 (0: last), "mods": [mod, ...]}
//   GET  /mods/<id>                              -> mod
//        mod: {"id", "name", and optionally "author", "icon", "versionId", "versionNumber",
//              "downloadUrl", "downloadSize", "type", "shortDescription", "longDescription",
//              "image", "tags": [text], "updateTime", "createTime", "likes", "views", "rating",
//              "subscribed"}
//   POST /mods/subscribe, /mods/unsubscribe  {"ids": [id, ...]}     -> {}
//   POST /mods/rate                          {"id", "rating"}       -> {}
//   POST /mods/images?kind=K                 the image file's bytes -> {"image", "secondImage"}
//   POST /mods    {"name", "longDescription": [{"language", "country", "text"}], "shortDescription": [...],
//                  "image", "images": [{"image", "secondImage"}]}   -> {"id"}
//   POST /mods/<id>/versions {"containerId", "version", "releaseNotes", "contentKind"} -> {}
//   POST /containers                         the archive's bytes    -> {"id"}
//   POST /account/qrcode                                            -> {"link", "image"}
//        "image" is the picture's address: absolute http(s), or a path of the service
//   GET  /account/status                                            -> {"status"}
//   POST /user/steam                         the Steam ticket's bytes -> {"state" (2 connected), "modsState", "alias"}
//   POST /telemetry                          {"name", "version", "payload": the event's object} -> {}
//   POST /authorization                      {"credential"}         -> {"accepted": true|false}
//   POST /crashes  {"token", "hash", "fields": {name: value, ...}}  -> {"id"}
//   POST /crashes/<id>/archive               the report's archive   -> {}  (only when it has one)
// Ids are put into paths only when they are plain (letters, digits, "-" and "_").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/pros/prosdk.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tstring.h"

class TNetClock;

struct ProsHttpOutcome {
    bool ok = false;          // status 200 with the whole body
    int32_t status = 0;       // the HTTP status, 0 when none arrived
    std::string body;
    std::string error;        // why it failed, in a sentence
};

// What one request delivers on the main thread. onHeader and onChunk are only for streamed
// downloads (the body then arrives in chunks and not in the outcome).
struct ProsHttpHandlers {
    std::function<void(const ProsHttpOutcome&)> onDone;
    std::function<void(const std::string& header)> onHeader;
    std::function<void(const std::string& bytes)> onChunk;
    // What prosdk_term does with the request still running: its callback once more, with an error.
    std::function<void()> onCancel;
};

struct ProsHttpRequest {
    const char* method = "GET";
    std::string url;
    std::string body;         // POST only
    int32_t timeoutMs = 10000;
    int64_t maxBodyBytes = 64ll * 1024 * 1024;
    bool streamed = false;
    const TNetClock* clock = nullptr;  // the time-out's clock; null, the monotonic one
};

// Starts the request on its own thread; false (and no handler is ever called) when no thread
// starts. Main thread only, as everything below.
bool prosHttpStart(ProsHttpRequest request, ProsHttpHandlers handlers);
// Hands what arrived to the handlers; finished requests are released.
void prosHttpDeliver();
// Cancels every request (onCancel, nothing else arrives afterwards) and waits a little for
// their threads; a thread still blocked in the network then ends on its own at its time-out.
void prosHttpCancelAll();
// The same without calling anything back (a stand-in set up anew forgets its requests).
void prosHttpForgetAll();
int32_t prosHttpRunning();

// ---- The service's calls ----------------------------------------------------------------------

struct ProsFakeMod;

// Where the service is and how long its calls may take (ProsFakeConfig carries them).
struct ProsServiceSettings {
    TString url;                   // "http://host:port", optionally with a path prefix; no trailing "/"
    int32_t callTimeoutMs = 10000;
    int32_t downloadTimeoutMs = 300000;
    const TNetClock* clock = nullptr;  // the time-outs' clock; null, the monotonic one
};

// A call's answer on the main thread: error 0 and the reply object, or the error (the HTTP
// status when one other than 200 arrived, else 1) and null; a failure was logged as an ERROR
// naming `what`.
using ProsServiceDone = std::function<void(int32_t error, const TJson::Element* reply)>;

// Sends one call to the service path; false when it could not start (nothing will arrive).
bool prosServiceCall(const ProsServiceSettings& settings, const char* method, const std::string& path,
                     std::string body, const char* what, ProsServiceDone done, std::function<void()> onCancel);
// A mod of the service's JSON; false, with the reason, when a needed field is missing or a field
// has the wrong type.
bool prosServiceReadMod(const TJson::Element& json, ProsFakeMod& mod, std::string& why);
// Reads the text, number or flag member `key` of an object: true when it is there with the right
// type, or missing and not required (out unchanged). On false `why` says which member.
bool prosJsonText(const TJson::Element& object, const char* key, bool required, TString& out, std::string& why);
bool prosJsonNumber(const TJson::Element& object, const char* key, bool required, int64_t& out, std::string& why);
bool prosJsonFlag(const TJson::Element& object, const char* key, bool required, bool& out, std::string& why);
bool prosJsonList(const TJson::Element& object, const char* key, bool required, const TJson::Array*& out,
                  std::string& why);
// Plain ids (letters, digits, "-", "_") only: anything else could change the path.
bool prosServiceIdFitsPath(const char* id);
