// ScriptPlatformLink: the platform services that the core natives reach: achievements and
// activities, the users and their pads, the controller back end, and whether the machine is a
// Steam Deck. The script layer sits beside the platform layer, so the game object hands them
// down (setScriptPlatformLink) for the length of its life and clears them at shutdown; without
// a link the natives answer as a desktop without a platform (no users, no controller, nothing
// reported). Main thread only.
#pragma once

class AchievementManager;
class InputBackend;
class TUserManager;

struct ScriptPlatformLink {
    AchievementManager* achievements = nullptr;
    TUserManager* users = nullptr;
    InputBackend* input = nullptr;
    bool runningOnSteamDeck = false;
};

void setScriptPlatformLink(const ScriptPlatformLink& link);
const ScriptPlatformLink& scriptPlatformLink();
