// Platform: the one door from the game to the services of the store platform it runs on (start-up
// and per-frame pump, controller input, achievements, workshops, users, the file manager, the
// on-screen keyboard, screen-recording permission and two memory figures). One process-wide
// instance, made on the first Platform::get as the Steam implementation and freed by
// Platform::release; all operations belong to the main thread.
//
//   Platform::get()->init(argc, argv);
//   TLog::printf(LOG_INFO, "Platform available: %d", Platform::get()->isAvailable() ? 1 : 0);
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class FileManager;
class InputBackend;
class AchievementManager;
class WorkshopInterface;
class TUserManager;
class ScreenKeyboard;

class Platform {
public:
    // The instance; the first call creates the Steam implementation (constructor only).
    static Platform* get();
    // Destroys and frees the instance when there is one, and forgets it, so that a later get
    // makes a fresh one instead of handing out a freed object.
    static void release();
    // True while an instance exists; nothing is created.
    static bool exists();

    // The virtual operations keep their order; callers and implementations rely on it.
    virtual ~Platform();
    // Starts the platform and its services; false when the store client is not running.
    virtual bool init(int argc, char** argv) = 0;
    // The per-frame pump; inGame is true while the game state is PLAY.
    virtual void update(bool inGame) = 0;
    virtual bool isAvailable() = 0;
    virtual bool isRunningOnSteamDeck() = 0;
    // The launch intent; empty means none.
    virtual TString getIntent();
    virtual void requestAuthTicket() = 0;
    // Whether the game pauses when it resumes from a suspension.
    virtual bool shouldPauseOnResume();
    virtual InputBackend* getInputBackend() = 0;
    virtual AchievementManager* getAchievementManager() = 0;
    // Kind 1: the PROS workshop; any other kind: the Steam workshop.
    virtual WorkshopInterface* getWorkshop(int kind) = 0;
    virtual TUserManager* getUserManager() = 0;
    // Never null while the facade exists.
    virtual FileManager* getFileManager() = 0;

private:
    // Keeps the later operations in their places; it has no operation.
    virtual void reservedSlot13() {}

public:
    virtual ScreenKeyboard* getScreenKeyboard() = 0;
    virtual bool isSteamActive();
    virtual void permitScreenRecord();
    virtual void prohibitScreenRecord();
    // The process's private bytes; 0 when the figure cannot be read.
    virtual uint64_t getProcessMemoryUsage();
    virtual uint64_t getAvailablePhysicalMemory();

protected:
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
};

// The name of the store platform this build runs on, "Steam"; crash report folders carry it.
const char* getPlatformName();
