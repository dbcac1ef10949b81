// The flashlight in play: in the demo level the player presses F and the flashlight comes on,
// hanging just below the eye and shining where he looks; F again puts it out.
#include <gtest/gtest.h>

#include "app/game.h"
#include "game/camera.h"
#include "game_test_support.h"
#include "world/entity/light.h"
#include "world/scene/scene.h"

class PlayFlashlightTest : public HeadlessGameTest {};

TEST_F(PlayFlashlightTest, TheKeySwitchesTheFlashlightWhichFollowsTheView)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    settleFade();
    for (int i = 0; i < 5; i++)
        frame();
    Light* light = game->getScene()->flashlight;
    ASSERT_NE(light, nullptr) << "every level has a flashlight";
    EXPECT_FALSE(light->enabled) << "it starts off";

    key("f");
    EXPECT_TRUE(light->enabled);
    for (int i = 0; i < 30; i++)
        frame();
    const TTransform eye = game->getCamera()->mTransform;
    const TTransform lamp = light->getWorldTransform();
    EXPECT_LT((lamp.pos - eye.pos).length(), 0.7f) << "held by the player";
    const TVec3 view = TQuat::rotate(eye.rot, TVec3(0.0f, 0.0f, -1.0f));
    const TVec3 beam = TQuat::rotate(lamp.rot, TVec3(0.0f, 0.0f, 1.0f));
    EXPECT_GT(beam.dot(view), 0.95f) << "it shines where he looks";

    key("f");
    EXPECT_FALSE(light->enabled);
    EXPECT_EQ(log.errorCount(), 0u);
}
