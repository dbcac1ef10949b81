// The blowtorch as a player holds it in the gameplay level: while the flame burns its loops
// sound (the roar louder as the torch heats), a rope in the flame sparks and burns through only
// once the torch is hot, and the torch held unused keeps a small pilot flame at its tip; at a
// screen it stays off.
#include <gtest/gtest.h>

#include "gameplay_rig.h"
#include "world/entity/joint.h"
#include "world/entity/screen.h"
#include "world/particles/particlesystem.h"

namespace {

class PlayerBlowtorchTest : public GameplayRig {};

TEST_F(PlayerBlowtorchTest, TheFlameRoarsBurnsThroughARopeAndLeavesAPilotFlame)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    // Two rock beams in the open lane, 1.6 m ahead, 2.5 m and 0.6 m up, with a rope between.
    rockBar(TVec3(-0.5f, 2.5f, -1.6f), 10, 1, 1);
    rockBar(TVec3(-0.5f, 0.5f, -1.6f), 10, 1, 1);
    Joint* rope = new Joint(nullptr);
    rope->createRope(TVec3(0, 2.5f, -1.55f), TVec3(0, 0.6f, -1.55f), 0.1f, TColor(1, 1, 1), 1.0f, 1.0f, 0.0f,
                     nullptr);
    ASSERT_TRUE(rope->shapeA && rope->shapeB);
    const int32_t ropesBefore = scene.kindList(EntityKind::Joint).count();

    place(TVec3(0, 0, 0));
    aimAt(TVec3(0, 1.4f, -1.55f));
    hold("blowtorch", 30);
    sound.game.listenerPosition = player.mCameraTransform.pos;
    steps(20);  // the tool comes up
    int burning = 0;
    for (; burning < 120 && rope->connected; burning++) {
        player.mUseDown = true;
        sound.blowtorchLoop.clearStepRequest();
        sound.blowtorchHitLoop.clearStepRequest();
        step();
        if (burning == 10) {
            EXPECT_GT(std::max(sound.blowtorchLoop.stepRequest.gain, sound.blowtorchLoop.frameRequest.gain), 0.0f);
            EXPECT_GT(std::max(sound.blowtorchHitLoop.stepRequest.gain, sound.blowtorchHitLoop.frameRequest.gain), 0.0f)
                << "the flame plays on the rope";
        }
    }
    EXPECT_FALSE(rope->connected) << "the rope burnt through";
    EXPECT_GE(burning, 55) << "only once the torch was hot";
    EXPECT_GT(scene.kindList(EntityKind::Joint).count(), ropesBefore) << "cut in two";

    // Let go: the heat falls, and a pilot flame burns at the tip.
    // The tool's body, which the tool view builds when it draws (there is no view in this rig).
    if (!player.mToolBody) {
        player.mToolBody = new Body(nullptr);
        player.mToolBody->transform = player.mCameraTransform;
    }
    ParticleSystem& flames = *scene.particles->getSystem(2);
    const float hot = player.mTorchHeat;
    player.mUseDown = false;
    steps(5);
    EXPECT_LT(player.mTorchHeat, hot);
    flames.clear();
    steps(3);
    EXPECT_EQ(flames.count(), 3) << "one pilot particle a step";
}

// Working a screen the player has put his tool away: use held down runs no flame and burns no
// fuel until he steps back.
TEST_F(PlayerBlowtorchTest, AtAScreenTheTorchStaysOff)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    place(TVec3(0, 0, 0));
    aim(0.0f, 0.0f);
    hold("blowtorch", 30);
    steps(20);
    Screen* screen = new Screen(scene.kindList(EntityKind::Shape)[0]);
    scene.setPlayerScreen(screen);
    const float fuel = registry.getFloat("game.tool.blowtorch.ammo");
    for (int i = 0; i < 30; i++) {
        player.mUseDown = true;
        step();
    }
    EXPECT_EQ(registry.getFloat("game.tool.blowtorch.ammo"), fuel);
    EXPECT_EQ(player.mToolLightSize, 0.0f);
    scene.setPlayerScreen(nullptr);
    for (int i = 0; i < 30; i++) {
        player.mUseDown = true;
        step();
    }
    EXPECT_LT(registry.getFloat("game.tool.blowtorch.ammo"), fuel) << "back from the screen the torch burns";
}

}  // namespace
