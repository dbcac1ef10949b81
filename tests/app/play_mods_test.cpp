// The mod commands as the menu's scripts send them: a new global mod is made, switched on, and
// still on after the game is started again; a local copy of it, and deleting that copy.
#include <gtest/gtest.h>

#include "app/game.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

// The documents "mods" folder and "mods.xml" start and end empty.
class ModsFolderReset {
public:
    ModsFolderReset()
    {
        // The paths in clear() are built from the documents folder, so the user folders have to be
        // set up before the first clear().
        if (ResourceManager::get().getDocumentsFolder().isEmpty())
            ResourceManager::get().initUserFolders();  // below the test's scratch root
        clear();
    }
    ~ModsFolderReset() { clear(); }
    static void clear()
    {
        deletePath(ResourceManager::get().getDocumentsPath("mods"), true);
        deletePath(ResourceManager::get().getSettingsPath("mods.xml"), false);
    }
};

// Runs to the splash state before asking for the menu, and returns false if either state is not
// reached.
bool reachMenu(GameFixture& f)
{
    if (!f.runUntil(GAME_STATE_SPLASH))
        return false;
    f.game->requestState(GAME_STATE_MENU, false, false);
    return f.runUntil(GAME_STATE_MENU);
}

// Both strings are pasted into Lua source between single quotes, so a quote or backslash in key or
// argument would change the script.
bool menuCommand(GameFixture& f, const char* key, const char* argument)
{
    return f.game->getMenuScreen()->mLua.runString(TString::format("Command('%s', '%s')", key, argument));
}

} // namespace

TEST(PlayModsTest, ANewGlobalModSwitchedOnStaysOnAfterARestart)
{
    // Declared ahead of both fixtures, so it is destroyed after them and the folder is emptied
    // once no game is running.
    ModsFolderReset reset;
    {
        // The inner scope ends this game before the second one starts, so the mod's active state
        // can only carry over through what was saved.
        GameFixture f(TRendererContext::kApiOpenGL);
        ASSERT_TRUE(reachMenu(f));
        ASSERT_TRUE(menuCommand(f, "mods.new", "global"));
        // Commands that add or remove a mod are followed by a refresh before their registry keys
        // are read.
        ASSERT_TRUE(menuCommand(f, "mods.refresh", ""));
        Registry& registry = *f.game->getRegistry();
        ASSERT_TRUE(registry.getBool("mods.available.local-global-mod.override"));
        EXPECT_TRUE(registry.getBool("mods.available.local-global-mod.local"));

        ASSERT_TRUE(menuCommand(f, "mods.activate", "local-global-mod"));
        EXPECT_TRUE(registry.getBool("mods.available.local-global-mod.active"));
        ASSERT_TRUE(menuCommand(f, "mods.makelocalcopy", "local-global-mod"));
        ASSERT_TRUE(menuCommand(f, "mods.refresh", ""));
        EXPECT_TRUE(registry.hasKey("mods.available.local-unnamed-mod-copy"));
        f.frame(0.05);
        EXPECT_FALSE(f.log.contains("is not available in this build"));
    }

    GameFixture again(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(reachMenu(again));
    Registry& registry = *again.game->getRegistry();
    EXPECT_TRUE(registry.getBool("mods.available.local-global-mod.active"));
    // The copy was made from a mod that was already on, yet stays off itself, hence one active
    // global mod out of two.
    EXPECT_FALSE(registry.getBool("mods.available.local-unnamed-mod-copy.active"));
    ASSERT_EQ(again.game->getModManager()->getActiveGlobalMods().count(), 1);

    ASSERT_TRUE(menuCommand(again, "mods.delete", "local-unnamed-mod-copy"));
    ASSERT_TRUE(menuCommand(again, "mods.refresh", ""));
    EXPECT_FALSE(registry.hasKey("mods.available.local-unnamed-mod-copy"));
    // Deleting the copy must leave the original's folder in place.
    EXPECT_TRUE(isFolder(ResourceManager::get().getDocumentsPath("mods/Global Mod")));
}
