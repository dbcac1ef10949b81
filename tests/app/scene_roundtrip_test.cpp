// The demo level saved in the middle of play - a hole in the house's wall, its debris still in
// the air, a shot in flight, a level script that counts its updates - and read back: every
// entity compares equal field by field, and the restored level then steps exactly as the level
// that was never saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "../world/scene/level_test_support.h"
#include "../world/scene/vehicle_test_support.h"
#include "game/input/gameinput.h"
#include "script/scriptcore.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tresource.h"
#include "world/destruction/destruction.h"
#include "world/scene/environment.h"
#include "world/entity/joint.h"
#include "world/entity/light.h"
#include "world/entity/rope.h"
#include "world/fire/firesystem.h"
#include "world/entity/script.h"
#include "world/entity/screen.h"
#include "world/entity/trigger.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/entity/water.h"
#include "world/scene/environment.h"
#include "world/scene/scene_binary.h"

namespace {

std::string hex(float v)
{
    char text[32];
    snprintf(text, sizeof text, "%a", double(v));
    return text;
}
std::string hex(const TVec3& v) { return hex(v.x) + " " + hex(v.y) + " " + hex(v.z); }
std::string hex(const TTransform& t)
{
    return hex(t.pos) + " " + hex(t.rot.x) + " " + hex(t.rot.y) + " " + hex(t.rot.z) + " " + hex(t.rot.w);
}

// One line per entity of the table: everything a save must keep, floats to the bit.
std::vector<std::string> snapshot(Scene& scene)
{
    std::vector<std::string> out;
    for (Entity* e : scene.entityTable()) {
        if (!e)
            continue;
        std::string line = std::to_string(e->handle) + " " + entityKindName(int(e->kind)) + " parent " +
                           std::to_string(e->parent ? e->parent->handle : 0) + " flags " + std::to_string(e->flags);
        TArray<TString> tags;
        e->listTags(tags);
        for (const TString& tag : tags) {
            TString value;
            e->getTagValue(value, tag);
            line += " tag " + std::string(tag.c_str()) + "=" + value.c_str();
        }
        if (const TString* d = scene.descriptions.findValue(e))
            line += std::string(" desc ") + d->c_str();
        if (e->kind == EntityKind::Body) {
            const Body* b = static_cast<const Body*>(e);
            line += " at " + hex(b->transform) + " v " + hex(b->velocity) + " w " + hex(b->angularVelocity) +
                    " dynamic " + std::to_string(b->dynamic) + " countdown " + std::to_string(b->activeCountdown) +
                    " in water " + std::to_string(b->inWater) +
                    " mass " + hex(b->invMass) + " " + hex(b->invInertia) + " centre " +
                    hex(TTransform(b->localCenterOfMass, b->principalRotation));
        } else if (e->kind == EntityKind::Shape) {
            const Shape* s = static_cast<const Shape*>(e);
            line += " local " + hex(s->localTransform) + " shapeflags " + std::to_string(s->shapeFlags);
            if (const VoxelObject* g = s->grid) {
                line += " grid " + std::to_string(g->sizeX) + "x" + std::to_string(g->sizeY) + "x" +
                        std::to_string(g->sizeZ) + " palette " + std::to_string(g->paletteId);
                uint64_t sum = 1469598103934665603ull;
                for (int64_t i = 0; i < g->getVoxelTotal(); i++)
                    sum = (sum ^ g->voxels[i]) * 1099511628211ull;
                line += " voxels " + std::to_string(sum);
            }
        } else if (e->kind == EntityKind::Water) {
            const Water* w = static_cast<const Water*>(e);
            line += " at " + hex(w->transform) + " depth " + hex(w->depth) + " looks " + hex(w->wave) + " " +
                    hex(w->ripple) + " " + hex(w->motion) + " " + hex(w->foam) + " " + hex(w->visibility) + " colour " +
                    hex(w->color.r) + " " + hex(w->color.g) + " " + hex(w->color.b) + " " + hex(w->color.a) +
                    " bounds " + hex(w->bounds.min) + " " + hex(w->bounds.max) + " triangles " +
                    std::to_string(w->surfaceIndices.count() / 3);
            for (const TVec2& p : w->polygon)
                line += " (" + hex(p.x) + " " + hex(p.y) + ")";
        } else if (e->kind == EntityKind::Joint) {
            const Joint* j = static_cast<const Joint*>(e);
            line += " type " + std::to_string(j->type) + " shapes " + std::to_string(j->shapeA ? j->shapeA->handle : 0) +
                    " " + std::to_string(j->shapeB ? j->shapeB->handle : 0) + " anchors " + hex(j->anchorA) + " " +
                    hex(j->anchorB) + " axis " + hex(j->axisA) + " connected " + std::to_string(j->connected) +
                    " limits " + hex(j->limitMin) + " " + hex(j->limitMax);
            if (const Rope* r = j->rope) {
                line += " rope " + std::to_string(r->count) + " length " + hex(r->length);
                for (int32_t i = 0; i < r->count; i++)
                    line += " " + hex(r->points[i]);
            }
        } else if (e->kind == EntityKind::Light) {
            const Light* l = static_cast<const Light*>(e);
            line += " light " + std::to_string(l->type) + " on " + std::to_string(l->enabled) + " at " + hex(l->transform) +
                    " reach " + hex(l->reach) + " colour " + hex(TVec3(l->color.r, l->color.g, l->color.b)) + " emissive " +
                    std::to_string(l->emissiveIndex) + " " + hex(l->emissivePoint) + " hull " +
                    std::to_string(l->hullIndices.count());
        } else if (e->kind == EntityKind::Trigger) {
            const Trigger* t = static_cast<const Trigger*>(e);
            line += " trigger " + std::to_string(t->type) + " at " + hex(t->transform) + " half " + hex(t->halfExtents) +
                    " outline " + std::to_string(t->polygon.count());
        } else if (e->kind == EntityKind::Screen) {
            const Screen* sc = static_cast<const Screen*>(e);
            line += " screen " + std::string(sc->script.c_str()) + " at " + hex(sc->transform) + " size " +
                    hex(TVec3(sc->size.x, sc->size.y, sc->bulge)) + " picture " + std::to_string(sc->resolution[0]) + "x" +
                    std::to_string(sc->resolution[1]) + " on " + std::to_string(sc->enabled) + " input " +
                    std::to_string(sc->interactive);
        } else if (e->kind == EntityKind::Vehicle) {
            const Vehicle* v = static_cast<const Vehicle*>(e);
            line += " vehicle at " + hex(v->transform) + " offset " + hex(v->bodyOffset) + " body " +
                    std::to_string(v->body ? v->body->handle : 0) + " speeds " + hex(v->topSpeed) + " " +
                    hex(v->reverseSpeed) + " seat " + hex(v->driverPos) + " camera " + hex(v->cameraPos) + " exit " +
                    hex(v->exitPos) + " health " + hex(v->health) + " voxels " + std::to_string(v->initialVoxelCount) +
                    " brake " + hex(v->brake) + " driven " + std::to_string(v->driven) + " size " + hex(v->size) +
                    " sound " + v->soundName.c_str() + " exhausts " + std::to_string(v->exhausts.count());
            for (const Wheel* w : v->wheels)
                line += " wheel " + std::to_string(w->handle);
            for (const Body* b : v->bodies)
                line += " part " + std::to_string(b->handle);
        } else if (e->kind == EntityKind::Wheel) {
            const Wheel* w = static_cast<const Wheel*>(e);
            line += " wheel of " + std::to_string(w->vehicle ? w->vehicle->handle : 0) + " on " +
                    std::to_string(w->body ? w->body->handle : 0) + " body " +
                    std::to_string(w->wheelBody ? w->wheelBody->handle : 0) + " shape " +
                    std::to_string(w->shape ? w->shape->handle : 0) + " rest " + hex(w->rest) + " radius " +
                    hex(w->radius) + " width " + hex(w->width) + " steer " + hex(w->steer) + " drive " +
                    hex(w->drive) + " travel " + hex(w->travel.x) + " " + hex(w->travel.y) + " side " +
                    hex(w->sideOffset);
        } else if (e->kind == EntityKind::Script) {
            if (ScriptCore* core = scriptCoreOf(*static_cast<Script*>(e)))
                line += " updates " + std::string(core->mLua.getGlobalString("updates").c_str());
        }
        out.push_back(line);
    }
    for (const Projectile& p : scene.projectiles)
        out.push_back("projectile " + hex(p.position) + " v " + hex(p.velocity) + " " + hex(p.travelled));
    out.push_back("broken " + std::to_string(scene.brokenVoxels));
    out.push_back("flashlight " + std::to_string(scene.flashlight ? static_cast<Entity*>(scene.flashlight)->handle : 0));
    out.push_back("driven vehicle " + std::to_string(scene.drivenVehicle ? static_cast<Entity*>(scene.drivenVehicle)->handle : 0));
    std::string boundary = "boundary";
    for (const TVec2& p : scene.boundary.polygon)
        boundary += " " + hex(TVec3(p.x, 0.0f, p.y));
    boundary += " pads " + hex(TVec3(scene.boundary.pad[0].x, scene.boundary.pad[0].y, 0.0f)) + " " +
                hex(TVec3(scene.boundary.pad[1].x, scene.boundary.pad[1].y, 0.0f)) + " ceiling " +
                std::to_string(scene.boundary.maxHeight) + " mesh " +
                std::to_string(scene.boundary.mesh.vertices.count);
    out.push_back(boundary);
    return out;
}

// The driver's controls, from a host of the test's, set for the test's length.
struct SceneDriver : HeldControls {
    explicit SceneDriver(Scene& scene) : scene(scene) { scene.setHost(this); }
    ~SceneDriver() override
    {
        scene.reset();
        scene.setHost(nullptr);
    }
    Scene& scene;
};

// How many bodies stepped otherwise in the run after the load than in the run that was never
// saved (as motion gives them, the same count of each); the first `shown` of them are reported.
int steppedOtherwise(const std::vector<std::string>& neverSaved, const std::vector<std::string>& loaded, int shown)
{
    int differ = 0;
    for (size_t i = 0; i < loaded.size() && i < neverSaved.size(); i++)
        if (loaded[i] != neverSaved[i] && differ++ < shown)
            ADD_FAILURE() << "saved:  " << neverSaved[i] << "\nloaded: " << loaded[i];
    // Lines of one run that the other does not have (bodies or pieces made in one run only).
    return differ + int(loaded.size() > neverSaved.size() ? loaded.size() - neverSaved.size()
                                                           : neverSaved.size() - loaded.size());
}

class SceneRoundTripTest : public LevelFixture {
protected:
    SceneRoundTripTest()
    {
        TJobManager::create();
        installScriptEntityFactory();
    }
    ~SceneRoundTripTest() override
    {
        scene.reset();
        setScriptHostFactory(nullptr);
        TJobManager::destroy();
    }
    void steps(int n)
    {
        for (int i = 0; i < n; i++) {
            if (i % 2 == 0)
                scene.updateFrame(1.0f / 30.0f, input);
            scene.update(1.0f / 60.0f);
        }
    }
    SceneLevelRequest demo()
    {
        SceneLevelRequest r;
        r.id = "demo";
        r.path = "data/level/demo.xml";
        return r;
    }
    // The record deflated into a file, as a quicksave is.
    std::string writeQuicksave(const TMemoryStream& record, const char* name)
    {
        const std::string path = folder / name;
        TFileOutputStream file(TString(path.c_str()), false);
        TCompressedOutputStream z(file, 1);
        z.write(record.getData(), record.getSize());
        EXPECT_TRUE(z.flush());
        return path;
    }
    // A copy of the file in the folder that SKV_SCENE_SEEDS names, where the scene fuzzer's
    // seeds are made.
    static void keepAsSeed(const std::string& path, const char* name)
    {
        if (const char* seeds = getenv("SKV_SCENE_SEEDS"); seeds && *seeds)
            ScratchFolder::writeFile(std::string(seeds) + "/" + name, ScratchFolder::readFile(path));
    }

    GameInput input;
    ScratchFolder folder;
};

TEST_F(SceneRoundTripTest, TheDemoLevelInPlayComesBackEntityByEntityAndStepsOnAlike)
{
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    ASSERT_EQ(scene.kindList(EntityKind::Water).count(), 1) << "the pond comes back with the rest";
    ASSERT_EQ(scene.boundary.polygon.count(), 4) << "and so does the play area";
    // The level's own script, from the level's folder.
    ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    ScratchFolder::writeFile(folder / "counter.lua", "updates = 0\nfunction update(dt) updates = updates + 1 end\n");
    Script* counter = new Script(nullptr);
    counter->setPath("LEVEL/counter.lua");
    ASSERT_TRUE(counter->loadScript());
    counter->init();
    randomSeed(11);
    steps(10);
    TArray<Body*> debris;
    scene.destruction()->makeHole(nullptr, TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, false, &debris);
    ASSERT_GT(debris.count(), 0);
    debris[0]->setTag("piece", "first");
    scene.descriptions.insert(debris[0], TString("a piece of the wall"));
    steps(6);
    scene.addProjectile(TVec3(0.0f, 1.5f, -3.0f), TVec3(0.0f, 0.0f, 1.0f), PROJECTILE_GUN, 50.0f, 1.0f);
    steps(1);
    int inFlight = 0;
    for (Body* b : debris)
        inFlight += b->isAwake() && b->velocity.length() > 0.1f;
    ASSERT_GT(inFlight, 0) << "debris is in the air when the level is saved";
    ASSERT_EQ(scene.projectiles.count(), 1);
    ASSERT_NE(scriptCoreOf(*counter)->mLua.getGlobalString("updates"), "0");

    // The gate's hinges, the sign's rope and the crane's boom hinge and hook rope are saved with
    // the level.
    int32_t joints = 0, ropes = 0;
    for (Entity* e : scene.kindList(EntityKind::Joint)) {
        joints += static_cast<Joint*>(e)->shapeA != nullptr;
        ropes += static_cast<Joint*>(e)->rope != nullptr;
    }
    EXPECT_EQ(joints, 5);
    EXPECT_EQ(ropes, 2);
    // So are the parked car and the crane with their wheels, and the boat.
    int32_t wheels = 0;
    for (Entity* e : scene.kindList(EntityKind::Vehicle))
        wheels += static_cast<Vehicle*>(e)->wheels.count();
    EXPECT_EQ(scene.kindList(EntityKind::Vehicle).count(), 3);
    EXPECT_EQ(wheels, 8);

    TMemoryStream record;
    sceneWriteBinary(scene, record, demo());
    const std::vector<std::string> saved = snapshot(scene);
    steps(120);
    const std::vector<std::string> neverSaved = snapshot(scene);

    // Through a file, as the quickload reads it.
    const std::string path = writeQuicksave(record, "demo.bin");
    ASSERT_EQ(sceneQuickload(scene, TString(path.c_str()), demo()), SCENE_LOAD_OK);
    EXPECT_EQ(snapshot(scene), saved);
    EXPECT_EQ(scene.quicksaveStatus.load(), SCENE_LOAD_OK);
    // The same workers, and the random numbers from where the saved level left them: the
    // restored level steps to the bit alike.
    steps(120);
    EXPECT_EQ(snapshot(scene), neverSaved);
}

// Every body's motion state, floats to the bit: where it is, how it moves, where its centre of
// mass lies and whether it is awake; and every shape's voxels (holes, pieces and the colours
// that paint and burn marks leave).
std::vector<std::string> motion(Scene& scene)
{
    std::vector<std::string> out;
    for (Entity* e : scene.entityTable()) {
        if (e && e->kind == EntityKind::Shape) {
            const Shape* s = static_cast<const Shape*>(e);
            if (const VoxelObject* g = s->grid) {
                uint64_t sum = 1469598103934665603ull;
                for (int64_t i = 0; i < g->getVoxelTotal(); i++)
                    sum = (sum ^ g->voxels[i]) * 1099511628211ull;
                out.push_back(std::to_string(s->handle) + " of " + std::to_string(s->parent ? s->parent->handle : 0) +
                              " grid " + std::to_string(g->sizeX) + "x" + std::to_string(g->sizeY) + "x" +
                              std::to_string(g->sizeZ) + " voxels " + std::to_string(sum));
            }
        }
        if (!e || e->kind != EntityKind::Body)
            continue;
        const Body* b = static_cast<const Body*>(e);
        out.push_back(std::to_string(b->handle) + " at " + hex(b->transform) + " v " + hex(b->velocity) + " w " +
                      hex(b->angularVelocity) + " centre " + hex(b->getWorldCenterOfMass()) + " " +
                      hex(TTransform(b->localCenterOfMass, b->principalRotation)) + " awake " +
                      std::to_string(b->isAwake()) + " in water " + std::to_string(b->inWater));
    }
    // And where the fires burn, how long they have, and what they did.
    for (const Fire& f : scene.fire->fires())
        out.push_back("fire on " + std::to_string(f.shape ? f.shape->handle : 0) + " at " + hex(f.localPosition) +
                      " age " + hex(f.age) + " of " + hex(f.lifetime) + " spread " + std::to_string(f.spreadCount) +
                      " painted " + std::to_string(f.painted) + " holed " + std::to_string(f.holed));
    return out;
}

// A level in play is saved; 60 frames from the saved scene and 60 from the loaded one end with
// every body where the other has it, to the bit: the demo with two holes in the house and the
// car driven off, and the gameplay level with holes in its walls, each saved at three moments.
TEST_F(SceneRoundTripTest, ALoadedLevelStepsOnAsTheLevelThatWasSaved)
{
    struct Case {
        const char* id;
        const char* path;
        TVec3 holes[2];
    };
    const Case cases[] = {
        {"demo", "data/level/demo.xml", {TVec3(0.0f, 1.6f, 5.15f), TVec3(-1.5f, 0.4f, 5.15f)}},
        {"gameplay", "tests/data/gameplay/gameplay.xml", {TVec3(-6.0f, 1.0f, -3.85f), TVec3(-6.0f, 0.4f, -3.85f)}},
    };
    SceneDriver driver(scene);
    // Steps before the save, and the seed of what follows (the record carries it on).
    struct Moment {
        int before;
        int seed;
    };
    const Moment moments[] = {{90, 5}, {107, 6}, {175, 10}};
    for (const Moment& moment : moments) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            SCOPED_TRACE(moment.before);
            SceneLevelRequest level;
            level.id = c.id;
            level.path = c.path;
            scene.reset();
            ASSERT_EQ(loadLevel(c.path, c.id), SCENE_LOAD_OK);
            randomSeed(11);
            steps(10);
            for (const TVec3& at : c.holes)
                scene.makeHole(at, 0.9f, 0.6f, 0.0f, nullptr);
            Vehicle* car = nullptr;
            for (Entity* e : scene.kindList(EntityKind::Vehicle))
                if (static_cast<Vehicle*>(e)->soundName == "car" && !e->hasTag("crane"))
                    car = static_cast<Vehicle*>(e);
            if (car) {
                ASSERT_TRUE(scene.enterVehicle(car));
                driver.controls.up = 1.0f;
                driver.controls.left = 0.5f;
            }
            steps(moment.before);
            if (car) {
                ASSERT_GT(car->body->velocity.length(), 1.0f) << "the car is under way when the level is saved";
            }

            randomSeed(moment.seed);
            TMemoryStream record;
            sceneWriteBinary(scene, record, level);
            steps(60);
            const std::vector<std::string> neverSaved = motion(scene);

            const std::string path = writeQuicksave(record, "steps.bin");
            ASSERT_EQ(sceneQuickload(scene, TString(path.c_str()), level), SCENE_LOAD_OK);
            steps(60);
            const std::vector<std::string> loaded = motion(scene);
            ASSERT_EQ(loaded.size(), neverSaved.size());
            EXPECT_EQ(steppedOtherwise(neverSaved, loaded, 5), 0) << "bodies that stepped otherwise after the load";
            driver.controls = VehicleControls();
        }
    }
}

// What a player's F5 and F9 meet: the level is saved in play and quickloaded without anything
// set alike between the two runs (no seed, no clock), and 120 frames on every body stands where
// it stands in the run that was never saved and every shape holds the same voxels. The crane
// driven and then knocked (its released boom must be driven back to where it was left), debris
// blowing in the creative level's wind, the car driven off while crates drop into the pond (the
// splashes, the smoke and the dust draw from the random sequence that also cracks impacts), the
// shed burning (its burn marks), blasts after the save (the broad phase of a loaded level is
// built in another order than the played one's, and what a blast breaks must not hang on it),
// debris in flight at the save, and the demo at night with the car driven.
TEST_F(SceneRoundTripTest, AQuickloadedLevelStepsOnAsThePlayerLeftIt)
{
    SceneDriver driver(scene);
    const auto vehicleNamed = [this](const char* sound, bool crane) -> Vehicle* {
        for (Entity* e : scene.kindList(EntityKind::Vehicle))
            if (static_cast<Vehicle*>(e)->soundName == sound && e->hasTag("crane") == crane)
                return static_cast<Vehicle*>(e);
        return nullptr;
    };
    struct Case {
        const char* what;
        const char* id;
        const char* path;
        std::function<void()> play;
        // What happens two frames after the save, in the run that was never saved as in the
        // loaded one.
        std::function<void()> after = [] {};
        const char* layers = "";
        // Saved again right after the quickload, before a step, and that save loaded: it must
        // hold the sequence the first load restored, not the one the thread stood at.
        bool resaved = false;
    };
    // Blasts after the save, at places and strengths of a seeded sweep over the demo's house
    // and shed: the holes, their debris and the pushes must land alike.
    const auto blast = [this](uint32_t seed) {
        return [this, seed] {
            std::mt19937 random(seed);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            const bool house = seed % 2 == 0;
            const TVec3 at = house ? TVec3(-2.5f + 5.0f * unit(random), 0.4f + 1.8f * unit(random),
                                           5.15f + 0.4f * (unit(random) - 0.5f))
                                   : TVec3(-1.0f + 3.0f * unit(random), 0.5f + 1.5f * unit(random),
                                           -7.7f + 0.4f * (unit(random) - 0.5f));
            const float strength = 0.8f + 2.2f * unit(random);
            const int32_t broken = scene.brokenVoxels;
            scene.explosion(at, strength);
            ASSERT_GT(scene.brokenVoxels, broken) << "the blast breaks something";
        };
    };
    const auto carDriven = [this, &driver, vehicleNamed] {
        Vehicle* car = vehicleNamed("car", false);
        ASSERT_NE(car, nullptr);
        ASSERT_TRUE(scene.enterVehicle(car));
        driver.controls.up = 1.0f;
        driver.controls.left = 0.3f;
        steps(90);
        ASSERT_GT(car->body->velocity.length(), 1.0f) << "the car is under way";
    };
    const auto debrisInFlight = [this] {
        scene.explosion(TVec3(0.5f, 1.2f, 5.15f), 2.0f);
        steps(4);
        int32_t flying = 0;
        for (Entity* e : scene.kindList(EntityKind::Body))
            flying += static_cast<Body*>(e)->isAwake() && static_cast<Body*>(e)->velocity.length() > 1.0f;
        ASSERT_GT(flying, 3) << "debris is in the air when the level is saved";
    };
    // A blast beside the car where it was driven to: the car and what lies by the road are thrown.
    const auto blastByTheCar = [this, vehicleNamed] {
        Vehicle* car = vehicleNamed("car", false);
        ASSERT_NE(car, nullptr);
        scene.explosion(car->body->transform.pos + TVec3(1.5f, 0.5f, 0.0f), 2.0f);
    };
    // A blast at the demo's sign on its curb, a compound model.
    const auto signBlast = [this] {
        const int32_t broken = scene.brokenVoxels;
        scene.explosion(TVec3(5.0f, 1.2f, -1.9f), 1.5f);
        ASSERT_GT(scene.brokenVoxels, broken) << "the blast breaks the sign";
    };
    // A blast on the terrain level's creek bank six steps before the save, at places of a seeded
    // sweep along both banks: debris lands in the water, on the bank and across the edge of the
    // water's box, where which bodies the water finds hangs on the boxes the broad phase holds.
    const auto creekBlast = [this](uint32_t seed) {
        return [this, seed] {
            ASSERT_EQ(scene.kindList(EntityKind::Water).count(), 1);
            const Water& creek = *static_cast<const Water*>(scene.kindList(EntityKind::Water)[0]);
            std::mt19937 random(seed);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            const TVec3 lo = creek.bounds.min, hi = creek.bounds.max;
            const float z = seed % 2 == 0 ? lo.z - 0.2f + 0.6f * unit(random) : hi.z + 0.2f - 0.6f * unit(random);
            const TVec3 at(lo.x + (hi.x - lo.x) * (0.1f + 0.8f * unit(random)), creek.transform.pos.y + 0.1f, z);
            const int32_t broken = scene.brokenVoxels;
            scene.explosion(at, 1.5f + unit(random));
            ASSERT_GT(scene.brokenVoxels, broken) << "the blast breaks the bank";
            steps(6);
        };
    };
    const Case cases[] = {
        {"a blast on the creek bank six steps before the save, seed 1", "terrain", "data/level/terrain.xml", creekBlast(1)},
        {"a blast on the creek bank six steps before the save, seed 2", "terrain", "data/level/terrain.xml", creekBlast(2)},
        {"a blast on the creek bank six steps before the save, seed 3", "terrain", "data/level/terrain.xml", creekBlast(3)},
        {"a blast on the creek bank six steps before the save, seed 4", "terrain", "data/level/terrain.xml", creekBlast(4)},
        {"the crane driven and knocked", "demo", "data/level/demo.xml",
         [&] {
             Vehicle* crane = vehicleNamed("car", true);
             ASSERT_NE(crane, nullptr);
             ASSERT_TRUE(scene.enterVehicle(crane));
             driver.controls.raise = true;
             steps(60);
             driver.controls.raise = false;
             steps(20);
             ASSERT_FALSE(crane->heldJoints.isEmpty()) << "the boom is held where it was left";
             // A knock on the boom: released, it must be driven back to where it was left.
             Body* boom = nullptr;
             for (Entity* e : scene.kindList(EntityKind::Joint)) {
                 const Joint* hinge = static_cast<Joint*>(e);
                 if (hinge->type == Joint::TYPE_HINGE && (hinge->bodyA() == crane->body || hinge->bodyB() == crane->body))
                     boom = hinge->bodyA() == crane->body ? hinge->bodyB() : hinge->bodyA();
             }
             ASSERT_NE(boom, nullptr);
             boom->applyImpulse(boom->getWorldCenterOfMass() + TVec3(0.0f, 0.0f, 2.0f),
                                TVec3(0.0f, -4.0f / boom->invMass, 0.0f), 1.0f, true);
             steps(3);
         }},
        {"debris in the wind", "creative", "data/level/creative.xml",
         [&] {
             ASSERT_GT(scene.environment().wind.length(), 0.0f);
             TArray<Body*> debris;
             scene.destruction()->makeHole(nullptr, TVec3(1.0f, 0.6f, 4.0f), 0.9f, 0.6f, 0.0f, false, &debris);
             ASSERT_GT(debris.count(), 0);
             steps(30);
             ASSERT_TRUE(scene.windActive);
         }},
        {"the car driven off and crates dropped in the pond", "demo", "data/level/demo.xml",
         [&] {
             Vehicle* car = vehicleNamed("car", false);
             ASSERT_NE(car, nullptr);
             ASSERT_TRUE(scene.enterVehicle(car));
             driver.controls.up = 1.0f;
             driver.controls.left = 0.5f;
             const char* crates = R"(<group>
<body dynamic="true" pos="-11 1.5 0"><voxbox size="6 6 6" material="wood"/></body>
<body dynamic="true" pos="-8 2.5 4"><voxbox size="4 8 4" material="wood"/></body>
<body dynamic="true" pos="-10 3.5 3"><voxbox size="10 2 4" material="plastic"/></body>
<body dynamic="true" pos="-12 6 -1"><voxbox size="5 5 5" material="wood"/></body>
<body dynamic="true" pos="-7.5 1 -1"><voxbox size="4 4 4" material="masonry"/></body>
<body dynamic="true" pos="-11 1 5"><voxbox size="6 3 3" material="metal"/></body>
</group>)";
             TArray<Entity*> created;
             ASSERT_EQ(scene.spawn(crates, int64_t(strlen(crates)), TTransform(), true, false, created),
                       Scene::SpawnResult::Made);
             steps(60);
             int32_t wet = 0;
             for (Entity* e : created)
                 if (e->kind == EntityKind::Body)
                     wet += static_cast<Body*>(e)->inWater;
             ASSERT_GT(wet, 0) << "crates are in the pond when the level is saved";
             ASSERT_GT(car->body->velocity.length(), 1.0f) << "the car is under way";
         }},
        {"the shed on fire, the gate swung by its motor, under a script's gravity", "demo", "data/level/demo.xml",
         [&] {
             ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
             ScratchFolder::writeFile(folder / "moon.lua",
                                      "function init()\n"
                                      "  SetGravity(Vec(0, -3, 0))\n"
                                      "  local hinge = GetShapeJoints(GetBodyShapes(FindBody('gate', true))[1])[1]\n"
                                      "  SetJointMotorTarget(hinge, 80, 0.3, 2000)\n"
                                      "end\n");
             Script* moon = new Script(nullptr);
             moon->setPath("LEVEL/moon.lua");
             ASSERT_TRUE(moon->loadScript());
             moon->init();
             ASSERT_TRUE(scene.fire->spawnFire(TVec3(-0.2f, 1.0f, -7.7f)));
             ASSERT_TRUE(scene.fire->spawnFire(TVec3(0.8f, 1.0f, -7.7f)));
             scene.makeHole(TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, nullptr);
             steps(300);
             ASSERT_GT(scene.fire->count(), 2) << "the fire spread";
         }},
        {"a blast after the save, seed 1", "demo", "data/level/demo.xml", [] {}, blast(1)},
        {"a blast after the save, seed 2", "demo", "data/level/demo.xml", [] {}, blast(2)},
        {"a blast after the save, seed 7", "demo", "data/level/demo.xml", [] {}, blast(7)},
        {"a blast after the save, seed 4", "demo", "data/level/demo.xml", [] {}, blast(4)},
        {"a blast after the save, seed 5", "demo", "data/level/demo.xml", [] {}, blast(5)},
        {"a blast after the save, seed 6", "demo", "data/level/demo.xml", [] {}, blast(6), "", true},
        {"a blast after the save, seed 3", "demo", "data/level/demo.xml", [] {}, blast(3)},
        {"debris of a blast in flight at the save", "demo", "data/level/demo.xml", debrisInFlight, [] {}, "", true},
        // The smoke, flames and trails of the first blast are looks, not kept in the save: the
        // second blast must break and push alike whether they came back or not.
        {"a second blast into the debris in flight at the save", "demo", "data/level/demo.xml", debrisInFlight,
         [this] { scene.explosion(TVec3(0.3f, 1.0f, 5.3f), 2.0f); }},
        {"the demo at night with the car driven", "demo_night", "data/level/demo.xml", carDriven, [] {}, "night"},
        {"a blast by the road after the car was driven", "demo", "data/level/demo.xml", carDriven, blastByTheCar},
        {"a blast at the sign made as one compound", "demo", "data/level/demo.xml", [] {}, signBlast},
    };
    // On the step's own thread alone and with a worker: what the jobs draw must not matter.
    for (int workers : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(workers);
            scene.reset();
            TJobManager::destroy();
            TJobManager::create(workers);
            SceneLevelRequest level;
            level.id = c.id;
            level.path = c.path;
            level.layers = c.layers;
            driver.controls = VehicleControls();
            ASSERT_EQ(loadLevel(c.path, c.id, c.layers), SCENE_LOAD_OK);
            randomSeed(11);
            steps(10);
            c.play();
            if (HasFatalFailure())
                return;

            TMemoryStream record;
            sceneWriteBinary(scene, record, level);
            steps(2);
            c.after();
            if (HasFatalFailure())
                return;
            steps(118);
            const std::vector<std::string> neverSaved = motion(scene);

            const std::string path = writeQuicksave(record, "f9.bin");
            ASSERT_EQ(sceneQuickload(scene, TString(path.c_str()), level), SCENE_LOAD_OK);
            // Whatever ran since the save drew random numbers of its own, as a game's frames do.
            for (int i = 0; i < 7; i++)
                randomNext();
            if (c.resaved) {
                TMemoryStream again;
                sceneWriteBinary(scene, again, level);
                for (int i = 0; i < 5; i++)
                    randomNext();
                const std::string resaved = writeQuicksave(again, "f9-again.bin");
                ASSERT_EQ(sceneQuickload(scene, TString(resaved.c_str()), level), SCENE_LOAD_OK);
            }
            steps(2);
            c.after();
            steps(118);
            const std::vector<std::string> loaded = motion(scene);
            EXPECT_EQ(loaded.size(), neverSaved.size());
            EXPECT_EQ(steppedOtherwise(neverSaved, loaded, 3), 0)
                << "of " << loaded.size() << " bodies, shapes and fires stepped otherwise after the quickload";
        }
    }
}

// The gameplay test level, with a hole in its wooden wall: every entity comes back.
TEST_F(SceneRoundTripTest, TheGameplayLevelComesBackEntityByEntity)
{
    SceneLevelRequest gameplay;
    gameplay.id = "gameplay";
    gameplay.path = "tests/data/gameplay/gameplay.xml";
    ASSERT_EQ(loadLevel(gameplay.path.c_str(), "gameplay"), SCENE_LOAD_OK);
    randomSeed(3);
    scene.makeHole(TVec3(-6.0f, 1.0f, -3.85f), 0.5f, 0.3f, 0.0f, nullptr);
    ASSERT_GT(scene.brokenVoxels, 0);
    steps(8);
    TMemoryStream record;
    sceneWriteBinary(scene, record, gameplay);
    const std::vector<std::string> saved = snapshot(scene);
    const std::string path = writeQuicksave(record, "gameplay.bin");
    ASSERT_EQ(sceneQuickload(scene, TString(path.c_str()), gameplay), SCENE_LOAD_OK);
    EXPECT_EQ(snapshot(scene), saved);
}

} // namespace

// The demo at night (the demo level under its night layer) with its lamps, screen and trigger,
// the porch lamp's voxels shot away: every light and trigger comes back with its fields, the
// flashlight stays the scene's one.
TEST_F(SceneRoundTripTest, TheNightLevelsLightsAndTriggerComeBack)
{
    SceneLevelRequest night;
    night.id = "demo_night";
    night.path = "data/level/demo.xml";
    night.layers = "night";
    ASSERT_EQ(loadLevel(night.path.c_str(), "demo_night", "night"), SCENE_LOAD_OK);
    ASSERT_TRUE(scene.environment().nightLight);
    const int32_t lights = scene.kindList(EntityKind::Light).count();
    ASSERT_EQ(lights, 5) << "the porch lamp, the glare lamp, two headlights and the flashlight";
    ASSERT_EQ(scene.kindList(EntityKind::Screen).count(), 1);
    ASSERT_EQ(scene.kindList(EntityKind::Trigger).count(), 1);
    const auto shining = [this] {
        int lit = 0;
        for (Entity* e : scene.kindList(EntityKind::Light))
            lit += static_cast<Light*>(e)->enabled;
        return lit;
    };
    const int before = shining();
    scene.makeHole(TVec3(0.0f, 2.4f, 4.75f), 0.3f, 0.3f, 0.3f, nullptr);  // the porch lamp
    steps(4);
    EXPECT_EQ(shining(), before - 1) << "the porch lamp went out with its voxels";
    TMemoryStream record;
    sceneWriteBinary(scene, record, night);
    const std::vector<std::string> saved = snapshot(scene);
    const std::string path = writeQuicksave(record, "night.bin");
    ASSERT_EQ(sceneQuickload(scene, TString(path.c_str()), night), SCENE_LOAD_OK);
    EXPECT_EQ(snapshot(scene), saved);
    EXPECT_EQ(scene.kindList(EntityKind::Light).count(), lights) << "no second flashlight";
}

// Fires burning on the demo's shed come back on the same shapes, where they were, as old as they
// were, with their scorch and burn-through flags.
TEST_F(SceneRoundTripTest, BurningFiresComeBackOnTheirShapes)
{
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    randomSeed(3);
    ASSERT_TRUE(scene.fire->spawnFire(TVec3(-0.2f, 1.0f, -7.7f)));
    ASSERT_TRUE(scene.fire->spawnFire(TVec3(0.8f, 1.0f, -7.7f)));
    steps(4);
    scene.fire->fires()[1].painted = 1;
    scene.fire->fires()[1].holed = 1;
    scene.fire->fires()[1].spreadCount = 2;
    const TArray<Fire> before = scene.fire->fires();
    ASSERT_EQ(before.count(), 2);
    // The load replaces every entity: the shapes are compared by handle.
    const int32_t handles[2] = {before[0].shape->handle, before[1].shape->handle};

    TMemoryStream record;
    sceneWriteBinary(scene, record, demo());
    const std::string path = writeQuicksave(record, "fires.bin");
    ASSERT_EQ(sceneQuickload(scene, TString(path.c_str()), demo()), SCENE_LOAD_OK);
    ASSERT_EQ(scene.fire->count(), 2);
    for (int32_t i = 0; i < 2; i++) {
        const Fire& a = before[i];
        const Fire& b = scene.fire->fires()[i];
        EXPECT_EQ(b.shape->handle, handles[i]);
        EXPECT_EQ(b.localPosition, a.localPosition);
        EXPECT_EQ(b.age, a.age);
        EXPECT_EQ(b.lifetime, a.lifetime);
        EXPECT_EQ(b.painted, a.painted);
        EXPECT_EQ(b.holed, a.holed);
        EXPECT_EQ(b.spreadCount, a.spreadCount);
    }
    // A loaded fire that burnt its hole burns no second one.
    const int32_t broken = scene.brokenVoxels;
    scene.fire->fires()[0].holed = 1;
    scene.fire->fires()[0].age = 7.0f;
    scene.fire->fires()[1].age = 7.0f;
    steps(2);
    EXPECT_EQ(scene.brokenVoxels, broken);
}

// A small scene with one entity of every kind and every part of the record that a level can
// fill - tags, a description, a fire, a projectile, a registry key, a mod filter, broken voxels,
// a script's globals, the boundary and the environment - on few, small grids: it comes back
// entity by entity. Its file is also the scene fuzzer's seed, stored as well as deflated (a
// stored stream's bytes are the record's own fields).
TEST_F(SceneRoundTripTest, ASmallSceneWithEveryKindOfEntityComesBack)
{
    ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    ScratchFolder::writeFile(folder / "count.lua", "count = 0\nnames = {'a', b = 2.5, true}\n"
                                                   "function update(dt) count = count + 1 end\n");
    Registry registry;
    registry.setString("level.small.score", "7");
    scene.setRegistry(&registry);
    ASSERT_TRUE(parse(R"(<scene version="1.5.4" shadowVolume="8 6 8">
	<environment skybox="night.dds" sunBrightness="1" ambient="0.1" rain="0.2"/>
	<postprocessing saturation="0.9" gamma="1.1" bloom="0.5"/>
	<spawnpoint pos="0 0 0" rot="0 0 0"/>
	<script file="LEVEL/count.lua"><parameters speed="2"/></script>
	<voxbox name="floor" tags="floor" pos="-1 -0.2 -1" size="20 2 20" material="wood" color="0.5 0.4 0.3">
		<light type="sphere" pos="0.2 0.3 0.2" color="1 0.9 0.7" reach="2" size="0.1"/>
		<screen name="screen" pos="0.2 0.5 0.01" size="0.3 0.2" resolution="32 16" script="ui/terminal.lua" enabled="true"/>
	</voxbox>
	<body name="box" tags="box=heavy" pos="0 0.1 0" dynamic="true">
		<voxbox size="2 2 2" material="wood" color="0.5 0.4 0.3"/>
	</body>
	<joint name="hinge" pos="0 0.1 0" type="hinge" size="0.1" limits="-30 30"/>
	<rope name="rope" size="0.05" strength="5">
		<location pos="0.5 0.2 0.5"/>
		<location pos="0.5 0.1 0.7"/>
	</rope>
	<location name="mark" tags="mark" pos="1 0 1"/>
	<water name="pool" pos="2 0 2" type="rect" size="1 1" depth="0.5"/>
	<trigger name="zone" tags="zone" type="box" pos="1 0 -1" size="1 1 1"/>
	<vehicle name="cart" pos="3 0.3 0" topspeed="5" sound="car">
		<body name="cart body" dynamic="true">
			<voxbox size="3 1 4" material="wood" color="0.5 0.4 0.3"/>
			<wheel name="wheel" pos="0 0 0.1" drive="1" steer="1" travel="-0.1 0.1"><voxbox size="1 1 1" material="wood" color="0.5 0.4 0.3"/></wheel>
			<location name="seat" pos="0.1 0.2 0.1" tags="player"/>
		</body>
	</vehicle>
	<boundary name="area" padleft="1" padright="1" padtop="1" padbottom="1">
		<vertex pos="-4 -4"/>
		<vertex pos="4 -4"/>
		<vertex pos="4 4"/>
	</boundary>
</scene>)"));
    ASSERT_TRUE(scene.prepareAfterLoad());
    for (int kind = 1; kind < kEntityKindCount; kind++)
        ASSERT_FALSE(scene.kindList(EntityKind(kind)).isEmpty()) << entityKindName(kind);
    for (Entity* e : scene.kindList(EntityKind::Script))
        static_cast<Script*>(e)->init();
    randomSeed(7);
    steps(2);
    ASSERT_TRUE(scene.fire->spawnFire(TVec3(0.5f, 0.0f, 0.5f)));
    scene.makeHole(TVec3(-0.7f, -0.1f, -0.7f), 0.2f, 0.2f, 0.2f, nullptr);
    ASSERT_GT(scene.brokenVoxels, 0);
    scene.addProjectile(TVec3(0.0f, 1.0f, -2.0f), TVec3(0.0f, 0.0f, 1.0f), PROJECTILE_GUN, 50.0f, 1.0f);
    scene.descriptions.insert(scene.kindList(EntityKind::Location)[0], TString("a mark"));
    scene.modFilters.insert(TString("small/filter"), true);
    steps(1);
    ASSERT_EQ(scene.projectiles.count(), 1);
    ASSERT_EQ(scene.fire->count(), 1);

    SceneLevelRequest small;
    small.id = "small";
    small.path = "small.xml";
    TMemoryStream record;
    sceneWriteBinary(scene, record, small);
    const std::vector<std::string> saved = snapshot(scene);
    const std::string path = writeQuicksave(record, "small.bin");
    keepAsSeed(path, "small.bin");
    // The same record in one stored block of a zlib stream, ended as earlier builds ended their
    // quicksaves: with the empty stored block of a sync flush, without an end or checksum.
    ASSERT_LT(record.getSize(), 65536u);
    const uint16_t length = uint16_t(record.getSize());
    std::string stored = {'\x78', '\x01', '\0', char(length & 0xff), char(length >> 8), char(~length & 0xff),
                          char((~length >> 8) & 0xff)};
    stored.append(reinterpret_cast<const char*>(record.getData()), record.getSize());
    stored.append(std::string("\0\0\0\xff\xff", 5));
    ScratchFolder::writeFile(folder / "small-stored.bin", stored);
    keepAsSeed(folder / "small-stored.bin", "small-stored.bin");
    ASSERT_EQ(sceneQuickload(scene, TString((folder / "small-stored.bin").c_str()), small), SCENE_LOAD_OK);
    EXPECT_EQ(snapshot(scene), saved);
    ASSERT_EQ(sceneQuickload(scene, TString(path.c_str()), small), SCENE_LOAD_OK);
    EXPECT_EQ(snapshot(scene), saved);
    EXPECT_EQ(scene.fire->count(), 1);
    const int32_t key = scene.restoredRegistryKeys.indexOf(TString("level.small.score"));
    ASSERT_GE(key, 0);
    EXPECT_EQ(scene.restoredRegistryValues[key], "7");
    EXPECT_EQ(scene.modFilters.count(), 1);
    scene.setRegistry(nullptr);
}

namespace {

// A quicksave at each bound the writer shares with its reader: the nesting of entities, the
// bytes of a script's saved globals and the highest handle the level has given out. At or
// below a bound the file is checked whole and loads, the scene as it was saved; above it the
// quicksave is refused with an ERROR and the previous file stays as it was. Never a file that
// the quickload then refuses.
class QuicksaveBoundsTest : public SceneRoundTripTest {
protected:
    // Locations nested `levels` deep, as a script's Spawn makes them (a level file's own root
    // element takes one of the levels the XML reader allows).
    void spawnNestedLocations(int levels)
    {
        std::string xml;
        for (int i = 0; i < levels; i++)
            xml += "<location>";
        for (int i = 0; i < levels; i++)
            xml += "</location>";
        TArray<Entity*> created;
        ASSERT_EQ(scene.spawn(xml.c_str(), int64_t(xml.size()), TTransform(), false, false, created),
                  Scene::SpawnResult::Made);
    }
    // The location nested deepest, and in how many levels.
    int deepestLevel(Entity** location = nullptr) const
    {
        int deepest = 0;
        for (Entity* e : scene.kindList(EntityKind::Location)) {
            int levels = 1;
            for (Entity* p = e->parent; p; p = p->parent)
                levels++;
            if (levels > deepest && location)
                *location = e;
            deepest = levels > deepest ? levels : deepest;
        }
        return deepest;
    }
    // The bytes of the saved globals of a level script that holds s = string.rep('a', n).
    int64_t globalsBytes(int64_t n)
    {
        ScratchFolder::writeFile(folder / "big.lua", "s = string.rep('a', " + std::to_string(n) + ")\n");
        scene.reset();
        EXPECT_TRUE(parse("<scene version=\"1.5.4\"><script file=\"LEVEL/big.lua\"/></scene>"));
        EXPECT_TRUE(scene.prepareAfterLoad());
        Script::loadAll(scene); // as a level load runs the scripts' main chunks
        ScriptCore* core = scriptCoreOf(*static_cast<Script*>(scene.kindList(EntityKind::Script)[0]));
        TMemoryStream blob;
        core->mLua.saveGlobals(blob);
        return int64_t(blob.getSize());
    }
};

TEST_F(QuicksaveBoundsTest, AQuicksaveAtTheReadersBoundsLoadsOrIsRefusedAtTheSave)
{
    ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    SceneLevelRequest level;
    level.id = "bounds";
    level.path = "bounds.xml";
    const TString path((folder / "quicksave.bin").c_str()), temp((folder / "quicksave.tmp").c_str());
    const int64_t globalsOverhead = globalsBytes(0);
    const int64_t kGlobals = ScriptCore::kMaxSavedGlobalsBytes;
    const int32_t kHandles = Scene::kMaxPendingHandle;

    struct Case {
        std::string what;
        std::function<void()> build;
        bool loads;
        int64_t stringBytes = -1; // of the script's s, when it has one
    };
    const auto nesting = [&](int levels) {
        return [&, levels] {
            ASSERT_TRUE(parse("<scene version=\"1.5.4\"><location/></scene>"));
            ASSERT_TRUE(scene.prepareAfterLoad());
            spawnNestedLocations(levels);
            ASSERT_EQ(deepestLevel(), levels) << "the level loader builds it";
        };
    };
    const auto globals = [&](int64_t bytes) {
        return [&, bytes] { ASSERT_EQ(globalsBytes(bytes - globalsOverhead), bytes); };
    };
    const auto highestHandle = [&](int32_t highest) {
        return [&, highest] {
            ASSERT_TRUE(parse("<scene version=\"1.5.4\"><location/></scene>"));
            ASSERT_TRUE(scene.prepareAfterLoad());
            // A level where that many entities came and went: their slots stay given out.
            scene.growEntityTable(highest < kHandles + 1 ? highest : kHandles + 1);
            Entity* e = nullptr;
            while (!e || e->handle < highest)
                e = createEntity(int(EntityKind::Location), nullptr);
            ASSERT_EQ(e->handle, highest);
        };
    };
    std::vector<Case> cases;
    for (int levels : {64, 65, 66, 256})
        cases.push_back({"nesting " + std::to_string(levels), nesting(levels), true});
    // Deeper than any level loads, made as a script or an editor could.
    cases.push_back({"nesting 257", [&] {
                         nesting(256)();
                         Entity* deepest = nullptr;
                         deepestLevel(&deepest);
                         createEntity(int(EntityKind::Location), deepest);
                         ASSERT_EQ(deepestLevel(), 257);
                     },
                     false});
    for (int64_t offset : {-64, 0, 64})
        cases.push_back({"globals at the bound " + std::to_string(offset), globals(kGlobals + offset), offset <= 0,
                         kGlobals + offset - globalsOverhead});
    cases.push_back({"highest handle at the bound", highestHandle(kHandles), true});
    cases.push_back({"highest handle at the bound + 1", highestHandle(kHandles + 1), false});
    cases.push_back({"highest handle at the bound + 2", highestHandle(kHandles + 2), false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        c.build();
        if (HasFatalFailure())
            return;
        ScratchFolder::writeFile(path.c_str(), "the previous quicksave");
        const std::vector<std::string> saved = snapshot(scene);
        log.take();
        sceneQuicksave(scene, level, path, temp);
        EXPECT_FALSE(fileExists(temp));
        if (ScratchFolder::readFile(path.c_str()) == "the previous quicksave") {
            EXPECT_FALSE(c.loads) << "refused";
            EXPECT_TRUE(log.contains("Quicksave refused")) << log.text();
            EXPECT_EQ(scene.quicksaveInProgress.load(), 0);
            continue;
        }
        EXPECT_TRUE(c.loads) << "saved, though the bound is passed";
        EXPECT_EQ(log.errorCount(), 0u) << log.text();
        TMemoryStream record;
        TString reason;
        ASSERT_EQ(sceneCheckQuicksave(scene, path, level, record, reason), SCENE_LOAD_OK) << reason.c_str();
        ASSERT_EQ(sceneQuickloadRecord(scene, record, level), SCENE_LOAD_OK) << log.text();
        EXPECT_EQ(snapshot(scene), saved);
        if (c.stringBytes >= 0) {
            ScriptCore* core = scriptCoreOf(*static_cast<Script*>(scene.kindList(EntityKind::Script)[0]));
            EXPECT_EQ(int64_t(core->mLua.getGlobalString("s").length()), c.stringBytes);
        }
    }
}

} // namespace
