// The loose heap: 1,000 wooden boxes of 0.4 m (4 voxels of 0.1 m) in a block of 10 × 10 × 10,
// 0.5 m apart across and 0.55 m up from 0.6 m above a static ground, each moved up to 3 cm
// and turned up to 10 degrees about y and then x (std::mt19937 of the argument, the seed),
// dropped at once and stepped at 1/60 s until every box sleeps or 40 s have passed, with the
// calling thread alone (0 workers). The block falls into a heap whose flanks slide and settle;
// a step that rocks a settling heap keeps it awake for good, so the time it takes to sleep says
// as much as the cost of its steps. Reported: the simulated seconds until every box slept (40
// when some never did), the boxes still awake at the end, and the processor time of the whole
// process per step (fair on a busy machine). No peer: compared with the same program built from
// an earlier commit (docs/physics.md says how).
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <vector>

#include "bench_scene.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"

namespace {

constexpr int kSide = 10;
constexpr int kBoxVoxels = 4;
constexpr float kVoxel = 0.1f;
constexpr float kStep = 1.0f / 60.0f;
constexpr int kMostSteps = 40 * 60;

void BM_LooseHeapOfAThousandBoxes(benchmark::State& state)
{
    const unsigned seed = unsigned(state.range(0));
    int steps = 0, awakeAtEnd = 0;
    std::clock_t processor = 0;
    for (auto _ : state) {
        BenchScene world(0, MATERIAL_WOOD, TColor(0.6f, 0.4f, 0.2f, 1.0f));
        Scene& scene = *world.scene;
        Body* ground = new Body(nullptr);
        ground->transform.pos = TVec3(-15.0f, -2.0f * kVoxel, -15.0f);
        Shape* floor = new Shape(ground);
        floor->grid = filledGrid(300, 2, 300);
        floor->grid->paletteId = world.paletteId;
        floor->updateWorldBounds(false, true);
        ground->updateMass();

        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
        std::uniform_real_distribution<float> turn(-10.0f, 10.0f);
        const float degrees = 3.14159265f / 180.0f;
        const float half = 0.5f * kVoxel * float(kBoxVoxels);
        std::vector<Body*> boxes;
        for (int y = 0; y < kSide; y++)
            for (int z = 0; z < kSide; z++)
                for (int x = 0; x < kSide; x++) {
                    const TQuat rot = TQuat::fromAxisAngle(TVec3(0, 1, 0), turn(rng) * degrees) *
                                      TQuat::fromAxisAngle(TVec3(1, 0, 0), turn(rng) * degrees);
                    const TVec3 centre(0.5f * float(x) + jitter(rng), 0.6f + 0.55f * float(y), 0.5f * float(z) + jitter(rng));
                    Body* body = new Body(nullptr);
                    body->transform = TTransform(centre - rot * TVec3(half, half, half), rot);
                    body->frameTransform = body->transform;
                    Shape* shape = new Shape(body);
                    shape->grid = filledGrid(kBoxVoxels, kBoxVoxels, kBoxVoxels);
                    shape->grid->paletteId = world.paletteId;
                    body->setDynamic(true);
                    body->updateMass();
                    body->setTransform(body->transform);
                    boxes.push_back(body);
                }

        const std::clock_t start = std::clock();
        for (steps = 0; steps < kMostSteps; steps++) {
            for (Body* b : boxes)
                b->frameTransform = b->transform;
            scene.physics()->step(kStep);
            awakeAtEnd = 0;
            for (Body* b : boxes)
                awakeAtEnd += b->activeCountdown != 0;
            if (awakeAtEnd == 0) {
                steps++;
                break;
            }
        }
        processor += std::clock() - start;
    }
    state.counters["seconds_to_sleep"] = awakeAtEnd == 0 ? double(steps) * kStep : 40.0;
    state.counters["awake_at_end"] = double(awakeAtEnd);
    state.counters["cpu_ms_per_step"] = double(processor) / CLOCKS_PER_SEC * 1000.0 / double(steps);
}
// The argument is the seed of the jitter and turns.
BENCHMARK(BM_LooseHeapOfAThousandBoxes)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
