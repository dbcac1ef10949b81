// Reading and writing registry keys the way a frame does: dotted keys three or four levels
// deep into a registry shaped like a played game's (a few hundred option and progress keys).
// The frame reads the graphics and sound options and sets a handful of progress keys, most of
// them to the value they already hold. The peer is a flat hash map keyed by the whole dotted
// text, which shows what the tree walk and the lower-casing cost. The Large cases do the same in
// a registry whose one branch holds 100,000 keys (a save bloated by a script); goal: within 2x
// of the flat map.
#include "tlib/base/tregistry.h"
#include "tlib/base/tstring.h"

#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#include <string>
#include <vector>

namespace {

struct Fixture {
    Registry reg;
    std::vector<TString> keys;        // existing keys, mixed over the tree
    std::vector<TString> missingKeys; // keys that lead nowhere
    absl::flat_hash_map<std::string, std::string> flat;

    Fixture()
    {
        const char* optionGroups[] = {"display", "graphics", "sound", "input", "game", "imgui"};
        for (const char* group : optionGroups)
            for (int i = 0; i < 12; i++)
                add(TString::format("options.%s.setting%d", group, i), i);
        for (int level = 0; level < 40; level++)
            for (const char* field : {"score", "time", "stars", "unlocked", "mission"})
                add(TString::format("savegame.level.level%d.%s", level, field), level);
        for (int mod = 0; mod < 30; mod++)
            add(TString::format("savegame.mod.mod-%d.active", mod), 1);
        for (int i = 0; i < 20; i++)
            add(TString::format("savegame.stats.stat%d", i), i);
        for (int i = 0; i < 64; i++)
            missingKeys.push_back(TString::format("options.graphics.unknown%d", i));
    }

    void add(const TString& key, int value)
    {
        reg.setInt(key, value);
        keys.push_back(key);
        flat[key.c_str()] = std::to_string(value);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_RegistryGetInt(benchmark::State& state)
{
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.reg.getInt(f.keys[i]));
        i = (i + 1) % f.keys.size();
    }
}
BENCHMARK(BM_RegistryGetInt);

void BM_RegistryGetMissing(benchmark::State& state)
{
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.reg.getInt(f.missingKeys[i]));
        i = (i + 1) % f.missingKeys.size();
    }
}
BENCHMARK(BM_RegistryGetMissing);

// The common frame case: the value is already there.
void BM_RegistrySetIntUnchanged(benchmark::State& state)
{
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        f.reg.setInt(f.keys[i], f.reg.getInt(f.keys[i]));
        i = (i + 1) % f.keys.size();
    }
}
BENCHMARK(BM_RegistrySetIntUnchanged);

void BM_RegistrySetIntChanged(benchmark::State& state)
{
    Fixture& f = fixture();
    size_t i = 0;
    int value = 0;
    for (auto _ : state) {
        f.reg.setInt(f.keys[i], value++);
        i = (i + 1) % f.keys.size();
    }
}
BENCHMARK(BM_RegistrySetIntChanged);

void BM_FlatMapGet(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<std::string> keys;
    for (const TString& k : f.keys)
        keys.push_back(k.c_str());
    size_t i = 0;
    for (auto _ : state) {
        auto it = f.flat.find(keys[i]);
        benchmark::DoNotOptimize(atoi(it->second.c_str()));
        i = (i + 1) % keys.size();
    }
}
BENCHMARK(BM_FlatMapGet);

// The peer of BM_RegistrySetIntChanged: the number's text stored under the whole key.
void BM_FlatMapSet(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<std::string> keys;
    for (const TString& k : f.keys)
        keys.push_back(k.c_str());
    size_t i = 0;
    int value = 0;
    for (auto _ : state) {
        f.flat[keys[i]] = std::to_string(value++);
        i = (i + 1) % keys.size();
    }
}
BENCHMARK(BM_FlatMapSet);

// ---- A branch with 100,000 children --------------------------------------------------------

struct LargeFixture {
    Registry reg;
    std::vector<TString> keys;
    std::vector<std::string> flatKeys;
    absl::flat_hash_map<std::string, std::string> flat;

    LargeFixture()
    {
        for (int i = 0; i < 100000; i++) {
            TString key = TString::format("savegame.stats.entry%d", i * 7919 % 100003);
            reg.setInt(key, i);
            keys.push_back(key);
            flatKeys.push_back(key.c_str());
            flat[key.c_str()] = std::to_string(i);
        }
        // Visited in another order than they were made.
        for (size_t i = 0; i < keys.size(); i++) {
            size_t j = (i * 40503) % keys.size();
            std::swap(keys[i], keys[j]);
            std::swap(flatKeys[i], flatKeys[j]);
        }
    }
};

LargeFixture& largeFixture()
{
    static LargeFixture f;
    return f;
}

void BM_RegistryLargeGetInt(benchmark::State& state)
{
    LargeFixture& f = largeFixture();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.reg.getInt(f.keys[i]));
        i = (i + 1) % f.keys.size();
    }
}
BENCHMARK(BM_RegistryLargeGetInt);

void BM_RegistryLargeSetIntChanged(benchmark::State& state)
{
    LargeFixture& f = largeFixture();
    size_t i = 0;
    int value = 0;
    for (auto _ : state) {
        f.reg.setInt(f.keys[i], value++);
        i = (i + 1) % f.keys.size();
    }
}
BENCHMARK(BM_RegistryLargeSetIntChanged);

void BM_FlatMapLargeGet(benchmark::State& state)
{
    LargeFixture& f = largeFixture();
    size_t i = 0;
    for (auto _ : state) {
        auto it = f.flat.find(f.flatKeys[i]);
        benchmark::DoNotOptimize(atoi(it->second.c_str()));
        i = (i + 1) % f.flatKeys.size();
    }
}
BENCHMARK(BM_FlatMapLargeGet);

void BM_FlatMapLargeSet(benchmark::State& state)
{
    LargeFixture& f = largeFixture();
    size_t i = 0;
    int value = 0;
    for (auto _ : state) {
        f.flat[f.flatKeys[i]] = std::to_string(value++);
        i = (i + 1) % f.flatKeys.size();
    }
}
BENCHMARK(BM_FlatMapLargeSet);

} // namespace
