// CSteamInterface: the platform facade on Steam. It starts Steam, creates and owns the services
// (user manager, file manager, screen keyboard, both workshops), pumps Steam's callbacks once per
// frame, and obtains the Steam authentication ticket with which the PROS client logs the user in.
// It is also the controller input back end (answering as without a controller until Steam Input
// is part of the build) and the achievement manager, which hands achievements to
// CSteamAchievements while Steam runs and does nothing at all (not even the unlock event) when
// it does not.
// Without Steam (the default on this machine, see steam_fake.h) init fails and every service
// answers as if nothing were connected. Made and owned by Platform; main thread only.
#pragma once

#include "platform/platform.h"
#include "platform/services/achievement_manager.h"
#include "platform/services/input_backend.h"
#include "platform/steam/steam_callback.h"

class CSteamAchievements;
class CSteamWorkshop;
class FileManager;
class ProsWorkshop;
class ScreenKeyboard;
class TUserManagerNull;

class CSteamInput;

class CSteamInterface : public Platform, public InputBackend, public AchievementManager {
public:
    static constexpr int32_t kTicketCapacity = 1024;

    // Makes the screen keyboard, the user manager and the file manager; registers for tickets.
    CSteamInterface();
    ~CSteamInterface() override;

    // ---- Platform ------------------------------------------------------------------------------
    // Fixes the user folders, makes both workshops, then starts Steam; false when Steam does not
    // run or offers no workshop (the folders and workshops exist all the same).
    bool init(int argc, char** argv) override;
    void update(bool inGame) override;
    bool isAvailable() override { return m_initialised; }
    bool isRunningOnSteamDeck() override;
    void requestAuthTicket() override;
    // Steam Input's back end while Steam offers it; otherwise this object, without controllers.
    InputBackend* getInputBackend() override;
    AchievementManager* getAchievementManager() override { return this; }
    WorkshopInterface* getWorkshop(int kind) override;
    TUserManager* getUserManager() override;
    FileManager* getFileManager() override { return m_fileManager; }
    ScreenKeyboard* getScreenKeyboard() override { return m_screenKeyboard; }
    bool isSteamActive() override { return m_initialised; }

    // ---- InputBackend: no controller -----------------------------------------------------------
    void showBindingPanel() override {}
    bool start(const InputSettings* settings) override;
    bool update(TInput* input, uint8_t actionSet, void* state, bool runCallbacks) override;
    void resetToggleState(uint8_t action, uint8_t pad) override;
    bool getToggleState(uint8_t action, uint8_t pad) override;
    float getValue(uint8_t action, uint8_t pad) override;
    bool hasController(uint8_t pad) override;
    bool isActionSetSwitching(uint8_t pad) override;
    bool isControllerReady(uint8_t pad) override;
    TString getButtonGlyph(uint8_t button) override;
    TString getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, GameInput* input) override;
    bool hasCompleteBindings(uint8_t actionSet, uint8_t pad) override;
    void feedInput(TInput* input, GameInput* gameInput) override;
    void setHaptics(uint8_t pad, const HapticFrame* frame, const TColor* light) override;
    void getDeviceNames(InputDeviceInfo* info) override;

    // ---- AchievementManager --------------------------------------------------------------------
    bool isAchievementCompleted(const TString& name, int32_t flag) override;
    void indicateAchievementProgress(const TString& name, uint32_t current, uint32_t max, int32_t flag) override;
    void completeAchievement(const TString& name, int32_t flag) override;

    // The handle of the ticket in flight; 0 when none. For tests.
    steam::AuthTicket ticketHandle() const { return m_ticketHandle; }
    // The Steam achievements while Steam runs; null otherwise. For tests.
    CSteamAchievements* steamAchievements() const { return m_achievements; }

private:
    void onTicketResponse(const steam::AuthTicketResponse& response);

    TUserManagerNull* m_userManager = nullptr;
    CSteamInput* m_input = nullptr;
    FileManager* m_fileManager = nullptr;
    ScreenKeyboard* m_screenKeyboard = nullptr;
    CSteamWorkshop* m_steamWorkshop = nullptr;
    ProsWorkshop* m_prosWorkshop = nullptr;
    CSteamAchievements* m_achievements = nullptr;
    bool m_initialised = false;
    steam::AuthTicket m_ticketHandle = 0;
    uint8_t m_ticket[kTicketCapacity] = {};
    uint32_t m_ticketLength = 0;
    SteamCallback<CSteamInterface, steam::AuthTicketResponse> m_ticketResponse{
        this, &CSteamInterface::onTicketResponse, steam::kAuthTicketResponse};
};
