// The demo level's car, played: from the spawn point the player turns to the car parked east of
// the house, walks to it, gets in with the interact key, drives more than twenty metres with the
// driving keys - south past the gallows, then round toward the crate - hits the crate and gets
// out again with the interact key. The camera chases the car while he drives and is his own view
// again afterwards. Headless on the software OpenGL driver with the real game object, driven by
// the window's input events only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>

#include "app/game.h"
#include "game/camera.h"
#include "game/player.h"
#include "play_vehicle_support.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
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

namespace {

// A wheeled vehicle of the demo level, and where the walk to its seat turns.
struct DemoVehicle {
    const char* name;
    const char* tag;  // the tag it carries; null for the car, the one without the crane's
    TVec3 via;
};

void PrintTo(const DemoVehicle& vehicle, std::ostream* out)
{
    *out << vehicle.name;
}

const DemoVehicle kDemoVehicles[] = {
    {"Car", nullptr, TVec3(6.0f, 1.0f, -1.0f)},
    // Past the well's west side, clear of the pond and of the crate beside the crane's hook.
    {"Crane", "crane", TVec3(-6.0f, 1.0f, -4.0f)},
};

class PlayDemoVehicleTest : public PlayVehicleTest, public ::testing::WithParamInterface<DemoVehicle> {
protected:
    Vehicle* find(const DemoVehicle& row)
    {
        for (Entity* e : game->getScene()->kindList(EntityKind::Vehicle)) {
            Vehicle* v = static_cast<Vehicle*>(e);
            if (!v->wheels.isEmpty() && (row.tag ? v->hasTag(row.tag) : !v->hasTag("crane")))
                return v;
        }
        return nullptr;
    }
    // Holds the keys for `seconds` of play, the forward key let go above a run's pace (`speedCap`,
    // along the key's own way) as a careful driver keeps to in the small level.
    void hold(const Vehicle& v, std::initializer_list<const char*> keys, float seconds, float speedCap)
    {
        const int frames = int(seconds / (2.0f * Game::kFixedStep));
        for (int i = 0; i < frames; i++) {
            for (const char* k : keys) {
                const bool throttleKey = std::string(k) == "w" || std::string(k) == "s";
                const float along = std::string(k) == "s" ? -v.forwardSpeed() : v.forwardSpeed();
                if (throttleKey && along > speedCap)
                    input.onKeyUp(code(k));
                else
                    input.onKeyDown(code(k));
            }
            frame();
        }
        for (const char* k : keys)
            input.onKeyUp(code(k));
    }
};

// Every wheeled vehicle of the demo level drives by the keys: in at its door with the interact
// key, W takes it forward, S brakes it and backs it up, W with D turns it to the right (the
// crane stood still under all three: none of its wheels was driven or steered).
TEST_P(PlayDemoVehicleTest, DrivesForwardBacksUpAndTurnsByTheKeys)
{
    const DemoVehicle& row = GetParam();
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    Vehicle* found = find(row);
    ASSERT_NE(found, nullptr) << "the demo level has it";
    Vehicle& v = *found;
    walkToTheDriversSeat(v, row.via);
    ASSERT_FALSE(HasFatalFailure());
    key("e");
    ASSERT_EQ(game->getScene()->drivenVehicle, &v);
    frame();

    const TVec3 start = v.body->transform.pos;
    const TVec3 heading = TQuat::rotate(v.body->transform.rot, TVec3(0, 0, -1));
    const auto along = [&] { return (v.body->transform.pos - start).dot(heading); };

    hold(v, {"w"}, 3.0f, 2.0f);
    const float forward = along();
    EXPECT_GT(forward, 1.5f) << "W drives it forward";

    hold(v, {"s"}, 4.0f, 1.5f);
    EXPECT_LT(along(), forward - 1.0f) << "S brakes it and backs it up";

    const TVec3 before = TQuat::rotate(v.body->transform.rot, TVec3(0, 0, -1));
    hold(v, {"w", "d"}, 4.0f, 2.0f);
    const TVec3 after = TQuat::rotate(v.body->transform.rot, TVec3(0, 0, -1));
    EXPECT_LT(leftAngle(before, after), -0.3f) << "W with D turns it to the right";
    readMainTarget((std::string("drive_") + row.name).c_str());
}

INSTANTIATE_TEST_SUITE_P(Demo, PlayDemoVehicleTest, ::testing::ValuesIn(kDemoVehicles),
                         [](const ::testing::TestParamInfo<DemoVehicle>& info) { return std::string(info.param.name); });

// The crane with its hook lowered onto the ground, as a player lowers it with the right mouse
// button, drives forward by W, its hook dragged behind, until the play area's edge holds it (the
// crane faces the demo level's north edge 5 m ahead, and the boundary keeps the driven vehicle a
// metre inside it); there W no longer moves it, with its hook up or down, and S backs it away.
class PlayCraneDriveTest : public PlayDemoVehicleTest {};

TEST_F(PlayCraneDriveTest, TheCraneDrivesWithItsHookOnTheGroundUpToThePlayAreasEdge)
{
    const DemoVehicle& row = kDemoVehicles[1];
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    Vehicle* found = find(row);
    ASSERT_NE(found, nullptr);
    Vehicle& v = *found;
    Shape* hook = v.findHook();
    ASSERT_NE(hook, nullptr);
    walkToTheDriversSeat(v, row.via);
    ASSERT_FALSE(HasFatalFailure());
    key("e");
    ASSERT_EQ(game->getScene()->drivenVehicle, &v);
    frame();

    // The right mouse button lowers the boom until the hook rests on the ground; a few seconds
    // go by before he drives.
    input.onButtonDown(3);
    for (int i = 0; i < 120; i++)
        frame();
    input.onButtonUp(3);
    for (int i = 0; i < 180; i++)
        frame();
    const auto hookBottom = [&] { return hook->grid->getLocalBounds().transformed(hook->getWorldTransform()).min.y; };
    EXPECT_LT(hookBottom(), 0.05f) << "the hook is down on the ground";

    const TVec3 start = v.body->transform.pos;
    const TVec3 heading = TQuat::rotate(v.body->transform.rot, TVec3(0, 0, -1));
    const auto along = [&] { return (v.body->transform.pos - start).dot(heading); };
    hold(v, {"w"}, 1.5f, 2.0f);
    EXPECT_GT(along(), 1.5f) << "W drives it forward, its hook dragged behind";
    EXPECT_LT(hookBottom(), 0.3f) << "the hook dragged along the ground";

    // On to the edge: the boundary holds the crane's origin a metre inside the north edge.
    hold(v, {"w"}, 3.0f, 100.0f);
    const Boundary& edge = game->getScene()->boundary;
    ASSERT_GE(edge.polygon.count(), 3);
    float north = FLT_MAX;
    for (const TVec2& p : edge.polygon)
        north = std::min(north, p.y);
    EXPECT_NEAR(v.body->transform.pos.z, north + 1.0f, 0.3f) << "held by the play area's edge";
    const float atEdge = along();
    hold(v, {"s"}, 2.0f, 1.5f);
    EXPECT_LT(along(), atEdge - 1.0f) << "S backs it away from the edge";
}

}  // namespace
