// The savegame services of the game object that stand on their own: the one-time backup of a
// savegame written by another version, the test of which registry branches outlive a level,
// and the idle timer behind "game.player.idling". Main thread, except the backup's queued write.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class Registry;

// The version the game writes into its savegame.
extern const char* const kSavegameVersion;

// When saveFolder/savegame.xml parses and its root carries a "version" other than the current
// one, and saveFolder/savegame-backup-<version>.xml does not exist yet, copies the file's bytes
// now and queues their write to the backup (written at once without a file manager). True when
// a backup was queued. A missing, unparsable or unversioned savegame is left alone.
bool backupSavegameFile(const TString& saveFolder);

// "savegame", "options", "mods", "promo", "dev" and "loading" outlive a scene reset; every other
// top-level branch belongs to the level. Exact, case-sensitive names.
bool isPersistentBranch(const TString& name);
// Deletes every top-level branch that belongs to the level.
void clearLevelBranches(Registry& registry);

// How long the player has not moved. It grows by the frame time once per frame, however often
// the game keys are published in that frame, and any movement sets it back to 0.
struct IdleTimer {
    static constexpr float kIdleAfter = 0.8f;

    float seconds = 0.0f;
    int32_t lastFrame = -1;

    void advance(int32_t frame, float frameTime, bool moving)
    {
        if (frame != lastFrame) {
            lastFrame = frame;
            if (frameTime > 0.0f)
                seconds += frameTime;
        }
        if (moving)
            seconds = 0.0f;
    }
    bool idling() const { return seconds > kIdleAfter; }
};
