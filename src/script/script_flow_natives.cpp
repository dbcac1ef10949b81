// Core natives of the game flow: starting a level, going back to the menu and the game's named
// commands. They reach the game object through the UI's game link, which the game installs.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/entity/script.h"
#include "tlib/script/tscript_registration.h"

namespace {

constexpr int32_t kMenuState = 2;
constexpr int32_t kPlayState = 5;

// A mod's scripts end the player's play only in a level of their own mod: a global mod running
// in his level may not throw him out of it (to the menu, into a restart or another level).
bool mayEndPlay(ScriptCore& host, const char* function)
{
    if (host.isPrivileged() || uiGameLink().gameState() != kPlayState ||
        uiGameLink().currentLevelModId() == host.mod().id)
        return true;
    host.warnOnce(TString::format("%s refused: the script of mod %s may not end the player's level", function,
                                  host.mod().id.c_str()));
    return false;
}

// A UI script a mod's script may start: an existing file of its own folder.
bool isOwnExistingFile(ScriptCore& host, const TString& file, const char* function, const TString& asWritten)
{
    if (host.isPrivileged())
        return true;
    if (!file.isEmpty() && isFile(file) && isRealPathInside(file, host.mod().folder))
        return true;
    host.warnOnce(TString::format("%s refused: \"%s\" is no file of mod %s", function, asWritten.c_str(),
                                  host.mod().id.c_str()));
    return false;
}

// A level a mod's script may start: an existing level file of its own folder, or a level the
// game ships (in the installed data's level folder). A shipped level runs the game's own scripts
// and writes none of the player's files, so starting one (from the mod's menu, or from its own
// level, which it may end) reaches nothing the mod could not; another mod's level, the player's
// files and any other file stay closed to it.
bool isStartableLevel(ScriptCore& host, const TString& file, const TString& asWritten)
{
    if (host.isPrivileged())
        return true;
    if (!file.isEmpty() && isFile(file) &&
        (isRealPathInside(file, host.mod().folder) || isRealPathInside(file, TString(getDataFolderName()) + "/level")))
        return true;
    host.warnOnce(TString::format("StartLevel refused: \"%s\" is neither a file of mod %s nor a level of the game",
                                  asWritten.c_str(), host.mod().id.c_str()));
    return false;
}

// StartLevel (id, file, layers, instant): the file as the script names it (a mod's "MOD/" path,
// a file beside the script), else under "data/level" (prefixed paths by their prefix). A mod's
// script starts levels of its own folder and the game's levels.
void luaStartLevel(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    const TString file = host.resolveFile(args.getString(1), "level");
    if (!mayEndPlay(host, "StartLevel") || !isStartableLevel(host, file, args.getString(1)))
        return;
    uiGameLink().startLevel(args.getString(0), file, args.getString(2), args.getBool(3));
}

void luaMenu(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    if (mayEndPlay(host, "Menu"))
        uiGameLink().requestMenu(host.path());
}

// The game's commands: those of the first list act in every state, the mod and shell commands
// of the second only in the menu.
const char* const kAnyStateCommands[] = {
    "game.quicksave", "game.quickload", "game.quit", "game.restart", "game.startui", "game.screenshot",
    "game.screenrecord", "game.pausemenu", "game.path.record", "game.path.stop", "game.path.save",
    "game.path.load", "game.path.has", "game.steam.showbindingpanel", "options.input.keymap.resettodefault",
    "options.input.gamepad.resettodefault", "options.input.gamepad.resetparams", "options.gfx.resettodefault",
    "options.audio.resettodefault", "pros.eventToolUpgrade", "pros.eventSettings", "pros.eventTutorial",
    "game.applydisplay"};
const char* const kMenuCommands[] = {
    "game.openurl", "game.openfolder", "mods.browse", "mods.refresh", "mods.publishbegin", "mods.publishupload",
    "mods.publishcancel", "mods.publishend", "mods.updateselecttime", "mods.activate", "mods.deactivate",
    "mods.makelocalcopy", "mods.new", "mods.delete", "mods.browsesubscribed", "mods.unsubscribe", "mods.subscribe",
    "mods.play", "mods.options", "mods.edit", "mods.sanitycheck", "mods.openeditor", "editor.open"};
// What a mod's scripts may not run at all: these write the player's files (his quicksave, path
// files, screenshots, captures) or end his play.
const char* const kPlayerCommands[] = {"game.quicksave", "game.quit",       "game.restart",
                                       "game.screenshot", "game.screenrecord", "game.path.save"};

template <size_t N>
bool listed(const char* const (&names)[N], const TString& key)
{
    for (const char* name : names)
        if (key == name)
            return true;
    return false;
}

// Command (key, a1 ... a4): keys compare exactly; a key of no command does nothing, nor does a
// menu command outside the menu. Only "game.path.has" answers (a boolean). A command the game
// cannot carry out yet is named in a warning.
void luaCommand(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    const TString key = args.getString(0);
    const bool anyState = listed(kAnyStateCommands, key);
    if (!anyState && !listed(kMenuCommands, key)) {
        host.warnOnce(TString::format("Command \"%s\" is no command of the game", key.c_str()));
        return;
    }
    // The player's options and his mods are his: a mod's script may not reset or switch them,
    // as it may not write their keys.
    if (!host.isPrivileged() && (key.startsWith("options.") || key.startsWith("mods."))) {
        host.warnOnce(TString::format("Command \"%s\" refused: the script of mod %s may not change the player's "
                                      "options or mods",
                                      key.c_str(), host.mod().id.c_str()));
        return;
    }
    if (!host.isPrivileged() && listed(kPlayerCommands, key)) {
        host.warnOnce(TString::format("Command \"%s\" refused: the script of mod %s may not write the player's "
                                      "files or end his play",
                                      key.c_str(), host.mod().id.c_str()));
        return;
    }
    if (key == "game.quickload" && !mayEndPlay(host, "Command \"game.quickload\""))
        return;
    if (!anyState && uiGameLink().gameState() != kMenuState)
        return;
    if (key == "game.startui") {
        // A mod's script may move between its own UI scripts, never out of the player's level.
        const TString file = host.resolveFile(args.getString(1), TString());
        if (mayEndPlay(host, "Command \"game.startui\"") &&
            isOwnExistingFile(host, file, "Command \"game.startui\"", args.getString(1)))
            uiGameLink().startUi(file);
        return;
    }
    if (key == "game.quit") {
        uiGameLink().requestQuit();
        return;
    }
    TString text[4];
    for (int32_t i = 0; i < 4; i++)
        text[i] = args.getString(i + 1);
    bool answer = false;
    // The game refuses only what needs a window or a controller back end it runs without (a
    // headless run); a set-up without the game object refuses every command.
    if (!uiGameLink().runCommand(key, text, args.count, answer))
        host.warnOnce(TString::format("Command \"%s\" did not run: nothing here can carry it out", key.c_str()));
    if (key == "game.path.has")
        results.pushBool(answer);
}

// Restart (): the current level again from its file.
void luaRestart(void* owner, TLuaStack&, TLuaStack&)
{
    if (mayEndPlay(hostOf(owner), "Restart"))
        uiGameLink().restartLevel();
}

// ResumeLevel (id, file, layers, save name): internal only. Starts the level from the binary
// save "<name>.bin" in the user's save folder when that save is one of this level; otherwise
// from the level's file. The name is one file name: anything that could leave the save folder
// names no save.
void luaResumeLevel(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("ResumeLevel");
    const TString file = host.resolveFile(args.getString(1), "level");
    const TString name = args.getString(3);
    TString save;
    if (!name.isEmpty() && !name.contains("/") && !name.contains("\\") && !name.contains(":") && !name.contains(".."))
        save = ResourceManager::get().getSavePath(name + ".bin");
    else
        host.warnOnce("ResumeLevel: no save named \"" + name + "\"; the level starts from its file");
    uiGameLink().resumeLevel(args.getString(0), file, args.getString(2), save);
}

// PauseMenuButton (label, option) -> whether the pause menu reported this button this frame.
// The button's id is the handle of the calling script's entity; a script of the level's own mod
// may make its button the primary one (option true) or put it in a main-menu group (option text).
void luaPauseMenuButton(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    const TString label = args.getString(0);
    Registry* registry = scriptHostHooks().registry ? scriptHostHooks().registry() : nullptr;
    const int32_t id = host.owner() ? host.owner()->handle : 0;
    if (label.isEmpty() || id == 0 || !registry) {
        results.pushBool(false);
        return;
    }
    const TString levelMod = uiGameLink().currentLevelModId();
    const bool own = host.hasMod() && !levelMod.isEmpty() && host.mod().id == levelMod;
    const bool twoArguments = args.count == 2;
    const TString option = args.getString(1);
    if (own && twoArguments && !option.isEmpty() && option != "true" && option != "false") {
        registry->setString(TString::format("game.pausemenu.mainmenu.%s.%d", option.c_str(), id), label);
        results.pushBool(uiGameLink().pauseMenuId() == id && uiGameLink().pauseMenuText() == option);
        return;
    }
    registry->setString(TString::format("game.pausemenu.items.%d", id), label);
    if (own && twoArguments && args.getBool(1))
        registry->setInt("game.pausemenu.primary", id);
    results.pushBool(uiGameLink().pauseMenuId() == id);
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaStartLevel, "StartLevel",
                "id, file, layers, instant = false -> none (starts the level)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaMenu, "Menu", "none -> none (goes to the menu)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaCommand, "Command", "key (string), argument (optional) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaRestart, "Restart", "none -> none (restarts the level)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaResumeLevel, "ResumeLevel",
                "id, file, layers, save name -> none (game's own scripts only)");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaPauseMenuButton, "PauseMenuButton", "label, option -> boolean: pressed");

}  // namespace

void linkFlowNatives() {}
