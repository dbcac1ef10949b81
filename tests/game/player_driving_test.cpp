// The player at the wheel: each step he sits in the driver's seat wherever the vehicle went,
// and once his health is gone the scene puts him out of the vehicle.
#include <gtest/gtest.h>

#include "../world/entity/entity_world.h"
#include "game/player.h"
#include "world/entity/vehicle.h"

namespace {

class PlayerDrivingTest : public EntityWorld {};

TEST_F(PlayerDrivingTest, TheDriverSitsInTheSeatUntilHisHealthIsGone)
{
    Vehicle* car = new Vehicle(nullptr);
    Body* body = new Body(car);
    body->setDynamic(true);
    addShape(body, makeGrid(16, 5, 40));
    body->updateMass();
    car->body = body;
    car->bodies.push(body);
    car->transform = TTransform(TVec3(3.0f, 0.0f, 4.0f), TQuat());
    car->driverPos = TVec3(-0.3f, 1.0f, 0.0f);
    car->driven = true;
    scene.drivenVehicle = car;
    Player player;
    player.game.scene = &scene;

    player.updateDriving();
    EXPECT_EQ(scene.drivenVehicle, car);
    EXPECT_LT((player.mTransform.pos - TVec3(2.7f, 1.0f, 4.0f)).length(), 1e-4f) << "in the seat";

    player.mHealth = 0.0f;
    player.updateDriving();
    EXPECT_EQ(scene.drivenVehicle, nullptr) << "put out";
    EXPECT_FALSE(car->driven);
}

} // namespace
