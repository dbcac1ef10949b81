// The robot test level played headless on the software OpenGL driver for several seconds: its
// patrol robot hovers about a metre above the ground, stays upright, turns at the wall its
// sensor sees and watches the player at the spawn point; of its two radio links the one with a
// clear view connects and the one behind the wooden wall does not. Fixed frame length and seed.
#include <gtest/gtest.h>

#include <string>

#include "app/game.h"
#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "world/entity/body.h"
#include "world/entity/screen.h"
#include "world/entity/vehicle.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"

namespace {

class PlayEffectsTest : public HeadlessGameTest {
protected:
    // The host of the level script whose file name ends in `name`.
    ScriptCore* levelScriptNamed(const char* name) { return sceneScriptNamed(*game->getScene(), name); }
    static std::string globalText(ScriptCore& core, const char* code) { return scriptValue(core, code); }
};

TEST_F(PlayEffectsTest, TheRobotHoversAndPatrolsAndTheClearRadioLinkConnects)
{
    LevelInfo level;
    level.id = "robot_test";
    level.path = "data/level/robot_test.xml";
    game->startLevel(level, true);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    EXPECT_FALSE(log.contains("Load error"));
    EXPECT_FALSE(log.contains("not supported"));
    ScriptCore* robot = levelScriptNamed("robot.lua");
    ScriptCore* radio = levelScriptNamed("radio.lua");
    ASSERT_NE(robot, nullptr);
    ASSERT_NE(radio, nullptr);
    TArray<Entity*> hulls;
    game->getScene()->findTaggedEntitiesOfKind("hull", EntityKind::Body, hulls);
    ASSERT_EQ(hulls.count(), 1);
    const Body& hull = *static_cast<Body*>(hulls[0]);

    // Eight seconds of play: time to reach the wall, turn and head back.
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    float lowest = 10.0f, highest = 0.0f, farthest = 0.0f;
    for (int i = 0; i < 240; i++) {
        frame();
        if (i > 60) {
            lowest = std::min(lowest, hull.transform.pos.y);
            highest = std::max(highest, hull.transform.pos.y);
        }
        farthest = std::min(farthest, hull.transform.pos.z);
    }
    EXPECT_FALSE(log.contains("Error")) << "the robot and radio scripts run without script errors";
    EXPECT_GT(lowest, 0.6f) << "it hovers, never settling on the ground";
    EXPECT_LT(highest, 1.4f);
    EXPECT_EQ(globalText(*robot, "hovering"), "true");
    EXPECT_EQ(globalText(*robot, "upright"), "true");
    EXPECT_GT(hull.transform.rotateVector(TVec3(0, 1, 0)).y, 0.9f);
    EXPECT_LT(farthest, -6.0f) << "it went out towards the wall";
    EXPECT_GT(farthest, -8.6f) << "and turned before it";
    EXPECT_NE(globalText(*robot, "turns"), "0");
    EXPECT_EQ(globalText(*robot, "seesPlayer"), "true");
    EXPECT_EQ(globalText(*radio, "nearLink"), "true");
    EXPECT_EQ(globalText(*radio, "farLink"), "false");
}

}  // namespace

namespace {

// The sound manager learns each frame whether the player uses a screen (its reverb fades) and
// whether he sits in the in-vehicle view of the vehicle he drives (its cabin filter may close).
TEST(GameSoundStateTest, AScreenInUseAndTheCabinViewReachTheSoundManager)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("sound_state"));
    Scene& scene = *f.game->getScene();
    const SoundGameState& state = f.game->getSoundManager()->game;
    f.frame(1.0 / 60.0);
    EXPECT_FALSE(state.usingScreen);
    EXPECT_FALSE(state.inVehicleCabin);

    Screen* screen = new Screen(nullptr);
    screen->setup();
    scene.setPlayerScreen(screen);
    f.frame(1.0 / 60.0);
    EXPECT_TRUE(state.usingScreen);
    scene.setPlayerScreen(nullptr);
    f.frame(1.0 / 60.0);
    EXPECT_FALSE(state.usingScreen);

    Vehicle* vehicle = new Vehicle(nullptr);
    scene.drivenVehicle = vehicle;
    f.game->getCamera()->setMode(Camera::VehicleChase, false);
    f.frame(1.0 / 60.0);
    EXPECT_FALSE(state.inVehicleCabin) << "the chase view is outside the cabin";
    f.game->getCamera()->setMode(Camera::VehicleSeat, false);
    f.frame(1.0 / 60.0);
    EXPECT_TRUE(state.inVehicleCabin);
    scene.drivenVehicle = nullptr;
}

}  // namespace
