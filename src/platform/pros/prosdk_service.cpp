// The stand-in's service calls over HTTP: the request to the service's path, and the reply read
// as the JSON object the call expects. Anything else the service sends is a failed call.
#include <cmath>
#include <utility>

#include "platform/pros/prosdk_fake.h"
#include "platform/pros/prosdk_http.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"

namespace {

// Gives null in three cases: `object` is not a JSON object, the key is absent, or its value is
// JSON null. A service may therefore send "icon": null for a field it has no value for. The
// pointer leads into `object` and must not outlive it.
const TJson::Element* member(const TJson::Element& object, const char* key)
{
    const TJson::Object* o = object.asObject();
    const TJson::Member* m = o ? o->find(TStringView(key)) : nullptr;
    return m && !m->second.isNull() ? &m->second : nullptr;
}

// The result is the reader's own verdict, so callers return it directly: an absent optional member
// counts as success and leaves `why` alone.
bool missing(const char* key, bool required, std::string& why)
{
    if (required)
        why = std::string("the reply has no \"") + key + "\"";
    return !required;
}

// False every time, so that a reader can set the reason and fail in one return statement.
bool wrongType(const char* key, const char* kind, std::string& why)
{
    why = std::string("\"") + key + "\" is not " + kind;
    return false;
}

} // namespace

bool prosJsonText(const TJson::Element& object, const char* key, bool required, TString& out, std::string& why)
{
    const TJson::Element* value = member(object, key);
    if (!value)
        return missing(key, required, why);
    // Nothing is converted: "id": 12 fails, and a wrong type fails an optional member too.
    if (!value->asString())
        return wrongType(key, "a text", why);
    out = *value->asString();
    return true;
}

// Accepts both JSON number kinds, so 3 and 3.0 each give 3, while 1.5 or a quoted "3" is refused
// and leaves `out` as it was.
bool prosJsonNumber(const TJson::Element& object, const char* key, bool required, int64_t& out, std::string& why)
{
    const TJson::Element* value = member(object, key);
    if (!value)
        return missing(key, required, why);
    if (value->type == TJson::TypeInt) {
        out = value->asInt();
        return true;
    }
    // Larger numbers (sizes, times) arrive as reals; only whole ones in the 64-bit range count.
    const double d = value->asReal();
    // The 9.0e18 bound lies just under the int64_t maximum of about 9.22e18, which keeps the cast
    // below defined. NaN and infinity are stopped by isfinite.
    if (value->type != TJson::TypeReal || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18)
        return wrongType(key, "a whole number", why);
    out = int64_t(d);
    return true;
}

// Only JSON true and false pass; 0, 1 or "true" fail.
bool prosJsonFlag(const TJson::Element& object, const char* key, bool required, bool& out, std::string& why)
{
    const TJson::Element* value = member(object, key);
    if (!value)
        return missing(key, required, why);
    if (value->type != TJson::TypeBool)
        return wrongType(key, "true or false", why);
    out = value->asBool();
    return true;
}

// Null and empty ids are refused as well, since they would leave a path without its id. Refusing
// "/", ".", "?" and "%" means that an id like "../x" cannot lead to another path.
bool prosServiceIdFitsPath(const char* id)
{
    if (!id || !*id)
        return false;
    for (const char* p = id; *p; p++) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// Fills `mod` in place, so pass a fresh one: absent optional fields keep its defaults (versionId
// stays "1") and tags are appended. After false it may be partly filled and should be dropped.
bool prosServiceReadMod(const TJson::Element& json, ProsFakeMod& mod, std::string& why)
{
    if (!json.asObject()) {
        why = "a mod is not a JSON object";
        return false;
    }
    // prosJsonNumber writes 64-bit values, but these fields are 32-bit, hence the detour. Unlike
    // the other optional fields, an absent one becomes 0 whatever `mod` held.
    int64_t likes = 0, views = 0, rating = 0;
    // The chain stops at the first failure, so `why` names the first bad member in this order.
    bool ok = prosJsonText(json, "id", true, mod.id, why) && prosJsonText(json, "name", true, mod.name, why) &&
              prosJsonText(json, "author", false, mod.author, why) && prosJsonText(json, "icon", false, mod.icon, why) &&
              prosJsonText(json, "versionId", false, mod.versionId, why) &&
              prosJsonText(json, "versionNumber", false, mod.versionNumber, why) &&
              prosJsonText(json, "downloadUrl", false, mod.downloadUrl, why) &&
              prosJsonText(json, "type", false, mod.type, why) &&
              prosJsonText(json, "shortDescription", false, mod.shortDescription, why) &&
              prosJsonText(json, "longDescription", false, mod.longDescription, why) &&
              prosJsonText(json, "image", false, mod.image, why) &&
              prosJsonNumber(json, "downloadSize", false, mod.downloadSize, why) &&
              prosJsonNumber(json, "updateTime", false, mod.updateTime, why) &&
              prosJsonNumber(json, "createTime", false, mod.createTime, why) &&
              prosJsonNumber(json, "likes", false, likes, why) && prosJsonNumber(json, "views", false, views, why) &&
              prosJsonNumber(json, "rating", false, rating, why);
    if (!ok)
        return false;
    mod.likes = int32_t(likes);
    mod.views = int32_t(views);
    mod.rating = int32_t(rating);
    if (!prosJsonFlag(json, "subscribed", false, mod.subscribed, why))
        return false;
    if (const TJson::Element* tags = member(json, "tags")) {
        const TJson::Array* list = tags->asArray();
        if (!list)
            return wrongType("tags", "a list", why);
        for (const TJson::Element& tag : *list) {
            if (!tag.asString())
                return wrongType("tags", "a list of texts", why);
            mod.tags.push(*tag.asString());
        }
    }
    return true;
}

// Returns once the request's thread has started; `done` runs later, out of prosHttpDeliver on the
// main thread. A cancelled request gets `onCancel` instead, and after false neither is called.
bool prosServiceCall(const ProsServiceSettings& settings, const char* method, const std::string& path,
                     std::string body, const char* what, ProsServiceDone done, std::function<void()> onCancel)
{
    ProsHttpRequest request;
    // Only the pointer is kept and the request's thread reads it later, so pass a string literal.
    // An empty body with "GET" is fetched; every other combination is posted.
    request.method = method;
    request.url = std::string(settings.url.c_str()) + path;
    request.body = std::move(body);
    request.timeoutMs = settings.callTimeoutMs;
    request.clock = settings.clock;
    // Service replies are small JSON objects; anything near this is not one.
    request.maxBodyBytes = 4ll * 1024 * 1024;
    // Copied because the handler runs after this function has returned, when the caller's text may
    // be gone.
    const std::string name = what;
    ProsHttpHandlers handlers;
    handlers.onCancel = std::move(onCancel);
    handlers.onDone = [name, done](const ProsHttpOutcome& outcome) {
        if (!outcome.ok) {
            TLog::printf(LOG_ERROR, "PROS service call %s failed: %s", name.c_str(), outcome.error.c_str());
            // A 404 is passed on as 404. No answer (status 0) and a 200 whose body broke off both
            // become 1, so a failure never reaches `done` as 0.
            done(outcome.status != 0 && outcome.status != 200 ? outcome.status : 1, nullptr);
            return;
        }
        TJson::Element reply;
        std::string why;
        // An exception must not escape: prosHttpDeliver holds the running jobs in local lists
        // while handlers run, and unwinding would lose them.
        try {
            reply = TJson::parseText(outcome.body.data(), outcome.body.size());
        } catch (...) {
            why = "the reply is not JSON";
        }
        if (why.empty() && !reply.asObject())
            why = "the reply is not a JSON object";
        if (!why.empty()) {
            TLog::printf(LOG_ERROR, "PROS service call %s failed: %s", name.c_str(), why.c_str());
            done(1, nullptr);
            return;
        }
        // `reply` is a local, so the pointer is good only during this call; `done` must copy what
        // it wants to keep.
        done(0, &reply);
    };
    return prosHttpStart(std::move(request), std::move(handlers));
}

// `out` points into `object` rather than at a copy, and the entries' types are left to the caller.
// An absent optional list leaves `out` untouched, so start it at null.
bool prosJsonList(const TJson::Element& object, const char* key, bool required, const TJson::Array*& out,
                  std::string& why)
{
    const TJson::Element* value = member(object, key);
    if (!value)
        return missing(key, required, why);
    if (!value->asArray())
        return wrongType(key, "a list", why);
    out = value->asArray();
    return true;
}
