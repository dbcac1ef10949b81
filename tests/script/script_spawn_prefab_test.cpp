// Prefabs spawned into the running scene: a body lands where the spawn asked, its script has
// loaded and run init at once and takes part in ticks from the next frame; the new content is
// finished as a level's is, and a vehicle marked driven becomes the player's without being
// entered.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "game/input/gameinput.h"
#include "script/scriptcore.h"
#include "tlib/base/tresource.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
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
    // The prefab spawned dynamic at `at`, as a script's Spawn does; what it made.
    TArray<Entity*> spawnAt(const std::string& xml, const TVec3& at)
    {
        TArray<Entity*> created;
        scene.spawn(xml.c_str(), int64_t(xml.size()), TTransform(at, TQuat()), false, false, created);
        return created;
    }
    ScratchFolder folder;
    BrushCache brushes;
};

// The spawned entities of one kind, in the order the spawn handed them back.
template <typename T>
TArray<T*> ofKind(const TArray<Entity*>& created, EntityKind kind)
{
    TArray<T*> out;
    for (Entity* e : created)
        if (e->kind == kind)
            out.push(static_cast<T*>(e));
    return out;
}

template <typename T>
T* firstOfKind(const TArray<Entity*>& created, EntityKind kind)
{
    TArray<T*> all = ofKind<T>(created, kind);
    return all.isEmpty() ? nullptr : all[0];
}

} // namespace

TEST_F(SpawnPrefabTest, ASpawnedPrefabLandsWhereAskedWithItsScriptRunning)
{
    ScratchFolder::writeFile(folder / "beacon.lua", "inits = 0 ticks = 0\n"
                                                    "function init() inits = inits + 1 end\n"
                                                    "function tick() ticks = ticks + 1 end\n");
    const std::string xml = "<group pos='0 0 1'><body pos='0 1 0' dynamic='true'><voxbox size='4 4 4' "
                            "material='wood'/></body><script file='LEVEL/beacon.lua'/></group>";
    const TArray<Entity*> created = spawnAt(xml, TVec3(10.0f, 0.0f, -2.0f));
    Body* body = firstOfKind<Body>(created, EntityKind::Body);
    Script* script = firstOfKind<Script>(created, EntityKind::Script);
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
    const TArray<Entity*> created = spawnAt(xml, TVec3(3.0f, 0.0f, 0.0f));
    Vehicle* vehicle = firstOfKind<Vehicle>(created, EntityKind::Vehicle);
    const TArray<Wheel*> wheels = ofKind<Wheel>(created, EntityKind::Wheel);
    const TArray<Body*> bodies = ofKind<Body>(created, EntityKind::Body);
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

// Spawned content is finished as a level's is: the shapes of a new body give way where a later
// one overlaps them, every new shape says it was spawned, and a lamp on a new shape follows its
// body from then on.
TEST_F(SpawnPrefabTest, ASpawnedPrefabIsFinishedAsALevelsContentIs)
{
    // Two 4 x 4 x 4 boxes of one body, the second shifted by two voxels in x: 2 x 4 x 4 voxels
    // of the first give way. A sphere lamp stands on the second.
    const std::string xml = "<body pos='0 1 0' dynamic='true'><voxbox size='4 4 4' material='wood'/>"
                            "<voxbox pos='0.2 0 0' size='4 4 4' material='metal'>"
                            "<light pos='0.2 0.45 0.2' type='sphere' size='0.05'/></voxbox></body>";
    const TArray<Entity*> created = spawnAt(xml, TVec3(5.0f, 0.0f, 0.0f));
    Body* body = firstOfKind<Body>(created, EntityKind::Body);
    const TArray<Shape*> shapes = ofKind<Shape>(created, EntityKind::Shape);
    Light* lamp = firstOfKind<Light>(created, EntityKind::Light);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(shapes.count(), 2);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(shapes[0]->grid->voxelCount, 32) << "the overlapped half of the first box is gone";
    EXPECT_EQ(shapes[1]->grid->voxelCount, 64);
    for (Shape* shape : shapes)
        EXPECT_EQ(shape->source, SHAPE_SOURCE_SPAWNED);

    const TVec3 placed = lamp->getWorldTransform().pos;
    EXPECT_TRUE(vecNear(placed, TVec3(5.4f, 1.45f, 0.2f), 1e-4f));
    // The body turns a quarter about y at the origin: the lamp goes round with it.
    body->transform = TTransform(TVec3(), TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), 1.5707964f));
    EXPECT_TRUE(vecNear(lamp->getWorldTransform().pos, body->transform.transformPoint(TVec3(0.4f, 0.45f, 0.2f)), 1e-4f));
}

// A spawned vehicle marked "driven" becomes the vehicle the player drives, as a level's does,
// but is not entered: no ignition. The vehicle he drove before is left; one the
// setup refuses leaves him where he was.
TEST_F(SpawnPrefabTest, ASpawnedDrivenVehicleTakesThePlayerWithoutBeingEntered)
{
    const std::string xml = "<vehicle driven='true'><body dynamic='true'>"
                            "<voxbox size='10 4 20' material='metal'/></body></vehicle>";
    for (bool onFoot : {true, false}) {
        SCOPED_TRACE(onFoot ? "on foot" : "driving");
        Vehicle* own = nullptr;
        if (!onFoot) {
            const TArray<Entity*> first = spawnAt(xml, TVec3());
            own = static_cast<Vehicle*>(first[0]);
            scene.exitVehicle();
            ASSERT_TRUE(scene.enterVehicle(own));
            ASSERT_GT(own->ignition, 0.0f);
        }
        const TArray<Entity*> created = spawnAt(xml, TVec3(4.0f, 0.0f, 0.0f));
        ASSERT_FALSE(created.isEmpty());
        ASSERT_EQ(created[0]->kind, EntityKind::Vehicle);
        Vehicle* spawned = static_cast<Vehicle*>(created[0]);
        EXPECT_EQ(scene.drivenVehicle, spawned);
        EXPECT_TRUE(spawned->driven);
        EXPECT_EQ(spawned->ignition, 0.0f) << "not entered";
        EXPECT_FALSE(spawned->soundRequests.ignition);
        if (own) {
            EXPECT_FALSE(own->driven) << "the vehicle he drove is left";
            EXPECT_EQ(own->ignition, 0.0f);
        }
        scene.exitVehicle();
    }
    // A driven vehicle without a body of its own is refused: the player keeps his vehicle.
    const TArray<Entity*> first = spawnAt(xml, TVec3());
    Vehicle* own = static_cast<Vehicle*>(first[0]);
    ASSERT_EQ(scene.drivenVehicle, own);
    const std::string bodiless = "<vehicle driven='true'/>";
    spawnAt(bodiless, TVec3(8.0f, 0.0f, 0.0f));
    EXPECT_EQ(scene.drivenVehicle, own);
    EXPECT_TRUE(own->driven);
}
