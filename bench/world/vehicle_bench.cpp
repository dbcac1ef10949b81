// Vehicles: 20 cars of the demo's size (a 1.6 x 0.5 x 4 m body on four wheels) driving in tight
// circles on the demo level's ground (30 m of dirt, 0.4 m thick), driven as a script drives
// them. A figure to watch: ms per fixed step of the whole scene step (vehicles, physics, wheel
// rows) with the job pool on every processor and with no pool (one thread); the demo level's
// budget is 4 ms a step. Printed counters: vehicles, wheels in contact, workers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "game/input/gameinput.h"
#include "generated_level.h"
#include "tlib/base/tjobs.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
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
           wheels + "<location pos=\"-0.3 1.1 0.1\" tags=\"player\"/></body></vehicle>";
}

// The level file, written once.
const std::string& vehicleLevelPath()
{
    static const std::string path = [] {
        std::string xml = "<scene version=\"1.5.4\" shadowVolume=\"60 20 60\"><voxbox pos=\"-15 -0.4 -15\" "
                          "size=\"300 4 300\" material=\"dirt\"/>";
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 5; col++)
                xml += carXml(-10.0f + 5.0f * float(col), -9.0f + 6.0f * float(row));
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

// Every car asks for a little throttle and full steering, as a script's DriveVehicle would.
void driveAll(Scene& scene)
{
    for (Entity* e : scene.kindList(EntityKind::Vehicle)) {
        Vehicle* v = static_cast<Vehicle*>(e);
        v->remoteControl = true;
        v->remoteDrive = 0.5f;
        v->remoteSteer = 1.0f;
    }
    static const GameInput kNoInput;
    scene.updateFrame(1.0f / 60.0f, kNoInput);
}

// Argument 0: no job pool (one thread); 1: the pool on every processor.
void Vehicle_Step20Cars(benchmark::State& state)
{
    LoadWorld& world = loadWorld();
    const bool pool = state.range(0) != 0;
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
            driveAll(world.scene);
            world.scene.update(1.0f / 60.0f);
        }
        int contact = 0;
        for (Entity* e : world.scene.kindList(EntityKind::Wheel))
            contact += static_cast<Wheel*>(e)->inContact ? 1 : 0;
        state.counters["vehicles"] = double(world.scene.kindList(EntityKind::Vehicle).count());
        state.counters["wheels_on_ground"] = double(contact);
        state.counters["workers"] = double(pool ? TJobManager::workerCount() : 0);
    }
    world.scene.reset();
    if (pool)
        TJobManager::destroy();
}
BENCHMARK(Vehicle_Step20Cars)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
