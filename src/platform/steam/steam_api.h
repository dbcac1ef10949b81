// The Steam calls of the platform services, as a layer of our own in place of the Steamworks SDK:
// the start, pump and stop functions, callback registration, the interface accessors, and the
// records that callbacks and call results carry, as plain named fields. Its implementation on
// this machine is the in-process fake of steam_fake.h, where Steam is "not running" unless a
// test sets it up. Main thread only: callbacks and call results are delivered only from inside
// SteamAPI_RunCallbacks, to the objects that registered for them.
//
//   if (!SteamAPI_Init()) return false;             // Steam is not running
//   ISteamUGC* ugc = SteamUGC();                     // null when the interface is missing
//   SteamAPI_RunCallbacks();                         // once per frame
#pragma once

#include <cstdint>

namespace steam {

using AppId = uint32_t;
using ApiCall = uint64_t;      // handle of an asynchronous call; 0 = none
using ItemId = uint64_t;       // a workshop item
using QueryHandle = uint64_t;
using UpdateHandle = uint64_t;
using AuthTicket = uint32_t;   // 0 = none
using SteamId = uint64_t;

constexpr QueryHandle kInvalidQueryHandle = ~0ull;
constexpr UpdateHandle kInvalidUpdateHandle = ~0ull;

// Result codes the services act on; every other code is only shown as its text.
enum Result : int32_t {
    kResultNone = 0,
    kResultOk = 1,
    kResultFail = 2,
    kResultInvalidParam = 8,
    kResultFileNotFound = 9,
    kResultAccessDenied = 15,
    kResultTimeout = 16,
};

// The callback ids of the platform services.
enum CallbackId : int32_t {
    kAuthTicketResponse = 163,
    kGamepadTextInputDismissed = 714,
    kUserStatsReceived = 1101,
    kUserStatsStored = 1102,
    kUserAchievementStored = 1103,
    kUgcQueryCompleted = 3401,
    kCreateItemResult = 3403,
    kSubmitItemUpdateResult = 3404,
    kDownloadItemResult = 3406,
};

// Bits of ISteamUGC::GetItemState.
enum ItemStateBits : uint32_t {
    kItemSubscribed = 1,
    kItemInstalled = 4,
    kItemNeedsUpdate = 8,
    kItemDownloading = 16,
    kItemDownloadPending = 32,
};

// Visibility of a workshop item.
enum Visibility : int32_t {
    kVisibilityPublic = 0,
    kVisibilityFriendsOnly = 1,
    kVisibilityPrivate = 2,
    kVisibilityUnlisted = 3,
};

// ---- Records of callbacks and call results --------------------------------------------------

// 163: an authentication ticket was made (or not).
// Callback 714: Steam's gamepad text input closed; submitted false when it was cancelled.
struct GamepadTextInputDismissed {
    bool submitted;
    uint32_t submittedLength;
};

struct AuthTicketResponse {
    AuthTicket ticket;
    int32_t result;
};

// 1101: the user's statistics and achievements arrived (or not). gameId: the application id in
// the low 24 bits.
struct UserStatsReceived {
    uint64_t gameId;
    int32_t result;
    SteamId user;
};

// 1102: a store of the statistics finished; result 8 means Steam refused the values and sent its
// own instead.
struct UserStatsStored {
    uint64_t gameId;
    int32_t result;
};

// 1103: an achievement was stored; maxProgress 0 means it was unlocked, otherwise progress was
// shown.
struct UserAchievementStored {
    uint64_t gameId;
    bool groupAchievement;
    char name[128];
    uint32_t curProgress;
    uint32_t maxProgress;
};

// 3401: a details query finished.
struct UgcQueryCompleted {
    QueryHandle query;
    int32_t result;
    uint32_t resultCount;
    uint32_t totalCount;
};

// 3403: a new item was created.
struct CreateItemResult {
    int32_t result;
    ItemId item;
    bool needsLegalAgreement;
};

// 3404: an item update was submitted.
struct SubmitItemUpdateResult {
    int32_t result;
    bool needsLegalAgreement;
    ItemId item;
};

// 3406: a download finished.
struct DownloadItemResult {
    AppId app;
    ItemId item;
    int32_t result;
};

// One result of a details query: what the workshop reads of an item. The texts belong to the
// layer and stay valid until the next call into it.
struct UgcDetails {
    ItemId item;
    int32_t result;
    const char* title;
    const char* description;
    const char* tags;   // comma-separated
    SteamId owner;
    uint32_t timeCreated;
    uint32_t timeUpdated;
    int32_t visibility;
};

// The base of every callback and call-result object: Steam calls run with the record of the
// callback (or call result) it was registered for.
class CallbackBase {
public:
    virtual ~CallbackBase() = default;
    // data points to the record of the registered kind; ioFailure and call are set for call
    // results only.
    virtual void run(const void* data, bool ioFailure, ApiCall call) = 0;
};

using WarningHook = void (*)(int severity, const char* text);

} // namespace steam

// ---- Interfaces: only the methods the platform services call ----------------------------------

class ISteamClient {
public:
    virtual ~ISteamClient() = default;
    virtual void SetWarningMessageHook(steam::WarningHook hook) = 0;
};

class ISteamUser {
public:
    virtual ~ISteamUser() = default;
    // Fills at most maxLength ticket bytes; the ticket's response arrives as callback 163.
    virtual steam::AuthTicket GetAuthSessionTicket(void* ticket, int32_t maxLength, uint32_t* length) = 0;
    virtual void CancelAuthTicket(steam::AuthTicket ticket) = 0;
    virtual steam::SteamId GetSteamID() = 0;
    virtual bool BLoggedOn() = 0;
};

class ISteamUtils {
public:
    virtual ~ISteamUtils() = default;
    virtual steam::AppId GetAppID() = 0;
    virtual bool IsSteamRunningOnSteamDeck() = 0;
    virtual bool IsOverlayEnabled() = 0;
    // Shows the gamepad text input; its closing arrives as callback 714. inputMode 0 normal,
    // lineMode 0 single line.
    virtual bool ShowGamepadTextInput(int32_t inputMode, int32_t lineMode, const char* description,
                                      uint32_t maxChars, const char* existingText) = 0;
    virtual uint32_t GetEnteredGamepadTextLength() = 0;
    // Copies the entered text with its terminating zero; false when it does not fit.
    virtual bool GetEnteredGamepadTextInput(char* text, uint32_t size) = 0;
};

class ISteamFriends {
public:
    virtual ~ISteamFriends() = default;
    // mode 1: modal.
    virtual void ActivateGameOverlayToWebPage(const char* url, int32_t mode) = 0;
};

class ISteamUserStats {
public:
    virtual ~ISteamUserStats() = default;
    // The answer arrives as callback 1101; false when the request could not be made.
    virtual bool RequestCurrentStats() = 0;
    virtual uint32_t GetNumAchievements() = 0;
    // Null for an index out of range. The text belongs to the layer.
    virtual const char* GetAchievementName(uint32_t index) = 0;
    virtual bool GetAchievement(const char* name, bool* achieved) = 0;
    virtual bool SetAchievement(const char* name) = 0;
    // Shows the progress to the user; callback 1103 carries it.
    virtual bool IndicateAchievementProgress(const char* name, uint32_t current, uint32_t max) = 0;
    // Uploads the changed values; callback 1102 (and 1103 per unlock) answer.
    virtual bool StoreStats() = 0;
};

class ISteamUGC {
public:
    virtual ~ISteamUGC() = default;
    // Details queries.
    virtual steam::QueryHandle CreateQueryUGCDetailsRequest(const steam::ItemId* items, uint32_t count) = 0;
    virtual steam::ApiCall SendQueryUGCRequest(steam::QueryHandle query) = 0;
    virtual bool GetQueryUGCResult(steam::QueryHandle query, uint32_t index, steam::UgcDetails* details) = 0;
    // Publishing.
    virtual steam::ApiCall CreateItem(steam::AppId app, int32_t fileType) = 0;
    virtual steam::UpdateHandle StartItemUpdate(steam::AppId app, steam::ItemId item) = 0;
    virtual bool SetItemTitle(steam::UpdateHandle update, const char* title) = 0;
    virtual bool SetItemDescription(steam::UpdateHandle update, const char* description) = 0;
    virtual bool SetItemVisibility(steam::UpdateHandle update, int32_t visibility) = 0;
    virtual bool SetItemContent(steam::UpdateHandle update, const char* folder) = 0;
    virtual bool SetItemPreview(steam::UpdateHandle update, const char* path) = 0;
    virtual bool SetItemTags(steam::UpdateHandle update, const char* const* tags, int32_t count) = 0;
    virtual steam::ApiCall SubmitItemUpdate(steam::UpdateHandle update, const char* changeNote) = 0;
    // A status other than 0 when the handle is known; processed and total in bytes.
    virtual int32_t GetItemUpdateProgress(steam::UpdateHandle update, uint64_t* processed, uint64_t* total) = 0;
    virtual steam::ApiCall DeleteItem(steam::ItemId item) = 0;
    // Subscriptions and downloads.
    virtual uint32_t GetNumSubscribedItems() = 0;
    virtual uint32_t GetSubscribedItems(steam::ItemId* items, uint32_t maxCount) = 0;
    virtual uint32_t GetItemState(steam::ItemId item) = 0;
    virtual bool GetItemInstallInfo(steam::ItemId item, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                                    uint32_t* timeStamp) = 0;
    // The result arrives as callback 3406.
    virtual bool DownloadItem(steam::ItemId item, bool highPriority) = 0;
    virtual steam::ApiCall SubscribeItem(steam::ItemId item) = 0;
    virtual steam::ApiCall UnsubscribeItem(steam::ItemId item) = 0;
};

// Steam Input: controllers read through the action names of the game's controller configuration.
namespace steam {
using InputHandle = uint64_t;
using InputActionSetHandle = uint64_t;
using InputDigitalActionHandle = uint64_t;
using InputAnalogActionHandle = uint64_t;
constexpr int32_t kMaxControllers = 16;
constexpr int32_t kMaxOrigins = 8;
struct InputDigitalActionData {
    bool bState;
    bool bActive;
};
struct InputAnalogActionData {
    int32_t eMode;
    float x, y;
    bool bActive;
};
// The adaptive-trigger parameters of a DualSense: which triggers (bit 0 left, bit 1 right), then
// the left and the right command.
struct TriggerEffectParam {
    uint8_t triggerMask;
    uint8_t padding[7];
    uint8_t command[2][56];  // each: an int32 mode, four zero bytes, the mode's parameters
};
} // namespace steam

class ISteamInput {
public:
    virtual ~ISteamInput() = default;
    // explicitlyCallRunFrame: the program calls RunFrame itself.
    virtual bool Init(bool explicitlyCallRunFrame) = 0;
    virtual bool Shutdown() = 0;
    virtual void RunFrame(bool reservedValue) = 0;
    // Fills at most kMaxControllers handles; returns how many.
    virtual int32_t GetConnectedControllers(steam::InputHandle* handles) = 0;
    virtual steam::InputActionSetHandle GetActionSetHandle(const char* name) = 0;
    virtual void ActivateActionSet(steam::InputHandle controller, steam::InputActionSetHandle set) = 0;
    virtual steam::InputActionSetHandle GetCurrentActionSet(steam::InputHandle controller) = 0;
    virtual steam::InputDigitalActionHandle GetDigitalActionHandle(const char* name) = 0;
    virtual steam::InputDigitalActionData GetDigitalActionData(steam::InputHandle controller,
                                                               steam::InputDigitalActionHandle action) = 0;
    // Fills at most kMaxOrigins origins; returns how many.
    virtual int32_t GetDigitalActionOrigins(steam::InputHandle controller, steam::InputActionSetHandle set,
                                            steam::InputDigitalActionHandle action, int32_t* origins) = 0;
    virtual steam::InputAnalogActionHandle GetAnalogActionHandle(const char* name) = 0;
    virtual steam::InputAnalogActionData GetAnalogActionData(steam::InputHandle controller,
                                                             steam::InputAnalogActionHandle action) = 0;
    virtual int32_t GetAnalogActionOrigins(steam::InputHandle controller, steam::InputActionSetHandle set,
                                           steam::InputAnalogActionHandle action, int32_t* origins) = 0;
    // size 0 small, flags 0.
    virtual const char* GetGlyphPNGForActionOrigin(int32_t origin, int32_t size, uint32_t flags) = 0;
    // 1 Steam Controller, 2 Xbox 360, 3 Xbox One, 4 generic, 5 DualShock 4, 13 DualSense, 14 Deck.
    virtual int32_t GetInputTypeForHandle(steam::InputHandle controller) = 0;
    virtual int32_t TranslateActionOrigin(int32_t destinationInputType, int32_t sourceOrigin) = 0;
    virtual void TriggerVibrationExtended(steam::InputHandle controller, uint16_t left, uint16_t right,
                                          uint16_t leftTrigger, uint16_t rightTrigger) = 0;
    // flags 1: back to the user's own colour.
    virtual void SetLEDColor(steam::InputHandle controller, uint8_t r, uint8_t g, uint8_t b, uint32_t flags) = 0;
    virtual void SetDualSenseTriggerEffect(steam::InputHandle controller, const steam::TriggerEffectParam* param) = 0;
    virtual bool ShowBindingPanel(steam::InputHandle controller) = 0;
};

// ---- Start, pump and stop ---------------------------------------------------------------------

// False when Steam is not running. On success the interfaces Steam offers can be had.
bool SteamAPI_Init();
// Also safe when SteamAPI_Init failed; the interfaces are gone afterwards.
void SteamAPI_Shutdown();
// Delivers every callback and call result that has arrived. The only place where they run.
void SteamAPI_RunCallbacks();
void SteamAPI_RegisterCallback(steam::CallbackBase* callback, int32_t id);
void SteamAPI_UnregisterCallback(steam::CallbackBase* callback);
void SteamAPI_RegisterCallResult(steam::CallbackBase* callback, steam::ApiCall call);
void SteamAPI_UnregisterCallResult(steam::CallbackBase* callback, steam::ApiCall call);

// The interfaces; null while Steam is not running or when it does not offer the interface.
ISteamClient* SteamClient();
ISteamUser* SteamUser();
ISteamUtils* SteamUtils();
ISteamFriends* SteamFriends();
ISteamUGC* SteamUGC();
ISteamInput* SteamInput();
ISteamUserStats* SteamUserStats();

// The text of a Steam result code; "Unknown" for codes Steam gives no meaning.
const char* steamResultText(int32_t result);
