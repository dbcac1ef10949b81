// What the player's frame hands to the rest of the game, through the real game in the demo
// level: the steroid's blur reaches the renderer's depth of field, and a recorded path knows
// whether each sample was taken on foot, at the wheel of the car or at the helm of the boat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/game.h"
#include "game/pathrecorder.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/dof.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tresource.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"

namespace {

class GamePlayerEffectsTest : public HeadlessGameTest {
protected:
    // The level's first vehicle with wheels or without.
    Vehicle* vehicleWith(bool wheels)
    {
        for (Entity* e : game->getScene()->kindList(EntityKind::Vehicle))
            if (static_cast<Vehicle*>(e)->wheels.isEmpty() != wheels)
                return static_cast<Vehicle*>(e);
        return nullptr;
    }
};

}  // namespace

TEST_F(GamePlayerEffectsTest, TheSteroidBlursTheViewWhileItIsStrong)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    settleFade();
    Player& player = *game->getPlayer();
    const Dof* dof = game->getRenderer()->depthOfField();
    ASSERT_NE(dof, nullptr);
    frame();
    EXPECT_NE(dof->focusMax, 50.0f);

    // Taken for a second, as the steroid tool takes it: the effect rises for that second and
    // then falls. Frames of 50 ms.
    clock.next = 0.05;
    player.mSteroidTime = 1.0f;
    player.mTimeSinceSteroid = 0.0f;
    bool blurred = false;
    for (int i = 0; i < 40 && !blurred; i++) {
        frame();
        blurred = player.mSteroid > 0.5f;
    }
    ASSERT_TRUE(blurred);
    frame();
    EXPECT_TRUE(game->getRenderer()->dofRan());
    EXPECT_EQ(dof->focusMin, 5.0f);
    EXPECT_EQ(dof->focusMax, 50.0f);
    EXPECT_FLOAT_EQ(dof->scale, 0.05f);

    // Worn off: the view is the game's own again.
    for (int i = 0; i < 60 && player.mSteroid > 0.5f; i++)
        frame();
    frame();
    EXPECT_NE(dof->focusMax, 50.0f);
}

TEST_F(GamePlayerEffectsTest, ARecordedPathKnowsOnFootFromDrivingAWheeledOrWheellessVehicle)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    settleFade();
    // A script starts and stops the recording.
    Hud commands;
    const TString script = ResourceManager::get().getSettingsFolder() + "/path_commands.lua";
    {
        TFileOutputStream out(script, false);
        const std::string text = "function run(name) Command(name) end\n";
        out.writeRaw(text.c_str(), text.size());
    }
    ASSERT_TRUE(commands.load(script));
    ASSERT_TRUE(commands.mLua.runString("run('game.path.record')"));
    Scene& scene = *game->getScene();
    Vehicle* car = vehicleWith(true);
    Vehicle* boat = vehicleWith(false);
    ASSERT_TRUE(car && boat);
    for (int i = 0; i < 3; i++)
        frame();
    ASSERT_TRUE(scene.enterVehicle(car));
    for (int i = 0; i < 3; i++)
        frame();
    ASSERT_TRUE(scene.enterVehicle(boat));
    for (int i = 0; i < 3; i++)
        frame();
    ASSERT_TRUE(commands.mLua.runString("run('game.path.stop')"));

    std::vector<int> kinds;
    for (const PathSample& s : game->getPathRecorder()->samples())
        if (kinds.empty() || kinds.back() != s.kind)
            kinds.push_back(s.kind);
    EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2})) << "on foot, in the car, in the boat";
}
