// TString against std::string on the work the engine does most with strings: building short
// names and keys (which stay inline in both) and comparing them. A longer build that has to
// leave the inline storage shows the cost of the 2n + 1 growth and of measuring on every append.
#include "tlib/base/tstring.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const char* const kWords[] = {"player", "options", "volume", "level", "body", "shape", "light", "camera"};
constexpr int kWordCount = 8;

// "options.volume.3": a registry-style key, under 31 characters.
void BM_TStringBuildShortKey(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        TString key(kWords[i & 7]);
        key += '.';
        key += kWords[(i >> 3) & 7];
        key += '.';
        key += i & 15;
        benchmark::DoNotOptimize(key.c_str());
        i++;
    }
}
BENCHMARK(BM_TStringBuildShortKey);

void BM_StdStringBuildShortKey(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        std::string key(kWords[i & 7]);
        key += '.';
        key += kWords[(i >> 3) & 7];
        key += '.';
        key += std::to_string(i & 15);
        benchmark::DoNotOptimize(key.c_str());
        i++;
    }
}
BENCHMARK(BM_StdStringBuildShortKey);

// A path of about 60 characters: leaves the inline storage once.
void BM_TStringBuildPath(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        TString path("data/levels/");
        path += kWords[i & 7];
        path += "/";
        path += kWords[(i >> 3) & 7];
        path += "/chunk_";
        path += i & 1023;
        path += "_compressed.bin";
        benchmark::DoNotOptimize(path.c_str());
        i++;
    }
}
BENCHMARK(BM_TStringBuildPath);

void BM_StdStringBuildPath(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        std::string path("data/levels/");
        path += kWords[i & 7];
        path += "/";
        path += kWords[(i >> 3) & 7];
        path += "/chunk_";
        path += std::to_string(i & 1023);
        path += "_compressed.bin";
        benchmark::DoNotOptimize(path.c_str());
        i++;
    }
}
BENCHMARK(BM_StdStringBuildPath);

// Equality and ordering over a list of short names, as a sorted name list or a lookup does.
template <typename S>
std::vector<S> shortNames()
{
    std::vector<S> names;
    for (int a = 0; a < kWordCount; a++)
        for (int b = 0; b < kWordCount; b++)
            names.push_back(S((std::string(kWords[a]) + "_" + kWords[b]).c_str()));
    return names;
}

void BM_TStringCompareShort(benchmark::State& state)
{
    std::vector<TString> names = shortNames<TString>();
    const size_t n = names.size();
    size_t i = 0;
    for (auto _ : state) {
        const TString& a = names[i % n];
        const TString& b = names[(i * 7 + 3) % n];
        benchmark::DoNotOptimize(a.compare(b) < 0);
        benchmark::DoNotOptimize(a == b);
        i++;
    }
}
BENCHMARK(BM_TStringCompareShort);

void BM_StdStringCompareShort(benchmark::State& state)
{
    std::vector<std::string> names = shortNames<std::string>();
    const size_t n = names.size();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& a = names[i % n];
        const std::string& b = names[(i * 7 + 3) % n];
        benchmark::DoNotOptimize(a.compare(b) < 0);
        benchmark::DoNotOptimize(a == b);
        i++;
    }
}
BENCHMARK(BM_StdStringCompareShort);

void BM_TStringCompareShortNoCase(benchmark::State& state)
{
    std::vector<TString> names = shortNames<TString>();
    const size_t n = names.size();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(names[i % n].compare(names[(i * 7 + 3) % n], false));
        i++;
    }
}
BENCHMARK(BM_TStringCompareShortNoCase);

} // namespace
