// The demo level's car, played: from the spawn point the player turns to the car parked east of
// the house, walks to it, gets in with the interact key, drives more than twenty metres with the
// driving keys - south past the gallows, then round toward the crate - hits the crate and gets
// out again with the interact key. The camera chases the car while he drives and is his own view
// again afterwards. Headless on the software OpenGL driver with the real game object, driven by
// the window's input events only.
#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "game/camera.h"
#include "game/player.h"
#include "play_vehicle_support.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"

TEST_F(PlayVehicleTest, ThePlayerWalksToTheCarDrivesItIntoTheCrateAndGetsOut)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    Scene& scene = *game->getScene();
    Player& player = *game->getPlayer();
    Vehicle* parked = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Vehicle))
        if (!static_cast<Vehicle*>(e)->wheels.isEmpty() && !e->hasTag("crane"))
            parked = static_cast<Vehicle*>(e);
    ASSERT_NE(parked, nullptr) << "the demo level parks a car";
    Vehicle& car = *parked;
    ASSERT_EQ(car.wheels.count(), 4);
    Body* crate = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Body)) {
        Body* b = static_cast<Body*>(e);
        if (b->dynamic && (b->transform.pos - TVec3(2, 0, -3)).length() < 0.01f)
            crate = b;
    }
    ASSERT_NE(crate, nullptr) << "the demo's crate";
    const TVec3 crateAt = crate->transform.pos;

    // To the car, looking at its driver's seat, until it is offered to get into.
    walkToTheDriversSeat(car);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(player.mInteractShape->findAncestorOfKind(EntityKind::Vehicle), &car);

    // The car's two headlights stand on its lamp voxels, the emissive palette index 1.
    TArray<Entity*> headlights;
    car.getChildrenOfKind(headlights, EntityKind::Light, true);
    ASSERT_EQ(headlights.count(), 2);
    for (Entity* e : headlights)
        EXPECT_EQ(static_cast<Light*>(e)->emissiveIndex, 1) << "on a headlight voxel";

    // In with the interact key: the car is driven, the camera chases it.
    key("e");
    ASSERT_EQ(scene.drivenVehicle, &car);
    EXPECT_TRUE(car.driven);
    frame();
    // The headlights shine while he drives.
    for (Entity* e : headlights) {
        EXPECT_TRUE(static_cast<Light*>(e)->enabled);
        EXPECT_FLOAT_EQ(static_cast<Light*>(e)->brightness, 1.0f);
    }
    readMainTarget("car-headlights");
    EXPECT_EQ(game->getCamera()->mMode, Camera::VehicleChase);
    // The scripts read that he drives, the car whole and his for driving, his hands busy.
    Registry& keys = *game->getRegistry();
    EXPECT_TRUE(keys.getBool("game.player.usevehicle"));
    EXPECT_FLOAT_EQ(keys.getFloat("game.vehicle.health"), 1.0f);
    EXPECT_TRUE(keys.getBool("game.vehicle.interactive"));
    EXPECT_FALSE(keys.getBool("game.player.interactive"));
    EXPECT_FALSE(keys.getBool("game.player.canusetool"));
    EXPECT_LT((player.mCameraTransform.pos - car.transform.transformPoint(car.driverPos)).length(), 0.05f)
        << "he sits in the driver's seat";

    // South past the gallows, out wide to the east, round past the shed's front and north into
    // the crate, steering with the keys at a walking pace (the level is small for a car).
    const int forward = code("w"), left = code("a"), right = code("d");
    const TVec3 waypoints[3] = {TVec3(11.5f, 0, -6.0f), TVec3(3.0f, 0, -9.0f), crateAt};
    float driven = 0.0f;
    TVec3 last = car.body->transform.pos;
    int target = 0;
    bool hit = false;
    for (int i = 0; i < 480 && !hit; i++) {
        const TVec3 at = car.body->transform.pos;
        const TVec3 heading = TQuat::rotate(car.transform.rot, TVec3(0, 0, -1));
        const TVec3 to = waypoints[target] - at;
        if (target < 2 && TVec3(to.x, 0, to.z).length() < 2.0f)
            target++;
        const float turn = leftAngle(heading, to);
        // A careful driver: never faster than a run, so the small level leaves room to turn.
        input.onKeyUp(forward);
        input.onKeyUp(left);
        input.onKeyUp(right);
        if (car.forwardSpeed() < 2.5f)
            input.onKeyDown(forward);
        if (turn > 0.05f)
            input.onKeyDown(left);
        else if (turn < -0.05f)
            input.onKeyDown(right);
        frame();
        driven += (car.body->transform.pos - last).length();
        last = car.body->transform.pos;
        hit = (crate->transform.pos - crateAt).length() > 0.3f;
        if (i % 30 == 0) {
            // The chase camera stays behind and above the car it follows.
            const TVec3 cam = game->getCamera()->mTransform.pos;
            EXPECT_LT((cam - car.transform.pos).length(), 25.0f);
        }
    }
    input.onKeyUp(forward);
    input.onKeyUp(left);
    input.onKeyUp(right);
    EXPECT_TRUE(hit) << "the crate was hit; the car at " << last.x << " " << last.z;
    EXPECT_GT(driven, 20.0f) << "driven twenty metres";

    // Braked to a stop, then out with the interact key, beside the car.
    const int back = code("s");
    input.onKeyDown(back);
    for (int i = 0; i < 120 && car.forwardSpeed() > 0.5f; i++)
        frame();
    input.onKeyUp(back);
    key("e");
    frame();
    EXPECT_EQ(scene.drivenVehicle, nullptr);
    EXPECT_FALSE(car.driven);
    EXPECT_EQ(car.brake, 1.0f) << "parked";
    const TVec3 out = player.mTransform.pos - car.body->transform.pos;
    EXPECT_LT(TVec3(out.x, 0, out.z).length(), 3.0f) << "standing beside the car";
    EXPECT_GT(TVec3(out.x, 0, out.z).length(), 0.5f) << "not inside it";
    frame();
    EXPECT_EQ(game->getCamera()->mMode, Camera::PlayerView) << "his own view again";
    EXPECT_FALSE(keys.getBool("game.player.usevehicle"));
    EXPECT_FALSE(keys.getBool("game.vehicle.interactive"));
    EXPECT_EQ(keys.getFloat("game.vehicle.health"), 0.0f);
    EXPECT_TRUE(keys.getBool("game.player.interactive"));
    // On foot again: the walking keys move him, not the car.
    const TVec3 carAt = car.body->transform.pos;
    input.onKeyDown(forward);
    for (int i = 0; i < 20; i++)
        frame();
    input.onKeyUp(forward);
    EXPECT_LT((car.body->transform.pos - carAt).length(), 0.2f);
}
