// Quicksave and quickload of the generated level of the level-loading benchmark (about 10.9 M
// voxels), each beside zlib on the same record bytes in the same run.
//   - Quicksave: the record and its deflate at level 1, as the quicksave's own stage times give
//     them (manual time), against zlib compressing the same record at level 1. Writing the file
//     and making it durable (the flush to the disk before the move) are the disk's, not ours:
//     they are reported apart as counters and left out of the ratio. Its timed quicksaves follow
//     one another, so each record is sized at once from the last; the run's first quicksave, as a
//     player's first of a session, grows its record step by step: its stages are the counters
//     first_record_ms and first_deflate_ms.
//   - Quickload: the whole quickload from the file (read, inflate, entities, preparation of
//     collision caches, boxes and masses), against zlib inflating the same file's bytes; its
//     inflate-and-read part, its preparation and the XML load of the same level as counters.
// bench/ratios.txt holds the goals of both pairs.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "generated_level.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tthread.h"
#include "world/scene/scene_binary.h"

namespace {

using namespace bench_level;

SceneLevelRequest benchLevel()
{
    SceneLevelRequest request;
    request.id = "bench";
    request.path = generatedLevel().levelPath.c_str();
    return request;
}

double millis(TTimer& timer)
{
    return double(timer.elapsedSeconds()) * 1000.0;
}

// The loaded level, its record and the quicksave file made from it, once per run.
struct SaveSetup {
    std::string path = generatedLevel().folder + "/quicksave.bin";
    std::string temp = generatedLevel().folder + "/quicksave.tmp";
    TMemoryStream record;
    std::string packed; // the file's bytes
    QuicksaveTimes first;  // the run's first quicksave, as a player's: its record not yet sized from a last one
    bool ok = false;

    SaveSetup()
    {
        LoadWorld& world = loadWorld();
        if (world.scene.loadLevel(benchLevel()) != SCENE_LOAD_OK)
            return;
        sceneWriteBinary(world.scene, record, benchLevel());
        sceneQuicksave(world.scene, benchLevel(), TString(path.c_str()), TString(temp.c_str()));
        first = sceneLastQuicksaveTimes();
        TFileInputStream in(path.c_str());
        packed.resize(in.getSize());
        ok = !packed.empty() && in.read(packed.data(), packed.size());
    }
};

SaveSetup& saveSetup()
{
    static SaveSetup* s = new SaveSetup();
    return *s;
}

// The job pool for one benchmark, as the game has it; left as found (another benchmark of the
// program may run without one).
struct JobPool {
    const bool made = TJobManager::create();
    ~JobPool()
    {
        if (made)
            TJobManager::destroy();
    }
};

// The quicksave into a file (its writes run here without a file manager): the record and the
// deflate are timed, the file and the flush to the disk reported apart.
void BM_Quicksave(benchmark::State& state)
{
    JobPool pool;
    SaveSetup& s = saveSetup();
    if (!s.ok) {
        state.SkipWithError("the level did not load");
        return;
    }
    QuicksaveTimes sum;
    for (auto _ : state) {
        sceneQuicksave(loadWorld().scene, benchLevel(), TString(s.path.c_str()), TString(s.temp.c_str()));
        const QuicksaveTimes t = sceneLastQuicksaveTimes();
        state.SetIterationTime(t.record + t.deflate);
        sum.record += t.record;
        sum.deflate += t.deflate;
        sum.write += t.write;
        sum.sync += t.sync;
    }
    const double n = double(state.iterations());
    state.counters["record_ms"] = sum.record * 1000.0 / n;
    state.counters["deflate_ms"] = sum.deflate * 1000.0 / n;
    state.counters["disk_write_ms"] = sum.write * 1000.0 / n;
    state.counters["disk_sync_ms"] = sum.sync * 1000.0 / n;
    state.counters["first_record_ms"] = s.first.record * 1000.0;
    state.counters["first_deflate_ms"] = s.first.deflate * 1000.0;
    state.counters["record_MB"] = double(s.record.getSize()) / 1e6;
    state.counters["file_MB"] = double(getFileSize(TString(s.path.c_str()))) / 1e6;
}
BENCHMARK(BM_Quicksave)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The peer: zlib compressing the same record at level 1.
void BM_QuicksaveZlibCompress(benchmark::State& state)
{
    JobPool pool;
    SaveSetup& s = saveSetup();
    if (!s.ok) {
        state.SkipWithError("the level did not load");
        return;
    }
    std::vector<uint8_t> out(compressBound(uLong(s.record.getSize())));
    for (auto _ : state) {
        uLongf outSize = uLongf(out.size());
        compress2(out.data(), &outSize, s.record.getData(), uLong(s.record.getSize()), 1);
        benchmark::DoNotOptimize(outSize);
    }
}
BENCHMARK(BM_QuicksaveZlibCompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The whole quickload, with its inflate-and-read part and the XML load as counters.
void BM_Quickload(benchmark::State& state)
{
    JobPool pool;
    SaveSetup& s = saveSetup();
    if (!s.ok) {
        state.SkipWithError("the level did not load");
        return;
    }
    Scene& scene = loadWorld().scene;
    double inflateRead = 0.0, prepare = 0.0, xml = 0.0;
    for (auto _ : state) {
        if (sceneQuickload(scene, TString(s.path.c_str()), benchLevel()) != SCENE_LOAD_OK) {
            // Skipped, the timer must not be touched again: leave the loop at once.
            state.SkipWithError("the quicksave did not load");
            break;
        }
        state.PauseTiming();
        // Its steps one by one: the file inflated and read into entities, then the preparation.
        scene.reset();
        TTimer partTimer;
        TMemoryStream inflated;
        sceneInflateFile(TString(s.path.c_str()), inflated);
        sceneReadBinary(scene, inflated, benchLevel());
        inflateRead += millis(partTimer);
        TTimer prepareTimer;
        scene.prepareAfterLoad();
        prepare += millis(prepareTimer);
        TTimer xmlTimer;
        scene.loadLevel(benchLevel());
        xml += millis(xmlTimer);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["inflate_read_ms"] = inflateRead / n;
    state.counters["prepare_ms"] = prepare / n;
    state.counters["xml_load_ms"] = xml / n;
}
BENCHMARK(BM_Quickload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The peer: zlib inflating the same file's bytes (a sync-flushed stream without an end) into a
// buffer of the record's size.
void BM_QuickloadZlibInflate(benchmark::State& state)
{
    JobPool pool;
    SaveSetup& s = saveSetup();
    if (!s.ok) {
        state.SkipWithError("the level did not load");
        return;
    }
    std::vector<uint8_t> out(s.record.getSize());
    for (auto _ : state) {
        z_stream zs{};
        inflateInit(&zs);
        zs.next_in = reinterpret_cast<Bytef*>(s.packed.data());
        zs.avail_in = uInt(s.packed.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        inflate(&zs, Z_SYNC_FLUSH);
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_QuickloadZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
