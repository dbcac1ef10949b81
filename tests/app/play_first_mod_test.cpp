// The first mod that README shows a new mod author (docs/examples/first-mod), played as he would
// meet it: the folder copied into his mods folder, switched on from the Mods page, the demo level
// started with Play, and G pressed while he looks at the house.
#include <gtest/gtest.h>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "world/scene/scene.h"

namespace {

constexpr const char* kFirstModSource = SKV_SOURCE_DIR "/docs/examples/first-mod";

class PlayFirstModTest : public HeadlessGameTest {
protected:
    void TearDown() override
    {
        HeadlessGameTest::TearDown();
        deletePath(modFolder(), true);
    }
    static TString modFolder() { return ResourceManager::get().getDocumentsPath("mods") + "/first-mod"; }
    static int px(float canvas) { return int(std::lround(canvas * float(kHeight) / 1080.0f)); }
    float global(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
};

TEST_F(PlayFirstModTest, TheReadmesModSetsOffAnExplosionWhereThePlayerLooks)
{
    // cp -r docs/examples/first-mod ~/Documents/Skorvale/mods/
    TArray<TString> files;
    listFilesRecursive(kFirstModSource, files);
    ASSERT_EQ(files.count(), 2);
    for (const TString& file : files) {
        createFolder(modFolder());
        ASSERT_TRUE(copyFile(TString(kFirstModSource) + "/" + file, modFolder() + "/" + file)) << file.c_str();
    }

    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_NE(game->getModManager()->findMod("local-first-mod"), nullptr) << "the copied mod is not listed";

    // The Mods page (second button right of Quit); his only mod is the first row: its switch.
    click(px(960.0f + global("PAGE_BUTTON_OFFSET") + global("PAGE_BUTTON_STEP")),
          px(global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP")));
    frame();
    ASSERT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "mods");
    click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
    frame();
    ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains("local-first-mod"));
    key("esc");
    frame();

    // Play, and G while the view rests on the house ahead of the spawn point.
    click(kWidth / 2, px(global("BUTTONS_Y")));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    const int32_t before = game->getScene()->brokenVoxels;
    key("g");
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_GT(game->getScene()->brokenVoxels, before) << "G set off no explosion";
    EXPECT_FALSE(log.contains("ERROR")) << "the mod's script failed";
}

} // namespace
