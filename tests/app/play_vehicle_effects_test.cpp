// The demo level's car shows and feels like a running car: once the player is in and drives,
// its exhaust puffs smoke from the outlet at the back and the gamepad rumbles with the engine;
// out of the car the rumble stops. Headless, with the real game object, by input events only.
#include "game/haptics.h"
#include "play_vehicle_support.h"
#include "world/entity/body.h"
#include "world/particles/particlesystem.h"

TEST_F(PlayVehicleTest, TheRunningCarSmokesFromItsExhaustAndRumbles)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    Scene& scene = *game->getScene();
    Vehicle* car = demoCar();
    ASSERT_NE(car, nullptr);
    ASSERT_EQ(car->exhausts.count(), 1) << "the demo car has an exhaust outlet";
    walkToTheDriversSeat(*car);
    ASSERT_FALSE(HasFatalFailure());
    key("e");
    ASSERT_EQ(scene.drivenVehicle, car);

    // A second of driving, slowly.
    const int forward = code("w");
    for (int i = 0; i < 60; i++) {
        if (car->forwardSpeed() < 2.0f)
            input.onKeyDown(forward);
        else
            input.onKeyUp(forward);
        frame();
    }
    input.onKeyUp(forward);
    const TVec3 outlet = car->transform.toParent(car->exhausts[0].local).pos;
    int32_t puffs = 0;
    for (const Particle& p : scene.particles->getSystem(0)->particles())
        puffs += (p.position - outlet).length() < 2.0f ? 1 : 0;
    EXPECT_GT(puffs, 0) << "exhaust smoke by the outlet";
    EXPECT_TRUE(game->getHaptics()->isPlaying("haptic/vehicle_default_tool.xml")) << "the engine's rumble";

    // Out of the car, the engine's rumble stops.
    key("e");
    frame();
    ASSERT_EQ(scene.drivenVehicle, nullptr);
    frame();
    EXPECT_FALSE(game->getHaptics()->isPlaying("haptic/vehicle_default_tool.xml"));
}
