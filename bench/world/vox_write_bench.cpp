// Writing .vox files beside reading them, single thread, on the real sample models: reading is
// the file's bytes parsed into a VoxFile, writing is a loaded VoxFile laid out as bytes (plain
// voxel records, and compressed dense grids). Goal: writing no slower than twice reading; the
// ratio is printed after the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_samples.h"
#include "tlib/base/tpath.h"
#include "world/vox/voxfile.h"
#include "world/vox/voxwriter.h"

namespace {

// Keeps both forms of one model, because the read pass parses `bytes` again while the write passes
// lay out the already parsed `file`.
struct Sample {
    std::vector<uint8_t> bytes;
    std::unique_ptr<VoxFile> file;
};

// The set is built once, on the first call. Each benchmark calls this before taking its start
// time, so disk reads and this first parse stay out of the figures. With no sample folder the set
// is empty and the callers skip.
std::vector<Sample>& samples()
{
    static std::vector<Sample> set = [] {
        std::vector<Sample> out;
        std::string folder = sampleFolder();
        TArray<TString> names;
        if (!folder.empty())
            listFolder(TString(folder.c_str()), names, false);
        for (const TString& n : names) {
            if (!n.endsWith(".vox"))
                continue;
            Sample s;
            if (FILE* f = fopen((folder + "/" + n.c_str()).c_str(), "rb")) {
                uint8_t buffer[65536];
                size_t k;
                // Only the k bytes just read are appended: a file of 150,000 bytes arrives as
                // 65,536, 65,536 and 18,928.
                while ((k = fread(buffer, 1, sizeof buffer, f)) > 0)
                    s.bytes.insert(s.bytes.end(), buffer, buffer + k);
                fclose(f);
            }
            s.file = std::make_unique<VoxFile>();
            // A model that does not parse is dropped here, so the read and write passes work on
            // the same models.
            if (s.file->loadFromMemory(s.bytes.data(), s.bytes.size(), 1.0f, n.c_str()))
                out.push_back(std::move(s));
        }
        return out;
    }();
    return set;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Filled by recordPass and read by VoxWriteReadRatio; a pass that did not run leaves its 0.
double gSeconds[3] = {0, 0, 0}; // per pass: read, write, write compressed

void recordPass(benchmark::State& state, int which, double seconds)
{
    // The library may call a benchmark several times while it settles the iteration count; each
    // call overwrites the last, so the final run's mean stands. Two seconds over 40 iterations
    // store 0.05.
    if (state.iterations() > 0)
        gSeconds[which] = seconds / double(state.iterations());
}

void VoxReadSamples(benchmark::State& state)
{
    auto& set = samples();
    if (set.empty()) {
        state.SkipWithError("no sample models found");
        return;
    }
    uint64_t bytes = 0;
    auto start = now();
    for (auto _ : state)
        for (const Sample& s : set) {
            // A new object for each parse, so its construction and destruction are part of the
            // read time.
            VoxFile f;
            benchmark::DoNotOptimize(f.loadFromMemory(s.bytes.data(), s.bytes.size(), 1.0f, "bench"));
            bytes += s.bytes.size();
        }
    recordPass(state, 0, now() - start);
    state.SetBytesProcessed(int64_t(bytes));
}

void runWrite(benchmark::State& state, bool compress, int which)
{
    auto& set = samples();
    if (set.empty()) {
        state.SkipWithError("no sample models found");
        return;
    }
    VoxWriteOptions options;
    options.compress = compress;
    VoxWriteBuffer out;
    uint64_t bytes = 0;
    auto start = now();
    for (auto _ : state)
        for (const Sample& s : set) {
            benchmark::DoNotOptimize(writeVoxFileToMemory(*s.file, out, options, "bench"));
            // Counts bytes produced, whereas the read pass counts bytes consumed. Compression
            // changes this total, so the ratio compares seconds per pass, not MB/s.
            bytes += out.size();
        }
    recordPass(state, which, now() - start);
    state.SetBytesProcessed(int64_t(bytes));
}

void VoxWriteSamples(benchmark::State& state) { runWrite(state, false, 1); }
void VoxWriteSamplesDense(benchmark::State& state) { runWrite(state, true, 2); }

void VoxWriteReadRatio(benchmark::State& state)
{
    for (auto _ : state) {
    }
    // Without a read time there is nothing to divide by, so no ratio is given. A read of 10 ms and
    // a write of 15 ms give 1.50x.
    if (gSeconds[0] > 0) {
        state.counters["write_per_read"] = gSeconds[1] / gSeconds[0];
        state.counters["dense_write_per_read"] = gSeconds[2] / gSeconds[0];
        printf("writing / reading the sample models: %.2fx plain, %.2fx dense grids (goal: at most 2x)\n",
               gSeconds[1] / gSeconds[0], gSeconds[2] / gSeconds[0]);
    }
}

} // namespace

BENCHMARK(VoxReadSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(VoxWriteSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(VoxWriteSamplesDense)->Unit(benchmark::kMillisecond);
// Must stay registered after the other three: benchmarks run in registration order by default, and
// this one only reads their results. The single iteration avoids repeated calls that would print
// the line again.
BENCHMARK(VoxWriteReadRatio)->Iterations(1);
