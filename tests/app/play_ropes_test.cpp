// The demo level's crane, played: the player walks from the spawn point past the well to the
// crane, gets in with the interact key, hooks the crate beside the hook with space, raises the
// boom with the left mouse button to lift the crate off the ground, lets it go and gets out.
// Headless on the software OpenGL driver with the real game object, driven by the window's input
// events only.
#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"

namespace {

class PlayCraneTest : public HeadlessGameTest {
protected:
    // Walks with the forward key, looking at the point, until within `reach` of it on the ground.
    void craneWalkTo(const TVec3& to, float reach)
    {
        Player& player = *game->getPlayer();
        int forward = 0;
        ASSERT_TRUE(keyCodeFromName("w", forward));
        for (int i = 0; i < 60 && !aimAt(to); i++) {
        }
        input.onKeyDown(forward);
        for (int i = 0; i < 400; i++) {
            const TVec3 d = to - player.mTransform.pos;
            if (TVec3(d.x, 0, d.z).length() < reach)
                break;
            if (i % 10 == 0)
                aimAt(to);
            else
                frame();
        }
        input.onKeyUp(forward);
        frame();
    }
    // Holds a mouse button for a number of frames.
    void craneHoldButton(int button, int frames)
    {
        input.onButtonDown(button);
        for (int i = 0; i < frames; i++)
            frame();
        input.onButtonUp(button);
        frame();
    }
};

} // namespace

TEST_F(PlayCraneTest, ThePlayerRaisesTheCranesBoomAndLiftsTheCrateWithTheHook)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    Scene& scene = *game->getScene();
    Player& player = *game->getPlayer();
    TArray<Entity*> found;
    scene.findTaggedEntitiesOfKind("crane", EntityKind::Vehicle, found);
    ASSERT_EQ(found.count(), 1) << "the demo level has a crane";
    Vehicle& crane = *static_cast<Vehicle*>(found[0]);
    found.clear();
    scene.findTaggedEntitiesOfKind("cranecrate", EntityKind::Body, found);
    ASSERT_EQ(found.count(), 1);
    Body& crate = *static_cast<Body*>(found[0]);
    Shape* hook = crane.findHook();
    ASSERT_NE(hook, nullptr);

    // Past the well to the crane's side, then up to its seat until it is offered.
    const TVec3 seat = crane.transform.transformPoint(crane.driverPos);
    craneWalkTo(TVec3(-6.0f, 1.0f, -4.0f), 0.5f);
    craneWalkTo(TVec3(-7.0f, 1.0f, -9.5f), 0.5f);
    craneWalkTo(seat, 2.2f);
    for (int i = 0; i < 60 && !aimAt(seat); i++) {
    }
    ASSERT_NE(player.mInteractShape, nullptr) << "the crane is offered; the player at " << player.mTransform.pos.x
                                              << " " << player.mTransform.pos.z;
    EXPECT_EQ(player.mInteractShape->findAncestorOfKind(EntityKind::Vehicle), &crane);
    key("e");
    ASSERT_EQ(scene.drivenVehicle, &crane);

    // Space hooks the crate beside the hook; the left mouse button raises the boom, which lifts
    // the hook and the crate off the ground.
    for (int i = 0; i < 30; i++)
        frame();
    key("space");
    ASSERT_NE(hook->firstChild, nullptr) << "the hook took hold";
    const Joint* grab = static_cast<const Joint*>(hook->firstChild);
    ASSERT_NE(grab->shapeB, nullptr);
    EXPECT_EQ(grab->shapeB->getBody(), &crate) << "the crate, at " << grab->shapeB->getBody()->transform.pos.x
                                                << " " << grab->shapeB->getBody()->transform.pos.y << " "
                                                << grab->shapeB->getBody()->transform.pos.z;
    const float hookStart = hook->getBody()->transform.pos.y;
    const float crateStart = crate.transform.pos.y;
    craneHoldButton(1, 90);
    EXPECT_GT(hook->getBody()->transform.pos.y, hookStart + 0.2f) << "the boom lifted the hook";
    EXPECT_GT(crate.transform.pos.y, crateStart + 0.2f) << "the crate hangs from the hook";

    // Space again lets it go and it falls; the interact key gets him out.
    key("space");
    EXPECT_EQ(hook->firstChild, nullptr);
    const float lifted = crate.transform.pos.y;
    for (int i = 0; i < 20; i++)
        frame();
    EXPECT_LT(crate.transform.pos.y, lifted - 0.05f) << "it drops";
    const Shape* crateShape = static_cast<const Shape*>(crate.firstChild);
    for (const Joint* j = crateShape->firstJoint; j; j = j->nextOn(crateShape))
        EXPECT_FALSE(j->hasTag("hook")) << "nothing holds the crate";
    key("e");
    frame();
    EXPECT_EQ(scene.drivenVehicle, nullptr);
}
