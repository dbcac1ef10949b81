// The menu's Options, Graphics and Mods pages played headless as a player: from the main menu he
// opens Options, drags the volume slider, steps the field of view with the arrow keys and Enter,
// and leaves with Escape; on the Graphics page he lowers the render scale (the next frame is
// drawn smaller) and the quality, picks the windowed display mode (a mode the display does not
// offer cannot be picked) and another window size, and stays on the page through the menu's
// reload at the new size; on the Mods page, which names the folder for his own mods, he switches
// his mod on, and after the game starts again the mod is still on, as "mods.xml" on disk says;
// a mod's Options button runs its options screen, which comes back to the Mods page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/game.h"
#include "game_test_support.h"
#include "os/os_shell.h"
#include "platform/mods/mod_manager.h"
#include "platform/pros/pros_client.h"
#include "platform/pros/prosdk_fake.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "script/ui/image_cache.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tqrcode.h"

namespace {

constexpr int kMenusWidth = HeadlessGameTest::kWidth;
constexpr int kMenusHeight = HeadlessGameTest::kHeight;

// A mod folder of the test's, removed with everything in it when the test ends.
struct FolderRemovedAtEnd {
    TString path;
    ~FolderRemovedAtEnd() { deletePath(path, true); }
};

class PlayMenusTest : public HeadlessGameTest {
protected:
    // A canvas position of the menu (1920 x 1080 units) in window pixels.
    static int px(float canvas) { return int(std::lround(canvas * float(kMenusHeight) / 1080.0f)); }
    float global(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
    TString modId(const TString& folder)
    {
        for (const auto& entry : game->getModManager()->getMods())
            if (entry.second->folder == folder)
                return entry.first;
        return TString();
    }
    std::string page() { return game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str(); }
    Registry& registry() { return *game->getRegistry(); }

    // The Options (0) or Mods (1) button right of Quit, the third of the column.
    void openPage(int n)
    {
        const float x = 960.0f + global("PAGE_BUTTON_OFFSET") + float(n) * global("PAGE_BUTTON_STEP");
        click(px(x), px(global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP")));
        frame();
    }
    // The light pixels of the main page's line on the software renderer, drawn in the next frame
    // (saved as `name` where SKV_PLAY_PNG asks for the pictures).
    int noticePixels(const char* name)
    {
        frame();
        const std::vector<uint8_t> shown = readMainTarget(name);
        const int y0 = px(global("SOFTWARE_NOTICE_Y") - 14.0f), y1 = px(global("SOFTWARE_NOTICE_Y") + 14.0f);
        int light = 0;
        for (int y = y0; y <= y1 && y < kMenusHeight; y++)
            for (int x = 0; x < kMenusWidth; x++)
                light += shown[(size_t(y) * kMenusWidth + x) * 3] > 120;
        return light;
    }
    // As a player: the splash skipped with a click, and the Mods page from the main page (the
    // caller checks HasFatalFailure).
    void enterModsPage()
    {
        enterMenu();
        if (HasFatalFailure())
            return;
        openPage(1);
        ASSERT_EQ(page(), "mods");
    }
    void holdKey(const char* name, int frames)
    {
        int code = 0;
        ASSERT_TRUE(keyCodeFromName(name, code));
        input.onKeyDown(code);
        for (int i = 0; i < frames; i++)
            frame();
        input.onKeyUp(code);
        frame();
    }
    // A file of a mod folder, as its author writes it.
    static void writeFile(const TString& folder, const char* name, const std::string& text)
    {
        TFileOutputStream out(folder + "/" + name, false);
        out.writeRaw(text.c_str(), text.size());
        out.close();
    }
    // A local mod that changes the game's files: a data folder and its description.
    TString makeLocalMod(const char* folderName = "glowpack", const char* name = "Glow pack",
                         const char* description = "Brighter menus")
    {
        const TString folder = ResourceManager::get().getDocumentsPath("mods") + "/" + folderName;
        createFolder(folder + "/data/ui");
        writeFile(folder, "info.txt",
                  std::string("name = ") + name + "\nauthor = Tester\ndescription = " + description + "\n");
        return folder;
    }
};

TEST_F(PlayMenusTest, OptionsAreChangedWithTheMouseAndTheKeys)
{
    device.resolutionCounts[0] = 0;  // this display offers no exclusive fullscreen
    enterMenu();
    if (HasFatalFailure())
        return;
    openPage(0);
    ASSERT_EQ(page(), "options");

    // Drag the volume thumb from 100 to the middle of the track.
    registry().setInt("options.audio.soundvolume", 100);
    frame();
    const float track = global("OPTIONS_TRACK"), thumb = global("OPTIONS_THUMB_WIDTH");
    const float sliderX = global("OPTIONS_SLIDER_X"), rowY = global("OPTIONS_ROWS_Y");
    input.onMousePos(px(sliderX + track + thumb / 2), px(rowY));
    input.onMouseMove(2, 0);
    frame();
    input.onButtonDown(1);
    frame();
    input.onMousePos(px(sliderX + track / 2 + thumb / 2), px(rowY));
    input.onMouseMove(-30, 0);
    frame();
    frame();
    input.onButtonUp(1);
    frame();
    EXPECT_NEAR(registry().getInt("options.audio.soundvolume"), 50, 2);
    EXPECT_EQ(game->options().soundVolume, registry().getInt("options.audio.soundvolume"));

    // Keys: down to the field of view, Enter to adjust it, Left held, Enter to stop.
    registry().setInt("options.gfx.fov", 90);
    input.onMousePos(0, 0);
    for (int i = 0; i < 3; i++)
        key("downarrow");
    key("return");
    holdKey("leftarrow", 8);
    key("return");
    const int fov = registry().getInt("options.gfx.fov");
    EXPECT_LT(fov, 90);
    EXPECT_GE(fov, 60);
    holdKey("leftarrow", 4);  // no longer adjusting
    EXPECT_EQ(registry().getInt("options.gfx.fov"), fov);

    key("esc");
    EXPECT_EQ(page(), "main");
    EXPECT_EQ(game->getState(), GAME_STATE_MENU);
}

TEST_F(PlayMenusTest, TheGraphicsPageLowersTheRenderScaleAndTheWindow)
{
    device.resolutionCounts[0] = 0;  // this display offers no exclusive fullscreen
    device.resolutionCounts[1] = 2;  // and two window sizes
    enterMenu();
    if (HasFatalFailure())
        return;
    openPage(0);
    click(px(960.0f), px(global("OPTIONS_GRAPHICS_Y")));  // Graphics, under the sliders
    ASSERT_EQ(page(), "graphics");
    const float rowsY = global("GRAPHICS_ROWS_Y"), step = global("GRAPHICS_ROW_STEP");
    const float controlX = global("GRAPHICS_CONTROL_X");
    // The n-th button of a row of choices, in window pixels.
    const auto choice = [&](int row, int n, int& x, int& y) {
        x = px(controlX + float(n) * global("GRAPHICS_CHOICE_STEP") + global("GRAPHICS_CHOICE_WIDTH") / 2.0f);
        y = px(rowsY + float(row) * step);
    };

    // The render scale thumb, second row, dragged from 100 % to the middle of its track.
    ASSERT_EQ(registry().getInt("options.gfx.renderscale"), 100);
    const Renderer& renderer = *game->getRenderer();
    EXPECT_EQ(renderer.internalWidth(), uint32_t(kMenusWidth));
    const float track = global("OPTIONS_TRACK"), thumb = global("OPTIONS_THUMB_WIDTH");
    const int scaleY = px(rowsY + step);
    input.onMousePos(px(controlX + track + thumb / 2), scaleY);
    input.onMouseMove(2, 0);
    frame();
    input.onButtonDown(1);
    frame();
    input.onMousePos(px(controlX + track / 2 + thumb / 2), scaleY);
    input.onMouseMove(-30, 0);
    frame();
    input.onButtonUp(1);
    const int scale = registry().getInt("options.gfx.renderscale");
    EXPECT_NEAR(scale, 62, 3);
    frame();
    EXPECT_EQ(renderer.internalWidth(), uint32_t(kMenusWidth * scale / 100)) << "the next frame is drawn smaller";
    EXPECT_EQ(renderer.internalHeight(), uint32_t(kMenusHeight * scale / 100));

    // Quality Low, the first button of the first row.
    int x = 0, y = 0;
    choice(0, 0, x, y);
    click(x, y);
    EXPECT_EQ(registry().getInt("options.gfx.quality"), 1);
    frame();
    EXPECT_EQ(game->options().quality, 1);

    // The display modes, seventh row: fullscreen is not offered, so its place takes no click;
    // windowed is, and the menu comes back on this page at the new size.
    choice(6, 0, x, y);
    click(x, y);
    EXPECT_FALSE(device.pending);
    choice(6, 1, x, y);
    click(x, y);
    frame();
    EXPECT_EQ(registry().getInt("options.display.mode"), 1);
    EXPECT_EQ(device.displayMode, 1);
    EXPECT_EQ(page(), "graphics");
    // The window size below steps to the second size; the window now has the first size.
    ASSERT_EQ(game->getHeight(), 1320);
    const auto atNewSize = [this](float canvas) { return int(std::lround(canvas * float(game->getHeight()) / 1080.0f)); };
    click(atNewSize(controlX + (global("GRAPHICS_CHOICE_WIDTH") + global("GRAPHICS_CHOICE_STEP")) / 2.0f),
          atNewSize(rowsY + 7.0f * step));
    frame();
    EXPECT_EQ(registry().getInt("options.display.resolution"), 1);
    EXPECT_EQ(device.resolution, 1);
    EXPECT_EQ(page(), "graphics");

    key("esc");
    EXPECT_EQ(page(), "options");
}

TEST_F(PlayMenusTest, AModSwitchedOnStaysOnAfterARestart)
{
    const TString folder = makeLocalMod();
    enterMenu();
    if (HasFatalFailure())
        return;
    TString id;
    for (const auto& entry : game->getModManager()->getMods())
        if (entry.second->folder == folder)
            id = entry.first;
    ASSERT_FALSE(id.isEmpty()) << "the local mod is not listed";
    const TString activeKey = "mods.available." + id + ".active";
    EXPECT_FALSE(registry().getBool(activeKey));

    openPage(1);
    ASSERT_EQ(page(), "mods");
    // "Glow pack" sorts first: its switch is in the first row.
    click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
    frame();
    EXPECT_TRUE(registry().getBool(activeKey));
    key("esc");
    EXPECT_EQ(page(), "main");

    // Quit and start again: the choice comes back from mods.xml.
    game.reset();
    files->drainWriteQueue();
    std::ifstream saved((ResourceManager::get().getSettingsFolder() + "/mods.xml").c_str());
    const std::string xml((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("active=\"true\""), std::string::npos) << xml;
    startGameAgain();
    if (HasFatalFailure())
        return;
    enterMenu();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(registry().getBool(activeKey));
    EXPECT_TRUE(game->getModManager()->getActiveGlobalMods().contains(id));

    // And off again from the page.
    openPage(1);
    click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
    frame();
    EXPECT_FALSE(registry().getBool(activeKey));
}

// On the software driver the tests run on, the log warns that the game will run slowly and names
// what to lower, and the menu's main page says so too, until the player has been to another page.
TEST_F(PlayMenusTest, ASoftwareRendererIsNamedOnceWithWhatToLower)
{
    EXPECT_TRUE(log.contains("is a software renderer")) << "the headless driver is llvmpipe";
    EXPECT_TRUE(log.contains("set Quality to Low"));
    enterMenu();
    if (HasFatalFailure())
        return;
    EXPECT_GT(noticePixels("software_notice"), 20) << "the main page says what to lower";
    openPage(0);
    ASSERT_EQ(page(), "options");
    key("esc");
    ASSERT_EQ(page(), "main");
    EXPECT_EQ(noticePixels("software_notice_gone"), 0) << "said once";
}

// The line asks for Quality Low: once the player has set it on the Graphics page, the line is
// not said again, neither on this run's main page nor after a restart, when the run's own
// "said once" is forgotten but the options are kept.
TEST_F(PlayMenusTest, TheSoftwareRendererLineGoesOnceQualityIsLow)
{
    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_GT(noticePixels("software_line"), 20) << "the main page says what to lower";
    ASSERT_NE(registry().getInt("options.gfx.quality"), 1);
    openPage(0);
    click(px(960.0f), px(global("OPTIONS_GRAPHICS_Y")));  // Graphics, under the sliders
    ASSERT_EQ(page(), "graphics");
    // Low, the first choice of the first row.
    click(px(global("GRAPHICS_CONTROL_X") + global("GRAPHICS_CHOICE_WIDTH") / 2.0f), px(global("GRAPHICS_ROWS_Y")));
    ASSERT_EQ(registry().getInt("options.gfx.quality"), 1);
    key("esc");
    key("esc");
    ASSERT_EQ(page(), "main");
    EXPECT_EQ(noticePixels("software_line_lowered"), 0);

    // Quit and start again: the quality comes back from the options, and the line stays away.
    quitAndStartAgain();
    if (HasFatalFailure())
        return;
    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(registry().getBool("game.softwarerenderer"));
    ASSERT_EQ(registry().getInt("options.gfx.quality"), 1);
    EXPECT_EQ(noticePixels("software_line_next_start"), 0) << "the quality asked for is set";
}

// The Mods page shows what a mod's info.txt says of it: the description follows the author under
// the mod's name, where before there was only the author's short name.
TEST_F(PlayMenusTest, TheModsPageShowsAModsDescription)
{
    const TString folder = makeLocalMod();
    const FolderRemovedAtEnd remove{folder};
    enterModsPage();
    if (HasFatalFailure())
        return;
    frame();
    const std::vector<uint8_t> shown = readMainTarget("mods_description");
    // Light pixels along the first row's second line, right of where "Tester" ends.
    const int top = px(global("MODS_ROWS_Y") + 36.0f - 14.0f), bottom = px(global("MODS_ROWS_Y") + 36.0f + 14.0f);
    const int from = px(global("MODS_NAME_X") + 160.0f), to = px(global("MODS_PUBLISH_X") - 130.0f);
    int light = 0;
    for (int y = top; y <= bottom; y++)
        for (int x = from; x < to; x++)
            light += shown[(size_t(y) * kMenusWidth + x) * 3 + 1] > 45;
    EXPECT_GT(light, 8) << "\"Brighter menus\" is written after the author";
}

// A long description takes the row's room up to the mod's switch, cut there with "...": it
// neither stops short at the room a Publish button would leave (which this row has not) nor runs
// under the switch.
TEST_F(PlayMenusTest, AModsLongDescriptionTakesTheRowUpToItsSwitch)
{
    const TString folder = makeLocalMod("story", "Long story",
                                        "Brighter menus and a warmer HUD: every page of the menu is lit a little more, the "
                                        "buttons glow while the pointer is on them and the texts read better on any screen");
    const FolderRemovedAtEnd remove{folder};
    enterModsPage();
    if (HasFatalFailure())
        return;
    frame();
    const std::vector<uint8_t> shown = readMainTarget("mods_long_description");
    // The right end of the light pixels along the first row's second line, left of the switch.
    const int top = px(global("MODS_ROWS_Y") + 30.0f), bottom = px(global("MODS_ROWS_Y") + 46.0f);
    const float switchLeft = global("MODS_SWITCH_X") - global("MODS_SWITCH_WIDTH") / 2.0f;
    int right = -1;
    for (int y = top; y <= bottom; y++)
        for (int x = px(global("MODS_NAME_X")); x < px(switchLeft); x++)
            if (shown[(size_t(y) * kMenusWidth + x) * 3 + 1] > 45)
                right = std::max(right, x);
    EXPECT_GT(right, px(global("MODS_PUBLISH_X") - 130.0f + 90.0f)) << "the line runs past where a Publish button would be";
    EXPECT_LE(right, px(switchLeft - global("MODS_TEXT_GAP")) + 1) << "and stops short of the switch";
}

// A mod's own menu, out of play, starts one of the game's levels: the player plays the mod's
// level from the Mods page, its script opens the mod's menu, and the menu's button starts the
// demo level. Only the mod's own files were let through before, so the click did nothing but
// leave a WARNING.
TEST_F(PlayMenusTest, AModsMenuStartsALevelOfTheGame)
{
    const TString folder = makeLocalMod("menumod", "Aaa menu mod");
    const FolderRemovedAtEnd remove{folder};
    const auto write = [&folder](const char* name, const std::string& text) { writeFile(folder, name, text); };
    write("main.xml", "<scene version=\"1.5.4\"><script file=\"MOD/level.lua\"/></scene>\n");
    write("level.lua", "function tick()\n\tif not opened then\n\t\topened = true\n"
                       "\t\tCommand(\"game.startui\", \"MOD/menu.lua\")\n\tend\nend\n");
    write("menu.lua", "function draw()\n\tUiTranslate(UiCenter(), UiMiddle())\n\tUiAlign(\"center middle\")\n"
                      "\tUiFont(\"DejaVuSans.ttf\", 48)\n"
                      "\tif UiTextButton(\"Play the demo\", 800, 200) then\n"
                      "\t\tStartLevel(\"demo\", \"demo.xml\")\n\tend\nend\n");
    enterModsPage();
    if (HasFatalFailure())
        return;
    // The mod sorts first: its Play button is in the first row.
    click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
    ASSERT_TRUE(runUntil(GAME_STATE_UI, 120)) << "the mod's level opened the mod's menu";
    settleFade();
    click(kMenusWidth / 2, kMenusHeight / 2);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 120)) << "the demo level started";
    EXPECT_STREQ(game->currentLevel().id.c_str(), "demo");
    EXPECT_TRUE(game->currentLevel().path.endsWith("data/level/demo.xml")) << game->currentLevel().path.c_str();
    EXPECT_TRUE(game->currentLevel().modId.isEmpty()) << "the game's level, not the mod's";
    EXPECT_FALSE(log.contains("StartLevel refused"));
}

// A mod's options screen, opened from its row on the Mods page: the screen shows, its button
// stores the player's choice under the mod's own registry branch, and its Done button (and
// Escape, the second time) brings the menu back to the Mods page.
TEST_F(PlayMenusTest, AModsOptionsScreenOpensFromItsRowAndReturnsToTheModsPage)
{
    const TString folder = makeLocalMod("optmod", "Aaa options mod");
    const FolderRemovedAtEnd remove{folder};
    writeFile(folder, "options.lua",
              "function draw()\n"
              "\tUiTranslate(UiCenter(), 540)\n"
              "\tUiAlign(\"center middle\")\n"
              "\tUiFont(\"DejaVuSans.ttf\", 96)\n"
              "\tUiColor(1, 1, 1)\n"
              "\tUiText(\"Crate colour\")\n"
              "\tUiTranslate(0, 200)\n"
              "\tif UiTextButton(\"Warm\", 600, 140) then SetFloat(\"savegame.mod.hue\", 0.25) end\n"
              "\tUiTranslate(0, 200)\n"
              "\tif UiTextButton(\"Done\", 600, 140) then Menu() end\n"
              "end\n");
    enterModsPage();
    if (HasFatalFailure())
        return;
    log.take();  // what the start said of this machine
    const TString hueKey = "savegame.mod." + modId(folder) + ".hue";
    // The mod sorts first: its Options button is in the first row.
    const auto openOptions = [this] {
        click(px(global("MODS_OPTIONS_X")), px(global("MODS_ROWS_Y")));
        ASSERT_TRUE(runUntil(GAME_STATE_UI, 120)) << "the mod's options screen runs";
        settleFade();
    };
    openOptions();
    if (HasFatalFailure())
        return;
    frame();
    const std::vector<uint8_t> shown = readMainTarget("mod_options");
    int light = 0;
    for (int y = px(540.0f) - 6; y <= px(540.0f) + 6; y++)
        for (int x = 0; x < kMenusWidth; x++)
            light += shown[(size_t(y) * kMenusWidth + x) * 3] > 150;
    EXPECT_GT(light, 40) << "the screen's title is drawn";

    EXPECT_FALSE(registry().hasKey(hueKey));
    click(kMenusWidth / 2, px(740.0f));
    EXPECT_FLOAT_EQ(registry().getFloat(hueKey), 0.25f) << "the Warm button stores the mod's key";
    click(kMenusWidth / 2, px(940.0f));
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 120));
    settleFade();
    EXPECT_EQ(page(), "mods") << "Done returns to the Mods page";

    openOptions();
    if (HasFatalFailure())
        return;
    key("esc");
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 120));
    settleFade();
    EXPECT_EQ(page(), "mods") << "Escape returns to the Mods page";
    EXPECT_FLOAT_EQ(registry().getFloat(hueKey), 0.25f);
    EXPECT_EQ(log.linesAtLeast(LOG_WARNING), std::vector<std::string>{});
}

// A global mod with a key of its own, switched on in the Mods page: its key works in the demo
// level, and still works after F5 and F9 (the quickload brings the mod's script back).
TEST_F(PlayMenusTest, AGlobalModsKeyStillWorksAfterAQuickload)
{
    const TString folder = makeLocalMod("keymod", "Aaa key mod");
    const FolderRemovedAtEnd remove{folder};
    writeFile(folder, "main.lua",
              "function tick()\n"
              "    if InputPressed(\"k\") then SetInt(\"dev.modkeys\", GetInt(\"dev.modkeys\") + 1) end\n"
              "end\n");
    enterModsPage();
    if (HasFatalFailure())
        return;
    click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
    frame();
    ASSERT_TRUE(registry().getBool("mods.available." + modId(folder) + ".active"));
    key("esc");
    ASSERT_EQ(page(), "main");
    deletePath(game->quicksavePath(), false);
    click(kMenusWidth / 2, px(global("BUTTONS_Y")));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    settleFade();
    for (int i = 0; i < 5; i++)
        frame();
    const int32_t first = registry().getInt("dev.modkeys");
    key("k");
    frame();
    ASSERT_EQ(registry().getInt("dev.modkeys"), first + 1) << "the mod's key works";

    key("f5");
    for (int i = 0; i < 200 && (game->getScene()->quicksaveInProgress.load() != 0 || game->quicksaveWaiting()); i++)
        frame();
    ASSERT_TRUE(fileExists(game->quicksavePath()));
    log.take();
    quickload();
    if (HasFatalFailure())
        return;
    const int32_t loaded = registry().getInt("dev.modkeys");
    key("k");
    frame();
    EXPECT_EQ(registry().getInt("dev.modkeys"), loaded + 1) << "the mod's key still works after the quickload";
    EXPECT_FALSE(log.contains("Refused resource path"));
    EXPECT_FALSE(log.contains("Script not found"));
    deletePath(game->quicksavePath(), false);
}

// A mod put where README sends mod authors, $XDG_DOCUMENTS_DIR/Skorvale/mods: the game names that
// folder in its log at start and on the Mods page, and lists the mod there.
TEST_F(PlayMenusTest, AModInTheFolderReadmeNamesIsListed)
{
    const char* documents = getenv("XDG_DOCUMENTS_DIR");
    ASSERT_NE(documents, nullptr) << "the tests' main points it at the scratch folder";
    const std::string modsFolder = std::string(documents) + "/Skorvale/mods";
    const TString folder = TString(modsFolder.c_str()) + "/Readme Tower";
    createFolder(folder);
    const FolderRemovedAtEnd remove{folder};
    writeFile(folder, "info.txt", "name = Readme tower\nauthor = Tester\n");
    EXPECT_TRUE(log.contains("Local mods folder: " + modsFolder));

    enterModsPage();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(modId(folder).isEmpty()) << "the mod is known";
    TLuaScript& menu = game->getMenuScreen()->mLua;
    ASSERT_TRUE(menu.runString("listed = '' for _, mod in ipairs(sortedMods()) do listed = listed .. mod.name .. ';' end "
                               "folderLine = uiFormat('ui_mods_folder', GetString('mods.localfolder'))"));
    EXPECT_NE(std::string(menu.getGlobalString("listed").c_str()).find("Readme tower;"), std::string::npos)
        << menu.getGlobalString("listed").c_str();
    EXPECT_EQ(menu.getGlobalString("folderLine"), ("Put mods in " + modsFolder).c_str());
    // The line is drawn under the title: light pixels across its height.
    const std::vector<uint8_t> shown = readMainTarget("mods_folder");
    const int lineY = px(global("MODS_FOLDER_Y"));
    int light = 0;
    for (int y = lineY - 2; y <= lineY + 2; y++)
        for (int x = 0; x < kMenusWidth; x++)
            light += shown[(size_t(y) * kMenusWidth + x) * 3] > 50;
    EXPECT_GT(light, 20);
}

// Nine mods: six rows show, and the Down button, Page Down, the wheel and the Up button scroll
// through the rest; a switch clicked in a scrolled row is that mod's.
TEST_F(PlayMenusTest, TheModsPageScrollsThroughMoreThanSixMods)
{
    // Gone again afterwards: other tests of this process count on their own mod sorting first.
    struct Folders {
        TString paths[8];
        ~Folders()
        {
            for (const TString& path : paths)
                deletePath(path, true);
        }
    } made;
    TString* folders = made.paths;
    for (int i = 0; i < 8; i++)
        folders[i] = makeLocalMod(TString::format("extra%d", i + 1).c_str(), TString::format("Extra mod %d", i + 1).c_str());
    enterMenu();
    if (HasFatalFailure())
        return;
    const int mods = int(game->getModManager()->getMods().count());
    ASSERT_GE(mods, 9);
    const int lastFirst = mods - 5;
    openPage(1);
    ASSERT_EQ(page(), "mods");
    const auto first = [this] { return int(global("modsFirst")); };
    EXPECT_EQ(first(), 1);

    const int scrollX = px(global("MODS_SCROLL_X"));
    const float rowsY = global("MODS_ROWS_Y"), step = global("MODS_ROW_STEP");
    click(scrollX, px(rowsY + 5.0f * step));  // Down
    EXPECT_EQ(first(), 2);
    key("pgdown");
    EXPECT_EQ(first(), std::min(8, lastFirst));
    key("pgdown");
    EXPECT_EQ(first(), lastFirst);  // not beyond the last page
    input.onMouseWheel(1);
    frame();
    EXPECT_EQ(first(), lastFirst - 1);
    click(scrollX, px(rowsY));  // Up
    EXPECT_EQ(first(), lastFirst - 2);
    key("pgup");
    EXPECT_EQ(first(), 1);

    // Down to the end, where "Extra mod 8", the eighth of the list, is switched on in its row.
    for (int i = 0; i < mods; i++) {
        input.onMouseWheel(-1);
        frame();
    }
    ASSERT_EQ(first(), lastFirst);
    const TString id = modId(folders[7]);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(registry().getBool("mods.available." + id + ".active"));
    click(px(global("MODS_SWITCH_X")), px(rowsY + float(8 - lastFirst) * step));
    frame();
    EXPECT_TRUE(registry().getBool("mods.available." + id + ".active"));
    EXPECT_FALSE(registry().getBool("mods.available." + modId(folders[0]) + ".active"));
}

// What the shell was asked to open; nothing is started.
std::vector<std::string>& openedLinks()
{
    static std::vector<std::string> links;
    return links;
}

bool recordOpenedLink(const char* const* argv)
{
    if (argv[0] && argv[1])
        openedLinks().push_back(argv[1]);
    return true;
}

// Signed in to the PROS stand-in, the player links his account from the Mods page: the button
// brings the QR code of the link, drawn bottom right, and a button that opens the link; once the
// service reports the account linked, the page says so instead of offering the button.
TEST_F(PlayMenusTest, TheModsPageLinksTheAccountWithAQrCode)
{
    ProsFakeConfig pros;
    pros.credential = "menu-test-credential";
    prosFakeSetUp(pros);
    const ProsClient::Settings oldSettings = ProsClient::settings();
    ProsClient::setSettings({oldSettings.titleId, "menu-test-credential"});
    const OsShellRunner oldRunner = osShellSetRunner(recordOpenedLink);
    openedLinks().clear();
    struct Restore {
        ProsClient::Settings settings;
        OsShellRunner runner;
        ~Restore()
        {
            ProsClient::shutdown();
            ProsClient::setSettings(settings);
            prosFakeSetUp(ProsFakeConfig());
            osShellSetRunner(runner);
        }
    } restore{oldSettings, oldRunner};
    ProsClient::init();
    const uint8_t ticket[4] = {1, 2, 3, 4};
    ProsClient::connectSteam(ticket, sizeof ticket);

    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(ProsClient::isConnected());
    openPage(1);
    ASSERT_EQ(page(), "mods");
    EXPECT_EQ(ImageCache::get()->find("PROS QR CODE"), nullptr);

    const int linkY = px(global("MODS_BACK_Y"));
    click(px(global("MODS_LINK_X") + 180.0f), linkY);  // Link account
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_EQ(prosFakeLog().qrCodes, 1);
    ASSERT_TRUE(ProsClient::hasActiveQrCode());
    TTexture* qr = ImageCache::get()->find("PROS QR CODE");
    ASSERT_NE(qr, nullptr);
    TQrCode code;
    ASSERT_TRUE(makeQrCode(ProsClient::qrLink(), code));
    EXPECT_EQ(int(qr->desc.width), (code.size + 2 * TQrCode::kQuietZone) * 4);

    // The code is drawn bottom right: dark modules on white.
    const std::vector<uint8_t> shown = readMainTarget("account_link");
    int dark = 0, light = 0;
    const int cx = px(global("MODS_SCROLL_X")), half = px(70.0f);
    for (int y = linkY - half; y < linkY + half; y++)
        for (int x = cx - half; x < cx + half; x++) {
            const uint8_t g = shown[(size_t(y) * kMenusWidth + size_t(x)) * 3 + 1];
            dark += g < 60;
            light += g > 200;
        }
    EXPECT_GT(dark, half * half / 2);
    EXPECT_GT(light, half * half / 2);

    click(cx - px(260.0f), linkY);  // Open link
    ASSERT_EQ(openedLinks().size(), 1u);
    EXPECT_EQ(openedLinks()[0], ProsClient::qrLink().c_str());

    // Linked: the page says so, and where the button was nothing is asked any more.
    prosFakeConfig().accountStatus = 2;
    frame();
    click(px(global("MODS_LINK_X") + 180.0f), linkY);
    frame();
    EXPECT_EQ(prosFakeLog().qrCodes, 1);
    EXPECT_GT(prosFakeLog().statusQueries, 0);
}

}  // namespace

// A double click on Options' Graphics button opens the Graphics page with the first click; the
// second lands on the page, where nothing may be under it: not the display mode (a window of the
// first size, unasked) nor any other setting. Clicked at its middle and near its four corners.
TEST_F(PlayMenusTest, ADoubleClickOnGraphicsChangesNoSetting)
{
    enterMenu();
    if (HasFatalFailure())
        return;
    // Every option's value, as text: what the page may not touch.
    const auto options = [this] {
        TArray<TString> keys;
        registry().listAllKeys(keys);
        std::map<std::string, std::string> all;
        for (const TString& key : keys)
            if (key.startsWith("options."))
                all[key.c_str()] = registry().getString(key).c_str();
        return all;
    };
    // The keys whose values differ, or that one side lacks.
    const auto changed = [](const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
        std::string keys;
        for (const auto& [key, value] : a)
            if (!b.count(key) || b.at(key) != value)
                keys += key + " ";
        for (const auto& [key, value] : b)
            if (!a.count(key))
                keys += key + " ";
        return keys;
    };
    const float spots[][2] = {{0, 0}, {-200, -36}, {200, -36}, {-200, 36}, {200, 36}};
    for (const auto& spot : spots) {
        SCOPED_TRACE(testing::Message() << "at " << spot[0] << ", " << spot[1] << " from the middle");
        openPage(0);
        ASSERT_EQ(page(), "options");
        const std::map<std::string, std::string> before = options();
        const int x = px(960.0f + spot[0]), y = px(global("OPTIONS_GRAPHICS_Y") + spot[1]);
        click(x, y);
        click(x, y);
        EXPECT_EQ(page(), "graphics");
        EXPECT_FALSE(device.pending) << "a display change was queued";
        EXPECT_EQ(changed(before, options()), "") << "options changed";
        key("esc");
        key("esc");
        ASSERT_EQ(page(), "main");
    }
}

// Back from a level to the menu, the player meets its main page whatever page he left it on: a
// level started from the Levels page, left by the pause menu's "Main menu", and the click where
// Play stands starts the demo level (on the Levels page the winter field's row stood there).
TEST_F(PlayMenusTest, MainMenuFromThePauseMenuOpensTheMainPage)
{
    enterLevelsPageLevel(2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_STREQ(game->currentLevel().id.c_str(), "winter");
    settleFade();
    key("esc");
    ASSERT_TRUE(game->isPaused());
    ScriptCore* hud = game->getHudScreen();
    click(kMenusWidth / 2, px(hud->mLua.getGlobalFloat("PAUSE_BUTTONS_Y") + 2.0f * hud->mLua.getGlobalFloat("PAUSE_BUTTON_STEP")));
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 60)) << "the pause menu's Main menu";
    settleFade();
    EXPECT_EQ(page(), "main");
    click(kMenusWidth / 2, px(global("BUTTONS_Y")));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    EXPECT_STREQ(game->currentLevel().id.c_str(), "demo") << "Play, not a row of the Levels page";
}
