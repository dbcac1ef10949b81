// The platform facade on Steam: start-up, the per-frame pump, the authentication ticket.
#include "platform/services/steam_interface.h"

#include <cstring>

#include "platform/pros/pros_client.h"
#include "platform/services/screen_keyboard.h"
#include "platform/services/steam_screen_keyboard.h"
#include "platform/services/steam_achievements.h"
#include "platform/services/user_manager.h"
#include "platform/steam/steam_input.h"
#include "platform/workshop/pros_workshop.h"
#include "platform/workshop/steam_workshop.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"

namespace {

// Brings Steam up, pumps it once per frame and answers the platform's input, achievement and
// workshop calls. init prepares the folders and workshop objects first and sets m_initialised only
// once the API and its workshop are there; until then update does nothing. The authentication
// ticket takes three steps: requestAuthTicket fills the buffer, onTicketResponse passes it to the
// PROS client, and update cancels and wipes it once that client is connected. Achievement calls go
// to m_achievements, which init creates only when Steam is up.
void dropWarning(int severity, const char* text)
{
    (void)severity;
    (void)text;
}

} // namespace

CSteamInterface::CSteamInterface()
{
    m_screenKeyboard = new CSteamScreenKeyboard();
    m_userManager = new TUserManagerNull();
    m_fileManager = new FileManagerWinPc();
}

CSteamInterface::~CSteamInterface()
{
    m_screenKeyboard->shutdown();
    delete m_screenKeyboard;
    m_screenKeyboard = nullptr;
    // The file manager's destructor runs the writes still queued, among them those of PROS
    // downloads, which need the workshop state: the state goes after it.
    delete m_fileManager;
    m_fileManager = nullptr;
    delete m_userManager;
    m_userManager = nullptr;
    delete m_input;
    m_input = nullptr;
    // Goes before SteamAPI_Shutdown, since it holds Steam callbacks and interface pointers.
    delete m_achievements;
    m_achievements = nullptr;
    SteamAPI_Shutdown();
    m_ticketResponse.disarm();
    // Clear the ticket: the bytes are a credential of the user.
    memset(m_ticket, 0, sizeof m_ticket);
    delete m_prosWorkshop;
    m_prosWorkshop = nullptr;
    ProsWorkshop::destroyState();
    delete m_steamWorkshop;
    m_steamWorkshop = nullptr;
}

bool CSteamInterface::init(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // The user folders come first: the log, the options and the saves live there whether or
    // not Steam runs.
    ResourceManager::get().initUserFolders();
    // Deleting first lets a repeated init replace the objects without leaking them. They are made
    // before Steam is tried, so getWorkshop has an object to return even when init fails.
    delete m_steamWorkshop;
    m_steamWorkshop = new CSteamWorkshop();
    delete m_prosWorkshop;
    m_prosWorkshop = new ProsWorkshop();
    delete m_achievements;
    m_achievements = nullptr;
    // Cleared before the checks below, so a repeated init that fails leaves update inert.
    m_initialised = false;

    if (!SteamAPI_Init()) {
        TLog::printf(LOG_INFO, "Steam is not running");
        return false;
    }
    if (!SteamUGC()) {
        TLog::printf(LOG_INFO, "Steam offers no workshop; going on without Steam");
        // The API has already started here, so this exit has to close it, unlike the one above.
        SteamAPI_Shutdown();
        return false;
    }
    if (ISteamClient* client = SteamClient())
        client->SetWarningMessageHook(dropWarning);
    m_steamWorkshop->makeReady();
    ProsWorkshop::createState();
    m_achievements = new CSteamAchievements();
    m_screenKeyboard->init();
    // An existing input object is kept across a repeated init, as the game object caches the
    // pointer it got from getInputBackend.
    if (SteamInput() && !m_input)
        m_input = new CSteamInput();
    m_initialised = true;
    // Has to follow the flag above: requestAuthTicket returns at once while m_initialised is
    // false.
    requestAuthTicket();
    return true;
}

void CSteamInterface::update(bool inGame)
{
    if (!m_initialised)
        return;
    // Runs first so that statistics arriving now are already in place for the achievements' update
    // in the same frame.
    SteamAPI_RunCallbacks();
    if (m_achievements)
        m_achievements->update();
    if (!inGame) {
        m_steamWorkshop->update();
        ProsWorkshop::update();
    }
    m_screenKeyboard->update();
    // The ticket is no longer needed once PROS is connected. Setting the handle to 0 makes this
    // block run once per ticket.
    if (ProsClient::isConnected() && m_ticketHandle != 0) {
        if (ISteamUser* user = SteamUser())
            user->CancelAuthTicket(m_ticketHandle);
        m_ticketHandle = 0;
        memset(m_ticket, 0, sizeof m_ticket);
        m_ticketLength = 0;
    }
}

bool CSteamInterface::isRunningOnSteamDeck()
{
    ISteamUtils* utils = SteamUtils();
    return utils && utils->IsSteamRunningOnSteamDeck();
}

void CSteamInterface::requestAuthTicket()
{
    if (!m_initialised)
        return;
    ISteamUser* user = SteamUser();
    if (!user)
        return;
    // The ticket may be used only after Steam's answer, which arrives later through the callback
    // pump in onTicketResponse.
    m_ticketHandle = user->GetAuthSessionTicket(m_ticket, kTicketCapacity, &m_ticketLength);
    // Keeps the length later given to connectSteam within the buffer.
    if (m_ticketLength > uint32_t(kTicketCapacity))
        m_ticketLength = kTicketCapacity;
}

// A refusal sets the handle to 0, which stands for no ticket, so update has nothing to cancel.
void CSteamInterface::onTicketResponse(const steam::AuthTicketResponse& response)
{
    if (response.result == steam::kResultOk)
        ProsClient::connectSteam(m_ticket, m_ticketLength);
    else
        m_ticketHandle = 0;
}

WorkshopInterface* CSteamInterface::getWorkshop(int kind)
{
    if (kind == 1)
        return m_prosWorkshop;
    return m_steamWorkshop;
}

TUserManager* CSteamInterface::getUserManager()
{
    return m_userManager;
}

// ---- InputBackend: no controller input on this build ------------------------------------------

InputBackend* CSteamInterface::getInputBackend()
{
    // Without a CSteamInput this object is its own backend, and its overrides below report no
    // controllers. A caller that caches the pointer has to ask after init, which may create
    // m_input.
    return m_input ? static_cast<InputBackend*>(m_input) : this;
}

bool CSteamInterface::start(const InputSettings* settings)
{
    (void)settings;
    return false;
}

bool CSteamInterface::update(TInput* input, uint8_t actionSet, void* state, bool runCallbacks)
{
    (void)input;
    (void)actionSet;
    (void)state;
    (void)runCallbacks;
    return false;
}

void CSteamInterface::resetToggleState(uint8_t action, uint8_t pad)
{
    (void)action;
    (void)pad;
}

bool CSteamInterface::getToggleState(uint8_t action, uint8_t pad)
{
    (void)action;
    (void)pad;
    return false;
}

float CSteamInterface::getValue(uint8_t action, uint8_t pad)
{
    (void)action;
    (void)pad;
    return 0.0f;
}

bool CSteamInterface::hasController(uint8_t pad)
{
    (void)pad;
    return false;
}

bool CSteamInterface::isActionSetSwitching(uint8_t pad)
{
    (void)pad;
    return false;
}

bool CSteamInterface::isControllerReady(uint8_t pad)
{
    (void)pad;
    return false;
}

TString CSteamInterface::getButtonGlyph(uint8_t button)
{
    (void)button;
    return TString();
}

TString CSteamInterface::getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, GameInput* input)
{
    (void)action;
    (void)pad;
    (void)actionSet;
    (void)input;
    return TString();
}

bool CSteamInterface::hasCompleteBindings(uint8_t actionSet, uint8_t pad)
{
    (void)actionSet;
    (void)pad;
    return false;
}

void CSteamInterface::feedInput(TInput* input, GameInput* gameInput)
{
    (void)input;
    (void)gameInput;
}

void CSteamInterface::setHaptics(uint8_t pad, const HapticFrame* frame, const TColor* light)
{
    (void)pad;
    (void)frame;
    (void)light;
}

// Appends to the list it is given, so a record used for two calls would name mouse and keyboard
// twice. On a Steam Deck only platformDevice is set and the list stays as it came.
void CSteamInterface::getDeviceNames(InputDeviceInfo* info)
{
    if (!info)
        return;
    if (isRunningOnSteamDeck()) {
        info->platformDevice = "steamdeck";
        return;
    }
    info->devices.push(TString("mouse"));
    info->devices.push(TString("keyboard"));
}

// ---- AchievementManager ------------------------------------------------------------------------

bool CSteamInterface::isAchievementCompleted(const TString& name, int32_t flag)
{
    (void)flag;
    // Without Steam the answer is false; with it, a name missing from the map counts as done once
    // the statistics have arrived.
    return m_achievements && m_achievements->isCompleted(name);
}

void CSteamInterface::indicateAchievementProgress(const TString& name, uint32_t current, uint32_t max, int32_t flag)
{
    if (!m_achievements)
        return;
    m_achievements->indicateProgress(name, current, max);
    // Runs even when the Steam side ignored the name, for instance because the map lacks it.
    AchievementManager::indicateAchievementProgress(name, current, max, flag);
}

void CSteamInterface::completeAchievement(const TString& name, int32_t flag)
{
    // Without Steam the base call is skipped too, not just the Steam unlock.
    if (!m_achievements)
        return;
    m_achievements->complete(name);
    AchievementManager::completeAchievement(name, flag);
}
