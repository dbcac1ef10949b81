// Shared by the headless play tests of the demo level's car: turning the view with the mouse
// and walking to the car's driver's seat with the walking keys, as a player does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"

class PlayVehicleTest : public HeadlessGameTest {
protected:
    int code(const char* name)
    {
        int c = 0;
        EXPECT_TRUE(keyCodeFromName(name, c)) << name;
        return c;
    }
    // The signed angle from the horizontal direction `from` to `to`, positive to the left.
    static float leftAngle(const TVec3& from, const TVec3& to)
    {
        const float cross = from.z * to.x - from.x * to.z;
        const float dot = from.x * to.x + from.z * to.z;
        return std::atan2(cross, dot);
    }
    // Turns the player's view with the mouse until it looks level at the point.
    bool lookAt(const TVec3& point)
    {
        Player& player = *game->getPlayer();
        int sign = 0;
        for (int i = 0; i < 200; i++) {
            const TVec3 eye = player.mCameraTransform.pos;
            const TVec3 f = TQuat::rotate(player.mCameraTransform.rot, TVec3(0, 0, -1));
            const float error = leftAngle(f, point - eye);
            if (std::fabs(error) < 0.02f)
                return true;
            if (sign == 0) {
                // Which way the mouse turns: one small move tells.
                input.onMouseMove(10, 0);
                frame();
                const TVec3 g = TQuat::rotate(player.mCameraTransform.rot, TVec3(0, 0, -1));
                sign = std::fabs(leftAngle(g, point - player.mCameraTransform.pos)) < std::fabs(error) ? 1 : -1;
                continue;
            }
            const int step = int(std::lround(std::min(60.0f, std::max(1.0f, std::fabs(error) * 200.0f))));
            input.onMouseMove(sign * step, 0);
            frame();
        }
        return false;
    }
    // From where the player stands in the demo level to a vehicle's driver's seat, until the
    // vehicle is offered to get into: first out to `via` (for the car past the table and the
    // gallows' south side), then straight to the seat.
    void walkToTheDriversSeat(const Vehicle& car, const TVec3& via = TVec3(6.0f, 1.0f, -1.0f))
    {
        Player& player = *game->getPlayer();
        const TVec3 seat = car.transform.transformPoint(car.driverPos);
        const int forward = code("w");
        const TVec3 walk[2] = {via, seat};
        for (const TVec3& to : walk) {
            ASSERT_TRUE(lookAt(to));
            input.onKeyDown(forward);
            for (int i = 0; i < 300; i++) {
                const TVec3 d = to - player.mTransform.pos;
                if (TVec3(d.x, 0, d.z).length() < (to == seat ? 2.2f : 0.5f))
                    break;
                if (i % 20 == 0)
                    lookAt(to);
                frame();
            }
            input.onKeyUp(forward);
        }
        frame();
        ASSERT_TRUE(lookAt(seat));
        ASSERT_NE(player.mInteractShape, nullptr) << "the car is offered";
    }
    // The demo level's car.
    Vehicle* demoCar()
    {
        for (Entity* e : game->getScene()->kindList(EntityKind::Vehicle))
            if (!static_cast<Vehicle*>(e)->wheels.isEmpty())
                return static_cast<Vehicle*>(e);
        return nullptr;
    }
};

