// The grab in play: in the demo level the player walks up to the crate, takes hold of it with
// the grab button, lifts it with the use button to carry it, and throws it by letting go of
// use; the same release fires no tool. Fixed frame length and random seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/dof.h"
#include "render/renderer.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/scene/scene.h"

namespace {

class PlayGrabTest : public HeadlessGameTest {
protected:
    // Into the demo level, up to about 1.5 m from its crate and aiming at its middle; the crate.
    Body* walkUpToTheCrate()
    {
        enterDemoLevelFromMenu();
        if (HasFatalFailure())
            return nullptr;
        clock.next = 2.0 * Game::kFixedStep;
        settleFade();
        for (int i = 0; i < 10; i++)
            frame();
        Scene& scene = *game->getScene();
        // The crate stands at (2, 0, -3), 0.6 m a side.
        Body* crate = nullptr;
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            Body* b = static_cast<Body*>(e);
            if (b->dynamic && (b->getWorldCenterOfMass() - TVec3(2.3f, 0.3f, -2.7f)).length() < 0.5f)
                crate = b;
        }
        EXPECT_NE(crate, nullptr) << "the demo level's crate";
        if (!crate)
            return nullptr;
        Player& player = *game->getPlayer();
        int forward = 0;
        EXPECT_TRUE(keyCodeFromName("w", forward));
        const TVec3 middle = crate->getWorldCenterOfMass();
        for (int leg = 0; leg < 6 && (player.mTransform.pos - middle).length() > 1.6f; leg++) {
            for (int i = 0; i < 200 && !aimAt(middle); i++) {
            }
            input.onKeyDown(forward);
            for (int i = 0; i < 12 && (player.mTransform.pos - middle).length() > 1.6f; i++)
                frame();
            input.onKeyUp(forward);
            frame();
        }
        for (int i = 0; i < 10; i++)
            frame();
        for (int i = 0; i < 200 && !aimAt(crate->getWorldCenterOfMass()); i++) {
        }
        EXPECT_NE(player.mPickShape, nullptr) << "the crosshair is on the crate";
        return player.mPickShape ? crate : nullptr;
    }
};

} // namespace

TEST_F(PlayGrabTest, TheCrateIsHeldCarriedAndThrown)
{
    Body* crate = walkUpToTheCrate();
    if (!crate)
        return;
    Player& player = *game->getPlayer();
    const TVec3 middle = crate->getWorldCenterOfMass();

    // The grab button (middle mouse) takes hold of it; the hand body follows the view.
    input.onButtonDown(2);
    frame();
    ASSERT_EQ(player.mGrabBody, crate);
    ASSERT_NE(player.mHandBody, nullptr);
    for (int i = 0; i < 10; i++)
        frame();
    // Held, the crate is what the view keeps sharp.
    const Dof* dof = game->getRenderer()->depthOfField();
    ASSERT_NE(dof, nullptr);
    EXPECT_NEAR(dof->focusMin, player.mHoldDistance - 0.3f, 0.2f);
    EXPECT_NEAR(dof->focusMax, player.mHoldDistance + 0.3f, 0.2f);
    // Use lifts it to carry it in front of the player.
    input.onButtonDown(1);
    frame();
    EXPECT_TRUE(player.mHoldCarry);
    frame();
    EXPECT_TRUE(game->getRegistry()->getBool("game.player.throwing"));
    EXPECT_FLOAT_EQ(dof->focusMin, 4.0f) << "ready to throw: sharp from 4 m";
    // Looking up level again lifts it in front of the eye.
    for (int i = 0; i < 20; i++) {
        input.onMouseMove(0, -15);
        frame();
    }
    for (int i = 0; i < 20; i++)
        frame();
    const TVec3 carried = crate->getWorldCenterOfMass();
    EXPECT_GT(carried.y, middle.y + 0.3f) << "carried up in front of the eye";
    const int ammo = player.getToolAmmo();
    // Letting go of use throws it along the view, and fires nothing.
    input.onButtonUp(1);
    frame();
    EXPECT_EQ(player.mGrabBody, nullptr);
    EXPECT_EQ(player.mHandBody, nullptr);
    EXPECT_GT(crate->velocity.length(), 5.0f) << "thrown";
    EXPECT_EQ(player.getToolAmmo(), ammo) << "the release fired no tool";
    input.onButtonUp(2);
    for (int i = 0; i < 30; i++)
        frame();
    EXPECT_GT((crate->getWorldCenterOfMass() - carried).length(), 1.0f) << "it flew";
    EXPECT_EQ(log.errorCount(), 0u);
}

// The grab is handled before the tool selection: in the frame the grab starts, a turn of the
// wheel moves the crate's hold distance and leaves the tool in the hand as it was.
TEST_F(PlayGrabTest, AWheelTurnInTheFrameOfTheGrabMovesTheHoldAndKeepsTheTool)
{
    Body* crate = walkUpToTheCrate();
    if (!crate)
        return;
    Player& player = *game->getPlayer();
    // One notch down the tool list first, so that a notch up would pick another tool again.
    const TString first = game->getRegistry()->getString("game.player.tool");
    input.onMouseWheel(-1);
    frame();
    const TString tool = game->getRegistry()->getString("game.player.tool");
    ASSERT_NE(tool, first);
    ASSERT_EQ(player.mGrabBody, nullptr);
    // The hold starts a little nearer than the pick, at least 1.5 m; the notch adds 0.25 m.
    const float start = std::max(1.5f, player.mPickDistance - 0.2f);
    ASSERT_LE(start, 2.75f);
    input.onButtonDown(2);
    input.onMouseWheel(1);
    frame();
    ASSERT_EQ(player.mGrabBody, crate);
    EXPECT_NEAR(player.mHoldDistanceTarget, start + 0.25f, 1e-4f);
    EXPECT_EQ(game->getRegistry()->getString("game.player.tool"), tool) << "the wheel picked no tool";
    input.onButtonUp(2);
    frame();
    EXPECT_EQ(player.mGrabBody, nullptr);
}
