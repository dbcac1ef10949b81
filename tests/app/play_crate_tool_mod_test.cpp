// The mod that docs/modding.md walks a newcomer through (docs/examples/crate-tool), played as he
// would meet it: the folder copied into his mods folder, switched on from the Mods page, the demo
// level started with Play, the tool picked with its group key and used with the mouse. It must
// work on the first try: the crate is there, the line of text is on the screen, and the log has
// nothing to complain about.
#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/scene/scene.h"

namespace {

constexpr const char* kCrateToolSource = SKV_SOURCE_DIR "/docs/examples/crate-tool";

class PlayCrateToolModTest : public HeadlessGameTestAt<640, 360> {
protected:
    void TearDown() override
    {
        HeadlessGameTestAt::TearDown();
        deletePath(modFolder(), true);
    }
    static TString modFolder() { return ResourceManager::get().getDocumentsPath("mods") + "/crate-tool"; }
    static int px(float canvas) { return int(std::lround(canvas * float(kHeight) / 1080.0f)); }
    float global(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
    int droppedCrates()
    {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntitiesOfKind("droppedcrate", EntityKind::Body, found);
        return found.count();
    }
    // The band of the screen where the mod writes its line (canvas 40..900 x 80..200), as pixels.
    std::vector<uint8_t> textBand(const char* name)
    {
        const std::vector<uint8_t> all = readMainTarget(name);
        std::vector<uint8_t> band;
        for (int y = px(80.0f); y < px(200.0f); y++)
            for (int x = px(40.0f); x < px(900.0f); x++)
                for (int c = 0; c < 3; c++)
                    band.push_back(all[(size_t(y) * kWidth + x) * 3 + c]);
        return band;
    }
    static int yellowPixels(const std::vector<uint8_t>& rgb)
    {
        int n = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            n += rgb[i] > 170 && rgb[i + 1] > 130 && rgb[i + 2] < 90;
        return n;
    }
};

TEST_F(PlayCrateToolModTest, TheGuidesModDropsACrateAndCountsItOnTheScreen)
{
    // cp -r docs/examples/crate-tool ~/Documents/Skorvale/mods/
    TArray<TString> files;
    listFilesRecursive(kCrateToolSource, files);
    ASSERT_EQ(files.count(), 3);
    createFolder(modFolder());
    for (const TString& file : files)
        ASSERT_TRUE(copyFile(TString(kCrateToolSource) + "/" + file, modFolder() + "/" + file)) << file.c_str();

    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_NE(game->getModManager()->findMod("local-crate-tool"), nullptr) << "the copied mod is not listed";

    // The Mods page (second button right of Quit); his only mod is the first row: its switch.
    click(px(960.0f + global("PAGE_BUTTON_OFFSET") + global("PAGE_BUTTON_STEP")),
          px(global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP")));
    frame();
    ASSERT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "mods");
    click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
    frame();
    ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains("local-crate-tool"));
    key("esc");
    frame();

    // Play; what the mod logs from here on is looked at.
    log.take();
    click(kWidth / 2, px(global("BUTTONS_Y")));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    const int yellowBefore = yellowPixels(textBand("crate_tool_before"));
    const std::vector<uint8_t> before = textBand("crate_tool_before");
    EXPECT_GT(yellowBefore, 40) << "no line of text where the mod draws it";

    // Key 6 goes through the tools of group 6 until his is in the hand; the left button uses it.
    Registry& registry = *game->getRegistry();
    for (int i = 0; i < 8 && registry.getString("game.player.tool") != "cratetool"; i++)
        key("6");
    ASSERT_EQ(registry.getString("game.player.tool"), "cratetool");
    EXPECT_EQ(droppedCrates(), 0);
    click(kWidth / 2, kHeight / 2);
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_EQ(droppedCrates(), 1) << "the tool dropped no crate";

    // The count on the screen changed with it.
    const std::vector<uint8_t> after = textBand("crate_tool_after");
    EXPECT_GT(yellowPixels(after), 40);
    EXPECT_NE(before, after) << "the line of text did not change with the count";

    // Its print is in the log; nothing went wrong.
    EXPECT_TRUE(log.contains("Crate tool: dropped crate 1")) << log.text();
    const std::vector<std::string> complaints = log.linesAtLeast(LOG_WARNING);
    for (const std::string& line : complaints)
        ADD_FAILURE() << "the log complains: " << line;
}

}  // namespace
