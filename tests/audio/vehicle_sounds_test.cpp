// Vehicle sound sets: a set per name that the sound manager owns and no script can unload, a
// vehicle's own reverse, brake and gear-shift files before the common ones, loading as jobs while
// a level loads, and the sets leaving with the level.
#include <gtest/gtest.h>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "audio/vehicle_sounds.h"
#include "sound_test_support.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tresource.h"

namespace {

// The sounds of a vehicle named "LEVEL/van" lie in the level folder (the level prefix reaches it
// from the vehicle folder).
using VanFolder = LevelSoundFolder;

TEST(VehicleSoundsTest, AScriptUnloadingOrLoadingASoundOfTheSameNameLeavesTheCarsSoundsAlone)
{
    SoundFixture f;
    // A script's LoadLoop("car-idle") before the car: a sound of the script's own (the file
    // "snd/car-idle.ogg", which does not exist), not the car's.
    SoundLoop* scripts = f.sound.loadLoop("car-idle", "snd");
    EXPECT_EQ(scripts->sample, nullptr);
    VehicleSounds* car = f.sound.loadVehicleSounds("car");
    ASSERT_NE(car, nullptr);
    EXPECT_NE(car->idle.sample, nullptr);
    EXPECT_EQ(f.sound.loadVehicleSounds("car"), car) << "one set per name, shared";

    // What a script's UnloadLoop and UnloadSound of those names ask of the manager.
    f.sound.unloadLoop("car-idle");
    f.sound.unloadSound("car-ignition");
    f.sound.unloadLoop("vehicle/car-idle");
    f.sound.unloadSound("vehicle/car-ignition");
    car->idle.playAt(TVec3(0, 0, -1), 1.0f, 1.0f, true);
    EXPECT_NE(car->ignition.playAt(TVec3(0, 0, -1), 1.0f, 1.0f, true), 0u);
    f.sound.update();
    EXPECT_NE(car->idle.sample, nullptr);
    EXPECT_TRUE(car->idle.voice->playing);
}

TEST(VehicleSoundsTest, AVehiclesOwnFilesComeBeforeTheCommonOnes)
{
    SoundFixture f;
    LogCapture log(LOG_ERROR);
    {
        // Engine loops only: the common reverse, brake and gear-shift, no ignition or turn-off.
        VanFolder van({"van-idle.ogg", "van-drive.ogg"});
        VehicleSounds* set = f.sound.loadVehicleSounds("LEVEL/van");
        EXPECT_NE(set->idle.sample, nullptr);
        EXPECT_TRUE(set->ignition.variants.isEmpty());
        EXPECT_TRUE(set->turnoff.variants.isEmpty());
        EXPECT_EQ(set->reverse.resolvedPath, "data/snd/vehicle/reverse-loop.ogg");
        EXPECT_EQ(set->brake.resolvedPath, "data/snd/vehicle/brake-squeak-loop.ogg");
        EXPECT_EQ(set->gearshift.resolvedPath, "data/snd/vehicle/gearshift0.ogg");
        EXPECT_EQ(log.lines().size(), 2u) << "ignition and turn-off";
        EXPECT_TRUE(log.contains("van-ignition.ogg"));
        EXPECT_TRUE(log.contains("van-turnoff.ogg"));
        f.sound.unloadLevelSounds();
        EXPECT_TRUE(f.sound.vehicleSoundsByName.isEmpty());
        EXPECT_TRUE(f.sound.loops.isEmpty()) << "the set's loops left with the level";
        EXPECT_TRUE(f.sound.loadedSounds.isEmpty());
        f.sound.finishLoads();
    }
    {
        VanFolder van({"van-idle.ogg", "van-reverse.ogg", "van-brake.ogg", "van-gearshift.ogg"});
        VehicleSounds* set = f.sound.loadVehicleSounds("LEVEL/van");
        EXPECT_EQ(set->reverse.resolvedPath, TString((van.dir / "van-reverse.ogg").c_str()));
        EXPECT_EQ(set->brake.resolvedPath, TString((van.dir / "van-brake.ogg").c_str()));
        EXPECT_EQ(set->gearshift.variants.count(), 1) << "a vehicle's own gear shift is one file";
    }
}

TEST(VehicleSoundsTest, WhileALevelLoadsTheSetFillsWhenTheLoadFinishes)
{
    TJobManager::create(2);
    {
        SoundFixture f;
        f.sound.unloadLevelSounds();
        f.sound.setLoadingState(true);
        VehicleSounds* boat = f.sound.loadVehicleSounds("boat");
        EXPECT_EQ(f.sound.loadJobs.count(), 7);
        f.sound.finishLoads();
        f.sound.setLoadingState(false);
        EXPECT_NE(boat->idle.sample, nullptr);
        EXPECT_NE(f.sound.loops.indexOf(&boat->idle), -1);
        EXPECT_NE(f.sound.loadedSounds.indexOf(&boat->gearshift), -1);
        EXPECT_GE(boat->gearshift.variants.count(), 1);
    }
    TJobManager::destroy();
}

}  // namespace
