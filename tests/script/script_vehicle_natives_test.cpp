// The vehicle natives from a level script: the vehicle's body and points, its parameters in the
// level's units, health that only a "customhealth" vehicle takes from a script, a script's
// one-frame drive request, and the defaults bad handles get.
#include <gtest/gtest.h>

#include <string>

#include "script_world_test_support.h"
#include "world/entity/body.h"
#include "world/entity/location.h"
#include "world/entity/vehicle.h"

namespace {

using ScriptVehicleTest = ScriptWorldFixture;

} // namespace

TEST_F(ScriptVehicleTest, VehicleNativesReadChangeAndDriveAVehicleAndShrugOffBadHandles)
{
    Vehicle* v = new Vehicle(nullptr);
    v->transform = TTransform(TVec3(1, 2, 3), TQuat());
    Body* body = new Body(v);
    body->transform = v->transform;
    Location* seat = new Location(body);
    seat->transform = TTransform(TVec3(1.5f, 3, 3), TQuat());
    seat->setTag("player");
    v->setup();
    ASSERT_EQ(v->body, body);
    const std::string vh = h(v), b = h(body);

    EXPECT_EQ(run("out = GetVehicleBody(" + vh + ") .. ',' .. GetBodyVehicle(" + b + ") .. ',' .. #GetVehicleBodies(" +
                             vh + ")"),
              b + "," + vh + ",1");
    EXPECT_EQ(run("local p = GetVehicleDriverPos(" + vh + ") out = string.format('%.1f %.1f %.1f', p[1], p[2], p[3])"),
              "0.5 1.0 0.0");
    EXPECT_EQ(run("local t = GetVehicleTransform(" + vh + ") out = string.format('%.0f %.0f %.0f', t.pos[1], t.pos[2], t.pos[3])"),
              "1 2 3");
    // Parameters in the level's units: top speed in km/h.
    EXPECT_EQ(run("out = string.format('%.1f', GetVehicleParams(" + vh + ").topspeed)"), "72.0");
    run("SetVehicleParam(" + vh + ", 'topspeed', 36) SetVehicleParam(" + vh + ", 'Friction', 9) SetVehicleParam(" +
                   vh + ", 'friction', 2)");
    EXPECT_NEAR(v->topSpeed, 10.0f, 1e-5f);
    EXPECT_EQ(v->friction, 2.0f) << "names match exactly";
    // Health belongs to the voxels unless the vehicle says otherwise.
    run("SetVehicleHealth(" + vh + ", 0.3)");
    EXPECT_EQ(v->health, 1.0f);
    v->setTag("customhealth");
    run("SetVehicleHealth(" + vh + ", 7)");
    EXPECT_EQ(v->health, 1.0f) << "clamped";
    run("SetVehicleHealth(" + vh + ", 0.25)");
    EXPECT_EQ(run("out = tostring(GetVehicleHealth(" + vh + "))"), "0.25");
    // A drive request, clamped, for one frame.
    run("DriveVehicle(" + vh + ", 3, -0.5, true)");
    EXPECT_TRUE(v->remoteControl);
    EXPECT_EQ(v->remoteDrive, 1.0f);
    EXPECT_EQ(v->remoteSteer, -0.5f);
    EXPECT_TRUE(v->remoteHandbrake);
    v->updateFrame(1.0f / 60.0f, VehicleControls(), false);
    EXPECT_TRUE(v->driven) << "the script's request gets the vehicle going";
    EXPECT_FALSE(v->remoteControl) << "and lasts one frame";
    v->updateFrame(1.0f / 60.0f, VehicleControls(), false);
    EXPECT_FALSE(v->driven) << "without a new request the vehicle is parked again";

    // Bad handles: defaults, no errors.
    EXPECT_EQ(run("out = GetVehicleBody(9999) .. ',' .. GetBodyVehicle(9999) .. ',' .. GetVehicleHealth(" + b +
                             ") .. ',' .. select('#', GetVehicleBodies(9999)) .. ',' .. tostring(IsVehicleInTrigger(1, 2))"),
              "0,0,0,0,false");
    run("DriveVehicle(9999, 1, 1, true) SetVehicleParam(9999, 'spring', 2)");
}
