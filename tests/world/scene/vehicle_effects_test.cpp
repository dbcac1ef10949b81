// What a driven vehicle does to the world and shows of itself: a crash cuts holes in the wall
// and in the car; the tyres smoke, stain, raise dust and sound; the exhaust and a damaged engine
// smoke; weather takes grip away; a sinking driver is put out.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "vehicle_test_support.h"
#include "world/destruction/destruction.h"
#include "world/particles/particlesystem.h"
#include "world/scene/environment.h"
#include "world/scene/sceneeffects.h"

namespace {

// The voxel positions of a shape's grid in the world, for holes found by comparing before and after.
TArray<TVec3> solidVoxelCentres(const Shape& s)
{
    TArray<TVec3> out;
    const VoxelObject* g = s.grid;
    // A shape without a grid gives an empty list, the same as one whose voxels are all gone.
    if (!g)
        return out;
    const TTransform t = s.getWorldTransform();
    // A voxel is 0.1 m wide, so half a step is added to reach its centre: voxel 0 lies at 0.05 m,
    // voxel 1 at 0.15 m. The shape's transform then takes the point into the world.
    for (int32_t z = 0; z < g->sizeZ; z++)
        for (int32_t y = 0; y < g->sizeY; y++)
            for (int32_t x = 0; x < g->sizeX; x++)
                if (g->voxels[g->indexOf(x, y, z)] != 0)
                    out.push(t.transformPoint(TVec3((x + 0.5f) * 0.1f, (y + 0.5f) * 0.1f, (z + 0.5f) * 0.1f)));
    return out;
}

} // namespace

// Adds nothing to VehicleTest but a suite name of its own.
class VehicleEffectsTest : public VehicleTest {};

TEST_F(VehicleEffectsTest, ACarDrivenIntoAWallCutsAHoleInTheWallAndInItself)
{
    // A wooden wall 8 m wide, 2 m high and 0.3 m thick across the road, 30 m ahead of the car.
    ASSERT_EQ(load(std::string(kGround) +
                   R"(<voxbox tags="wall" pos="-4 0 -32" size="80 20 3" material="wood"/>)" +
                   carXml("pos=\"0 0.05 0\"", "topspeed=\"90\"")),
              SCENE_LOAD_OK);
    TArray<Entity*> walls;
    // The tag finds the wall again after loading; the count is asserted before the first element
    // is used.
    scene.findTaggedEntitiesOfKind("wall", EntityKind::Shape, walls);
    ASSERT_EQ(walls.count(), 1);
    Shape* wall = static_cast<Shape*>(walls[0]);
    // Both counts are taken before the first frame, since the crash changes the grids in place.
    const int32_t wallBefore = wall->grid->countNonEmptyVoxels();
    HeldControls host;
    scene.setHost(&host);
    Vehicle* v = vehicle();
    const int32_t carBefore = v->countBodyVoxels();
    ASSERT_TRUE(scene.enterVehicle(v));
    // Held until it is changed, so the car accelerates through the whole approach.
    host.controls.up = 1.0f;
    float impactSpeed = 0.0f;
    // The car drives towards negative z. The loop ends once its body has passed z = -31, or after
    // 360 frames if the wall stops it earlier.
    for (int i = 0; i < 60 * 6 && v->body->transform.pos.z > -31.0f; i++) {
        frame(scene);
        // The highest speed is kept, because the speed after the loop is already that of a crashed
        // car.
        impactSpeed = std::max(impactSpeed, v->forwardSpeed());
    }
    // The controls are let go and 30 more frames run, so that damage still under way is done
    // before the voxels are counted.
    host.controls = VehicleControls();
    for (int i = 0; i < 30; i++)
        frame(scene);
    scene.setHost(nullptr);
    ASSERT_GT(impactSpeed, 10.0f) << "it hit the wall at speed";

    // The wall lost voxels, and only where the car struck it: within its width of the road's
    // middle and below the roof of the car.
    const int32_t wallAfter = wall->grid->countNonEmptyVoxels();
    EXPECT_LT(wallAfter, wallBefore) << "a hole in the wall";
    const TArray<TVec3> left = solidVoxelCentres(*wall);
    int32_t missingBeside = 0;
    // Walks the centres of the voxels the wall was built from: 80 in x from -3.95, 20 in y from
    // 0.05 and 3 in z from -31.95. Each one outside the struck strip must still be among the
    // remaining centres.
    for (float x = -3.95f; x < 4.0f; x += 0.1f) {
        if (fabsf(x) < 1.8f)
            continue;  // the car's 1.6 m body and a metre either side for the holes' reach
        for (float y = 0.05f; y < 2.0f; y += 0.1f)
            for (float z = -31.95f; z < -31.7f; z += 0.1f) {
                bool found = false;
                // 0.0025 is 0.05 squared, half a voxel: enough for rounding in the loop's float
                // sums, too little to match a neighbour 0.1 away.
                for (const TVec3& p : left)
                    found = found || (p - TVec3(x, y, z)).lengthSquared() < 0.0025f;
                missingBeside += found ? 0 : 1;
            }
    }
    EXPECT_EQ(missingBeside, 0) << "the wall is whole away from where the car struck";

    // The car lost voxels at its nose, and its health says how many.
    const int32_t carAfter = v->countBodyVoxels();
    EXPECT_LT(carAfter, carBefore) << "a hole in the car";
    int32_t front = 0, back = 0;
    // The car's parts are children of its body. Each voxel is taken back into the vehicle's space,
    // where the nose has negative z, so the car's heading after the crash does not matter.
    for (Entity* c = v->body->firstChild; c; c = c->nextSibling)
        if (c->kind == EntityKind::Shape)
            for (const TVec3& p : solidVoxelCentres(*static_cast<Shape*>(c)))
                (v->transform.inverseTransformPoint(p).z < 0.0f ? front : back)++;
    // Relies on a car whose voxels are split evenly about z = 0, so that each half started with
    // half the count.
    EXPECT_EQ(back, carBefore / 2) << "the back half is whole";
    EXPECT_LT(front, carBefore / 2) << "the nose is not";
    // Brings the health up to date with the voxels counted above before it is compared.
    v->updateHealth();
    // Health falls from 1 with all voxels to 0 with half of them. A car that keeps 90 % has (0.9 -
    // 0.5) / 0.5 = 0.8.
    const float expected = std::clamp((float(carAfter) / float(carBefore) - 0.5f) / 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(v->health, expected, 1e-5f);
    EXPECT_LT(v->health, 1.0f);
}

namespace {

// The game's side of the scene as the vehicle effects see it: where the player is, and the
// gamepad effects asked for.
struct VehicleEffectsRecorder : SceneEffects {
    // False makes getPlayer() report no player, although the position is written all the same.
    bool hasPlayer = false;
    TVec3 player;
    std::vector<std::string> played;          // restartHaptic, in order
    std::vector<std::string> running;         // setHaptic on, not stopped since
    bool getPlayer(ScenePlayerState& out) override
    {
        out.position = player;
        return hasPlayer;
    }
    void restartHaptic(const char* effect) override { played.push_back(effect); }
    void setHaptic(const char* effect, bool on) override
    {
        // An effect may be switched on again while it runs, so it is listed once; switching off
        // one that does not run changes nothing. After each call the list holds just the effects
        // last asked to be on.
        auto it = std::find(running.begin(), running.end(), std::string(effect));
        if (on && it == running.end())
            running.push_back(effect);
        else if (!on && it != running.end())
            running.erase(it);
    }
    bool runs(const char* effect) const { return std::find(running.begin(), running.end(), effect) != running.end(); }
    int count(const char* effect) const { return int(std::count(played.begin(), played.end(), std::string(effect))); }
};

// The palette index of the ground voxel at a world point.
uint8_t voxelAt(const Shape& s, const TVec3& world)
{
    // Ten voxels make a metre. The shape must have a grid.
    const TVec3 p = s.getWorldTransform().inverseTransformPoint(world) * 10.0f;
    const VoxelObject* g = s.grid;
    // Rounds down and not towards zero: -0.3 has to become -1, outside the grid, where a plain
    // cast would make it voxel 0.
    const int32_t x = int32_t(floorf(p.x)), y = int32_t(floorf(p.y)), z = int32_t(floorf(p.z));
    // A point outside the grid reads as 0, the same as an empty voxel.
    if (x < 0 || y < 0 || z < 0 || x >= g->sizeX || y >= g->sizeY || z >= g->sizeZ)
        return 0;
    return g->voxels[g->indexOf(x, y, z)];
}

} // namespace

TEST_F(VehicleEffectsTest, TyreEffectsFollowSlideMaterialWeatherAndSnow)
{
    // Both slabs are one voxel thick with their top at y = 0: masonry from z = -10 to 0, dirt from
    // 10 to 20. The car hangs at y = 2 and no step is run, so only the contacts made by hand below
    // touch the ground.
    ASSERT_EQ(load(R"(<voxbox tags="hard" pos="-10 -0.1 -10" size="200 1 100" material="masonry"/>
                      <voxbox tags="loose" pos="-10 -0.1 10" size="200 1 100" material="dirt"/>)" +
                   carXml("pos=\"0 2 0\"", "")),
              SCENE_LOAD_OK);
    TArray<Entity*> found;
    scene.findTaggedEntitiesOfKind("hard", EntityKind::Shape, found);
    Shape* hard = static_cast<Shape*>(found[0]);
    found.clear();
    scene.findTaggedEntitiesOfKind("loose", EntityKind::Shape, found);
    Shape* loose = static_cast<Shape*>(found[0]);
    Vehicle* v = vehicle();
    ASSERT_TRUE(scene.enterVehicle(v));
    VehicleEffectsRecorder fx;
    scene.effects = &fx;
    ParticleSystem* smoke = scene.particles->getSystem(0);
    // One wheel serves all cases, so everything a case leaves on it has to be reset.
    Wheel* w = v->wheels[0];
    const float dt = kVehicleStep;

    struct Case {
        const char* what;
        bool onDirt;
        float slide, groundSpeed, slippery;
        bool snow, invisible;
        float skid, skidGravel, gravel;  // loop volumes
        bool stained;
        float smokeRise;                 // per second
        int particles;
        const char* rumble;              // the ground rumble that runs, or null
    };
    // Skid volume is scaled by the surface: slide 25 gives 1 on dry masonry and 0.5 with slippery
    // 0.5, while smoke rises at the same rate. Snow silences the skid and prevents the stain but
    // not the smoke. An invisible wheel throws no dust yet still sounds and rumbles.
    const Case cases[] = {
        {"slide 4.9 on masonry", false, 4.9f, 4.9f, 0.0f, false, false, 0.0f, 0.0f, 0.0f, false, 0.0f, 0, nullptr},
        {"slide 25 on masonry", false, 25.0f, 25.0f, 0.0f, false, false, 1.0f, 0.0f, 0.0f, true, 1.0f, 0, nullptr},
        {"slide 25, slippery 0.5", false, 25.0f, 25.0f, 0.5f, false, false, 0.5f, 0.0f, 0.0f, true, 1.0f, 0, nullptr},
        {"snow on the ground", false, 25.0f, 25.0f, 0.0f, true, false, 0.0f, 0.0f, 0.0f, false, 1.0f, 0, "snow"},
        {"dirt at 6 m/s sliding 10", true, 10.0f, 6.0f, 0.0f, false, false, 0.0f, 0.25f, 0.2f, false, 0.0f, 3, "grass"},
        {"dirt, slow and gripping", true, 0.5f, 1.5f, 0.0f, false, false, 0.0f, 0.0f, 0.05f, false, 0.0f, 2, "grass"},
        {"dirt, invisible wheel", true, 10.0f, 6.0f, 0.0f, false, true, 0.0f, 0.25f, 0.5f, false, 0.0f, 0, "grass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shape* ground = c.onDirt ? loose : hard;
        // Each case touches down 1 m further along x, from 2 to 8, so the stain or cleared snow of
        // one case is not under the next. The difference of addresses is the index, which needs
        // the loop to run by reference.
        const TVec3 H(2.0f + float(&c - cases), 0.0f, c.onDirt ? 12.0f : -5.0f);
        scene.environment().slippery = c.slippery;
        scene.snowApplied = c.snow;
        // Snow lies where the tyre will touch when the level has snow.
        const TVec3 under = H - TVec3(0.0f, 0.05f, 0.0f);
        if (c.snow) {
            // The slab starts at y = -0.1, so the point lies 0.05 m inside it: 0.5 voxel, row 0.
            // The coordinates are positive here, so the casts round down.
            const TVec3 p = ground->getWorldTransform().inverseTransformPoint(under) * 10.0f;
            // 254 is the snow index. It replaces the ground voxel itself, so once the tyre clears
            // it the place reads 0.
            ground->grid->voxels[ground->grid->indexOf(int32_t(p.x), int32_t(p.y), int32_t(p.z))] = 254;
        }
        if (c.invisible)
            w->shape->setTag("invisible");
        else
            w->shape->removeTag("invisible");
        // Read after the snow is laid, because the contact's material below is looked up from this
        // index.
        const uint8_t before = voxelAt(*ground, under);
        // Particles of earlier cases stay in the system, so each case is judged by the difference.
        const int32_t particles = smoke->count();
        fx.running.clear();
        fx.played.clear();
        w->smoke = 0.0f;
        w->sounds = Wheel::Sounds();

        WheelGround g;
        g.shape = ground;
        g.ground = ground->getBody();
        // The contact points coincide, so no case depends on the distance between them.
        g.H = g.C = g.Q = H;
        g.n = TVec3(0.0f, 1.0f, 0.0f);
        g.l = TVec3(0.0f, 0.0f, c.groundSpeed);
        g.slide = c.slide;
        g.material = ground->grid->getMaterial(before).kind;
        // Dirt grips at 0.8 and masonry at 1, both reduced by the weather: masonry with slippery
        // 0.5 has 0.5.
        g.surface = (c.onDirt ? 0.8f : 1.0f) * (1.0f - c.slippery);
        w->groundEffects(scene, g, dt);

        EXPECT_NEAR(w->sounds.skid, c.skid, 1e-5f);
        EXPECT_NEAR(w->sounds.skidGravel, c.skidGravel, 1e-5f);
        EXPECT_NEAR(w->sounds.gravel, c.gravel, 1e-5f);
        const uint8_t after = voxelAt(*ground, under);
        if (c.snow)
            EXPECT_EQ(after, 0) << "the tyre cleared a track through the snow";
        else
            EXPECT_EQ(after != before, c.stained) << "the skid stain";
        // The table holds a rate per second, and the wheel started the case at 0, so one call adds
        // rate times dt.
        EXPECT_NEAR(w->smoke, c.smokeRise * dt, 1e-6f);
        EXPECT_EQ(smoke->count() - particles, c.particles) << "dust and clods";
        // The null test comes first because a std::string must not be built from a null pointer.
        EXPECT_EQ(fx.runs("haptic/vehicle_ground_grass.xml"), c.rumble && std::string(c.rumble) == "grass");
        EXPECT_EQ(fx.runs("haptic/vehicle_ground_snow.xml"), c.rumble && std::string(c.rumble) == "snow");
        EXPECT_EQ(fx.count("haptic/vehicle_slip.xml"), g.surface < 0.3f ? 1 : 0);
    }
    scene.effects = nullptr;
}

TEST_F(VehicleEffectsTest, LockedWheelsAtSpeedSmokeStainTheRoadAndHowl)
{
    // A fast car (200 km/h): at 20 m/s its tyres' smoke builds up faster than it fades.
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.05 0\"", "topspeed=\"200\"")), SCENE_LOAD_OK);
    TArray<Entity*> found;
    Vehicle* v = vehicle();
    // The road is the one shape that belongs to the world body; the car's shapes hang on a body of
    // their own.
    for (Entity* e : scene.kindList(EntityKind::Shape))
        if (static_cast<Shape*>(e)->getBody() == scene.worldBody)
            found.push(e);
    ASSERT_EQ(found.count(), 1);
    const Shape& road = *static_cast<Shape*>(found[0]);
    // A copy of the voxels, since staining writes into the road's own grid. It follows the grid's
    // storage order, so the same index serves both later.
    TArray<uint8_t> before;
    for (int64_t i = 0; i < int64_t(road.grid->sizeX) * road.grid->sizeY * road.grid->sizeZ; i++)
        before.push(road.grid->voxels[i]);
    // A sleeping body would not be simulated; the car needs these steps to settle on its wheels
    // before the slide.
    v->body->wake();
    steps(60);
    ParticleSystem* smoke = scene.particles->getSystem(0);
    const int32_t particles = smoke->count();
    v->body->wake();
    // Forward is negative z in the car's space. The speed is given to the body alone and nobody is
    // driving, so the wheels do not turn along with it and the tyres slide.
    v->body->velocity = TQuat::rotate(v->transform.rot, TVec3(0.0f, 0.0f, -20.0f));
    // Loudness and smoke rise and fade during the slide, so the peak over all steps and wheels is
    // kept and not the last value.
    float loudest = 0.0f, smokiest = 0.0f;
    for (int i = 0; i < 30; i++) {
        steps(1);
        for (Wheel* w : v->wheels) {
            loudest = std::max(loudest, w->sounds.skid);
            smokiest = std::max(smokiest, w->smoke);
        }
    }
    EXPECT_GT(loudest, 0.5f) << "the skid loop is asked for";
    EXPECT_GT(smokiest, 0.0f);
    EXPECT_GT(smoke->count(), particles) << "the tyres puff smoke";
    // Dark marks, only in the four tyres' tracks.
    int32_t stained = 0, elsewhere = 0;
    const VoxelObject& g = *road.grid;
    const TTransform t = road.getWorldTransform();
    for (int32_t z = 0; z < g.sizeZ; z++)
        for (int32_t y = 0; y < g.sizeY; y++)
            for (int32_t x = 0; x < g.sizeX; x++) {
                const int64_t i = g.indexOf(x, y, z);
                if (g.voxels[i] == before[i])
                    continue;
                // Only x decides the track, so y and z are left at 0; this holds because the road
                // is not rotated.
                const float wx = t.transformPoint(TVec3((x + 0.5f) * 0.1f, 0.0f, 0.0f)).x;
                // The wheels run at x = -1 and x = 1, and a mark may lie up to 0.5 m to either
                // side. One at -1.3 is 0.3 off and counts as a track; one at 0 is 1 off and does
                // not.
                if (fabsf(fabsf(wx) - 1.0f) < 0.5f)
                    stained++;
                else
                    elsewhere++;
            }
    EXPECT_GT(stained, 10);
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(VehicleEffectsTest, TheExhaustPuffsAtIdleAndADamagedEngineSmokesFromItsVitals)
{
    ASSERT_EQ(load(std::string(kGround) +
                   carXml("pos=\"0 0.05 0\"", "tags=\"customhealth\"",
                          "<location pos=\"0.5 0.4 2\" tags=\"exhaust\"/>"
                          "<location pos=\"0 0.6 -1.5\" tags=\"vital\"/>")),
              SCENE_LOAD_OK);
    Vehicle* v = vehicle();
    // The tagged locations in the car's XML have to arrive in these lists, as the smoke below
    // comes from them.
    ASSERT_EQ(v->exhausts.count(), 1);
    ASSERT_EQ(v->vitals.count(), 1);
    ASSERT_TRUE(scene.enterVehicle(v));
    steps(60);  // the engine starts
    ParticleSystem* smoke = scene.particles->getSystem(0);
    // Idling, f = 0.05 and s = 0.2: 1.05 puffs a step (no frames: nothing expires).
    int32_t n = smoke->count();
    steps(100);
    // 100 steps at 1.05 give 105. The margin of one leaves room for a fraction of a puff falling
    // on either side of the count.
    EXPECT_NEAR(float(smoke->count() - n), 105.0f, 1.0f);
    // The outlet is at z = 2; the half metre of slack allows for the puffs drifting.
    for (const Particle& p : smoke->particles())
        EXPECT_GT(p.position.z, 1.5f) << "from the outlet at the back";

    // An engine at 0.4 also smokes once a step from its one vital point.
    v->engineCondition = 0.4f;
    n = smoke->count();
    steps(100);
    // The exhaust's 105 and one puff a step from the vital point, 100, make 205.
    EXPECT_NEAR(float(smoke->count() - n), 205.0f, 1.0f);
    int32_t fromVital = 0;
    // The vital point is at z = -1.5 and the outlet at 2, so -1 parts the two sources. No earlier
    // puff can be counted here, since all of them were found behind 1.5.
    for (const Particle& p : smoke->particles())
        fromVital += p.position.z < -1.0f ? 1 : 0;
    EXPECT_EQ(fromVital, 100);
}

TEST_F(VehicleEffectsTest, WeatherTakesGripAwayInTheOpenButNotUnderARoof)
{
    // Three cars: one in the open at x = 0, one at x = 5 below a roof that spans x from 3 to 7 and
    // z from -3 to 3, and one 100 m down the road.
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.05 0\"", "") + carXml("pos=\"5 0.05 0\"", "") +
                   carXml("pos=\"0 0.05 -100\"", "") +
                   R"(<voxbox pos="3 3 -3" size="40 1 60" material="wood"/>)"),
              SCENE_LOAD_OK);
    VehicleEffectsRecorder fx;
    fx.hasPlayer = true;
    fx.player = TVec3(2.0f, 0.0f, 0.0f);
    scene.effects = &fx;
    scene.environment().slippery = 0.6f;
    Vehicle *open = nullptr, *roofed = nullptr, *far = nullptr;
    // The cars are told apart by position, so the order in which the scene lists them does not
    // matter. The far one is tested first, because by its x alone it would pass for the open one.
    for (int i = 0; i < 3; i++) {
        Vehicle* v = vehicle(i);
        if (v->transform.pos.z < -50.0f)
            far = v;
        else if (v->transform.pos.x > 2.5f)
            roofed = v;
        else
            open = v;
    }
    ASSERT_TRUE(open && roofed && far);
    for (Vehicle* v : {open, roofed, far})
        v->grip = 0.0f;
    frame(scene);
    // Full grip less the slippery share: 1 - 0.6 = 0.4.
    EXPECT_NEAR(open->grip, 0.4f, 1e-6f);
    EXPECT_EQ(roofed->grip, 1.0f);
    EXPECT_EQ(far->grip, 1.0f) << "farther than 40 m from the player and not driven";
    ASSERT_TRUE(scene.enterVehicle(far));
    frame(scene);
    EXPECT_NEAR(far->grip, 0.4f, 1e-6f) << "a driven vehicle feels the weather wherever it is";
    scene.effects = nullptr;
}

TEST_F(VehicleEffectsTest, ADriverUnderWaterIsPutOutAfterAFifthOfASecond)
{
    // A dry road, and a pool 4 m deep whose floor holds a car with its seat 2 m under water.
    ASSERT_EQ(load(R"(<voxbox pos="-10 -0.1 -5" size="200 1 200" material="masonry"/>
                      <water pos="0 0 -30" type="rect" size="20 30" depth="4"/>
                      <voxbox pos="-10 -3.1 -45" size="200 1 300" material="masonry"/>)" +
                   carXml("pos=\"0 -3.05 -30\"", "") + carXml("pos=\"0 0.05 5\"", "")),
              SCENE_LOAD_OK);
    // The order of the vehicles is not relied on; the one in the pool has negative z.
    Vehicle *wet = vehicle(0), *dry = vehicle(1);
    if (wet->transform.pos.z > 0.0f)
        std::swap(wet, dry);
    VehicleEffectsRecorder fx;
    fx.hasPlayer = true;
    scene.effects = &fx;
    // The dry car goes first and its driver is still inside when the wet one is entered, so this
    // also needs a change of vehicle without getting out.
    for (Vehicle* v : {dry, wet}) {
        ASSERT_TRUE(scene.enterVehicle(v));
        int stepsIn = 0;
        // Stops as soon as the driver is out, so stepsIn is the number of frames he lasted, with
        // 30 as the limit for one who stays.
        for (; stepsIn < 30 && scene.drivenVehicle == v; stepsIn++) {
            // The scene asks the effects where the player is, so he has to be moved along with the
            // seat before each frame.
            fx.player = v->transform.transformPoint(v->driverPos);
            frame(scene);
        }
        if (v == dry) {
            EXPECT_EQ(scene.drivenVehicle, dry) << "on dry land the driver stays";
        } else {
            EXPECT_EQ(scene.drivenVehicle, nullptr) << "under water the driver gets out";
            // At 60 frames a second 12 frames make 0.2 s, and the time has to be exceeded, which
            // the 13th frame does.
            EXPECT_EQ(stepsIn, 13) << "after more than 0.2 s under water";
        }
    }
    scene.effects = nullptr;
}

TEST_F(VehicleEffectsTest, TheDriverFeelsBrakingAndDamage)
{
    ASSERT_EQ(load(std::string(kGround) + carXml("pos=\"0 0.05 0\"", "")), SCENE_LOAD_OK);
    HeldControls host;
    scene.setHost(&host);
    VehicleEffectsRecorder fx;
    scene.effects = &fx;
    Vehicle* v = vehicle();
    ASSERT_TRUE(scene.enterVehicle(v));
    host.controls.up = 1.0f;
    // The car has to be rolling forward before the other pedal can count as a brake; 150 frames is
    // the limit if it never reaches 8 m/s.
    for (int i = 0; i < 150 && v->forwardSpeed() < 8.0f; i++)
        frame(scene);
    EXPECT_FALSE(fx.runs("haptic/vehicle_brake.xml"));
    host.controls.up = 0.0f;
    // The same control brakes while the car rolls forward and reverses once it has stopped, so the
    // rumble must end although the control is still held.
    host.controls.down = 1.0f;
    frame(scene);
    EXPECT_TRUE(fx.runs("haptic/vehicle_brake.xml")) << "braking";
    // Leaves the loop when the gear changes; the limit of 600 keeps a car that never stops from
    // hanging the test.
    for (int i = 0; i < 600 && v->gear == Vehicle::GEAR_BRAKING; i++)
        frame(scene);
    EXPECT_FALSE(fx.runs("haptic/vehicle_brake.xml")) << "reversing";

    // Each loss of voxels is felt once; heavy damage keeps rumbling.
    TArray<Body*> debris;
    // The place is given in the car's space, near the tail, and taken into the world, since the
    // car has driven on from where it was loaded.
    scene.destruction()->makeHole(nullptr, v->transform.transformPoint(TVec3(0.0f, 0.55f, 1.8f)), 0.5f, 0.5f, 0.5f,
                                  false, &debris);
    frame(scene);
    // A second frame without new damage: a loss is felt when it is noticed, not as long as it
    // lasts.
    frame(scene);
    EXPECT_EQ(fx.count("haptic/vehicle_damage.xml"), 1);
    EXPECT_FALSE(fx.runs("haptic/vehicle_damage_heavy.xml"));
    // A much larger hole in the middle of the car brings the health to 0.25 or less, where the
    // heavy rumble runs in addition to the single jolt.
    scene.destruction()->makeHole(nullptr, v->transform.transformPoint(TVec3(0.0f, 0.55f, 0.0f)), 1.4f, 1.4f, 1.4f,
                                  false, &debris);
    frame(scene);
    EXPECT_EQ(fx.count("haptic/vehicle_damage.xml"), 2);
    EXPECT_LE(v->health, 0.25f);
    EXPECT_TRUE(fx.runs("haptic/vehicle_damage_heavy.xml"));
    // Effects and host are locals of this test, so both are detached before the fixture takes the
    // scene down.
    scene.effects = nullptr;
    scene.setHost(nullptr);
}
