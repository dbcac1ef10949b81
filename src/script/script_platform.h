// ScriptPlatformLink: the platform services that the core natives reach: achievements and
// activities, the users and their pads, the controller back end, and whether the machine is a
// Steam Deck. The script layer sits beside the platform layer, so the game object hands them
// down (setScriptPlatformLink) for the length of its life and clears them at shutdown; without
// a link the natives answer as a desktop without a platform (no users, no controller, nothing
// reported). Main thread only.
#pragma once

#include <cstdint>

class AchievementManager;
class InputBackend;
class TInputStream;
class TOutputStream;
class TString;
class TUserManager;
struct ScriptMod;

struct ScriptPlatformLink {
    AchievementManager* achievements = nullptr;
    TUserManager* users = nullptr;
    InputBackend* input = nullptr;
    bool runningOnSteamDeck = false;
    // The mod of an id as the mod manager knows it (the mod sanity check); false for none.
    bool (*findMod)(const TString& id, ScriptMod& mod) = nullptr;
    // Expands a level file through the editor's pass with the content of every layer (the mod
    // sanity check); false when it did not parse.
    bool (*expandLevel)(TInputStream& in, int64_t byteCount, TOutputStream& out) = nullptr;
};

void setScriptPlatformLink(const ScriptPlatformLink& link);
const ScriptPlatformLink& scriptPlatformLink();
