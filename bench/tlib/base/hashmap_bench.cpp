// THashMap against std::unordered_map and absl::flat_hash_map in the same run: lookups of
// present keys and filling an empty map, with int keys and with short string keys (names such
// as the registry and the entity tables use). The peers use std::string for text keys.
#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

namespace {

// ---- One face over the three maps -------------------------------------------------------

struct EngineMap {
    // Each face offers the same four names, so the benchmarks below are written once and take a
    // face as a template argument. The alias is transparent to the compiler, so put and get deduce
    // K and V from the map passed in.
    template <typename K, typename V>
    using Map = THashMap<K, V>;
    template <typename K, typename V>
    static void put(Map<K, V>& m, const K& k, V v) { m.insert(k, v); }
    // The size the map would grow to by itself when it holds n entries.
    template <typename K, typename V>
    static void presize(Map<K, V>& m, int n) { m.rebuild(6 * n + 6); }
    template <typename K, typename V>
    static const V* get(const Map<K, V>& m, const K& k) { return m.findValue(k); }
};

struct StdMap {
    template <typename K, typename V>
    using Map = std::unordered_map<K, V>;
    // emplace keeps the first value when a key is already there. The keys from makeKeys are
    // distinct, so that case never arises here.
    template <typename K, typename V>
    static void put(Map<K, V>& m, const K& k, V v) { m.emplace(k, v); }
    // reserve counts entries, whereas the engine map's rebuild is given a size: for n = 1000 this
    // passes 1000 and EngineMap passes 6006.
    template <typename K, typename V>
    static void presize(Map<K, V>& m, int n) { m.reserve(size_t(n)); }
    template <typename K, typename V>
    static const V* get(const Map<K, V>& m, const K& k)
    {
        // One find serves both the test and the value, and end() becomes nullptr so that a miss
        // looks the same to the caller for both peers.
        auto it = m.find(k);
        return it == m.end() ? nullptr : &it->second;
    }
};

struct AbslMap {
    template <typename K, typename V>
    using Map = absl::flat_hash_map<K, V>;
    template <typename K, typename V>
    static void put(Map<K, V>& m, const K& k, V v) { m.emplace(k, v); }
    template <typename K, typename V>
    static void presize(Map<K, V>& m, int n) { m.reserve(size_t(n)); }
    // The pointer holds only until the next insert that rehashes, since this map moves its
    // entries. HashMapFind inserts nothing after the first get.
    template <typename K, typename V>
    static const V* get(const Map<K, V>& m, const K& k)
    {
        auto it = m.find(k);
        return it == m.end() ? nullptr : &it->second;
    }
};

// ---- Keys ------------------------------------------------------------------------------------

template <typename K>
std::vector<K> makeKeys(int n);

// Can return fewer than n keys, because repeated random numbers are dropped; callers must loop
// over and count keys.size(), not n.
template <>
std::vector<int> makeKeys<int>(int n)
{
    // The fixed seed gives all three maps the same keys in the same order.
    std::mt19937 rng(42);
    std::vector<int> keys;
    for (int i = 0; i < n; i++)
        keys.push_back(int(rng() & 0x7fffffff));
    // unique removes only neighbouring repeats, hence the sort; the shuffle then undoes the
    // ascending order it leaves.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

std::vector<std::string> makeNames(int n)
{
    std::vector<std::string> names;
    const char* kinds[] = {"body", "shape", "light", "joint", "vehicle", "trigger", "screen"};
    // The number differs for each i, so no name repeats although the seven kinds do: i = 1 gives
    // shape_10 and i = 8 gives shape_59.
    for (int i = 0; i < n; i++)
        names.push_back(std::string(kinds[i % 7]) + "_" + std::to_string(i * 7 + 3));
    std::mt19937 rng(42);
    std::shuffle(names.begin(), names.end(), rng);
    return names;
}

template <>
std::vector<std::string> makeKeys<std::string>(int n)
{
    return makeNames(n);
}

template <>
std::vector<TString> makeKeys<TString>(int n)
{
    // Converted from the same shuffled names, so the engine map sees the text and order its peers
    // see.
    std::vector<TString> keys;
    for (const std::string& s : makeNames(n))
        keys.push_back(TString(s.c_str()));
    return keys;
}

// ---- Benchmarks ------------------------------------------------------------------------------

template <typename Face, typename K>
void HashMapFind(benchmark::State& state)
{
    int n = int(state.range(0));
    std::vector<K> keys = makeKeys<K>(n);
    typename Face::template Map<K, int> map;
    for (size_t i = 0; i < keys.size(); i++)
        Face::put(map, keys[i], int(i));
    // Probing in an order other than that of insertion keeps a map from gaining by entries that
    // lie in memory in the order they were added.
    std::vector<K> probes = keys;
    std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Face::get(map, probes[i]));
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++i == probes.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename Face, typename K>
void HashMapInsert(benchmark::State& state)
{
    int n = int(state.range(0));
    std::vector<K> keys = makeKeys<K>(n);
    for (auto _ : state) {
        // Made and destroyed inside the timed loop, so growth from empty and the freeing of all
        // entries count too.
        typename Face::template Map<K, int> map;
        for (size_t i = 0; i < keys.size(); i++)
            Face::put(map, keys[i], int(i));
        benchmark::DoNotOptimize(&map);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

// Filling a map that already has room: the cost of placing entries without the growth steps
// (and without the page faults of fresh blocks, which dominate large fills on some machines).
template <typename Face, typename K>
void HashMapInsertPresized(benchmark::State& state)
{
    int n = int(state.range(0));
    std::vector<K> keys = makeKeys<K>(n);
    for (auto _ : state) {
        state.PauseTiming();
        // On the heap so that the delete can fall within the paused stretch; a local map would be
        // destroyed after timing had resumed.
        auto* map = new typename Face::template Map<K, int>();
        Face::presize(*map, n);
        state.ResumeTiming();
        for (size_t i = 0; i < keys.size(); i++)
            Face::put(*map, keys[i], int(i));
        benchmark::DoNotOptimize(map);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}

// keyName must be a string literal, as it is joined to its neighbours: the first line below yields
// HashMapFind/Int/EngineMap, to which the library appends /1000 or /100000.
#define HASHMAP_BENCH(name, face, key, keyName)                                           \
    BENCHMARK_TEMPLATE(name, face, key)->Name(#name "/" keyName "/" #face)->Arg(1000)->Arg(100000)

HASHMAP_BENCH(HashMapFind, EngineMap, int, "Int");
HASHMAP_BENCH(HashMapFind, StdMap, int, "Int");
HASHMAP_BENCH(HashMapFind, AbslMap, int, "Int");
HASHMAP_BENCH(HashMapFind, EngineMap, TString, "String");
HASHMAP_BENCH(HashMapFind, StdMap, std::string, "String");
HASHMAP_BENCH(HashMapFind, AbslMap, std::string, "String");
HASHMAP_BENCH(HashMapInsert, EngineMap, int, "Int");
HASHMAP_BENCH(HashMapInsert, StdMap, int, "Int");
HASHMAP_BENCH(HashMapInsert, AbslMap, int, "Int");
HASHMAP_BENCH(HashMapInsert, EngineMap, TString, "String");
HASHMAP_BENCH(HashMapInsert, StdMap, std::string, "String");
HASHMAP_BENCH(HashMapInsert, AbslMap, std::string, "String");
HASHMAP_BENCH(HashMapInsertPresized, EngineMap, int, "Int");
HASHMAP_BENCH(HashMapInsertPresized, StdMap, int, "Int");
HASHMAP_BENCH(HashMapInsertPresized, AbslMap, int, "Int");
HASHMAP_BENCH(HashMapInsertPresized, EngineMap, TString, "String");
HASHMAP_BENCH(HashMapInsertPresized, StdMap, std::string, "String");
HASHMAP_BENCH(HashMapInsertPresized, AbslMap, std::string, "String");

} // namespace
