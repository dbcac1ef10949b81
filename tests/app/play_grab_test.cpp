// The grab in play: in the demo level the player walks up to the crate, takes hold of it with
// the grab button, lifts it with the use button to carry it, and throws it by letting go of
// use; the same release fires no tool. Fixed frame length and random seed.
#include <gtest/gtest.h>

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

class PlayGrabTest : public HeadlessGameTest {};

} // namespace

TEST_F(PlayGrabTest, TheCrateIsHeldCarriedAndThrown)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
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
    ASSERT_NE(crate, nullptr) << "the demo level's crate";
    Player& player = *game->getPlayer();

    // Walk up to about 1.5 m from the crate, then aim at its middle.
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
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
    ASSERT_NE(player.mPickShape, nullptr) << "the crosshair is on the crate";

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
