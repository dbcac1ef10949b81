/*
 * Checks that the mod is known and has its override flag set, then records the choice in the
 * settings entry and brings the active list, registry key and saved file into line with it.
 */
#include "platform/mods/mod_switch.h"

#include "platform/mods/mod_manager.h"
#include "tlib/base/tlog.h"

bool switchModActive(ModManager& mods, const TString& id, bool on)
{
    const ModInfo* mod = mods.findMod(id);
    if (!mod || !mod->override) {
        TLog::printf(LOG_WARNING, "Mod %s cannot be switched %s: it is %s", id.c_str(), on ? "on" : "off",
                     mod ? "not a global mod" : "unknown");
        return false;
    }
    ModSettings& settings = *mods.getSettings();
    ModEntryState* state = settings.entries.findValue(id);
    // A mod without an entry gets a default one, so even switching it off leaves a record.
    if (!state)
        state = &settings.entries.insert(id, ModEntryState())->second;
    // Set before rebuildActiveList, which builds the active list from these flags.
    state->active = on;
    settings.rebuildActiveList();
    mods.publishModState(id);
    settings.save();
    return true;
}
