// The demo level's joints and ropes played headless: from the menu's Play the player turns to
// the garden gate beside the house and walks into it until it swings open on its hinges, then
// turns to the gallows, picks the shotgun and shoots the rope, and the sign it held falls. The
// player is driven by the mouse and keys only; the test reads the scene to aim and to judge.
#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"

namespace {

class PlayJointsTest : public HeadlessGameTest {
protected:
    // Splash, menu, Play: the demo level in play, its fade over.
    void startDemo()
    {
        ASSERT_TRUE(runUntil(GAME_STATE_SPLASH, 20));
        for (int i = 0; i < 5; i++)
            frame();
        click(kWidth / 2, kHeight / 2);
        ASSERT_TRUE(runUntil(GAME_STATE_MENU, 30));
        settleFade();
        ASSERT_NE(game->getMenuScreen(), nullptr);
        click(kWidth / 2, int(jointsMenuTop() * float(kHeight) / 1080.0f));
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
        clock.next = 2.0 * Game::kFixedStep;
        settleFade();
        for (int i = 0; i < 10; i++)
            frame();
    }
    float jointsMenuTop();

    // Turns the view with mouse moves until the eye looks at `target` (within `tolerance`
    // radians); the first move measures how far a pixel turns.
    bool lookAt(const TVec3& target, float tolerance)
    {
        Player& player = *game->getPlayer();
        // How far a pixel of mouse motion turns the view, each way, with its sign.
        if (m_yawPerPixel == 0.0f) {
            const float yaw = player.mYaw, pitch = player.mPitch;
            input.onMouseMove(20, 20);
            frame();
            m_yawPerPixel = (player.mYaw - yaw) / 20.0f;
            m_pitchPerPixel = (player.mPitch - pitch) / 20.0f;
            if (m_yawPerPixel == 0.0f || m_pitchPerPixel == 0.0f)
                return false;
        }
        for (int i = 0; i < 60; i++) {
            const TVec3 to = target - player.mCameraTransform.pos;
            const float yaw = std::atan2(-to.x, -to.z);
            const float pitch = std::atan2(to.y, std::sqrt(to.x * to.x + to.z * to.z));
            float dYaw = yaw - player.mYaw;
            while (dYaw > 3.14159265f)
                dYaw -= 6.2831853f;
            while (dYaw < -3.14159265f)
                dYaw += 6.2831853f;
            const float dPitch = pitch - player.mPitch;
            if (std::fabs(dYaw) < tolerance && std::fabs(dPitch) < tolerance)
                return true;
            input.onMouseMove(int(std::lround(dYaw / m_yawPerPixel)), int(std::lround(dPitch / m_pitchPerPixel)));
            frame();
        }
        return false;
    }
    float m_yawPerPixel = 0.0f;
    float m_pitchPerPixel = 0.0f;
    Joint* findRope() const
    {
        for (Entity* e : game->getScene()->kindList(EntityKind::Joint))
            if (static_cast<Joint*>(e)->rope)
                return static_cast<Joint*>(e);
        return nullptr;
    }
    Body* tagged(const char* tag) const
    {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntitiesOfKind(tag, EntityKind::Body, found);
        return found.isEmpty() ? nullptr : static_cast<Body*>(found[0]);
    }
};

float PlayJointsTest::jointsMenuTop()
{
    return game->getMenuScreen()->mLua.getGlobalFloat("BUTTONS_Y");
}

} // namespace

TEST_F(PlayJointsTest, TheGateSwingsOpenWhenWalkedIntoAndAShotRopeDropsItsSign)
{
    startDemo();
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    Scene& scene = *game->getScene();
    Body* gate = tagged("gate");
    Body* sign = tagged("hangingsign");
    Joint* rope = findRope();
    ASSERT_TRUE(gate && sign && rope) << "the demo level has its gate, sign and rope";
    ASSERT_TRUE(rope->shapeA && rope->shapeB) << "the rope holds the sign";
    const TQuat gateShut = gate->transform.rot;
    const float signHeight = sign->transform.pos.y;

    // Walk at the middle of the gate, at chest height, until it has swung well open.
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    const TVec3 gateMiddle(3.97f, 1.2f, 5.08f);
    ASSERT_TRUE(lookAt(gateMiddle, 0.02f)) << "the player turns to the gate";
    input.onKeyDown(forward);
    float opened = 0.0f;
    for (int i = 0; i < 150 && opened < 0.5f; i++) {
        frame();
        TVec3 axis;
        (gateShut.conjugate() * gate->transform.rot).toAxisAngle(axis, opened);
    }
    input.onKeyUp(forward);
    EXPECT_GT(opened, 0.5f) << "the gate turned on its hinges";
    for (Entity* e : scene.kindList(EntityKind::Joint)) {
        const Joint* j = static_cast<Joint*>(e);
        if (j->type == Joint::TYPE_HINGE) {
            EXPECT_LT((j->worldAnchorA() - j->worldAnchorB()).length(), 0.05f) << "the hinges hold the gate";
        }
    }
    EXPECT_LT(gate->transform.pos.y, 0.2f) << "the gate did not fall";
    EXPECT_GT(gate->transform.pos.y, -0.1f);
    for (int i = 0; i < 20; i++)
        frame();

    // Back off, turn to the rope and shoot it with the shotgun (key 3 picks it first).
    int back = 0;
    ASSERT_TRUE(keyCodeFromName("s", back));
    input.onKeyDown(back);
    for (int i = 0; i < 15; i++)
        frame();
    input.onKeyUp(back);
    const TVec3 ropeMiddle = rope->rope->points[rope->rope->count / 2];
    ASSERT_TRUE(lookAt(ropeMiddle, 0.004f)) << "the player aims at the rope";
    key("3");
    ASSERT_EQ(game->getRegistry()->getString("game.player.tool"), "shotgun");
    for (int i = 0; i < 40 && game->getPlayer()->mCooldown > 0.0f; i++)
        frame();
    ASSERT_TRUE(lookAt(ropeMiddle, 0.004f));
    const int32_t jointsBefore = scene.kindList(EntityKind::Joint).count();
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    for (int i = 0; i < 60; i++)
        frame();
    EXPECT_FALSE(rope->connected) << "the shot cut the rope";
    EXPECT_EQ(scene.kindList(EntityKind::Joint).count(), jointsBefore + 1) << "the cut made two ropes";
    EXPECT_LT(sign->transform.pos.y, signHeight - 0.8f) << "the sign fell";
}
