// The PROS client's life cycle, sign-in and HTTP requests.
#include "platform/pros/pros_client.h"

#include <cstring>

#include "platform/platform.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

#ifndef SKV_PROS_TITLE_ID
#define SKV_PROS_TITLE_ID "SKV01"
#endif
#ifndef SKV_PROS_CREDENTIAL
#define SKV_PROS_CREDENTIAL ""
#endif

namespace {

ProsClient* gClient = nullptr;
// Starts from the build's macros. init() reads these when it runs, so a replacement has to be set
// before it.
ProsClient::Settings gSettings{SKV_PROS_TITLE_ID, SKV_PROS_CREDENTIAL};
ProsClient::TextureDecoder gTextureDecoder = nullptr;

const char* const kProductName = "Skorvale";
const char* const kProductVersion = "1.5.4";
const uint32_t kInitOptions = 0x1C67A;

// A heap copy of a text that the SDK reads after the call returned.
char* copyToCString(const TString& text)
{
    // The length leaves out the terminator, so one more byte is allocated and copied. The caller
    // owns the array and frees it with delete[]; here the request contexts do so in their
    // destructors.
    const size_t n = size_t(text.length());
    char* copy = new char[n + 1];
    memcpy(copy, text.c_str(), n + 1);
    return copy;
}

// Belongs to one image request. It lives until onHttpResponse deletes it, or httpGet does when the
// SDK refuses the request.
struct HttpGetContext {
    void* user;
    ProsClient::HttpImageDone done;
    char* url;
    ~HttpGetContext() { delete[] url; }
};

struct FramedContext {
    void* user;
    ProsClient::HttpData onData;
    ProsClient::HttpDone onDone;
    // The announced and the counted bytes, compared in onHttpDone. Without a header callback both
    // start at 0 and the header counts as valid, so a reply with status 200 and no body succeeds.
    int64_t expected = 0;
    int64_t received = 0;
    bool headerValid = true;
    char* url = nullptr;
    ~FramedContext() { delete[] url; }
};

// A texture nobody took is released once the GPU is done with it.
void releaseLeftover(TTexture*& texture)
{
    // The slot is null when the completion took the texture, and then there is nothing to release.
    if (texture)
        deleteTextureDeferred(texture);
    texture = nullptr;
}

// Runs the caller's completion once for success and failure alike, then frees the request. Without
// a decoder even a good reply counts as failed, because no texture can be made.
void onHttpResponse(void* context, const ProsSdkHttpResponse* response)
{
    HttpGetContext* c = static_cast<HttpGetContext*>(context);
    const TString url(c->url);
    TTexture* texture = nullptr;
    bool ok = false;
    if (response && response->status == 200 && response->data && response->size != 0 && gTextureDecoder) {
        TMemoryStream bytes;
        bytes.writeRaw(response->data, response->size);
        texture = gTextureDecoder(bytes, url);
        // Bytes that are no image are a failed request, not an empty success.
        ok = texture != nullptr;
    }
    // The texture goes by reference: a completion that keeps it must clear the slot, or
    // releaseLeftover gives it to the deferred deleter.
    c->done(ok, texture, url, c->user);
    releaseLeftover(texture);
    delete c;
}

void onHttpHeader(void* context, const char* header)
{
    FramedContext* c = static_cast<FramedContext*>(context);
    const ProsContentLength length = parseContentLength(header ? header : "");
    c->expected = length.length;
    c->headerValid = length.valid;
}

void onHttpChunk(void* context, const uint8_t* data, uint64_t size)
{
    FramedContext* c = static_cast<FramedContext*>(context);
    // Each chunk is passed on as it arrives, before the download is known to be complete. A
    // receiver must treat the data as provisional until onDone reports true.
    c->received += int64_t(size);
    c->onData(data, size, c->user);
}

void onHttpDone(void* context, int32_t status)
{
    FramedContext* c = static_cast<FramedContext*>(context);
    // With 1000 bytes announced, 900 received and status 200 the result is still false, so a
    // cut-off download is not taken for a whole one.
    c->onDone(status == 200 && c->headerValid && c->received == c->expected, c->user);
    delete c;
}

} // namespace

// ---- Settings -----------------------------------------------------------------------------------

ProsClient::Settings ProsClient::setSettings(const Settings& settings)
{
    // The old settings are handed back so that a caller can restore them later.
    Settings old = gSettings;
    gSettings = settings;
    return old;
}

ProsClient::Settings ProsClient::settings()
{
    return gSettings;
}

void ProsClient::setTextureDecoder(TextureDecoder decoder)
{
    gTextureDecoder = decoder;
}

TTexture* ProsClient::decodeTexture(TMemoryStream& bytes, const TString& debugName)
{
    return gTextureDecoder ? gTextureDecoder(bytes, debugName) : nullptr;
}

// ---- Life cycle ---------------------------------------------------------------------------------

ProsClient::ProsClient() = default;

ProsClient::~ProsClient()
{
    if (m_crashSender)
        m_crashSender->release();
}

ProsClient* ProsClient::instance()
{
    return gClient;
}

bool ProsClient::exists()
{
    return gClient != nullptr;
}

void ProsClient::init()
{
    if (gClient)
        return;
    // Set before the SDK starts, so that a callback finds the client. It also stays when a step
    // below fails: exists() is then true while the user handle is 0.
    gClient = new ProsClient();
    // A local copy keeps the text behind c_str() alive across prosdk_init, whatever happens to
    // gSettings meanwhile.
    const TString titleId = gSettings.titleId;
    const ProsSdkInitRecord initRecord{titleId.c_str(), kProductName, kProductVersion};
    if (prosdk_init(&initRecord, onSdkMessage, kInitOptions) != 0)
        return;
    if (gSettings.credential.isEmpty()) {
        // The default build has no credential: the services stay unused.
        TLog::printf(LOG_INFO, "PROS sign-in is not configured");
        return;
    }
    const TString credential = gSettings.credential;
    const ProsSdkAuthorizationRecord authorization{credential.c_str(), onAuthorizationState};
    gClient->m_userHandle = prosdk_authorization_user_create(&authorization);
    if (gClient->m_userHandle == 0)
        return;
    prosdk_account_connect(gClient->m_userHandle, onAccountConnect);
}

void ProsClient::pollConnectionState()
{
    // Dereferences the client without a test; update() has made it before calling.
    ProsClient& c = *gClient;
    c.m_userState = prosdk_user_get_connection_state(c.m_userHandle);
    c.m_modsState = prosdk_mods_get_connection_state(c.m_userHandle);
    // The timer is not restarted on connecting. A user who drops out after ten minutes is
    // therefore retried at the next pump, and from then on every 30 seconds while the state stays
    // 0.
    if (c.m_userState == 0 && c.m_steamRetryTimer.elapsedSeconds() >= kSteamRetrySeconds) {
        c.m_steamRetryTimer.restart();
        // The Steam layer answers later through connectSteam.
        if (Platform::exists())
            Platform::get()->requestAuthTicket();
    }
}

void ProsClient::update()
{
    if (!gClient)
        return;
    // The states are read first, then the callbacks run and may change them. The crash step comes
    // last, so it sees a sign-in and a crash reporter token that arrived in this same pump.
    pollConnectionState();
    prosdk_update();
    sendCrashReport();
}

void ProsClient::frameUpdate()
{
    // The game samples its telemetry right after this, each frame (Game::telemetryFrameStep).
    update();
}

void ProsClient::shutdown()
{
    if (!gClient)
        return;
    prosdk_disconnect_everything();
    // A request that never ends must not keep the game from closing.
    PlatformTimer waited;
    // Pumps the SDK directly instead of through update(), so that waiting neither asks for a new
    // Steam ticket nor starts a crash upload.
    while (prosdk_is_executing_requests()) {
        if (waited.elapsedSeconds() >= kShutdownSeconds) {
            TLog::printf(LOG_WARNING, "PROS requests still running after %.0f s; shutting down without them",
                         kShutdownSeconds);
            break;
        }
        prosdk_update();
        sleepMs(10);
    }
    // Ending the SDK cancels what still runs; the cancelled callbacks still find the client.
    prosdk_term();
    delete gClient;
    // From here instance() returns null and the public calls find no client; a later init() can
    // create a new one.
    gClient = nullptr;
}

void ProsClient::onSdkMessage(const char* text)
{
    (void)text;
}

void ProsClient::onAuthorizationState(int64_t user, int32_t state, int32_t error, const char* message)
{
    (void)message;
    if (!gClient)
        return;
    ProsClient& c = *gClient;
    c.m_userState = state;
    // Signed out with an error: the SDK took the user back (its credential was refused), so the
    // handle no longer names anyone.
    if (state == 0 && error != 0 && user == c.m_userHandle)
        c.m_userHandle = 0;
    if (state == 2) {
        c.m_visualAlias = prosdk_user_get_session_visual_alias(user);
        ProsSdkToken* token = nullptr;
        // The token belongs to the SDK and has to be given back, so its text is copied first. A
        // null text is stored as an empty one.
        if (prosdk_diagnostics_get_crash_reporter_token(user, &token) == 0 && token) {
            c.m_crashReporterToken = token->text ? token->text : "";
            prosdk_diagnostics_release_crash_reporter_token(token);
        }
        // The subscribed mods are fetched once the user is in, so that their downloads can start.
        refreshSubscribedMods();
    } else if (state == 0) {
        // A QR code belongs to the session that asked for it, so signing out drops both the link
        // and the flag.
        c.m_qrLink = TString();
        c.m_qrCodeActive = false;
    }
}

void ProsClient::onAccountConnect(int32_t state)
{
    if (gClient && state == 3) {
        gClient->m_qrLink = TString();
        gClient->m_qrCodeActive = false;
    }
}

// ---- Sign-in and state --------------------------------------------------------------------------

void ProsClient::connectSteam(const uint8_t* ticket, uint32_t length)
{
    // The handle is 0 before authorisation and again after a refused credential, so a ticket that
    // arrives late is dropped.
    if (!gClient || gClient->m_userHandle == 0)
        return;
    prosdk_user_connect_steam(gClient->m_userHandle, ticket, length);
}

bool ProsClient::isConnected()
{
    return gClient && gClient->m_userState == 2;
}

bool ProsClient::isModsConnected()
{
    return gClient && gClient->m_modsState == 2;
}

int32_t ProsClient::userState()
{
    // Without a client the answer is 0, the same state onAuthorizationState treats as signed out.
    return gClient ? gClient->m_userState : 0;
}

int64_t ProsClient::userHandle()
{
    return gClient ? gClient->m_userHandle : 0;
}

TString ProsClient::getVisualAlias()
{
    return gClient ? gClient->m_visualAlias : TString();
}

// ---- HTTP ---------------------------------------------------------------------------------------

void ProsClient::httpGet(const TString& url, void* user, HttpImageDone done)
{
    // The completion takes a reference to a texture slot, so the failure paths need a real
    // variable that holds null.
    TTexture* none = nullptr;
    if (!gClient) {
        // Runs before httpGet returns, so the caller must have its user data ready before the
        // call.
        done(false, none, url, user);
        return;
    }
    HttpGetContext* c = new HttpGetContext{user, done, copyToCString(url)};
    // The request points into the context's own copy of the address, which lives as long as the
    // context.
    const ProsSdkHttpRequest request{c->url, 0, 1000};
    // A refused request is finished here, completion and cleanup both; otherwise onHttpResponse
    // does this.
    if (prosdk_http_request_get(&request, c, onHttpResponse) != 0) {
        done(false, none, url, user);
        releaseLeftover(none);
        delete c;
    }
}

void ProsClient::httpGetFramed(const TString& url, void* user, HttpData onData, HttpDone onDone)
{
    if (!gClient) {
        onDone(false, user);
        return;
    }
    FramedContext* c = new FramedContext();
    c->user = user;
    c->onData = onData;
    c->onDone = onDone;
    c->url = copyToCString(url);
    const ProsSdkFramedRequest request{c->url, 0, 0, 0x100000};
    if (prosdk_http_request_get_framed(&request, c, onHttpHeader, onHttpChunk, onHttpDone) != 0) {
        // The context can go first, because the completion needs only the function's own
        // parameters.
        delete c;
        onDone(false, user);
    }
}

ProsContentLength parseContentLength(const char* header)
{
    ProsContentLength result;
    const TArray<TString> words = TString(header).splitWords(' ');
    // Stops one word early, since a "Content-Length:" at the very end has no value to read.
    for (int32_t i = 0; i + 1 < words.count(); i++) {
        if (words[i] != "Content-Length:")
            continue;
        const TString& value = words[i + 1];
        int64_t length = 0;
        bool valid = !value.isEmpty();
        for (const char* p = value.c_str(); valid && *p; p++) {
            // Tests for overflow before multiplying. At 922337203685477580 a further 7 gives
            // exactly INT64_MAX and passes, while an 8 lowers the bound to 922337203685477579 and
            // is refused.
            if (*p < '0' || *p > '9' || length > (INT64_MAX - (*p - '0')) / 10)
                valid = false;
            else
                length = length * 10 + (*p - '0');
        }
        result.length = valid ? length : 0;
        // When the word occurs twice the later value sets the length, but one bad value keeps the
        // whole header invalid.
        result.valid = result.valid && valid;
    }
    return result;
}

bool isSafeProsId(const TString& id)
{
    // Single hyphens are fine: "a-b" passes and "a-----b" does not.
    if (id.isEmpty() || id.contains("-----"))
        return false;
    for (const char* p = id.c_str(); *p; p++) {
        const char c = *p;
        // Dots, slashes and bytes outside ASCII all fail here, so an id cannot step into another
        // folder or add a file extension.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}
