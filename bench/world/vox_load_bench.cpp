// Model loading through the model cache, single thread: every real sample model plus a
// synthetic 256^3 model, in MB/s of file bytes and voxels/s, next to a plain copy of the same
// bytes. The loader should be bound by memory, not by parsing. A large set (the sample models
// under many names, about 470 files and 40 MB, as a level with many props loads) also reports
// how steady pass after pass is: the slowest pass over the fastest, and the loader's time over
// a copy of the same bytes taken in each pass, both in CPU time of the thread.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_samples.h"
#include "voxel_bench_grids.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

using voxelbench::threadSeconds;

struct ModelSet {
    std::vector<std::string> paths;
    std::vector<uint8_t> allBytes; // every file one after another, for the copy peer
    int64_t voxels = 0;
};

std::vector<uint8_t> readAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
    }
    return bytes;
}

// 256^3, filled below a rolling height field: about half the voxels, 33 MB of voxel records.
std::string writeSyntheticModel()
{
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/skv_bench_256.vox";
    std::vector<uint8_t> xyzi;
    randomSeed(7);
    int32_t count = 0;
    xyzi.resize(4);
    for (int z = 0; z < 256; z++)
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                int height = 128 + int(40 * __builtin_sinf(x * 0.05f) * __builtin_cosf(y * 0.04f));
                if (z > height)
                    continue;
                uint8_t v[4] = {uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(1 + randomInt(0, 200))};
                xyzi.insert(xyzi.end(), v, v + 4);
                count++;
            }
    memcpy(xyzi.data(), &count, 4);
    auto chunk = [](std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& c) {
        int32_t n = int32_t(c.size()), zero = 0;
        out.insert(out.end(), id, id + 4);
        out.insert(out.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
        out.insert(out.end(), reinterpret_cast<uint8_t*>(&zero), reinterpret_cast<uint8_t*>(&zero) + 4);
        out.insert(out.end(), c.begin(), c.end());
    };
    std::vector<uint8_t> body, size(12);
    int32_t s = 256;
    for (int i = 0; i < 3; i++)
        memcpy(size.data() + 4 * i, &s, 4);
    chunk(body, "SIZE", size);
    chunk(body, "XYZI", xyzi);
    std::vector<uint8_t> file = {'V', 'O', 'X', ' ', 150, 0, 0, 0};
    std::vector<uint8_t> none;
    int32_t zero = 0, children = int32_t(body.size());
    file.insert(file.end(), {'M', 'A', 'I', 'N'});
    file.insert(file.end(), reinterpret_cast<uint8_t*>(&zero), reinterpret_cast<uint8_t*>(&zero) + 4);
    file.insert(file.end(), reinterpret_cast<uint8_t*>(&children), reinterpret_cast<uint8_t*>(&children) + 4);
    file.insert(file.end(), body.begin(), body.end());
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
    }
    return path;
}

// Loads every path through a fresh cache and builds its grids; returns the voxels placed.
int64_t loadAll(const std::vector<std::string>& paths)
{
    clearVoxCache();
    int64_t voxels = 0;
    for (const std::string& p : paths) {
        TArray<VoxelObject*> grids;
        TArray<TTransform> placements;
        loadVoxObjects(p.c_str(), "", grids, placements, nullptr, 1.0f);
        for (VoxelObject* g : grids) {
            voxels += g->countNonEmptyVoxels();
            destroyVoxelObject(g);
        }
    }
    return voxels;
}

constexpr size_t kLargeSetFiles = 470;

// Copies of the sample models (all but the largest, a whole scene) under new names in a
// folder of their own, round after round until the set holds kLargeSetFiles files.
std::vector<std::string> writeLargeSet(const std::vector<std::string>& samples, std::string& folder)
{
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> models;
    for (const std::string& p : samples)
        models.emplace_back(p.substr(p.rfind('/') + 1), readAll(p));
    std::sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    if (models.size() > 1)
        models.pop_back();
    if (models.empty())
        return paths;
    folder = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/skv_bench_voxset_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    for (size_t i = 0; paths.size() < kLargeSetFiles; i++) {
        const auto& m = models[i % models.size()];
        std::string path = folder + "/" + std::to_string(i / models.size()) + "_" + m.first;
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fwrite(m.second.data(), 1, m.second.size(), f);
            fclose(f);
            paths.push_back(path);
        } else {
            break;
        }
    }
    return paths;
}

struct Setup {
    std::unique_ptr<PaletteManager> palettes = std::make_unique<PaletteManager>(nullptr);
    ModelSet samples, synthetic, large;
    std::string largeFolder;

    Setup()
    {
        setPaletteManager(palettes.get());
        createVoxCache();
        std::string folder = sampleFolder();
        TArray<TString> names;
        if (!folder.empty())
            listFolder(folder.c_str(), names, false);
        for (const TString& n : names)
            if (n.endsWith(".vox"))
                samples.paths.push_back(folder + "/" + n.c_str());
        synthetic.paths.push_back(writeSyntheticModel());
        large.paths = writeLargeSet(samples.paths, largeFolder);
        for (ModelSet* set : {&samples, &synthetic, &large}) {
            for (auto& p : set->paths) {
                std::vector<uint8_t> b = readAll(p);
                set->allBytes.insert(set->allBytes.end(), b.begin(), b.end());
            }
            set->voxels = loadAll(set->paths);
        }
    }
    ~Setup()
    {
        for (const std::string& p : large.paths)
            remove(p.c_str());
        if (!largeFolder.empty())
            rmdir(largeFolder.c_str());
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void runLoad(benchmark::State& state, const ModelSet& set)
{
    if (set.paths.empty()) {
        state.SkipWithError("no models found");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(loadAll(set.paths));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.allBytes.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * set.voxels);
}

void runCopy(benchmark::State& state, const ModelSet& set)
{
    std::vector<uint8_t> target(set.allBytes.size());
    for (auto _ : state) {
        memcpy(target.data(), set.allBytes.data(), set.allBytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.allBytes.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * set.voxels);
}

// Reads every file of the set into one reused buffer with plain C reads: the floor that the
// file system puts under any loader that reads its files (the kernel copies every byte).
void readOnly(const std::vector<std::string>& paths, std::vector<uint8_t>& buffer)
{
    for (const std::string& p : paths)
        if (FILE* f = fopen(p.c_str(), "rb")) {
            benchmark::DoNotOptimize(fread(buffer.data(), 1, buffer.size(), f));
            fclose(f);
        }
}

// Passes over the large set; each pass also copies the set's bytes (timed apart) as the peer,
// and reads the files without loading them (timed apart) to show what the reads alone cost.
void VoxLoadLargeSet(benchmark::State& state)
{
    const ModelSet& set = setup().large;
    if (set.paths.empty()) {
        state.SkipWithError("no models found");
        return;
    }
    std::vector<uint8_t> target(set.allBytes.size());
    std::vector<uint8_t> readBuffer(set.allBytes.size());
    memset(target.data(), 1, target.size()); // pages in before the first timed copy
    memset(readBuffer.data(), 1, readBuffer.size());
    double fastest = 1e30, slowest = 0.0, loadSum = 0.0, copySum = 0.0, readSum = 0.0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        benchmark::DoNotOptimize(loadAll(set.paths));
        const double pass = threadSeconds() - t0;
        state.PauseTiming();
        const double t1 = threadSeconds();
        memcpy(target.data(), set.allBytes.data(), set.allBytes.size());
        benchmark::ClobberMemory();
        copySum += threadSeconds() - t1;
        const double t2 = threadSeconds();
        readOnly(set.paths, readBuffer);
        readSum += threadSeconds() - t2;
        state.ResumeTiming();
        fastest = std::min(fastest, pass);
        slowest = std::max(slowest, pass);
        loadSum += pass;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.allBytes.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * set.voxels);
    state.counters["files"] = double(set.paths.size());
    state.counters["MB"] = double(set.allBytes.size()) / 1e6;
    state.counters["slowest_vs_fastest"] = fastest > 0.0 ? slowest / fastest : 0.0;
    state.counters["vs_copy"] = copySum > 0.0 ? loadSum / copySum : 0.0;
    state.counters["reads_alone_vs_copy"] = copySum > 0.0 ? readSum / copySum : 0.0;
}

void VoxLoadSamples(benchmark::State& state) { runLoad(state, setup().samples); }
void VoxCopySamples(benchmark::State& state) { runCopy(state, setup().samples); }
void VoxCopyLargeSet(benchmark::State& state) { runCopy(state, setup().large); }
void VoxLoadSynthetic256(benchmark::State& state) { runLoad(state, setup().synthetic); }
void VoxCopySynthetic256(benchmark::State& state) { runCopy(state, setup().synthetic); }

} // namespace

BENCHMARK(VoxLoadSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(VoxCopySamples)->Unit(benchmark::kMillisecond);
BENCHMARK(VoxLoadSynthetic256)->Unit(benchmark::kMillisecond);
BENCHMARK(VoxLoadLargeSet)->Unit(benchmark::kMillisecond)->Iterations(12)->Repetitions(3);
BENCHMARK(VoxCopyLargeSet)->Unit(benchmark::kMillisecond);
BENCHMARK(VoxCopySynthetic256)->Unit(benchmark::kMillisecond);
