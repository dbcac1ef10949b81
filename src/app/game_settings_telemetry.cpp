// The settings telemetry event: what the player chose in the options, as the options screen
// asks the game to report it ("pros.eventSettings").
#include "app/displays.h"
#include "app/game.h"
#include "app/game_options.h"
#include "game/input/input_settings.h"
#include "platform/telemetry/telemetry_events.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tregistry.h"

namespace {

// Turns an integer option into a JSON boolean: 0 gives false, and any other value, 2 or -1
// included, gives true.
TJson::Element flag(int32_t value)
{
    return TJson::Element(value != 0);
}

} // namespace

// Gathers the payload from two sources: the graphics section comes from the options object, the
// other sections from the registry. The key strings go out as written here, so respelling one
// changes the event.
TJson::Element settingsPayload(Registry& registry, const GameOptions& options)
{
    TJson::Element payload;
    TJson::Element& display = payload["display"];
    display["mode"] = TJson::Element(registry.getInt("options.display.mode"));
    // Start at zero, so a resolution that is not filled in is reported as "0x0" and not as stray
    // memory.
    int width = 0, height = 0;
    displayResolution(registry.getInt("options.display.index"), registry.getInt("options.display.mode"),
                      registry.getInt("options.display.resolution"), &width, &height);
    display["resolution"] = TJson::Element(TString::format("%dx%d", width, height));

    TJson::Element& graphics = payload["graphics"];
    graphics["renderScale"] = TJson::Element(int(options.renderScale));
    graphics["renderQuality"] = TJson::Element(int(options.quality));
    graphics["gammaCorrection"] = TJson::Element(int(options.gamma));
    graphics["fieldOfView"] = TJson::Element(int(options.fov));
    graphics["verticalSyns"] = TJson::Element(int(options.vsync));
    graphics["gfxApi"] = TJson::Element(int(options.gfxApi));
    // From here on the graphics values are reduced to on or off; the amount of a nonzero
    // particleDensity is not reported.
    graphics["particleDensity"] = flag(options.particleDensity);
    graphics["depthOfFields"] = flag(options.dof);
    graphics["barrelDistortion"] = flag(options.barrel);
    graphics["motionBlur"] = flag(options.motionBlur);

    TJson::Element& audio = payload["audio"];
    audio["musicVolume"] = TJson::Element(registry.getInt("options.audio.musicvolume"));
    audio["soundVolume"] = TJson::Element(registry.getInt("options.audio.soundvolume"));
    audio["menuMusic"] = flag(registry.getInt("options.audio.menumusic"));

    TJson::Element& game = payload["game"];
    game["adjustAlarmTime"] = TJson::Element(registry.getInt("options.game.campaign.time"));
    game["adjustAmmo"] = TJson::Element(registry.getInt("options.game.campaign.ammo"));
    game["adjustHealth"] = TJson::Element(registry.getInt("options.game.campaign.health"));
    game["missionSkipping"] = flag(registry.getInt("options.game.missionskipping"));
    game["allowSpawn"] = flag(registry.getInt("options.game.spawn"));
    game["unlockAllLevels"] = flag(registry.getInt("options.game.sandbox.unlocklevels"));
    game["unlockAllTools"] = flag(registry.getInt("options.game.sandbox.unlocktools"));

    TJson::Element& controls = payload["controls"];
    controls["sensitivity"] = TJson::Element(registry.getInt("options.input.sensitivity"));
    controls["smoothing"] = TJson::Element(registry.getInt("options.input.smoothing"));
    controls["invertLook"] = flag(registry.getInt("options.input.invert"));
    controls["toolSway"] = flag(registry.getInt("options.input.toolsway"));
    controls["headBob"] = flag(registry.getInt("options.input.headbob"));
    TJson::Element& changed = controls["changedKeys"];
    // Made an object up front, so that a player with no changed keys still sends an empty object
    // and not an element without that type.
    changed.setType(TJson::TypeObject);
    TArray<TString> actions;
    // Lists only the actions present under the keymap branch; an action without an entry there is
    // never compared or reported.
    registry.listKeys("options.input.keymap", actions);
    const InputProfile& defaults = inputSettings().profile;
    for (const TString& action : actions) {
        const TString key = registry.getString("options.input.keymap." + action);
        // Stays empty for an action whose name is not among the input actions, so such an entry is
        // reported whenever its key is not empty.
        TString fallback;
        // The registry stores keys by action name but the default keymap by action number, so the
        // names are searched to get from one to the other.
        for (int a = 0; a < kInputActionCount; a++)
            if (inputActionName(a) == action)
                fallback = defaults.keymap[a];
        // Case is ignored: "E" against a default of "e" is no change, while "F" is reported, in
        // the registry's own spelling.
        if (key.toLower() != fallback.toLower())
            changed[action.c_str()] = TJson::Element(key);
    }
    return payload;
}

void Game::sendSettingsTelemetry()
{
    // The payload is built during this call, so the event holds the registry and mOptions as they
    // are now; changes must be stored in both before it is sent.
    TelemetryEvents::send("SettingsBiEvent", settingsPayload(*mRegistry, mOptions));
}
