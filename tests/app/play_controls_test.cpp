// How to play, on screen: the main menu's Controls page lists every action the key map binds with
// its key, in English and, after the Language button, in German with the keys' names translated;
// in the demo level the pause menu shows the same page, and Escape there goes back to the pause
// menu's buttons before it resumes the game. Headless on the software OpenGL driver, driven by
// the window's input events only.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/game.h"
#include "game_test_support.h"
#include "script/scriptcore.h"

namespace {

// The default key map as a player reads it: the action and the key's name in each language.
struct ShownKey {
    const char* action;
    const char* english;
    const char* german;
};
const ShownKey kDefaultKeys[] = {
    {"up", "W", "W"},
    {"down", "S", "S"},
    {"left", "A", "A"},
    {"right", "D", "D"},
    {"jump", "Space", "Leertaste"},
    {"crouch", "Ctrl", "Strg"},
    {"usetool", "Left mouse button", "Linke Maustaste"},
    {"grab", "Middle mouse button", "Mittlere Maustaste"},
    {"interact", "E", "E"},
    {"flashlight", "F", "F"},
    {"map", "Tab", "Tab"},
    {"pause", "Esc", "Esc"},
    {"extra0", "C", "C"},
    {"extra1", "Q", "Q"},
    {"vehicle_action", "Space", "Leertaste"},
    {"vehicle_raise", "Left mouse button", "Linke Maustaste"},
    {"vehicle_lower", "Right mouse button", "Rechte Maustaste"},
    {"handbrake", "Space", "Leertaste"},
};

class PlayControlsTest : public HeadlessGameTest {
protected:
    static int px(float canvas) { return int(canvas * float(kHeight) / 1080.0f + 0.5f); }
    float menuNumber(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
    // The rows a screen's controls page shows: action (or the fixed keys' label) to key text.
    std::map<std::string, std::string> shownRows(ScriptCore* screen)
    {
        TLuaScript& lua = screen->mLua;
        // A name of the test's own, so that no function of the screen's script is overwritten.
        EXPECT_TRUE(lua.runString("testShownRows = '' for _, row in ipairs(controlRows()) do "
                                  "testShownRows = testShownRows .. (row.action or row.label) .. '=' .. "
                                  "GetTranslatedStringByKey(row.keys) .. '\\n' end"));
        std::map<std::string, std::string> rows;
        const std::string text = lua.getGlobalString("testShownRows").c_str();
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            rows[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
        return rows;
    }
    // Rows of light pixels on the page's dark backdrop over the height the rows take: text is
    // there when each row of the longer column gives at least two.
    bool rowsDrawn(ScriptCore* screen, const std::vector<uint8_t>& rgb)
    {
        const size_t perColumn = (shownRows(screen).size() + 1) / 2;
        return size_t(textRows(rgb)) >= 2 * perColumn;
    }
    int textRows(const std::vector<uint8_t>& rgb)
    {
        int rows = 0;
        for (int y = px(menuNumber("CONTROLS_ROWS_Y")) - 3; y < px(900.0f); y++) {
            int light = 0;
            for (int x = 0; x < kWidth; x++)
                light += rgb[(size_t(y) * kWidth + x) * 3] > 80;
            rows += light > 3;
        }
        return rows;
    }
};

TEST_F(PlayControlsTest, TheMenuListsEveryBoundActionWithItsKeyInBothLanguages)
{
    enterMenu();
    ASSERT_FALSE(HasFatalFailure());
    // Controls sits right of Language, the second button of the column.
    const int rowX = px(960.0f + menuNumber("PAGE_BUTTON_OFFSET"));
    click(rowX, px(menuNumber("BUTTONS_Y") + menuNumber("BUTTON_STEP")));
    ASSERT_EQ(game->getMenuScreen()->mLua.getGlobalString("menuPage"), "controls");
    std::map<std::string, std::string> rows = shownRows(game->getMenuScreen());
    for (const ShownKey& k : kDefaultKeys)
        EXPECT_EQ(rows[k.action], k.english) << k.action;
    EXPECT_EQ(rows["loc@ui_controls_quicksave"], "F5");
    EXPECT_EQ(rows["loc@ui_controls_tools"], "1 - 6");
    frame();
    EXPECT_TRUE(rowsDrawn(game->getMenuScreen(), readMainTarget("controls_en")));

    // Back, Language, Controls again: the same keys by their German names.
    key("esc");
    click(kWidth / 2, px(menuNumber("BUTTONS_Y") + menuNumber("BUTTON_STEP")));
    click(rowX, px(menuNumber("BUTTONS_Y") + menuNumber("BUTTON_STEP")));
    rows = shownRows(game->getMenuScreen());
    for (const ShownKey& k : kDefaultKeys)
        EXPECT_EQ(rows[k.action], k.german) << k.action;
    EXPECT_EQ(rows["loc@ui_controls_menus"], "Pfeile, Eingabe, Esc");
    frame();
    EXPECT_TRUE(rowsDrawn(game->getMenuScreen(), readMainTarget("controls_de")));
    // English again, as he found it.
    key("esc");
    click(kWidth / 2, px(menuNumber("BUTTONS_Y") + menuNumber("BUTTON_STEP")));
}

TEST_F(PlayControlsTest, ThePauseMenuShowsTheControlsAndEscapeLeavesThemFirst)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    key("esc");
    ASSERT_TRUE(game->isPaused());
    ScriptCore* hud = game->getHudScreen();
    // Controls is the pause menu's second button.
    click(kWidth / 2, px(hud->mLua.getGlobalFloat("PAUSE_BUTTONS_Y") + hud->mLua.getGlobalFloat("PAUSE_BUTTON_STEP")));
    ASSERT_EQ(hud->mLua.getGlobalString("pausePage"), "controls");
    const std::map<std::string, std::string> rows = shownRows(hud);
    for (const ShownKey& k : kDefaultKeys)
        EXPECT_EQ(rows.at(k.action), k.english) << k.action;
    frame();
    EXPECT_TRUE(rowsDrawn(hud, readMainTarget("pause_controls")));

    key("esc");
    EXPECT_TRUE(game->isPaused()) << "Escape left the controls, not the pause";
    EXPECT_EQ(hud->mLua.getGlobalString("pausePage"), "main");
    key("esc");
    EXPECT_FALSE(game->isPaused()) << "the next Escape resumes";
    EXPECT_TRUE(hud->mLua.getLastError().isEmpty()) << hud->mLua.getLastError().c_str();
}

}  // namespace
