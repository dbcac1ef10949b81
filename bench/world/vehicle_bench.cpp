// Vehicles: 20 cars of the demo's size (a 1.6 x 0.5 x 4 m body on four wheels) driving in
// circles of about 14 m on dirt like the demo level's ground (0.4 m thick; 90 x 75 m so that the
// circles do not cross), driven as a script drives them; the tyres raise dust and the exhausts
// smoke as in play. A figure to watch: ms per fixed step of the whole scene step (vehicles,
// physics, wheel rows, and the smoke system's update when kept) with the job pool on every
// processor and with no pool (one thread); the demo level's budget is 4 ms a step. Printed counters: vehicles, wheels in contact, workers, smoke particles.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "game/input/gameinput.h"
#include "generated_level.h"
#include "tlib/base/tjobs.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"
#include "world/scene/scene_levels.h"

namespace {

using namespace bench_level;

std::string carXml(float x, float z)
{
    std::string wheels;
    const char* const at[4] = {"-0.7 0.3 -1.25", "0.7 0.3 -1.25", "-0.7 0.3 1.05", "0.7 0.3 1.05"};
    for (int i = 0; i < 4; i++)
        wheels += std::string("<wheel pos=\"") + at[i] + "\" steer=\"" + (i < 2 ? "1" : "0") +
                  "\" drive=\"1\" travel=\"-0.1 0.1\"><voxbox pos=\"-0.1 -0.3 -0.3\" size=\"2 6 6\" "
                  "material=\"plastic\"/></wheel>";
    return "<vehicle pos=\"" + std::to_string(x) + " 0.05 " + std::to_string(z) +
           "\" topspeed=\"30\"><body dynamic=\"true\"><voxbox pos=\"-0.8 0.2 -1.9\" size=\"16 10 36\" "
           "material=\"metal\"/>" +
           wheels + "<location pos=\"-0.3 1.1 0.1\" tags=\"player\"/><location pos=\"0.4 0.35 1.75\" tags=\"exhaust\"/>"
           "</body></vehicle>";
}

// The level file, written once.
const std::string& vehicleLevelPath()
{
    static const std::string path = [] {
        std::string xml = "<scene version=\"1.5.4\" shadowVolume=\"100 20 100\"><voxbox pos=\"-45 -0.4 -40\" "
                          "size=\"900 4 750\" material=\"dirt\"/>";
        // 16 m apart; each circles to its left (-x), about 7 m round.
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 5; col++)
                xml += carXml(-24.0f + 16.0f * float(col), -24.0f + 16.0f * float(row));
        xml += "</scene>";
        const std::string file = std::string(P_tmpdir) + "/skorvale_vehicle_bench.xml";
        FILE* f = fopen(file.c_str(), "wb");
        if (f) {
            fwrite(xml.data(), 1, xml.size(), f);
            fclose(f);
        }
        return file;
    }();
    return path;
}

// Every car asks for half throttle and 60 % steering, as a script's DriveVehicle would.
void driveAll(Scene& scene)
{
    for (Entity* e : scene.kindList(EntityKind::Vehicle)) {
        Vehicle* v = static_cast<Vehicle*>(e);
        v->remoteControl = true;
        v->remoteDrive = 0.5f;
        v->remoteSteer = 0.6f;
    }
    static const GameInput kNoInput;
    scene.updateFrame(1.0f / 60.0f, kNoInput);
}

// Argument 0: no job pool (one thread); 1: the pool on every processor. Argument 1: 1 keeps the
// tyres' dust and the exhausts' smoke (the smoke system's update is part of the step), 0 clears
// them before every step (vehicles and physics alone).
void Vehicle_Step20Cars(benchmark::State& state)
{
    LoadWorld& world = loadWorld();
    const bool pool = state.range(0) != 0;
    const bool particles = state.range(1) != 0;
    if (pool)
        TJobManager::create();
    SceneLevelRequest request;
    request.id = "vehicles";
    request.path = vehicleLevelPath().c_str();
    if (world.scene.loadLevel(request) != SCENE_LOAD_OK) {
        state.SkipWithError("the level did not load");
    } else {
        // Under way first: each car rolling on its circle.
        for (int i = 0; i < 120; i++) {
            driveAll(world.scene);
            world.scene.update(1.0f / 60.0f);
        }
        for (auto _ : state) {
            if (!particles)
                world.scene.particles->getSystem(0)->clear();
            driveAll(world.scene);
            world.scene.update(1.0f / 60.0f);
        }
        int contact = 0;
        for (Entity* e : world.scene.kindList(EntityKind::Wheel))
            contact += static_cast<Wheel*>(e)->inContact ? 1 : 0;
        state.counters["vehicles"] = double(world.scene.kindList(EntityKind::Vehicle).count());
        state.counters["wheels_on_ground"] = double(contact);
        state.counters["workers"] = double(pool ? TJobManager::workerCount() : 0);
        state.counters["particles"] = double(world.scene.particles->getSystem(0)->count());
    }
    world.scene.reset();
    if (pool)
        TJobManager::destroy();
}
BENCHMARK(Vehicle_Step20Cars)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
