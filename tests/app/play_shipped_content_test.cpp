// Every level the game ships and every shipped mod's level, started as a player starts it (the
// menu's Levels page, the Mods page's Play; the robot test level, which no menu lists, by its
// file), played for a moment with every tool it offers taken in hand and used once: no file that
// the level, its scripts or the tools load is missing, and nothing is logged as a warning or an
// error. A second test keeps the list whole: a level or mod added to the game without a row here
// fails it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/game.h"
#include "game/player.h"
#include "../support/test_data.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"

namespace {

struct PlayedContent {
    const char* name;
    const char* file;      // the level file under data/level, or the mod's folder under mods
    int levelsPageRow;     // the row of the Levels page that starts it; -1 for none
    const char* modId;     // the shipped mod whose Play starts it; null for none
};

// Named in the test's listing.
void PrintTo(const PlayedContent& level, std::ostream* out)
{
    *out << level.name;
}

const PlayedContent kPlayedContents[] = {
    {"Demo", "demo.xml", 0, nullptr},
    {"DemoAtNight", "demo.xml", 1, nullptr},
    {"Winter", "winter.xml", 2, nullptr},
    {"Creative", "creative.xml", 3, nullptr},
    {"Terrain", "terrain.xml", 4, nullptr},
    {"RobotTest", "robot_test.xml", -1, nullptr},
    {"ExampleWorldMod", "example_world", -1, "builtin-example-world"},
};

// Whether the tool names a model file (the creative mode's tool has none).
bool hasModel(const Player& player, const TString& id)
{
    for (const ScriptTool& tool : player.mScriptTools)
        if (tool.id == id)
            return !tool.file.isEmpty();
    const int builtIn = findToolIndex(id);
    return builtIn != 0 && !player.mToolSettings[builtIn].path.isEmpty();
}

// Starts a level or a mod's level as a player does.
class PlayContentTest : public HeadlessGameTest {
protected:
    float global(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }

    void start(const PlayedContent& level)
    {
        if (level.levelsPageRow >= 0) {
            enterLevelsPageLevel(level.levelsPageRow);
            return;
        }
        if (level.modId) {
            enterMenu();
            if (HasFatalFailure())
                return;
            // The Mods page (second button right of Quit); the shipped mod is its only row.
            clickLayout(960.0f + global("PAGE_BUTTON_OFFSET") + global("PAGE_BUTTON_STEP"),
                        global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP"));
            frame();
            ASSERT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "mods");
            clickLayout(global("MODS_SWITCH_X"), global("MODS_ROWS_Y"));
        } else {
            LevelInfo info;
            info.id = "test";
            info.path = TString("data/level/") + level.file;
            game->startLevel(info, true);
        }
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    }
};

class PlayShippedContentTest : public PlayContentTest, public ::testing::WithParamInterface<PlayedContent> {};

TEST_P(PlayShippedContentTest, PlaysWithEveryToolInHandAndNothingMissing)
{
    const PlayedContent& level = GetParam();
    // What the game says of this machine as it starts (no sound device, a software renderer).
    log.take();
    start(level);
    if (HasFatalFailure())
        return;
    if (level.modId) {
        ASSERT_EQ(game->getRegistry()->getString("game.mod"), level.modId) << "the mod's level plays";
    }
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 15; i++)
        frame();
    // The wheel walks the whole tool list, every group's enabled tools in order: turned far up
    // it reaches the first, then one notch down at a time each next one, until the last stays.
    // Each is drawn in hand (the view builds its model) and used once.
    Registry& registry = *game->getRegistry();
    const Player& player = *game->getPlayer();
    std::set<std::string> held;
    std::string tools, unbuilt;
    input.onMouseWheel(100);
    for (int step = 0; step < 40; step++) {
        frame();
        frame();
        const std::string tool = registry.getString("game.player.tool").c_str();
        if (held.count(tool))
            break;
        held.insert(tool);
        tools += tool + " ";
        if (player.mBuiltToolId != tool.c_str() || (hasModel(player, tool.c_str()) && !player.mToolBody))
            unbuilt += tool + " ";
        click(kWidth / 2, kHeight / 2);
        input.onMouseWheel(-1);
    }
    RecordProperty("tools_held", tools);
    EXPECT_EQ(unbuilt, "") << "tools whose model the view did not build; held " << tools;
    for (int id = 1; id < kToolCount; id++)
        if (player.isToolEnabled(id)) {
            EXPECT_TRUE(held.count(getToolId(id).c_str())) << getToolId(id).c_str() << " never in hand; held " << tools;
        }
    for (const ScriptTool& tool : player.mScriptTools)
        if (registry.getBool("game.tool." + tool.id + ".enabled")) {
            EXPECT_TRUE(held.count(tool.id.c_str())) << tool.id.c_str() << " never in hand; held " << tools;
        }
    // What the last tools set off comes down.
    for (int i = 0; i < 30; i++)
        frame();
    std::string reported;
    for (const std::string& line : log.linesAtLeast(LOG_WARNING))
        reported += line + "\n";
    EXPECT_EQ(reported, "") << "tools held: " << tools;
    EXPECT_FALSE(log.contains("not found")) << "tools held: " << tools;
}

INSTANTIATE_TEST_SUITE_P(Shipped, PlayShippedContentTest, ::testing::ValuesIn(kPlayedContents),
                         [](const ::testing::TestParamInfo<PlayedContent>& info) { return std::string(info.param.name); });

// The pixels of a region that differ between two frames by more than a little in any channel.
int framesDifferIn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = (size_t(y) * width + x) * 3 + c;
                if (std::abs(int(a[i]) - int(b[i])) > 24) {
                    n++;
                    break;
                }
            }
    return n;
}

// The example mod's stamper, a tool its script registers without placing it, taken in hand with
// its number key: as it rises into place it is drawn low on the right, where the built-in tools
// are, and leaves the upper half of the view as it was (it was held at the eye and covered it).
// It keeps no count of what it uses, and the HUD shows none ("0 left" stood under it).
TEST_F(PlayContentTest, TheExampleModsStamperIsHeldLowOnTheRightWithoutACount)
{
    start(kPlayedContents[6]);
    if (HasFatalFailure())
        return;
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 30; i++)
        frame();
    key("6");
    ASSERT_EQ(game->getRegistry()->getString("game.player.tool"), "stamper");
    // Just taken: lowered out of sight.
    const std::vector<uint8_t> lowered = readMainTarget("stamper_lowered");
    for (int i = 0; i < 30; i++)
        frame();
    const std::vector<uint8_t> held = readMainTarget("stamper_held");
    // The plank's model held low on the right takes about a twentieth of that quarter of the
    // view; held at the eye it changed most of the upper half.
    const int quarter = kWidth / 2 * kHeight / 2;
    const int upper = framesDifferIn(lowered, held, kWidth, 0, 0, kWidth, kHeight / 2);
    const int lowerRight = framesDifferIn(lowered, held, kWidth, kWidth / 2, kHeight / 2, kWidth, kHeight);
    EXPECT_LT(upper, quarter / 50) << "the upper half of the view is not covered";
    EXPECT_GT(lowerRight, quarter / 40) << "the stamper is drawn low on the right";
    EXPECT_EQ(scriptValue(*game->getHudScreen(), "toolLine.ammo"), "") << "no count under a tool that keeps none";
    EXPECT_EQ(scriptValue(*game->getHudScreen(), "toolLine.name"), "Stamper");
}

// Every level file under data/level and every mod folder under mods has its row above.
TEST(ShippedContentListTest, EveryShippedLevelAndModIsPlayed)
{
    std::set<std::string> listed;
    for (const PlayedContent& level : kPlayedContents)
        listed.insert(level.file);
    for (const std::string folder : {"data/level", "mods"}) {
        const std::string path = sourceFolder() + "/" + folder;
        TArray<TString> names;
        ASSERT_TRUE(listFolder(path.c_str(), names, true)) << folder;
        for (const TString& name : names) {
            const std::string file = name.c_str();
            const bool levelFile = folder == "data/level" && name.endsWith(".xml");
            const bool modFolder = folder == "mods" && isFolder((path + "/" + file).c_str());
            if (levelFile || modFolder) {
                EXPECT_TRUE(listed.count(file)) << folder << "/" << file << " is not played";
            }
        }
    }
}

}  // namespace
