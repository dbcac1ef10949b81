// The demo level's boat, played: the player wades and swims out into the pond to the boat, gets in
// with the interact key and holds W: the propeller pushes it up to about its top speed (15 km/h)
// and across the pond, as far as the bank. Headless on the software OpenGL driver, driven by the
// window's input events only.
#include <gtest/gtest.h>

#include "play_vehicle_support.h"
#include "world/entity/body.h"

namespace {

class PlayBoatTest : public PlayVehicleTest {
protected:
    Vehicle* demoBoat()
    {
        for (Entity* e : game->getScene()->kindList(EntityKind::Vehicle))
            if (static_cast<Vehicle*>(e)->isBoat())
                return static_cast<Vehicle*>(e);
        return nullptr;
    }
};

TEST_F(PlayBoatTest, ThePlayerSwimsToTheBoatAndDrivesItAcrossThePond)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    Vehicle* found = demoBoat();
    ASSERT_NE(found, nullptr) << "the demo level has a boat on its pond";
    Vehicle& boat = *found;
    Player& player = *game->getPlayer();
    for (int i = 0; i < 30; i++)  // it settles on the water
        frame();

    // Out to the boat's helm, until the boat is offered to get into.
    const TVec3 helm = boat.transform.transformPoint(boat.driverPos);
    ASSERT_TRUE(lookAt(helm));
    const int forward = code("w");
    input.onKeyDown(forward);
    for (int i = 0; i < 400; i++) {
        const TVec3 d = boat.transform.transformPoint(boat.driverPos) - player.mTransform.pos;
        if (TVec3(d.x, 0, d.z).length() < 1.8f)
            break;
        if (i % 20 == 0)
            lookAt(boat.transform.transformPoint(boat.driverPos));
        frame();
    }
    input.onKeyUp(forward);
    frame();
    ASSERT_TRUE(lookAt(boat.transform.transformPoint(boat.driverPos)));
    ASSERT_NE(player.mInteractShape, nullptr) << "the boat is offered";
    key("e");
    ASSERT_EQ(game->getScene()->drivenVehicle, &boat);

    // Two seconds of W: up to speed and away from where it lay.
    const TVec3 start = boat.body->transform.pos;
    float fastest = 0.0f;
    input.onKeyDown(forward);
    for (int i = 0; i < 60; i++) {
        frame();
        fastest = std::max(fastest, boat.forwardSpeed());
    }
    input.onKeyUp(forward);
    readMainTarget("boat_chase");  // the chase view over the pond (SKV_PLAY_PNG writes it)
    const TVec3 moved = boat.body->transform.pos - start;
    EXPECT_GT(fastest, 0.8f * boat.topSpeed) << "the propeller pushes it up to about its top speed";
    EXPECT_GT(TVec3(moved.x, 0, moved.z).length(), 2.5f) << "across the pond";
    EXPECT_EQ(log.errorCount(), 0u);
}

}  // namespace
