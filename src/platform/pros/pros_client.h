// ProsClient: the one process-wide door to the PROS services: sign-in with the application
// credential and a Steam ticket, the connection states, HTTP requests, the mod service (the
// subscribed list, the selected mod, subscribing and rating) and the upload of the newest crash
// report. The entry function starts it after the job manager and shuts it down after the last
// run; in between both pumps run on the main thread, and every SDK callback arrives inside them.
// Every operation first tests that the client exists and otherwise does nothing or fails.
// The application credential is a setting (Settings::credential, from the build setting
// SKV_PROS_CREDENTIAL; empty in the default build, which then never signs in); it and the Steam
// ticket never reach the log, a crash report or the registry.
//
//   ProsClient::init();  ...  ProsClient::frameUpdate();  // every game frame
//   ProsClient::shutdown();
#pragma once

#include <cstdint>

#include "platform/platform_clock.h"
#include "platform/pros/prosdk.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

struct TTexture;

// ---- Mod service records ------------------------------------------------------------------------

// One mod of a list.
struct ProsModInfo {
    TString id;
    TString downloadUrl;
    TString name;
    TString icon;
    TString versionId = "NONE";
    int32_t size = 0;
    int32_t likes = 0;
    bool subscribed = false;
    bool liked = false;
};

// One mod with its description texts.
struct ProsModDetails : ProsModInfo {
    TString image;
    TString secondImage;   // filled only by publishing
    TString author;
    TString category;      // the tag names joined with ", "
    TString type;
    TString shortDescription;
    TString longDescription;
    TString createDate;    // local time "%Y-%m-%d %H:%M:%S"
    TString updateDate;
    TString downloadSize;  // "%.2f MB"
    TString views;
    TString versionNumber = "1";
};

// The mod browser's filter; only subscribedOnly and search are read.
struct ProsModFilter {
    int32_t sortMode = 0;
    bool flag = true;
    bool subscribedOnly = false;
    TString search;
};

// ---- Crash upload -------------------------------------------------------------------------------

using ProsCrashField = ProsSdkCrashField;
using ProsCrashUpload = ProsSdkCrashUpload;

// Finds the newest crash report that has an archive and prepares its upload. Runs once, as a
// job on a worker; it writes only its own members, which the main thread reads once it is done.
class ProsCrashSender : public TJobManager::Job {
public:
    // Archives above this size are not sent; the upload then carries only an error field.
    static const uint64_t kMaxArchiveBytes = 20971520;

    ProsCrashSender(const TString& titleId, const TString& token);
    void run() override;

    // The crash root it searches; the platform's crash folder unless a caller sets another.
    TString crashRoot;
    // Set once a report was found and its upload prepared.
    bool success = false;
    TString titleId;
    TString token;
    // Folder of the chosen report; empty when none was found.
    TString crashFolder;
    ProsCrashUpload upload = {};
    TArray<ProsCrashField> fields;
    TMemoryStream archive;
    // Hash of "callstack.txt" as unsigned decimal; empty when there is none.
    TString hashText;

private:
    void addField(const char* name, const char* value);

    TString m_errorText;   // value of the error field, when there is one
};

// ---- The client ---------------------------------------------------------------------------------

class ProsClient {
public:
    // What the service issued for the product. Read by init.
    struct Settings {
        TString titleId;
        TString credential;
    };
    // The build's settings until replaced; returns the old ones.
    static Settings setSettings(const Settings& settings);
    static Settings settings();

    // Makes a texture of encoded image bytes (the renderer's createTextureFromMemory); null when
    // the bytes are no image. Set by the game object while it has a renderer.
    using TextureDecoder = TTexture* (*)(TMemoryStream& bytes, const TString& debugName);
    static void setTextureDecoder(TextureDecoder decoder);
    // Through the decoder; null without one.
    static TTexture* decodeTexture(TMemoryStream& bytes, const TString& debugName);
    // Keeps a texture under a name for the scripts to draw (the UI image cache, which takes the
    // texture and clears the slot). Set by the game object.
    using ImageStore = void (*)(const TString& name, TTexture*& texture);
    static void setImageStore(ImageStore store);

    // ---- Life cycle (application shell) --------------------------------------------------------
    // Creates the client, starts the SDK, authorises the application and connects the account.
    static void init();
    // The pump while the window is inactive: connection state, SDK callbacks, crash upload.
    static void update();
    // The same at the end of every game frame.
    static void frameUpdate();
    // Disconnects, pumps until the SDK has no running request (at most kShutdownSeconds, then a
    // WARNING), ends the SDK and destroys the client.
    static void shutdown();
    static bool exists();

    static constexpr double kSteamRetrySeconds = 30.0;
    static constexpr double kShutdownSeconds = 5.0;

    // ---- Sign-in and state ---------------------------------------------------------------------
    // A Steam authentication ticket arrived: log the user in with it.
    static void connectSteam(const uint8_t* ticket, uint32_t length);
    static bool isConnected();
    static bool isModsConnected();
    static int32_t userState();
    static int64_t userHandle();
    // The visual alias of the signed-in user; empty without a client.
    static TString getVisualAlias();

    // ---- HTTP ------------------------------------------------------------------------------------
    // The completion takes the texture by clearing the slot; a texture left there is released.
    using HttpImageDone = void (*)(bool ok, TTexture*& texture, const TString& url, void* user);
    static void httpGet(const TString& url, void* user, HttpImageDone done);
    using HttpData = void (*)(const uint8_t* data, uint64_t size, void* user);
    using HttpDone = void (*)(bool ok, void* user);
    // A download in chunks; ok only with status 200 and exactly the announced number of bytes.
    static void httpGetFramed(const TString& url, void* user, HttpData onData, HttpDone onDone);

    // ---- Mod service -----------------------------------------------------------------------------
    static bool refreshSubscribedMods();
    static bool isSubscribedListReady();
    static TArray<ProsModInfo> getFilteredMods();
    static TArray<ProsModInfo> getSortedSubscribedMods();
    static bool setModFilter(const ProsModFilter& filter);
    static bool selectMod(const TString& id);
    static ProsModDetails getSelectedMod();
    using ModDone = void (*)(bool ok, const ProsModDetails& details, void* user);
    using ResultDone = void (*)(bool ok, void* user);
    static void getMod(const TString& id, void* user, ModDone done);
    static void subscribeToMod(const TString& id, void* user, ResultDone done);
    static void unsubscribeFromMod(const TString& id, void* user, ResultDone done);
    static void rateMod(bool like, const TString& id, void* user, ResultDone done);
    static void likeMod(const TString& id, void* user, ResultDone done);
    static void dislikeMod(const TString& id, void* user, ResultDone done);
    // ---- Publishing (each completion runs once; at once with false without a client) ----------
    // Uploads a ".png" or ".jpg" file as a mod image; the service names it by two texts.
    using ImageDone = void (*)(bool ok, const TString& image, const TString& secondImage, void* user);
    static void uploadModImage(const TString& path, void* user, ImageDone done);
    using TextDone = void (*)(bool ok, const TString& text, void* user);
    // Creates a mod from the details' name, descriptions and images; the text is its new id.
    static void addMod(const ProsModDetails& details, void* user, TextDone done);
    // Uploads a whole file; the text is the container id. progress gets 0..1.
    using Progress = void (*)(float fraction, void* user);
    static void uploadRawFile(const TString& path, void* user, TextDone done, Progress progress);
    static void addModVersion(const TString& modId, const TString& containerId, const TString& version, void* user,
                              ResultDone done);

    // The browse list; no request of this build fills it, so it stays empty for players.
    static TArray<ProsModInfo>* browseList();

    // ---- Account linking (pros_account_link.cpp) -------------------------------------------------
    // Asks the service for the QR code of an account link; its picture goes to the image store
    // under `imageName`. False when not connected or refused.
    static bool requestQrCode(const TString& imageName);
    // A QR code arrived and was not cleared since, while connected.
    static bool hasActiveQrCode();
    // Asks the service on every call.
    static bool isAccountLinked();
    // Opens the last QR code's link in the system's browser; false without one. Only web
    // addresses are opened: the link comes from outside.
    static bool browseToQrLink();
    static TString qrLink();

    // ---- Crash upload ----------------------------------------------------------------------------
    // True until this run's one attempt at a crash upload has been made.
    static bool isCrashReportPending();
    // One step of the crash upload, called by both pumps: once connected it starts the sender
    // job, and once that has finished it hands the prepared upload to the SDK.
    static void sendCrashReport();

private:
    struct ModList {
        bool ready = false;
        TArray<ProsModInfo> mods;
    };

    ProsClient();
    ~ProsClient();
    // The client; null before init and after shutdown.
    static ProsClient* instance();

    static void pollConnectionState();
    static void onSdkMessage(const char* text);
    static void onAuthorizationState(int64_t user, int32_t state, int32_t error, const char* message);
    static void onAccountConnect(int32_t state);
    static void onSubscribedPage(void* context, int32_t error, const ProsSdkModListPage* page);
    static void requestSubscribedPage(const ProsSdkSearchRequest& request, int32_t count);
    static void onQrCode(void* context, const ProsSdkQrCode* code, int32_t error);

    int64_t m_userHandle = 0;
    int32_t m_userState = 0;
    int32_t m_modsState = 0;
    TString m_visualAlias;
    TString m_crashReporterToken;
    bool m_qrCodeActive = false;
    TString m_qrLink;
    PlatformTimer m_steamRetryTimer;
    ProsModFilter m_modFilter;
    ProsCrashSender* m_crashSender = nullptr;
    bool m_crashReportPending = true;
    ModList m_subscribedMods;
    ModList m_browseMods;
    ProsModDetails m_selectedMod;
};

// The "Content-Length:" of a framed reply's header block: each "Content-Length:" word followed by
// a word sets the length from that word's decimal digits. A value that is no plain decimal, or
// does not fit 63 bits, makes the header invalid (and the download fail). Without the word the
// length is 0.
struct ProsContentLength {
    int64_t length = 0;
    bool valid = true;
};
ProsContentLength parseContentLength(const char* header);

// A PROS mod or version id that may name a file: letters, digits, "-" and "_" only, not empty,
// and without the "-----" that separates the two in an archive name.
bool isSafeProsId(const TString& id);
