// The vehicle natives from a level script: the vehicle's body and points, its parameters in the
// level's units, health that only a "customhealth" vehicle takes from a script, a script's
// one-frame drive request, and the defaults bad handles get.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "world/entity/location.h"
#include "world/entity/script.h"
#include "world/entity/vehicle.h"

namespace {

class ScriptVehicleTest : public EntityWorld {
protected:
    ScriptVehicleTest() { installScriptEntityFactory(); }
    ~ScriptVehicleTest() override { setScriptHostFactory(nullptr); }

    ScriptCore& levelScript()
    {
        const std::string path = folder / "level.lua";
        ScratchFolder::writeFile(path, "");
        script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        return *scriptCoreOf(*script);
    }
    std::string eval(ScriptCore& host, const std::string& code)
    {
        EXPECT_TRUE(host.mLua.runString(code.c_str())) << host.mLua.getLastError().c_str();
        return host.mLua.getGlobalString("r").c_str();
    }

    Script* script = nullptr;
    ScratchFolder folder;
};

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
    ScriptCore& host = levelScript();
    const std::string h = std::to_string(v->handle), b = std::to_string(body->handle);

    EXPECT_EQ(eval(host, "r = GetVehicleBody(" + h + ") .. ',' .. GetBodyVehicle(" + b + ") .. ',' .. #GetVehicleBodies(" +
                             h + ")"),
              b + "," + h + ",1");
    EXPECT_EQ(eval(host, "local p = GetVehicleDriverPos(" + h + ") r = string.format('%.1f %.1f %.1f', p[1], p[2], p[3])"),
              "0.5 1.0 0.0");
    EXPECT_EQ(eval(host, "local t = GetVehicleTransform(" + h + ") r = string.format('%.0f %.0f %.0f', t.pos[1], t.pos[2], t.pos[3])"),
              "1 2 3");
    // Parameters in the level's units: top speed in km/h.
    EXPECT_EQ(eval(host, "r = string.format('%.1f', GetVehicleParams(" + h + ").topspeed)"), "72.0");
    eval(host, "SetVehicleParam(" + h + ", 'topspeed', 36) SetVehicleParam(" + h + ", 'Friction', 9) SetVehicleParam(" +
                   h + ", 'friction', 2)");
    EXPECT_NEAR(v->topSpeed, 10.0f, 1e-5f);
    EXPECT_EQ(v->friction, 2.0f) << "names match exactly";
    // Health belongs to the voxels unless the vehicle says otherwise.
    eval(host, "SetVehicleHealth(" + h + ", 0.3)");
    EXPECT_EQ(v->health, 1.0f);
    v->setTag("customhealth");
    eval(host, "SetVehicleHealth(" + h + ", 7)");
    EXPECT_EQ(v->health, 1.0f) << "clamped";
    eval(host, "SetVehicleHealth(" + h + ", 0.25)");
    EXPECT_EQ(eval(host, "r = tostring(GetVehicleHealth(" + h + "))"), "0.25");
    // A drive request, clamped, for one frame.
    eval(host, "DriveVehicle(" + h + ", 3, -0.5, true)");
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
    EXPECT_EQ(eval(host, "r = GetVehicleBody(9999) .. ',' .. GetBodyVehicle(9999) .. ',' .. GetVehicleHealth(" + b +
                             ") .. ',' .. select('#', GetVehicleBodies(9999)) .. ',' .. tostring(IsVehicleInTrigger(1, 2))"),
              "0,0,0,0,false");
    eval(host, "DriveVehicle(9999, 1, 1, true) SetVehicleParam(9999, 'spring', 2)");
}
