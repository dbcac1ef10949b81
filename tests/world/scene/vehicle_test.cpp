// Vehicles and wheels: the level elements and their bad input, set-up, and the driving physics
// checked against what the engine, gearing and tyre model give worked out by hand here: the top
// speed on flat ground, the braking distance of locked wheels and a parked car on a slope.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../support/solid_voxels.h"
#include "tlib/base/trandom.h"
#include "vehicle_test_support.h"
#include "world/destruction/destruction.h"
#include "world/entity/water.h"
#include "world/scene/scene_binary.h"
#include "world/particles/particlesystem.h"

TEST_F(VehicleTest, AVehicleElementBecomesACarWithWheelsPointsAndSettings)
{
    log.take();
    ASSERT_EQ(load(std::string(kGround) +
                   carXml("pos=\"0 0.1 0\"", "topspeed=\"36\" friction=\"1.1\" sound=\"hatch 1.2\" driven=\"false\"")),
              SCENE_LOAD_OK);
    EXPECT_FALSE(log.contains("not supported"));
    Vehicle* v = vehicle();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->body, nullptr);
    EXPECT_EQ(v->bodies.count(), 1);
    ASSERT_EQ(v->wheels.count(), 4);
    EXPECT_NEAR(v->topSpeed, 10.0f, 1e-5f) << "km/h become m/s";
    EXPECT_NEAR(v->reverseSpeed, 8.333334f, 1e-5f) << "reverse is limited to 30 km/h";
    EXPECT_NEAR(v->friction, 1.1f, 1e-6f);
    EXPECT_EQ(v->soundName, TString("hatch"));
    EXPECT_NEAR(v->soundPitch, 1.2f, 1e-6f);
    EXPECT_NEAR(v->maxSteerAngle, 0.5235988f, 1e-6f);
    EXPECT_TRUE(vecNear(v->driverPos, TVec3(-0.3f, 1.0f, 0.0f), 1e-4f));
    EXPECT_TRUE(vecNear(v->cameraPos, v->driverPos, 0.0f)) << "without a camera point the seat is the camera";
    EXPECT_NEAR(v->brokenThreshold, 0.5f, 1e-6f);
    EXPECT_EQ(v->initialVoxelCount, 16 * 5 * 40) << "only the main body's voxels count";
    EXPECT_GT(v->size, 4.0f);
    EXPECT_EQ(v->brake, 1.0f) << "parked with the brake on";

    const Wheel* w = v->wheels[0];
    EXPECT_NEAR(w->radius, 0.3f, 1e-5f);
    EXPECT_NEAR(w->width, 0.2f, 1e-5f);
    EXPECT_NEAR(w->sideOffset, -0.2f, 1e-5f) << "0.9 m left of the centre line: the outer edge";
    ASSERT_NE(w->wheelBody, nullptr);
    EXPECT_FALSE(w->shape->hasShapeFlag(ShapeFlag::Physical)) << "wheels touch the ground through rows only";
    EXPECT_EQ(w->shape->parent, static_cast<Entity*>(w->wheelBody));
    // The shape did not move when it went onto its wheel body.
    EXPECT_TRUE(vecNear(w->shape->getWorldTransform().pos, TVec3(-1.0f, 0.1f, -1.7f), 1e-4f));
}

TEST_F(VehicleTest, BadVehicleInputIsRefusedWithAWarningAndTheLevelLoadsOn)
{
    log.take();
    const std::string noWheelRadius =
        "<vehicle pos=\"5 0 0\"><body dynamic=\"true\"><voxbox size=\"10 5 10\" material=\"metal\"/>"
        "<wheel pos=\"0 0 0\" drive=\"1\"/></body></vehicle>";
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.1 0\"", "topspeed=\"nan\" strength=\"inf\" spring=\"-3\"") +
                   "<vehicle pos=\"-5 0 0\"><location tags=\"player\"/></vehicle>" + noWheelRadius +
                   "<vehicle pos=\"0 0 20\"><body dynamic=\"true\"><voxbox size=\"10 5 10\"/></body></vehicle>" +
                   "<wheel pos=\"0 3 0\"><voxbox size=\"2 6 6\"/></wheel>"),
              SCENE_LOAD_OK);
    EXPECT_TRUE(log.contains("topspeed of a vehicle element is not a finite number"));
    EXPECT_TRUE(log.contains("strength of a vehicle element is not a finite number"));
    EXPECT_TRUE(log.contains("vehicle spring -3 is out of range"));
    EXPECT_TRUE(log.contains("a vehicle without a body of its own is left out"));
    EXPECT_TRUE(log.contains("a wheel without voxels or without a body above it is left out"));
    EXPECT_TRUE(log.contains("a vehicle whose wheels are all unusable cannot be driven"));
    EXPECT_TRUE(log.contains("a vehicle without wheels stands in no water"));
    ASSERT_EQ(scene.kindList(EntityKind::Vehicle).count(), 3) << "the bodiless vehicle is gone";
    Vehicle* car = nullptr;
    for (int i = 0; i < 3; i++)
        if (vehicle(i)->wheels.count() == 4)
            car = vehicle(i);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->topSpeed, 20.0f);
    EXPECT_EQ(car->strength, 1.0f);
    EXPECT_EQ(car->spring, 1.0f);
    EXPECT_EQ(scene.kindList(EntityKind::Wheel).count(), 5) << "a wheel outside a vehicle makes nothing";
    Vehicle* wheelless = nullptr;
    for (int i = 0; i < 3; i++)
        if (vehicle(i)->hasTag("nodrive"))
            wheelless = vehicle(i);
    ASSERT_NE(wheelless, nullptr);
    EXPECT_FALSE(scene.enterVehicle(wheelless)) << "a vehicle with no usable wheel is not driven";
    // The level plays on, the refused parts doing nothing harmful.
    ASSERT_TRUE(scene.enterVehicle(car));
    steps(60);
    EXPECT_TRUE(std::isfinite(car->body->transform.pos.y));
}

// A saved car read from a record that is damaged after it: the car was read but never linked to
// its wheels, and the refused load takes it away again with everything else.
TEST_F(VehicleTest, ACarReadFromARecordDamagedAfterItGoesWithTheRefusedLoad)
{
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.1 0\"", "")), SCENE_LOAD_OK);
    ASSERT_EQ(vehicle()->wheels.count(), 4);
    SceneLevelRequest level;
    level.id = "vehicle";
    TMemoryStream record;
    sceneWriteBinary(scene, record, level);
    // Cut within the record's tail, past every entity.
    TMemoryStream cut;
    cut.write(record.getData(), record.getSize() - 4);
    scene.reset();
    EXPECT_EQ(sceneReadBinary(scene, cut, level), SCENE_LOAD_UNRECOGNIZED);
    ASSERT_EQ(scene.kindList(EntityKind::Vehicle).count(), 1) << "the car was read before the damage";
    scene.reset();
    EXPECT_TRUE(scene.rootList().isEmpty());
}

TEST_F(VehicleTest, FullThrottleOnFlatGroundReachesTheTopSpeedTheGearingGives)
{
    // 54 km/h: the wheels' target spin is topspeed / radius, so the car rolls at 15 m/s.
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.05 0\"", "topspeed=\"54\"")), SCENE_LOAD_OK);
    HeldControls host;
    scene.setHost(&host);
    Vehicle* v = vehicle();
    ASSERT_TRUE(scene.enterVehicle(v));
    host.controls.up = 1.0f;
    float best = 0.0f;
    for (int i = 0; i < 60 * 12; i++) {
        frame(scene);
        best = std::max(best, v->forwardSpeed());
    }
    scene.setHost(nullptr);
    EXPECT_NEAR(v->forwardSpeed(), 15.0f, 0.75f) << "within 5 % of the top speed";
    EXPECT_LT(best, 15.0f * 1.05f) << "and never well beyond it";
    EXPECT_EQ(v->gear, Vehicle::GEAR_FORWARD);
    EXPECT_NEAR(v->throttle, 1.0f, 1e-6f);
    EXPECT_LT(v->body->transform.pos.z, -60.0f) << "it drove forward, along -z";
    EXPECT_NEAR(v->body->transform.pos.x, 0.0f, 0.5f) << "straight";
}

TEST_F(VehicleTest, LockedWheelsStopFrom20MetresPerSecondWithinTheDistanceTyreFrictionGives)
{
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.05 0\"", "friction=\"1.3\"")), SCENE_LOAD_OK);
    Vehicle* v = vehicle();
    // Settle on the suspension, parked, then roll at 20 m/s with the parking brake on.
    v->body->wake();
    steps(120);
    ASSERT_EQ(v->brake, 1.0f);
    const float z0 = v->body->transform.pos.z;
    v->body->wake();
    v->body->velocity = TQuat::rotate(v->transform.rot, TVec3(0.0f, 0.0f, -20.0f));
    int n = 0;
    while (v->body->velocity.length() > 0.05f && n < 60 * 20) {
        steps(1);
        n++;
    }
    const float distance = z0 - v->body->transform.pos.z;

    // By hand: locked tyres slide at the floor of the slip curve, 0.85 of the friction, and
    // grip fully again as they slow (blend b below 10 m/s and 4 m/s of slip); g = 10.
    const float mu = 1.3f, g = 10.0f;
    double expected = 0.0;
    for (double s = 0.0005; s < 20.0; s += 0.001) {
        const double b = std::clamp(1.0 - s / 10.0, 0.0, 1.0) * std::clamp(1.0 - s * 0.25, 0.0, 1.0);
        const double fl = 0.85 * (1.0 - b) + b;
        expected += s / (mu * g * fl) * 0.001;
    }
    EXPECT_NEAR(distance, expected, 0.1 * expected) << "steps " << n;
    EXPECT_LT(v->body->velocity.length(), 0.05f);
}

TEST_F(VehicleTest, AParkedCarWithTheBrakeOnStaysOnATenDegreeSlope)
{
    // The ramp turns about x; the car stands on it across the slope's fall line, facing uphill.
    ASSERT_EQ(load(R"(<body rot="10 0 0"><voxbox pos="-10 -0.1 -20" size="200 1 400" material="masonry"/></body>)" +
                   carXml("pos=\"0 0.1 0\" rot=\"10 0 0\"", "")),
              SCENE_LOAD_OK);
    Vehicle* v = vehicle();
    v->body->wake();
    steps(120); // settling on the springs
    const TVec3 settled = v->body->transform.pos;
    int awakeSteps = 0;
    for (int i = 0; i < 300; i++) {
        steps(1);
        if (v->body->isAwake())
            awakeSteps++;
    }
    EXPECT_TRUE(vecNear(v->body->transform.pos, settled, 0.05f)) << "held by the parking brake";
    EXPECT_GT(awakeSteps, 0) << "held, not merely asleep from the start";
    // It stands on the ramp, tilted with it, on all four wheels.
    const TVec3 nose = TQuat::rotate(v->transform.rot, TVec3(0.0f, 0.0f, -1.0f));
    EXPECT_NEAR(asinf(nose.y), 10.0f * 3.14159265f / 180.0f, 0.02f);
    for (const Wheel* w : v->wheels)
        EXPECT_GT(w->loadImpulse, 0.0f);
}

TEST_F(VehicleTest, GearFollowsTheDriveRequestAndSpeed)
{
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.05 0\"", "")), SCENE_LOAD_OK);
    HeldControls host;
    scene.setHost(&host);
    Vehicle* v = vehicle();
    ASSERT_TRUE(scene.enterVehicle(v));
    host.controls.up = 1.0f;
    for (int i = 0; i < 150 && v->forwardSpeed() < 8.0f; i++)
        frame(scene);
    ASSERT_GT(v->forwardSpeed(), 5.0f);
    // Holding "down" while rolling forward brakes, then reverses once nearly stopped.
    host.controls.up = 0.0f;
    host.controls.down = 1.0f;
    frame(scene);
    EXPECT_EQ(v->gear, Vehicle::GEAR_BRAKING);
    EXPECT_EQ(v->brake, 1.0f);
    for (int i = 0; i < 600 && v->gear == Vehicle::GEAR_BRAKING; i++)
        frame(scene);
    EXPECT_EQ(v->gear, Vehicle::GEAR_REVERSE);
    for (int i = 0; i < 60; i++)
        frame(scene);
    EXPECT_LT(v->throttle, 0.0f);
    EXPECT_LT(v->forwardSpeed(), 0.0f) << "backing up";
    // The driver gets out with the interact control, and the car is parked again.
    host.controls = VehicleControls();
    host.controls.interact = true;
    frame(scene);
    EXPECT_EQ(scene.drivenVehicle, nullptr);
    EXPECT_FALSE(v->driven);
    EXPECT_EQ(v->brake, 1.0f);
    scene.setHost(nullptr);
}

TEST_F(VehicleTest, HealthFollowsTheVoxelsTheMainBodyLost)
{
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.1 0\"", "")), SCENE_LOAD_OK);
    Vehicle* v = vehicle();
    const int32_t initial = v->initialVoxelCount;
    ASSERT_GT(initial, 0);
    ASSERT_TRUE(scene.enterVehicle(v));
    v->updateHealth();
    EXPECT_EQ(v->health, 1.0f) << "untouched";

    // A hole through the back of the body: health is the share left above the threshold.
    TArray<Body*> debris;
    scene.destruction()->makeHole(nullptr, TVec3(0.0f, 0.55f, 1.8f), 0.9f, 0.9f, 0.9f, false, &debris);
    const int32_t left = v->countBodyVoxels();
    ASSERT_LT(left, initial) << "the hole cut the body";
    v->updateHealth();
    const float expected = std::clamp((float(left) / float(initial) - 0.5f) / 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(v->health, expected, 1e-5f);
    EXPECT_LT(v->health, 1.0f);

    // Past the threshold the engine dies: no throttle, and the out-of-gas sound is asked for.
    scene.destruction()->makeHole(nullptr, TVec3(0.0f, 0.55f, 0.0f), 3.0f, 3.0f, 3.0f, false, &debris);
    HeldControls host;
    host.controls.up = 1.0f;
    scene.setHost(&host);
    v->soundRequests.outOfGas = false;
    for (int i = 0; i < 60; i++)
        frame(scene);
    scene.setHost(nullptr);
    EXPECT_EQ(v->health, 0.0f);
    EXPECT_TRUE(v->soundRequests.outOfGas);
    EXPECT_EQ(v->driveInput, 0.0f) << "a wrecked engine takes no throttle";
}

TEST_F(VehicleTest, ABoatFloatsAndItsPropellerPushesItOnlyWhileDriven)
{
    // A pool 20 m wide, 60 m long and 2 m deep (room for five seconds at full speed), and a
    // 1 x 0.5 x 3 m wooden hull sitting in it, riding high on its own lift, its propeller a
    // little deeper than its keel.
    ASSERT_EQ(load(R"(<water pos="0 0 0" type="rect" size="20 60" depth="2"/>
      <vehicle pos="0 0 0" topspeed="18" steerassist="1">
        <body dynamic="true" tags="awake"><voxbox pos="-0.5 -0.2 -1.5" size="10 5 30" material="wood"/>
          <location pos="0 0.4 1" tags="player"/><location pos="0 -0.45 1.5" tags="propeller"/></body>
      </vehicle>)"),
              SCENE_LOAD_OK);
    EXPECT_FALSE(log.contains("stands in no water"));
    Vehicle* boat = vehicle();
    ASSERT_TRUE(boat->isBoat());
    EXPECT_NEAR(boat->brokenThreshold, 0.7f, 1e-6f) << "a boat is wrecked sooner";
    steps(180);
    const TVec3 floating = boat->body->transform.pos;
    EXPECT_GT(floating.y, -0.5f) << "afloat";
    steps(120);
    EXPECT_LT((boat->body->transform.pos - floating).length(), 0.3f) << "nobody drives it: no thrust";

    // The propeller's wake: spray and foam in the non-colliding particles, rings on the water.
    const Water& pool = *static_cast<Water*>(scene.kindList(EntityKind::Water)[0]);
    auto wake = [this] {
        int n = 0;
        for (const Particle& p : scene.particles->getSystem(2)->particles())
            n += p.tile == 1;
        return n;
    };
    EXPECT_EQ(wake(), 0) << "an idle boat throws nothing";

    HeldControls host;
    host.controls.up = 1.0f;
    scene.setHost(&host);
    ASSERT_TRUE(scene.enterVehicle(boat));
    for (int i = 0; i < 300; i++)
        frame(scene);
    EXPECT_GT(boat->forwardSpeed(), 2.0f) << "the propeller pushes it forward";
    EXPECT_GT(wake(), 10);
    EXPECT_GT(pool.rings.count(), 0);
    EXPECT_LT(boat->body->transform.pos.z, floating.z - 5.0f);
    // The rings lie behind the boat, along its wake.
    for (const WaterRing& r : pool.rings) {
        EXPECT_LT(std::fabs(r.x - boat->body->transform.pos.x), 3.0f) << "along its wake";
        EXPECT_GT(r.z, boat->body->transform.pos.z) << "behind the boat, at its propeller";
        EXPECT_LT(r.z, floating.z + 3.0f);
    }
    // The rudder turns it only while it moves.
    host.controls.left = 1.0f;
    const float yawRate = [&] {
        for (int i = 0; i < 60; i++)
            frame(scene);
        return boat->body->angularVelocity.y;
    }();
    scene.setHost(nullptr);
    EXPECT_GT(yawRate, 0.1f) << "steering left turns it left";
}

// The demo level's crane (10 km/h: 2.78 m/s) at full throttle, straight, turning either way, and
// straight again after a turn: its body never goes faster than its top speed. Turning, the inner
// wheels drove to the top speed while the body moved faster than they did, at 3.1 to 3.6 m/s.
TEST_F(VehicleTest, TheCraneKeepsToItsTopSpeedWhateverItsSteering)
{
    const struct {
        const char* name;
        float firstSteer;   // -1 left, 1 right, 0 straight, for the first 5 s
        float thenSteer;    // for the next 5 s
    } cases[] = {
        {"W", 0.0f, 0.0f}, {"W+D", 1.0f, 1.0f}, {"W+A", -1.0f, -1.0f}, {"W after W+D", 1.0f, 0.0f},
    };
    std::string wheels;
    const char* const at[4] = {"-0.9 0.3 -1.4", "0.9 0.3 -1.4", "-0.9 0.3 1.4", "0.9 0.3 1.4"};
    for (int i = 0; i < 4; i++)
        wheels += std::string("<wheel pos=\"") + at[i] + "\" steer=\"" + (i < 2 ? "1" : "0") +
                  "\" drive=\"1\" travel=\"-0.1 0.1\"><voxbox pos=\"-0.1 -0.3 -0.3\" size=\"2 6 6\" "
                  "material=\"plastic\"/></wheel>";
    const std::string crane =
        R"(<voxbox pos="-60 -0.1 -60" size="1200 1 1200" material="masonry"/>)"
        R"(<vehicle tags="crane" pos="0 0 0" topspeed="10">)"
        R"(<body dynamic="true"><voxbox pos="-0.8 0.3 -2" size="16 5 40" material="metal"/>)"
        R"(<voxbox pos="-0.1 0.8 -0.1" size="2 15 2" material="metal"/>)" + wheels +
        R"(<location pos="-0.4 1.1 -1.2" tags="player"/></body>)"
        R"(<body dynamic="true"><voxbox pos="-0.1 2.3 -0.1" size="2 2 30" material="metal"/></body>)"
        R"(<joint pos="0 2.3 0" rot="0 -90 0" type="hinge" size="0.1"/>)"
        R"(<body dynamic="true"><voxbox tags="hook" pos="-0.1 0.5 2.6" size="2 2 2" material="metal"/></body>)"
        R"(<rope size="0.1"><location pos="0 2.3 2.7"/><location pos="0 0.7 2.7"/></rope>)"
        "</vehicle>";
    for (const auto& c : cases) {
        scene.reset();
        ASSERT_EQ(load(crane), SCENE_LOAD_OK) << c.name;
        HeldControls host;
        scene.setHost(&host);
        Vehicle* v = vehicle();
        ASSERT_NE(v, nullptr);
        ASSERT_NEAR(v->topSpeed, 2.7778f, 1e-3f);
        ASSERT_TRUE(scene.enterVehicle(v));
        host.controls.up = 1.0f;
        float fastest = 0.0f;
        for (int i = 0; i < 60 * 10; i++) {
            const float steer = i < 60 * 5 ? c.firstSteer : c.thenSteer;
            host.controls.right = steer > 0.0f ? steer : 0.0f;
            host.controls.left = steer < 0.0f ? -steer : 0.0f;
            frame(scene);
            fastest = std::max(fastest, v->body->velocity.length());
        }
        scene.setHost(nullptr);
        EXPECT_GT(fastest, 0.9f * v->topSpeed) << c.name << ": it drives";
        EXPECT_LT(fastest, 1.03f * v->topSpeed) << c.name << ": never beyond its top speed";
    }
}

namespace {
// The seeds a test that draws random numbers sweeps: 1 to `suite` in the suite, 1 to 30 with
// SKV_SEEDS=all, seed n alone with SKV_SEEDS=<n>.
std::vector<int> seedsToSweep(int suite)
{
    const char* v = std::getenv("SKV_SEEDS");
    const int last = v && std::string(v) == "all" ? 30 : suite;
    if (v && *v && std::string(v) != "all")
        return {std::atoi(v)};
    std::vector<int> seeds;
    for (int s = 1; s <= last; s++)
        seeds.push_back(s);
    return seeds;
}
} // namespace

// A 2,000 kg car at 50 km/h (13.9 m/s), throttle held, into a loose wood panel 0.1 m thick, 1.5 m
// high and 4 m wide standing across its way, asleep as a level leaves it, from eight places
// across the panel's width and across one step's travel, the panel breakable as a level makes it
// and unbreakable. The panel stops the car as an awake one of its mass would: it is knocked
// over or broken, and the car drives on over it, but none of the car body's voxels is ever
// inside it or a piece of it (the woken panel had kept its place and no speed for the step, and
// the car ended with 80 of its voxels inside it, carrying it along). The wheels are left out:
// a wheel meets the ground through its suspension's cast at its radius, and this car's wheels
// are 0.6 m boxes whose corners turn through the ground, a panel or the road alike. Debris (the
// small pieces a break makes) meets only what does not move, so it is left out too. The
// breakable panel is broken over seeds 1 to 7 (SKV_SEEDS=all: 1 to 30; SKV_SEEDS=<n>: n alone).
TEST_F(VehicleTest, ACarDrivenIntoASleepingLoosePanelNeverHasItsVoxelsInsideIt)
{
    // How many solid voxels of `body` have their centre in a solid cell of `solid`'s shapes.
    auto inside = [](const Body* body, const Body* solid) {
        int32_t n = 0;
        for (const Entity* e = body->firstChild; e; e = e->nextSibling) {
            if (e->kind != EntityKind::Shape)
                continue;
            const Shape* shape = static_cast<const Shape*>(e);
            std::vector<const Shape*> near;
            for (const Entity* f = solid->firstChild; f; f = f->nextSibling)
                if (f->kind == EntityKind::Shape && static_cast<const Shape*>(f)->worldBounds.overlaps(shape->worldBounds))
                    near.push_back(static_cast<const Shape*>(f));
            if (near.empty())
                continue;
            const VoxelObject& g = *shape->grid;
            const TTransform world = shape->getWorldTransform();
            for (int32_t z = 0; z < g.sizeZ; z++)
                for (int32_t y = 0; y < g.sizeY; y++)
                    for (int32_t x = 0; x < g.sizeX; x++) {
                        if (!(g.collisionFlags[g.indexOf(x, y, z)] & VoxelObject::kSolid))
                            continue;
                        const TVec3 centre =
                            world.transformPoint((TVec3(float(x), float(y), float(z)) + TVec3(0.5f, 0.5f, 0.5f)) * g.voxelSize);
                        for (const Shape* other : near) {
                            const VoxelObject& s = *other->grid;
                            const TVec3 p = other->getWorldTransform().inverseTransformPoint(centre) * (1.0f / s.voxelSize);
                            const int32_t cx = int32_t(floorf(p.x)), cy = int32_t(floorf(p.y)), cz = int32_t(floorf(p.z));
                            if (cx >= 0 && cy >= 0 && cz >= 0 && cx < s.sizeX && cy < s.sizeY && cz < s.sizeZ &&
                                (s.collisionFlags[s.indexOf(cx, cy, cz)] & VoxelObject::kSolid))
                                n++;
                        }
                    }
        }
        return n;
    };
    const float speed = 50.0f / 3.6f;
    int32_t failed = 0;
    for (const char* tags : {"", "unbreakable"})
        // The panel's break draws from the thread's random numbers; each case seeds them, so
        // that no test run before it decides how the panel breaks. An unbreakable panel ends
        // alike whatever the seed.
        for (const int seed : *tags ? std::vector<int>{1} : seedsToSweep(7))
        for (int i = 0; i < 8; i++) {
            scene.reset();
            randomSeed(seed);
            // The panel's near face at z = -6; the car's nose (2 m ahead of its centre) starts 2 m
            // and a share of a step's travel before it, at full speed.
            const float across = -1.0f + 2.0f * float(i) / 7.0f;
            const float gap = 2.0f + float((i * 3) % 8) / 8.0f * speed * kVehicleStep;
            const std::string level =
                std::string(kGround) + "<body dynamic=\"true\" tags=\"" + tags +
                "\"><voxbox pos=\"-2 0 -6.1\" size=\"40 15 1\" material=\"wood\"/></body>" +
                carXml("pos=\"" + std::to_string(across) + " 0.05 " + std::to_string(-4.0f + gap) + "\"", "topspeed=\"50\"");
            ASSERT_EQ(load(level), SCENE_LOAD_OK);
            Vehicle* v = vehicle();
            ASSERT_NE(v, nullptr);
            // The loose bodies that are not the car's own or its wheels', debris left out.
            auto panels = [&] {
                std::vector<const Body*> out;
                for (const Entity* e : scene.kindList(EntityKind::Body)) {
                    const Body* b = static_cast<const Body*>(e);
                    const Entity* up = e;
                    while (up && up != v)
                        up = up->parent;
                    if (b->dynamic && !b->isDebris() && up != v)
                        out.push_back(b);
                }
                return out;
            };
            ASSERT_EQ(panels().size(), 1u);
            ASSERT_FALSE(panels()[0]->isAwake()) << "a level's loose body starts asleep";
            HeldControls host;
            scene.setHost(&host);
            ASSERT_TRUE(scene.enterVehicle(v));
            host.controls.up = 1.0f;
            v->body->wake();
            v->body->velocity = TQuat::rotate(v->transform.rot, TVec3(0.0f, 0.0f, -speed));
            int32_t most = 0, at = 0;
            for (int f = 0; f < 90; f++) {
                frame(scene);
                int32_t in = 0;
                for (const Body* panel : panels())
                    in += inside(v->body, panel);
                if (in > most) {
                    most = in;
                    at = f;
                }
            }
            scene.setHost(nullptr);
            EXPECT_LT(v->body->transform.pos.z, -8.0f) << "the car drove on past where the panel stood";
            EXPECT_EQ(most, 0) << "seed " << seed << ", " << (*tags ? "unbreakable, " : "") << "car " << across
                               << " m across, " << gap << " m before the panel: " << most
                               << " of its voxels inside it in frame " << at;
            failed += most > 0;
        }
    EXPECT_EQ(failed, 0);
}

// A car at 5 m/s, throttle held, whose left or right wheels roll onto a loose wood plank 0.1 m
// thick lying across its way, the plank's outer end under the tyre's outer face or 5 cm inside
// it and the rest under the car's floor, 0.25 m above the plank. The tyre presses the plank
// onto the road where it touches it, so no part of the plank under the car rises toward the
// floor (pressed a tyre's width further out, beyond its end, the plank was levered about that
// end and its far end thrown up against the floor). A plank under the whole tyre is the
// ordinary case beside them.
TEST_F(VehicleTest, ALoosePlankAWheelRollsOntoStaysOnTheRoadUnderTheCar)
{
    struct Case {
        float from; // the plank's left end, m
        int32_t depth; // along the car's way, in voxels of 0.1 m
    };
    const Case cases[] = {{-1.0f, 2}, {-0.95f, 4}, {0.35f, 2}, {0.4f, 4}, {-1.15f, 4}};
    for (const Case& c : cases) {
        scene.reset();
        const std::string plank = "<body dynamic=\"true\"><voxbox pos=\"" + std::to_string(c.from) + " 0 -6\" size=\"6 1 " +
                                  std::to_string(c.depth) + "\" material=\"wood\"/></body>";
        ASSERT_EQ(load(std::string(kGround) + plank + carXml("pos=\"0 0.05 0\"", "topspeed=\"50\"")), SCENE_LOAD_OK);
        Vehicle* v = vehicle();
        ASSERT_NE(v, nullptr);
        const Body* loose = nullptr;
        for (const Entity* e : scene.kindList(EntityKind::Body))
            if (static_cast<const Body*>(e)->dynamic && e != v->body && !e->parent)
                loose = static_cast<const Body*>(e);
        ASSERT_NE(loose, nullptr);
        HeldControls host;
        scene.setHost(&host);
        ASSERT_TRUE(scene.enterVehicle(v));
        host.controls.up = 1.0f;
        v->body->wake();
        v->body->velocity = TVec3(0.0f, 0.0f, -5.0f);
        // The least room between the floor (0.3 m above the car body's origin, 1.6 m wide and
        // 4 m long) and the top of a plank voxel under it, in the car's frame.
        float room = 1.0f;
        for (int f = 0; f < 120; f++) {
            frame(scene);
            forEachSolidVoxel(loose, [&](const TVec3& centre, float voxel) {
                const TVec3 p = v->body->transform.inverseTransformPoint(centre);
                if (fabsf(p.x) < 0.8f && fabsf(p.z) < 2.0f)
                    room = std::min(room, 0.3f - (p.y + 0.5f * voxel));
            });
        }
        scene.setHost(nullptr);
        EXPECT_LT(v->body->transform.pos.z, -10.0f) << c.from << ": the car drove on over the plank";
        EXPECT_GT(room, 0.1f) << "plank from " << c.from << " m, " << c.depth << " voxels deep: " << room
                              << " m left between it and the floor";
    }
}
