// The compressed output stream against zlib's own one-call deflate on the same real data
// (the voxel models of the test data). Counters: "packed" is the compressed size and
// "size_ratio" the stream's size over raw deflate's (1.0 = no overhead from the 8 KB
// sync-flushed steps); compare the two timings for the speed ratio.
#include "tlib/base/tcompressed.h"
#include "tlib/base/tstream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// The sample models' folder, found as the other benchmarks find it: $SKV_TESTDATA/vox, else
// shared/testdata/vox beside the checkout (from the working folder or from this file's place).
std::string sampleFolder()
{
    std::vector<std::string> candidates;
    if (const char* env = getenv("SKV_TESTDATA"))
        candidates.push_back(std::string(env) + "/vox");
    candidates.push_back("../shared/testdata/vox");
    std::string here = __FILE__; // .../bench/tlib/base/compressed_bench.cpp
    candidates.push_back(here.substr(0, here.rfind("/bench/")) + "/../shared/testdata/vox");
    for (const std::string& c : candidates)
        if (DIR* dir = opendir(c.c_str())) {
            closedir(dir);
            return c;
        }
    return std::string();
}

const std::vector<uint8_t>& benchData()
{
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> out;
        const std::string folder = sampleFolder();
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string name = e->d_name;
                if (name.size() > 4 && name.substr(name.size() - 4) == ".vox")
                    names.push_back(name);
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (FILE* f = fopen((folder + "/" + name).c_str(), "rb")) {
                char chunk[65536];
                size_t n;
                while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
                    out.insert(out.end(), chunk, chunk + n);
                fclose(f);
            }
        }
        return out;
    }();
    return data;
}

size_t streamCompress(const std::vector<uint8_t>& data, int level, size_t writeSize)
{
    TMemoryStream target;
    {
        TCompressedOutputStream out(target, level);
        for (size_t at = 0; at < data.size(); at += writeSize)
            out.write(data.data() + at, std::min(writeSize, data.size() - at));
    }
    return target.getSize();
}

size_t rawDeflate(const std::vector<uint8_t>& data, int level, std::vector<uint8_t>& out)
{
    z_stream s = {};
    deflateInit2(&s, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&s, uLong(data.size())));
    s.next_in = const_cast<uint8_t*>(data.data());
    s.avail_in = uInt(data.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    size_t size = s.total_out;
    deflateEnd(&s);
    return size;
}

// zlib driven directly with the stream's framing: a sync flush after every 8 KB of input.
// Separates the cost of the format from the cost of the stream classes around it.
size_t rawDeflateSyncFlushed(const std::vector<uint8_t>& data, int level, std::vector<uint8_t>& out)
{
    z_stream s = {};
    deflateInit2(&s, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&s, uLong(data.size())) + data.size() / 8192 * 16 + 64);
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    for (size_t at = 0; at < data.size(); at += 8192) {
        s.next_in = const_cast<uint8_t*>(data.data() + at);
        s.avail_in = uInt(std::min<size_t>(8192, data.size() - at));
        deflate(&s, Z_SYNC_FLUSH);
    }
    size_t size = s.total_out;
    deflateEnd(&s);
    return size;
}

void BM_CompressedOutputStream(benchmark::State& state)
{
    const std::vector<uint8_t>& data = benchData();
    if (data.empty()) {
        state.SkipWithError("no sample models: set SKV_TESTDATA or provide shared/testdata/vox beside the checkout");
        return;
    }
    int level = int(state.range(0));
    size_t packed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(packed = streamCompress(data, level, 65536));
    std::vector<uint8_t> scratch;
    size_t raw = rawDeflate(data, level, scratch);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["packed"] = double(packed);
    state.counters["size_ratio"] = double(packed) / double(raw);
}

void BM_ZlibDeflate(benchmark::State& state)
{
    const std::vector<uint8_t>& data = benchData();
    if (data.empty()) {
        state.SkipWithError("no sample models: set SKV_TESTDATA or provide shared/testdata/vox beside the checkout");
        return;
    }
    int level = int(state.range(0));
    std::vector<uint8_t> out;
    size_t packed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(packed = rawDeflate(data, level, out));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["packed"] = double(packed);
    state.counters["size_ratio"] = 1.0;
}

void BM_ZlibDeflateSyncFlushed(benchmark::State& state)
{
    const std::vector<uint8_t>& data = benchData();
    if (data.empty()) {
        state.SkipWithError("no sample models: set SKV_TESTDATA or provide shared/testdata/vox beside the checkout");
        return;
    }
    int level = int(state.range(0));
    std::vector<uint8_t> out;
    size_t packed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(packed = rawDeflateSyncFlushed(data, level, out));
    std::vector<uint8_t> scratch;
    size_t raw = rawDeflate(data, level, scratch);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["packed"] = double(packed);
    state.counters["size_ratio"] = double(packed) / double(raw);
}

} // namespace

// Level 1 is the quicksave's, level 6 the binary level save's.
BENCHMARK(BM_CompressedOutputStream)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateSyncFlushed)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
