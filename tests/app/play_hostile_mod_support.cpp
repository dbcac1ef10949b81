/*
 * Plays the game through its window as a player would: puts mod folders under the documents
 * folder, clicks through the menu, the Mods page and the pause menu, and times or ends passes of
 * the game. Most click positions are read from globals of the menu and HUD scripts, so they follow
 * the layout those scripts declare. A fatal assertion returns only from the helper it is in, so a
 * caller must check HasFatalFailure before its next step.
 */
#include "play_hostile_mod_support.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "../support/scratch_folder.h"
#include "game_window_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

void HostileModPlayTest::SetUp()
{
    openGameWindowForTest(window, input, windowMade);
    if (!windowMade)
        return;
    HeadlessGameTest::SetUp();
}

void HostileModPlayTest::TearDown()
{
    HeadlessGameTest::TearDown();
    if (windowMade)
        destroyWindow(window);
    // Rows on the Mods page are clicked by position, so a mod left behind would shift the rows of
    // the next test.
    deletePath(ResourceManager::get().getDocumentsPath("mods"), true);
}

TString HostileModPlayTest::modFolder(const char* name)
{
    return ResourceManager::get().getDocumentsPath("mods") + "/" + name;
}

void HostileModPlayTest::dropCheckoutMod(const char* name)
{
    const TString source = TString("tests/data/mods/") + name;
    TArray<TString> files;
    listFilesRecursive(source, files);
    // Too few files stop the test here, not later as a row missing from the Mods page.
    ASSERT_GE(files.count(), 2) << name;
    for (const TString& file : files) {
        const TString target = modFolder(name) + "/" + file;
        createFolder(getPathFolder(target));
        ASSERT_TRUE(copyFile(source + "/" + file, target)) << file.c_str();
    }
}

void HostileModPlayTest::writeMod(const char* folder, const char* name, const std::string& main)
{
    createFolder(modFolder(folder));
    ScratchFolder::writeFile((modFolder(folder) + "/info.txt").c_str(), std::string("name = ") + name + "\nauthor = Tests\n");
    ScratchFolder::writeFile((modFolder(folder) + "/main.lua").c_str(), main);
}

int HostileModPlayTest::px(float canvas) const
{
    // Both axes scale by the window's height: at 720 pixels high, canvas 960 becomes 640 and 540
    // becomes 360.
    return int(std::lround(canvas * float(device.height) / 1080.0f));
}

float HostileModPlayTest::global(const char* name)
{
    return game->getMenuScreen()->mLua.getGlobalFloat(name);
}

std::string HostileModPlayTest::menuPage()
{
    return game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str();
}

void HostileModPlayTest::openMenuPage(int n)
{
    // Counts n from 0, on the row two button steps below Play.
    click(px(960.0f + global("PAGE_BUTTON_OFFSET") + float(n) * global("PAGE_BUTTON_STEP")),
          px(global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP")));
    frame();
}

void HostileModPlayTest::switchOnFirstRows(int rows)
{
    // Each click toggles a switch, so the same call switches a mod off again. Rows count from the
    // top one shown.
    for (int row = 0; row < rows; row++) {
        click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y") + float(row) * global("MODS_ROW_STEP")));
        frame();
    }
}

void HostileModPlayTest::switchOnModNamed(const std::string& name, const std::string& id)
{
    // A click on a switch that is already on would turn it off.
    if (game->getModManager()->getActiveGlobalMods().contains(id.c_str()))
        return;
    ScriptCore& menu = *game->getMenuScreen();
    // modRow counts from 1 and stays 0 when no mod has the name. The name is pasted into a quoted
    // Lua string, so it must hold no apostrophe or backslash.
    ASSERT_TRUE(menu.mLua.runString(
        ("modRow = 0 for i, m in ipairs(sortedMods()) do if m.name == '" + name + "' then modRow = i end end").c_str()));
    const int row = menu.mLua.getGlobalInt("modRow");
    ASSERT_GT(row, 0) << name;
    const float scrollX = global("MODS_SCROLL_X"), rowsY = global("MODS_ROWS_Y"), step = global("MODS_ROW_STEP");
    const int shown = int(global("MODS_SHOWN"));
    // Clicks beside the top row scroll up, beside the bottom row down. With 8 rows shown, row 10
    // is reached once modsFirst is 3, and its switch is then 7 steps below the first. The cap of
    // 40 keeps a list that does not scroll from hanging the test; the assertion below then fails.
    for (int i = 0; i < 40 && row < menu.mLua.getGlobalInt("modsFirst"); i++)
        click(px(scrollX), px(rowsY));
    for (int i = 0; i < 40 && row >= menu.mLua.getGlobalInt("modsFirst") + shown; i++)
        click(px(scrollX), px(rowsY + float(shown - 1) * step));
    const int first = menu.mLua.getGlobalInt("modsFirst");
    ASSERT_TRUE(row >= first && row < first + shown) << name;
    click(px(global("MODS_SWITCH_X")), px(rowsY + float(row - first) * step));
    frame();
    ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains(id.c_str())) << name;
}

void HostileModPlayTest::switchOnOnlyMod(const char* id)
{
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    switchOnFirstRows(1);
    ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains(id)) << id;
    key("esc");
    frame();
}

void HostileModPlayTest::startAgainWithOnlyMod(const char* id)
{
    quitAndStartAgain();
    if (HasFatalFailure())
        return;
    enterMenu();
    if (HasFatalFailure())
        return;
    switchOnOnlyMod(id);
}

void HostileModPlayTest::startAgainAndPlayOnlyMod(const char* id, LogCapture* log)
{
    startAgainWithOnlyMod(id);
    if (HasFatalFailure())
        return;
    if (log)
        log->take();
    playFromMenu();
}

void HostileModPlayTest::playFromMenu()
{
    click(device.width / 2, px(global("BUTTONS_Y")));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
}

void HostileModPlayTest::leaveToMainMenu()
{
    settleFade();
    key("esc");
    ASSERT_TRUE(game->isPaused());
    ScriptCore* hud = game->getHudScreen();
    // The third pause button, two steps below the first, placed by the HUD script's globals.
    click(device.width / 2,
          px(hud->mLua.getGlobalFloat("PAUSE_BUTTONS_Y") + 2.0f * hud->mLua.getGlobalFloat("PAUSE_BUTTON_STEP")));
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 60)) << "the pause menu's Main menu";
    frame();
}

void HostileModPlayTest::switchOffOnlyModFromPlay(const char* id, const char* script)
{
    leaveToMainMenu();
    if (HasFatalFailure())
        return;
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    switchOnFirstRows(1);
    EXPECT_FALSE(game->getModManager()->getActiveGlobalMods().contains(id)) << id;
    // And the level plays without it.
    key("esc");
    frame();
    playFromMenu();
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_EQ(sceneScriptNamed(*game->getScene(), script), nullptr) << "the mod's script is gone";
}

double HostileModPlayTest::timedPass()
{
    // Counts this thread's processor time, so waiting and other processes add nothing, while log
    // flushing done on this thread does.
    const double start = mainThreadSeconds();
    frame();
    pumpMessages(window, &input);
    TLog::flushAll();
    return mainThreadSeconds() - start;
}

double HostileModPlayTest::mainThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double HostileModPlayTest::terminateAndExpectTheRunToEnd()
{
    kill(getpid(), SIGTERM);
    int passes = 0;
    double slowest = 0.0;
    // Allows up to 20 passes so that a late end is reported with its count, though more than one
    // already fails.
    while (!isQuitRequested() && passes < 20) {
        slowest = std::max(slowest, timedPass());
        passes++;
    }
    EXPECT_TRUE(isQuitRequested());
    EXPECT_LE(passes, 1);
    return slowest;
}
