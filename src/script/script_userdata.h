// The native objects that scripts hold as userdata: fire, smoke and trail emitters. Their
// types are registered with the script host's userdata registry while the process constructs
// its globals (this file's start-up step); the game script functions create and fill them.
#pragma once

#include "tlib/script/tlua_userdata.h"

// Fire, smoke and trail emitters as a script holds them. They carry no state of their own
// yet: the game functions that spawn the effects keep theirs in the particle systems.
struct UFireUserdata {};
struct USmokeUserdata {};
struct UTrailUserdata {};

// Registers "fire", "smoke" and "trail" with their factories; a name that is already
// registered keeps its entry as it is. Runs at start-up; running it again changes nothing.
void registerScriptUserdataTypes();
