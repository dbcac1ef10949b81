// Switching one mod on or off for every level, as the mods screen does: the choice goes into
// the user's settings ("mods.xml", written through the file manager), the active list and the
// mod's "mods.available.<id>.active" key. Only mods that change the game's files can be
// switched; a level mod runs with its own level instead. Main thread.
#pragma once

#include "tlib/base/tstring.h"

class ModManager;

// False (nothing changed) for an unknown mod or one that does not override the game's files.
bool switchModActive(ModManager& mods, const TString& id, bool on);
