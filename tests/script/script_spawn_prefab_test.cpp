// A prefab with a script spawned into the running scene: its body lands where the spawn asked,
// its script has loaded and run init at once, and it takes part in ticks from the next frame.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "game/input/gameinput.h"
#include "script/scriptcore.h"
#include "tlib/base/tresource.h"
#include "world/entity/body.h"
#include "world/entity/script.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/vox/brushcache.h"

namespace {

class SpawnPrefabTest : public EntityWorld {
protected:
    SpawnPrefabTest()
    {
        installScriptEntityFactory();
        setBrushCache(&brushes);
        scene.worldBody = makeBody(false);
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    }
    ~SpawnPrefabTest() override
    {
        scene.reset();
        ResourceManager::get().setLevelFolder(TString());
        setScriptHostFactory(nullptr);
        setBrushCache(nullptr);
        brushes.clear();
    }
    ScratchFolder folder;
    BrushCache brushes;
};

} // namespace

TEST_F(SpawnPrefabTest, ASpawnedPrefabLandsWhereAskedWithItsScriptRunning)
{
    ScratchFolder::writeFile(folder / "beacon.lua", "inits = 0 ticks = 0\n"
                                                    "function init() inits = inits + 1 end\n"
                                                    "function tick() ticks = ticks + 1 end\n");
    const std::string xml = "<group pos='0 0 1'><body pos='0 1 0' dynamic='true'><voxbox size='4 4 4' "
                            "material='wood'/></body><script file='LEVEL/beacon.lua'/></group>";
    TArray<Entity*> created;
    scene.spawn(xml.c_str(), int64_t(xml.size()), TTransform(TVec3(10.0f, 0.0f, -2.0f), TQuat()), false, false,
                created);
    Body* body = nullptr;
    Script* script = nullptr;
    for (Entity* e : created) {
        if (e->kind == EntityKind::Body)
            body = static_cast<Body*>(e);
        if (e->kind == EntityKind::Script)
            script = static_cast<Script*>(e);
    }
    ASSERT_NE(body, nullptr);
    ASSERT_NE(script, nullptr);
    // The placement, then the group's and the body's own positions.
    EXPECT_NEAR((body->transform.pos - TVec3(10.0f, 1.0f, -1.0f)).length(), 0.0f, 1e-5f);
    ASSERT_NE(body->firstChild, nullptr);
    EXPECT_TRUE(body->isAwake());
    ScriptCore* core = scriptCoreOf(*script);
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->isLoaded());
    EXPECT_EQ(core->mLua.getGlobalFloat("inits"), 1.0f) << "init ran during the spawn";

    // Not in this frame's ticks; from the next frame update on, it ticks.
    GameInput input;
    Script::tickAll(scene, 1.0f / 60.0f, input);
    EXPECT_EQ(core->mLua.getGlobalFloat("ticks"), 0.0f);
    scene.updateFrame(1.0f / 60.0f, input);
    EXPECT_EQ(core->mLua.getGlobalFloat("ticks"), 1.0f);
}

// A spawned vehicle is set up as a level's: its wheels are made, and the handles the spawn hands
// back include each wheel and the body made for it, which stays kinematic; its health counts from the
// voxels it was spawned with.
TEST_F(SpawnPrefabTest, ASpawnedVehicleComesWithItsWheels)
{
    const std::string xml = "<vehicle name='cart' pos='0 0.5 0'><body dynamic='true'>"
                            "<voxbox pos='-0.5 0.2 -1' size='10 4 20' material='metal'/>"
                            "<wheel pos='-0.6 0.2 -0.8' drive='1'><voxbox size='2 4 4' pos='-0.1 -0.2 -0.2'/></wheel>"
                            "<wheel pos='0.6 0.2 -0.8' drive='1'><voxbox size='2 4 4' pos='-0.1 -0.2 -0.2'/></wheel>"
                            "</body></vehicle>";
    TArray<Entity*> created;
    scene.spawn(xml.c_str(), int64_t(xml.size()), TTransform(TVec3(3.0f, 0.0f, 0.0f), TQuat()), false, false,
                created);
    Vehicle* vehicle = nullptr;
    TArray<Wheel*> wheels;
    TArray<Body*> bodies;
    for (Entity* e : created) {
        if (e->kind == EntityKind::Vehicle)
            vehicle = static_cast<Vehicle*>(e);
        if (e->kind == EntityKind::Wheel)
            wheels.push(static_cast<Wheel*>(e));
        if (e->kind == EntityKind::Body)
            bodies.push(static_cast<Body*>(e));
    }
    ASSERT_NE(vehicle, nullptr);
    ASSERT_EQ(vehicle->wheels.count(), 2) << "set up";
    ASSERT_EQ(wheels.count(), 2);
    for (Wheel* wheel : vehicle->wheels) {
        ASSERT_NE(wheel->wheelBody, nullptr);
        EXPECT_TRUE(bodies.contains(wheel->wheelBody)) << "the wheel's own body is handed back";
        EXPECT_FALSE(wheel->wheelBody->dynamic) << "carried by the vehicle, not simulated on its own";
    }
    EXPECT_GT(vehicle->initialVoxelCount, 0);
    EXPECT_EQ(vehicle->initialVoxelCount, vehicle->countBodyVoxels());
}
