// The fourth round of hostile mods, played as a player meets them: he drops a mod whose models
// declare far more than they hold - twenty models of 256³ with two voxels each (2.9 KB, once
// 650 MB and a 20 s Spawn) and three such models that fit one file's bound - and spawns both in
// every tick. He switches it on from the Mods page and plays the demo level. The frames keep
// coming, the grids held stay within the accounts, each refusal is named, and SIGTERM ends the
// run on the next pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "../world/vox_test_support.h"
#include "app/game.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "tlib/base/tcost_account.h"
#include "world/scene/scene.h"

namespace {

const char* const kVoxBombMain = R"(
-- Models of a few KB whose extents make hundreds of megabytes of grids, spawned every tick.
function tick()
	Spawn("<vox file='MOD/twenty.vox'/>", {pos = {0, 20, 0}})
	Spawn("<vox file='MOD/three.vox'/>", {pos = {0, 40, 0}})
end
)";

// `count` models of 256³, each with voxels in two opposite corners, every one shown.
std::vector<uint8_t> cornerModels(int count)
{
    VoxBytes b;
    for (int i = 0; i < count; i++)
        b.size(256, 256, 256).xyzi({{0, 0, 0, 1}, {255, 255, 255, 2}});
    std::vector<int32_t> children;
    for (int i = 0; i < count; i++)
        children.push_back(2 + 2 * i);
    b.transform(0, 1, "", "", "").group(1, children);
    for (int i = 0; i < count; i++)
        b.transform(2 + 2 * i, 3 + 2 * i, "", "", "").shape(3 + 2 * i, i);
    return b.file();
}

class PlayHostileModVoxTest : public HostileModPlayTest {};

TEST_F(PlayHostileModVoxTest, ModelsWhoseExtentsDeclareGigabytesKeepToTheAccounts)
{
    writeMod("voxbomb", "Voxbomb", kVoxBombMain);
    const std::vector<uint8_t> twenty = cornerModels(20), three = cornerModels(3);
    ASSERT_LT(twenty.size(), 4000u);
    ScratchFolder::writeFile((modFolder("voxbomb") + "/twenty.vox").c_str(),
                             std::string(twenty.begin(), twenty.end()));
    ScratchFolder::writeFile((modFolder("voxbomb") + "/three.vox").c_str(), std::string(three.begin(), three.end()));
    LogCapture log(LOG_WARNING);
    enterMenu();
    if (HasFatalFailure())
        return;
    switchOnOnlyMod("local-voxbomb");
    if (HasFatalFailure())
        return;

    playFromMenu();
    if (HasFatalFailure())
        return;
    const int32_t framesBefore = game->frameCount();
    const int kPasses = 30;
    double slowest = 0.0;
    int64_t mostHeld = 0, mostHeldByAll = 0;
    for (int i = 0; i < kPasses; i++) {
        slowest = std::max(slowest, timedPass());
        mostHeld = std::max({mostHeld, TCostAccount::of("local-voxbomb").held(), TCostAccount::level().held()});
        mostHeldByAll = std::max(mostHeldByAll, TCostAccount::all().held());
    }
    // Every pass made a frame, none held the main thread long.
    EXPECT_EQ(game->frameCount() - framesBefore, kPasses);
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
    // What the spawned grids hold stays within the account they are charged to, and within all.
    EXPECT_LE(mostHeld, TCostAccount::ownerLimit());
    EXPECT_LE(mostHeldByAll, TCostAccount::all().limit());
    EXPECT_GT(mostHeld, 0) << "the three models that fit were made and charged";
    // The twenty are refused by the file's bound before any grid is made; the three again and
    // again by the account, once it is full.
    EXPECT_GE(log.count("makes grids of more than"), 1u);
    EXPECT_GE(log.count("three.vox refused"), 1u);

    terminateAndExpectTheRunToEnd();
}

}  // namespace
