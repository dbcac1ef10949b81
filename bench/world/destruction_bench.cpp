// Hole making, on one thread and on all of them.
//
// Carving: holes of soft radius 1, 2 and 4 m (medium 0.85 r, hard 0.6 r) at the centre of a solid
// 128³ block of wood. Reported in voxels of carve box per second, for the carve stage alone and
// for the whole Destruction::makeHoles call, with "vs_memset": the ratio to a memset of the
// same number of bytes measured in the same run (1.0 is as fast as the fill), and for the carve
// stage on one thread "vs_previous": how many times faster than the carve and cracks before the
// per-class tables (their code kept below as the peer). Goals: the carve
// stage at least 0.05 of the memset rate, all threads never slower than one; the whole call
// within 1 ms for the 1 m hole and 4 ms for the 4 m hole. bench/ratios.txt checks the 4 m
// ones against memsets timed as benchmarks of their own (BM_MemsetCarveBox, BM_MemsetBlock).
//
// Splitting: a wall of 200 × 100 × 10 voxels on a static body, cut by rows of holes into k
// loose pieces (k = 2, 16, 128). Per call: the split of the damaged grid, the shapes and bodies
// made from it (piece shapes, their caches and bounds, the detached-piece pass), and the ratio
// of each to one VoxelObject::findDisconnectedPieces pass over the same cut grid. No goal yet.
//
// Single-thread rows use the calling thread's CPU time; "all threads" rows use wall time, with
// the job manager's workers on every other core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "voxel_bench_grids.h"
#include "world/destruction/destruction.h"
#include "world/destruction/destruction_work.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"

namespace {

using namespace voxelbench;

// A scene that is the game's scene, a palette of wood at index 1, and the job manager.
struct World {
    std::unique_ptr<PaletteManager> palettes;
    std::unique_ptr<Scene> scene;
    int32_t paletteId = 0;

    World()
    {
        TJobManager::create();
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        scene = std::make_unique<Scene>(nullptr);
        setGameScene(scene.get());
        scene->reset();
        Palette p;
        p.entries[1].kind = MATERIAL_WOOD;
        p.entries[1].color = TColor(0.6f, 0.4f, 0.2f, 1.0f);
        paletteId = palettes->addPalette(p);
    }
};

World& world()
{
    static World w;
    return w;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times `op` by the thread's CPU time (one thread) or by the wall clock (jobs).
struct StageClock {
    bool wall;
    double seconds = 0.0;

    template <typename F>
    void run(const F& op)
    {
        const double t0 = wall ? wallSeconds() : threadSeconds();
        op();
        seconds += (wall ? wallSeconds() : threadSeconds()) - t0;
    }
};

// Bytes per second of a memset of n bytes into a buffer that already exists.
double memsetRate(size_t n)
{
    std::vector<uint8_t> dst(n, 0);
    const int reps = int(std::max<size_t>(20, (size_t(64) << 20) / std::max<size_t>(n, 1)));
    const double t0 = threadSeconds();
    for (int rep = 0; rep < reps; rep++) {
        memset(dst.data(), rep, n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return double(n) * reps / (threadSeconds() - t0);
}

VoxelObject* woodBlock(int32_t side)
{
    VoxelObject* g = createVoxelObject();
    g->setSize(side, side, side);
    memset(g->voxels, 1, size_t(g->getVoxelTotal()));
    g->paletteId = world().paletteId;
    g->rebuildCaches();
    return g;
}

constexpr int32_t kBlock = 128;

// ---- The previous carve, as the peer of the carve stage ---------------------------------------------
// The carve and the cracks as they were before the per-class tables: per voxel a distance
// looked up and compared in a chain of branches, and every debris voxel tested against every
// crack plane. Kept here only to print the ratio in the same run.

void previousCarve(const CarveRegion& r, VoxelObject* grid, int32_t& visited, int32_t& removed, int32_t& kept)
{
    const float s = grid->voxelSize;
    uint8_t* voxels = grid->voxels;
    const int32_t x0 = r.box.min.x, x1 = r.box.max.x, y0 = r.box.min.y, y1 = r.box.max.y;
    const int32_t dsx = x1 - x0 + 1, dsy = y1 - y0 + 1;
    uint8_t* debris = r.debrisGrid ? r.debrisGrid->voxels : nullptr;
    const double reachVoxels = double(r.softRadius) / double(s);
    const CarveDistanceTable* distances = r.distances;
    for (int32_t z = r.box.min.z; z <= r.box.max.z; z++) {
        const int64_t dz = int64_t(z) - r.centre.z;
        for (int32_t y = y0; y <= y1; y++) {
            const int64_t dy = int64_t(y) - r.centre.y;
            uint8_t* row = voxels + grid->indexOf(0, y, z);
            for (int32_t x = x0; x <= x1; x++)
                visited += row[x] != 0;
            const int64_t dyz2 = dy * dy + dz * dz;
            auto within = [&](int64_t k) { return std::sqrt(float(k * k + dyz2)) * s <= r.softRadius; };
            if (!within(0))
                continue;
            const double guess = reachVoxels * reachVoxels - double(dyz2);
            int64_t reach = guess > 0.0 ? int64_t(std::sqrt(guess)) : 0;
            while (reach > 0 && !within(reach))
                reach--;
            while (within(reach + 1))
                reach++;
            const int32_t xa = int32_t(std::max<int64_t>(x0, r.centre.x - reach));
            const int32_t xb = int32_t(std::min<int64_t>(x1, r.centre.x + reach));
            const float* table = distances->row(int32_t(dy), int32_t(dz)) + distances->half();
            uint8_t* debrisRow = debris ? debris + (int64_t(z - r.box.min.z) * dsy + (y - y0)) * dsx - x0 : nullptr;
            for (int32_t x = xa; x <= xb; x++) {
                const uint8_t v = row[x];
                if (v == 0)
                    continue;
                const float o = table[x - r.centre.x];
                if (!(o < r.softRadius))
                    continue;
                const uint8_t level = o < r.hardRadius ? 2 : (o < r.mediumRadius ? 1 : 0);
                if (r.hardness[v] > level)
                    continue;
                const bool dropped = o > r.softInner || (r.mediumInner < o && o < r.mediumRadius) ||
                                     (r.hardInner < o && o < r.hardRadius);
                if (!dropped && debrisRow) {
                    debrisRow[x] = v;
                    kept++;
                }
                row[x] = 0;
                removed++;
            }
        }
    }
}

void previousCracks(CarveRegion& r, const CrackPlanes& planes)
{
    VoxelObject& g = *r.debrisGrid;
    const float s = g.voxelSize;
    int32_t cleared = 0;
    for (int32_t l = 0; l < g.sizeZ; l++) {
        const float pz = (float(l) + 0.5f) * s;
        for (int32_t j = 0; j < g.sizeY; j++) {
            const float py = (float(j) + 0.5f) * s;
            uint8_t* row = g.voxels + g.indexOf(0, j, l);
            for (int32_t i = 0; i < g.sizeX; i++) {
                if (row[i] == 0)
                    continue;
                const TVec3 p((float(i) + 0.5f) * s, py, pz);
                for (int k = 0; k < planes.count; k++)
                    if (std::fabs(planes.normal[k].dot(p) + planes.constant[k]) < 0.05f) {
                        row[i] = 0;
                        cleared++;
                        break;
                    }
            }
        }
    }
    r.kept -= cleared;
}

// ---- Carving -------------------------------------------------------------------------------------

// The carve stage alone: carveHoleSerial on one thread, carveHoleJobs on all.
void BM_CarveStage(benchmark::State& state)
{
    const float r = float(state.range(0));
    const bool jobs = state.range(1) != 0;
    World& w = world();
    w.scene->reset();
    Body* body = new Body(nullptr);
    Shape* shape = new Shape(body);
    shape->grid = woodBlock(kBlock);
    shape->updateWorldBounds(false, true);
    const std::vector<uint8_t> original(shape->grid->voxels, shape->grid->voxels + shape->grid->getVoxelTotal());
    const HoleRequest hole{TVec3(6.4f, 6.4f, 6.4f), r, 0.85f * r, 0.6f * r};
    TInlineArray<Shape*, 4> shapes;
    shapes.push(shape);
    StageClock clock{jobs}, previousClock{false};
    int64_t boxVoxels = 0;
    randomSeed(1);
    VoxelBox restore = VoxelBox::empty();
    // Only the rows the last hole changed are put back (a copy of the whole grid would leave the
    // carve to run on a cold cache), and the hole is prepared again.
    auto prepare = [&](DestructionStages::Damage& damage) {
        for (int32_t z = restore.min.z; z <= restore.max.z; z++)
            for (int32_t y = restore.min.y; y <= restore.max.y; y++) {
                const int64_t at = shape->grid->indexOf(restore.min.x, y, z);
                memcpy(shape->grid->voxels + at, original.data() + at, size_t(restore.max.x - restore.min.x + 1));
            }
        damage.resize(1);
        damage[0].grid = shape->grid;
        damage[0].holeCuts.resize(1);
        return DestructionStages::prepareHole(shapes, damage, hole, 0, w.scene->destruction()->carveTable());
    };
    for (auto _ : state) {
        state.PauseTiming();
        DestructionStages::Damage damage;
        boxVoxels = prepare(damage);
        restore = damage[0].holeCuts[0].carve.box;
        state.ResumeTiming();
        // All threads: the stage as hole making runs it when workers are there, jobs only from
        // the threshold on.
        clock.run([&] {
            if (jobs && boxVoxels >= Destruction::kCarveJobVoxels)
                DestructionStages::carveHoleJobs(shapes, damage, hole, 0);
            else
                DestructionStages::carveHoleSerial(shapes, damage, hole, 0);
        });
        state.PauseTiming();
        destroyVoxelObject(damage[0].holeCuts[0].carve.debrisGrid);
        damage[0].holeCuts[0].carve.debrisGrid = nullptr;
        if (!jobs) {
            // The peer on the same rows, the same hole and the same crack planes.
            DestructionStages::Damage again;
            prepare(again);
            CarveRegion& region = again[0].holeCuts[0].carve;
            const TVec3 local = hole.centre - shape->getWorldTransform().pos;
            const CrackPlanes planes =
                CarveRegion::drawCrackPlanes(hole.softRadius, local, region.box.min.toVec3() * shape->grid->voxelSize);
            previousClock.run([&] {
                int32_t v = 0, rm = 0, k = 0;
                previousCarve(region, shape->grid, v, rm, k);
                region.kept = k;
                if (k > 0)
                    previousCracks(region, planes);
            });
            destroyVoxelObject(region.debrisGrid);
            region.debrisGrid = nullptr;
        }
        state.ResumeTiming();
    }
    state.SetLabel(jobs ? "all threads" : "one thread");
    state.SetItemsProcessed(int64_t(state.iterations()) * boxVoxels);
    state.counters["box_voxels"] = double(boxVoxels);
    if (clock.seconds > 0.0)
        state.counters["vs_memset"] =
            double(boxVoxels) * double(state.iterations()) / clock.seconds / memsetRate(size_t(boxVoxels));
    if (previousClock.seconds > 0.0)
        state.counters["vs_previous"] = previousClock.seconds / clock.seconds;
    w.scene->reset();
}
BENCHMARK(BM_CarveStage)->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole call: carving, debris, isolated voxels, splitting, caches, detachment.
void BM_MakeHoles(benchmark::State& state)
{
    const float r = float(state.range(0));
    const bool jobs = state.range(1) != 0;
    World& w = world();
    const Destruction::FanOut old = Destruction::fanOut;
    Destruction::fanOut = jobs ? Destruction::FanOut::Auto : Destruction::FanOut::Serial;
    VoxelObject* source = woodBlock(kBlock);
    const HoleRequest hole{TVec3(6.4f, 6.4f, 6.4f), r, 0.85f * r, 0.6f * r};
    CarveRegion probe;
    probe.init(*source, hole.centre, r, 0.85f * r, 0.6f * r);
    const int64_t boxVoxels = probe.boxVolume();
    StageClock clock{jobs};
    randomSeed(1);
    for (auto _ : state) {
        state.PauseTiming();
        w.scene->reset();
        Body* body = new Body(nullptr);
        Shape* shape = new Shape(body);
        shape->grid = createVoxelObject();
        shape->grid->setSize(kBlock, kBlock, kBlock);
        memcpy(shape->grid->voxels, source->voxels, size_t(source->getVoxelTotal()));
        shape->grid->paletteId = w.paletteId;
        shape->grid->rebuildCaches();
        shape->updateWorldBounds(false, true);
        TInlineArray<HoleRequest, 4> holes;
        holes.push(hole);
        state.ResumeTiming();
        clock.run([&] { w.scene->destruction()->makeHoles(nullptr, holes, false, nullptr); });
    }
    state.SetLabel(jobs ? "all threads" : "one thread");
    state.SetItemsProcessed(int64_t(state.iterations()) * boxVoxels);
    state.counters["box_voxels"] = double(boxVoxels);
    if (clock.seconds > 0.0)
        state.counters["vs_memset"] =
            double(boxVoxels) * double(state.iterations()) / clock.seconds / memsetRate(size_t(boxVoxels));
    w.scene->reset();
    destroyVoxelObject(source);
    Destruction::fanOut = old;
}
BENCHMARK(BM_MakeHoles)->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The peers of the goals in bench/ratios.txt ----------------------------------------------------
// A memset of the 4 m hole's carve box (in microseconds, beside BM_CarveStage) and of the whole
// 128³ block (in milliseconds, beside BM_MakeHoles), into buffers that already exist.

void BM_MemsetCarveBox(benchmark::State& state)
{
    VoxelObject* grid = createVoxelObject();
    grid->setSize(kBlock, kBlock, kBlock);
    CarveRegion probe;
    const float r = float(state.range(0));
    probe.init(*grid, TVec3(6.4f, 6.4f, 6.4f), r, 0.85f * r, 0.6f * r);
    const size_t n = size_t(probe.boxVolume());
    destroyVoxelObject(grid);
    memsetLoop(state, n);
}
BENCHMARK(BM_MemsetCarveBox)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemsetBlock(benchmark::State& state)
{
    memsetLoop(state, size_t(kBlock) * kBlock * kBlock);
}
BENCHMARK(BM_MemsetBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Splitting -------------------------------------------------------------------------------------

constexpr int32_t kWallX = 200, kWallY = 100, kWallZ = 10;

// The wall cut into k pieces by clear bands (rows of holes punched through it): cx columns by
// cy rows, k = cx × cy.
VoxelObject* cutWall(int32_t k)
{
    int32_t cx = k, cy = 1;
    if (k == 16) {
        cx = 8;
        cy = 2;
    } else if (k == 128) {
        cx = 16;
        cy = 8;
    }
    VoxelObject* g = createVoxelObject();
    g->setSize(kWallX, kWallY, kWallZ);
    g->paletteId = world().paletteId;
    for (int32_t z = 0; z < kWallZ; z++)
        for (int32_t y = 0; y < kWallY; y++)
            for (int32_t x = 0; x < kWallX; x++) {
                // Two-voxel bands between the pieces.
                const bool bandX = cx > 1 && (x * cx / kWallX) != ((x + 2) * cx / kWallX) && x + 2 < kWallX;
                const bool bandY = cy > 1 && (y * cy / kWallY) != ((y + 2) * cy / kWallY) && y + 2 < kWallY;
                g->voxels[g->indexOf(x, y, z)] = bandX || bandY ? 0 : 1;
            }
    return g;
}

void BM_SplitWall(benchmark::State& state)
{
    const int32_t k = int32_t(state.range(0));
    const bool jobs = state.range(1) != 0;
    World& w = world();
    const Destruction::FanOut old = Destruction::fanOut;
    Destruction::fanOut = jobs ? Destruction::FanOut::Auto : Destruction::FanOut::Serial;
    VoxelObject* cut = cutWall(k);
    const std::vector<uint8_t> cutVoxels(cut->voxels, cut->voxels + cut->getVoxelTotal());
    cut->rebuildCaches();

    // The peer: one connectivity pass over the same cut grid, on this thread.
    double findSeconds = 0.0;
    {
        const int reps = 20;
        cut->findDisconnectedPieces();
        const double t0 = threadSeconds();
        for (int i = 0; i < reps; i++)
            cut->findDisconnectedPieces();
        findSeconds = (threadSeconds() - t0) / reps;
    }

    StageClock splitClock{false}, piecesClock{jobs}, detachClock{jobs};
    int32_t pieces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The split alone: the labeller over the cut grid.
        {
            TArray<SplitPiece> out;
            splitClock.run([&] { splitVoxelComponents(*cut, TVec3(), nullptr, out); });
            pieces = out.count() + 1;
            for (SplitPiece& p : out)
                destroyVoxelObject(p.grid);
            memcpy(cut->voxels, cutVoxels.data(), cutVoxels.size());
        }
        // A static wall whose grid the holes have just cut.
        w.scene->reset();
        Body* body = new Body(nullptr);
        Shape* shape = new Shape(body);
        shape->grid = createVoxelObject();
        shape->grid->setSize(kWallX, kWallY, kWallZ);
        memset(shape->grid->voxels, 1, size_t(shape->grid->getVoxelTotal()));
        shape->grid->paletteId = w.paletteId;
        shape->grid->rebuildCaches();
        memcpy(shape->grid->voxels, cutVoxels.data(), cutVoxels.size());
        shape->updateWorldBounds(false, true);
        body->updateMass();
        TInlineArray<Shape*, 4> shapes;
        shapes.push(shape);
        DestructionStages::Damage damage;
        damage.resize(1);
        damage[0].grid = shape->grid;
        damage[0].removedCount = 1;
        damage[0].changedBox = VoxelBox{Int3(0, 0, 0), Int3(kWallX - 1, kWallY - 1, kWallZ - 1)};
        TInlineArray<Body*, 64> splitBodies, touched;
        touched.push(body);
        state.ResumeTiming();

        piecesClock.run([&] {
            DestructionStages::splitBrokenShapes(*w.scene->destruction(), shapes, damage, splitBodies);
            for (int32_t p = 0; p < damage[0].splitPieces.count(); p++)
                if (Shape* piece = damage[0].splitShapes[p])
                    piece->grid->resetCollisionFlags();
            DestructionStages::rebuildPieceShapeCaches(damage);
            for (int32_t p = 0; p < damage[0].splitPieces.count(); p++)
                if (Shape* piece = damage[0].splitShapes[p]) {
                    piece->grid->markTextureDirty();
                    piece->updateWorldBounds(false, true);
                }
            // The damaged grid is cropped to what stayed in it, as hole making does.
            VoxelObject* grid = shape->grid;
            const VoxelBox c = damage[0].changedBox;
            VoxelBox content;
            const int32_t oldX = grid->sizeX, oldY = grid->sizeY;
            if (grid->trimAfterChange(c.min.x, c.min.y, c.min.z, c.max.x, c.max.y, c.max.z, content)) {
                grid->cropCollisionFlags(content, oldX, oldY);
                shape->translateLocal(content.min.toVec3() * grid->voxelSize);
            }
            grid->rebuildRowSpans();
            grid->countVoxels();
            grid->markTextureDirty();
            shape->updateWorldBounds(false, true);
        });
        TAabb box = TAabb::empty();
        for (Entity* c = body->firstChild; c; c = c->nextSibling)
            box.merge(static_cast<Shape*>(c)->worldBounds);
        detachClock.run([&] { w.scene->destruction()->detachPieces(touched, splitBodies, box); });
    }
    state.SetLabel(jobs ? "all threads" : "one thread");
    state.counters["pieces"] = double(pieces);
    const double n = double(state.iterations());
    state.counters["split_ms"] = splitClock.seconds / n * 1e3;
    state.counters["pieces_ms"] = piecesClock.seconds / n * 1e3;
    state.counters["detach_ms"] = detachClock.seconds / n * 1e3;
    state.counters["find_ms"] = findSeconds * 1e3;
    state.counters["split_vs_find"] = splitClock.seconds / n / findSeconds;
    state.counters["pieces_vs_find"] = piecesClock.seconds / n / findSeconds;
    state.counters["detach_vs_find"] = detachClock.seconds / n / findSeconds;
    w.scene->reset();
    destroyVoxelObject(cut);
    Destruction::fanOut = old;
}
BENCHMARK(BM_SplitWall)->ArgsProduct({{2, 16, 128}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
