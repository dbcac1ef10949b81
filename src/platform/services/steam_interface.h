// CSteamInterface: the platform facade over Steam. On this machine Steam is an in-process
// stand-in: by default the client is "not running", so init fails and the facade carries on
// without the platform, as it would for a player who started the game outside Steam. Tests set
// the stand-in's answers before Platform::get. Made and owned by Platform; main thread only.
#pragma once

#include "platform/platform.h"

class FileManager;

class CSteamInterface : public Platform {
public:
    // The answers of the stand-in client. Read when the facade is initialised and pumped.
    struct StandIn {
        bool running = false;     // the Steam client runs and accepts the game
        bool steamDeck = false;   // the machine is a Steam Deck
    };
    // Replaces the answers for facades initialised from now on; returns the old ones.
    static StandIn setStandIn(const StandIn& answers);
    static StandIn standIn();

    // Makes the file manager with an empty write queue.
    CSteamInterface();
    // Stops the services and frees the file manager; queued writes are not run.
    ~CSteamInterface() override;

    // Fixes the user folders (ResourceManager::initUserFolders), then starts the stand-in
    // client; false when it is not running (the folders exist all the same).
    bool init(int argc, char** argv) override;
    void update(bool inGame) override;
    bool isAvailable() override { return m_available; }
    bool isRunningOnSteamDeck() override;
    void requestAuthTicket() override;
    // The services below are not part of this build yet; each answers null.
    InputBackend* getInputBackend() override { return nullptr; }
    AchievementManager* getAchievementManager() override { return nullptr; }
    WorkshopInterface* getWorkshop(int kind) override { (void)kind; return nullptr; }
    TUserManager* getUserManager() override { return nullptr; }
    ScreenKeyboard* getScreenKeyboard() override { return nullptr; }
    FileManager* getFileManager() override { return m_fileManager; }
    bool isSteamActive() override { return m_available; }

    // Frames pumped since init while the platform was available; for tests.
    int updateCount() const { return m_updates; }
    // Tickets requested since construction; for tests.
    int ticketRequests() const { return m_tickets; }

private:
    FileManager* m_fileManager = nullptr;
    bool m_available = false;
    int m_updates = 0;
    int m_tickets = 0;
};
