// Quicksave and quickload of the generated level of the level-loading benchmark (about 10.9 M
// voxels), each beside zlib on the same record bytes in the same run: the whole quicksave
// (record, deflate at level 1, file) against zlib compressing the record alone; the quickload
// (inflate, read, prepare: collision caches, boxes, masses) and its inflate-and-read part
// against zlib inflating the same file's bytes; and the quickload against loading the XML. Goals: both ratios at most 1.3, and
// the quickload faster than the XML load. Figures in milliseconds and the ratios as counters.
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

// The whole quicksave into a file (its writes run here without a file manager), the record
// alone, and zlib compressing the record at the same level.
void BM_QuicksaveBesideZlib(benchmark::State& state)
{
    LoadWorld& world = loadWorld();
    TJobManager::create();
    if (world.scene.loadLevel(benchLevel()) != SCENE_LOAD_OK)
        state.SkipWithError("the level did not load");
    const std::string path = generatedLevel().folder + "/quicksave.bin";
    const std::string temp = generatedLevel().folder + "/quicksave.tmp";
    double save = 0.0, recordOnly = 0.0, zlib = 0.0;
    uint64_t recordBytes = 0;
    for (auto _ : state) {
        TTimer timer;
        sceneQuicksave(world.scene, benchLevel(), TString(path.c_str()), TString(temp.c_str()));
        save += millis(timer);

        TTimer recordTimer;
        TMemoryStream record;
        sceneWriteBinary(world.scene, record, benchLevel());
        recordOnly += millis(recordTimer);
        recordBytes = record.getSize();

        std::vector<uint8_t> out(compressBound(uLong(record.getSize())));
        uLongf outSize = uLongf(out.size());
        TTimer peer;
        compress2(out.data(), &outSize, record.getData(), uLong(record.getSize()), 1);
        zlib += millis(peer);
    }
    const double n = double(state.iterations());
    state.counters["save_ms"] = save / n;
    state.counters["record_ms"] = recordOnly / n;
    state.counters["zlib_compress_ms"] = zlib / n;
    state.counters["save/zlib"] = save / zlib;
    state.counters["record_MB"] = double(recordBytes) / 1e6;
    state.counters["file_MB"] = double(getFileSize(TString(path.c_str()))) / 1e6;
    world.scene.reset();
    TJobManager::destroy();
}
BENCHMARK(BM_QuicksaveBesideZlib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The quickload from the file, zlib inflating the same file's bytes, and the XML load.
void BM_QuickloadBesideZlibAndXml(benchmark::State& state)
{
    LoadWorld& world = loadWorld();
    TJobManager::create();
    TTimer xmlTimer;
    if (world.scene.loadLevel(benchLevel()) != SCENE_LOAD_OK)
        state.SkipWithError("the level did not load");
    const double xmlFirst = millis(xmlTimer);
    const std::string path = generatedLevel().folder + "/quicksave.bin";
    TMemoryStream record;
    sceneWriteBinary(world.scene, record, benchLevel());
    std::string packed;
    {
        TMemoryStream bytes;
        {
            TCompressedOutputStream z(bytes, 1);
            z.write(record.getData(), record.getSize());
            z.flush();
        }
        packed.assign(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
        writeFile(path, packed);
    }
    double load = 0.0, zlib = 0.0, xml = 0.0, inflateRead = 0.0;
    for (auto _ : state) {
        TTimer timer;
        if (sceneQuickload(world.scene, TString(path.c_str()), benchLevel()) != SCENE_LOAD_OK)
            state.SkipWithError("the quicksave did not load");
        load += millis(timer);

        // Its first two steps alone: the file inflated and the record read into entities.
        world.scene.reset();
        TTimer partTimer;
        TMemoryStream inflated;
        sceneInflateFile(TString(path.c_str()), inflated);
        sceneReadBinary(world.scene, inflated, benchLevel());
        inflateRead += millis(partTimer);

        // The same bytes through zlib alone (the file is a sync-flushed stream without end).
        std::vector<uint8_t> out(record.getSize());
        TTimer peer;
        z_stream zs{};
        inflateInit(&zs);
        zs.next_in = reinterpret_cast<Bytef*>(packed.data());
        zs.avail_in = uInt(packed.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        inflate(&zs, Z_SYNC_FLUSH);
        inflateEnd(&zs);
        zlib += millis(peer);

        TTimer xmlLoad;
        world.scene.loadLevel(benchLevel());
        xml += millis(xmlLoad);
    }
    (void)xmlFirst;
    const double n = double(state.iterations());
    state.counters["quickload_ms"] = load / n;
    state.counters["zlib_inflate_ms"] = zlib / n;
    state.counters["xml_load_ms"] = xml / n;
    state.counters["quickload/zlib"] = load / zlib;
    state.counters["inflate_read_ms"] = inflateRead / n;
    state.counters["inflate_read/zlib"] = inflateRead / zlib;
    state.counters["quickload/xml"] = load / xml;
    world.scene.reset();
    TJobManager::destroy();
}
BENCHMARK(BM_QuickloadBesideZlibAndXml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
