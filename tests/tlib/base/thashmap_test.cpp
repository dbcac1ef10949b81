// THashMap: growth, probing, removal, the long-probe warning and string keys.
#include "tlib/base/thashmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "../../support/log_capture.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringlist.h"
#include "tlib/base/tstringview.h"

namespace {

template <typename K, typename V>
int slotOf(const THashMap<K, V>& map, const K& key)
{
    auto* e = map.find(key);
    if (!e)
        return -1;
    for (int i = 0; i < map.capacity(); i++)
        if (map.slotEntry(i) == e)
            return i;
    return -1;
}

} // namespace

TEST(HashMapTest, GrowsOnlyWhenAThirdIsTaken)
{
    THashMap<int, int> map;
    EXPECT_FALSE(map.hasSlots());
    EXPECT_EQ(map.find(1), nullptr);
    EXPECT_FALSE(map.remove(1));

    // The insert that rebuilds, and the size it rebuilds to.
    int capacityAfter[16] = {6, 6, 18, 18, 18, 18, 42, 42, 42, 42, 42, 42, 42, 42, 90, 90};
    for (int i = 0; i < 16; i++) {
        map.insert(i, i * 10);
        EXPECT_EQ(map.capacity(), capacityAfter[i]) << "after insert " << i + 1;
    }
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(*map.findValue(i), i * 10);
}

namespace {

// Keys of a map of `capacity` slots whose home is `home`, found by trying integers in turn.
std::vector<int64_t> keysWithHome(int32_t capacity, int32_t home, int count, int64_t from = 0)
{
    std::vector<int64_t> keys;
    for (int64_t k = from; int(keys.size()) < count; k++)
        if (THashMap<int64_t, int>::homeSlotOf(uint64_t(k), capacity) == home)
            keys.push_back(k);
    return keys;
}

// The longest run of slots that are not empty: what a lookup of a missing key may walk.
template <typename K, typename V>
int longestRun(const THashMap<K, V>& map)
{
    int longest = 0;
    int run = 0;
    for (int i = 0; i < 2 * map.capacity(); i++) {  // twice round: a run may wrap
        run = map.slotState(i % map.capacity()) == THashMap<K, V>::kEmpty ? 0 : run + 1;
        longest = std::max(longest, std::min(run, map.capacity()));
    }
    return longest;
}

} // namespace

TEST(HashMapTest, HomeSlotIsTheMixedHashBelowTheLastSlot)
{
    // Every hash has its home in 0 .. capacity - 2: the last slot is reached only by probing.
    std::mt19937_64 rng(99);
    std::vector<uint64_t> hashes = {0, 1, ~0ull, ~0ull - 1, 1ull << 63, 0xFFFFFFFFull, 6363201};
    for (int i = 0; i < 2000; i++)
        hashes.push_back(rng());
    for (int32_t capacity : {2, 3, 6, 18, 42, 90, 1000003, 0x7FFFFFFF}) {
        std::vector<int> seen(size_t(std::min(capacity, 100)), 0);
        for (uint64_t h : hashes) {
            const int32_t home = THashMap<int, int>::homeSlotOf(h, capacity);
            ASSERT_GE(home, 0);
            ASSERT_LE(home, capacity - 2) << h << " in " << capacity;
            if (capacity <= 100)
                seen[size_t(home)]++;
        }
        if (capacity > 2 && capacity <= 100) {
            for (int32_t slot = 0; slot < capacity - 1; slot++)
                EXPECT_GT(seen[size_t(slot)], 0) << "slot " << slot << " of " << capacity << " is nobody's home";
        }
    }

    // Three keys at home in the last home slot: the second probes into the last slot, the third
    // wraps round to slot 0, and a key at home there moves on to slot 1.
    THashMap<int64_t, int> map;
    map.rebuild(12);
    const std::vector<int64_t> atTen = keysWithHome(12, 10, 3);
    const int64_t atZero = keysWithHome(12, 0, 1)[0];
    for (int64_t key : atTen)
        map.insert(key, 0);
    map.insert(atZero, 0);
    ASSERT_EQ(map.capacity(), 12);
    EXPECT_EQ(slotOf(map, atTen[0]), 10);
    EXPECT_EQ(slotOf(map, atTen[1]), 11);
    EXPECT_EQ(slotOf(map, atTen[2]), 0);
    EXPECT_EQ(slotOf(map, atZero), 1);

    // Negative integers hash as their zero-extended value, strings by h = h * 65599 + byte
    // ("ab" = 97 * 65599 + 98).
    THashMap<int, int> neg;
    neg.rebuild(6);
    neg.insert(-1, 0);
    EXPECT_EQ(slotOf(neg, -1), (THashMap<int, int>::homeSlotOf(0xFFFFFFFFull, 6)));
    THashMap<TString, int> strings;
    strings.rebuild(6);
    strings.insert(TString("ab"), 1);
    EXPECT_EQ(slotOf(strings, TString("ab")), (THashMap<TString, int>::homeSlotOf(6363201, 6)));
}

// Ordinary names - numbered keys as twenty mods write them, tool names, names with padded
// numbers, and a seeded sweep of spellings - and integer keys in steps: no lookup walks a run
// anywhere near the 100 slots that warn. Home slots taken straight from the string hash made
// runs of 50 to 70 from such names.
TEST(HashMapTest, OrdinaryKeysDoNotChain)
{
    LogCapture log;
    constexpr int kLongestAllowed = 40;
    std::vector<std::vector<std::string>> sets;
    sets.emplace_back();
    for (int i = 1; i <= 9990; i++)
        sets.back().push_back("k" + std::to_string(i));
    sets.emplace_back();
    for (int mod = 0; mod < 20; mod++)
        for (int i = 1; i <= 9990; i++)
            sets.back().push_back("savegame.mod.local-mod" + std::to_string(mod) + ".k" + std::to_string(i));
    for (const char* prefix : {"t", "tool", "game.tool.", "x"}) {
        sets.emplace_back();
        for (int i = 0; i < 200000; i++)
            sets.back().push_back(prefix + std::to_string(i));
    }
    std::mt19937 rng(8585);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.-";
    for (int round = 0; round < 24; round++) {
        std::string prefix, suffix;
        for (int i = int(rng() % 13); i > 0; i--)
            prefix += letters[rng() % letters.size()];
        for (int i = int(rng() % 5); i > 0; i--)
            suffix += letters[rng() % letters.size()];
        const int pad = int(rng() % 7);
        const int count = 1000 + int(rng() % 40000);
        sets.emplace_back();
        for (int i = 0; i < count; i++) {
            std::string number = std::to_string(i);
            if (int(number.size()) < pad)
                number.insert(0, size_t(pad) - number.size(), '0');
            sets.back().push_back(prefix + number + suffix);
        }
    }
    for (const std::vector<std::string>& keys : sets) {
        THashMap<TString, int> map;
        for (size_t i = 0; i < keys.size(); i++)
            map.insert(TString(keys[i].c_str()), int(i));
        EXPECT_LE(longestRun(map), kLongestAllowed) << keys.front() << " .. " << keys.back();
        for (const std::string& key : keys)
            ASSERT_NE(map.find(TString(key.c_str())), nullptr);
        for (const std::string& key : keys)
            ASSERT_EQ(map.find(TString((key + "?").c_str())), nullptr);
    }
    for (int64_t step : {1, 8, 16, 64, 4096, 65599}) {
        THashMap<int64_t, int> map;
        for (int64_t i = 0; i < 100000; i++)
            map.insert(i * step + 7, 0);
        EXPECT_LE(longestRun(map), kLongestAllowed) << "step " << step;
    }
    EXPECT_EQ(log.count("Warning: more than 100 jumps"), 0u);
}

TEST(HashMapTest, InsertKeepsSetReplaces)
{
    THashMap<TString, TString> map;
    bool existed = true;
    TStringPair* e = map.insert({TString("key"), TString("first")}, &existed);
    EXPECT_FALSE(existed);
    EXPECT_EQ(e->second, "first");
    e = map.insert({TString("key"), TString("second")}, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(e->second, "first");
    map.set(TStringPair{TString("key"), TString("third")});
    EXPECT_EQ(map.find(TString("key"))->second, "third");
    EXPECT_EQ(map.count(), 1);

    // Probing a string-keyed map with a view that is not NUL-terminated.
    const char* text = "keyboard";
    EXPECT_EQ(map.find(TStringView(text, 3))->second, "third");
    EXPECT_EQ(map.find(TStringView(text, 4)), nullptr);
}

TEST(HashMapTest, SetWithAValueFromTheMapWhileItRebuilds)
{
    THashMap<TString, TString> map;
    map.set("a", "a value long enough to live in a heap block of its own");
    map.set("b", "b");
    ASSERT_EQ(map.capacity(), 6);  // the next insert rebuilds and moves every entry
    map.set("c", *map.findValue("a"));
    EXPECT_EQ(map.capacity(), 18);
    EXPECT_EQ(*map.findValue("c"), "a value long enough to live in a heap block of its own");
}

TEST(HashMapTest, RemovedSlotsCountUntilTheNextRebuild)
{
    THashMap<int, int> map;
    map.rebuild(30);
    map.insert(7, 70);
    int slot = slotOf(map, 7);
    EXPECT_TRUE(map.remove(7));
    EXPECT_FALSE(map.remove(7));
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.removedCount(), 1);
    EXPECT_EQ(map.find(7), nullptr);
    EXPECT_EQ(map.slotState(slot), 2);   // removed

    map.insert(7, 71);  // takes the removed slot back; it still counts as removed
    EXPECT_EQ(slotOf(map, 7), slot);
    EXPECT_EQ(map.removedCount(), 1);
    EXPECT_TRUE(map.rebuild(30));
    EXPECT_EQ(map.removedCount(), 0);
    EXPECT_EQ(*map.findValue(7), 71);
    EXPECT_FALSE(map.rebuild(0));  // fewer slots than entries

    // A removed slot in the middle of a probe run does not hide the keys behind it.
    const int behind = int(keysWithHome(30, THashMap<int, int>::homeSlotOf(7, 30), 1, 8)[0]);
    map.insert(behind, 0);  // same home as key 7: right behind it
    EXPECT_EQ(slotOf(map, behind), (slot + 1) % 30);
    map.remove(7);
    EXPECT_NE(map.find(behind), nullptr);
}

TEST(HashMapTest, AgreesWithAReferenceMapUnderChurn)
{
    THashMap<uint32_t, int> map;
    std::unordered_map<uint32_t, int> reference;
    std::mt19937 rng(1234);
    for (int step = 0; step < 20000; step++) {
        uint32_t key = rng() % 500;
        switch (rng() % 3) {
        case 0: {
            bool existed;
            map.insert(key, step, &existed);
            EXPECT_EQ(existed, !reference.emplace(key, step).second);
            break;
        }
        case 1:
            EXPECT_EQ(map.remove(key), reference.erase(key) == 1);
            break;
        default: {
            int* v = map.findValue(key);
            auto it = reference.find(key);
            ASSERT_EQ(v != nullptr, it != reference.end()) << "key " << key;
            if (v) {
                EXPECT_EQ(*v, it->second);
            }
        }
        }
        ASSERT_EQ(map.count(), int(reference.size()));
        ASSERT_GE(map.capacity(), map.count() + map.removedCount());
    }
    int walked = 0;
    for (auto& e : map) {
        EXPECT_EQ(reference.at(e.first), e.second);
        walked++;
    }
    EXPECT_EQ(walked, map.count());
}

TEST(HashMapTest, KeysClearAndAssign)
{
    THashMap<TString, TString> map;
    for (int i = 0; i < 10; i++)
        map.set(TString::format("key%d", i), TString::format("value%d", i));
    TArray<TString> keys;
    map.keys(keys);
    ASSERT_EQ(keys.count(), 10);
    int previous = -1;
    for (const TString& k : keys) {  // slot order
        int s = slotOf(map, k);
        EXPECT_GT(s, previous);
        previous = s;
    }

    THashMap<TString, TString> copy;
    copy.set("stale", "x");
    copy.assign(map);
    EXPECT_EQ(copy.count(), 10);
    EXPECT_EQ(copy.find(TString("stale")), nullptr);
    EXPECT_EQ(copy.find(TString("key3"))->second, "value3");

    int capacity = map.capacity();
    map.remove("key1");
    map.clear();
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.capacity(), capacity);
    EXPECT_EQ(map.removedCount(), 1);
    EXPECT_EQ(map.find(TString("key3")), nullptr);
}

TEST(HashMapTest, LongProbeRunWarnsOncePerLookup)
{
    LogCapture log;

    // 101 of 102 keys that all have home slot 0 fill slots 0..100.
    THashMap<int64_t, int> map;
    map.rebuild(400);
    const std::vector<int64_t> keys = keysWithHome(400, 0, 102);
    for (int i = 0; i <= 100; i++)
        map.insert(keys[size_t(i)], 0);
    ASSERT_EQ(map.capacity(), 400);

    struct Case {
        int index;  // into keys; 101 is not in the map
        int warnings;
    };
    for (Case c : {Case{99, 0}, Case{100, 1}, Case{101, 1}}) {
        log.take();
        map.find(keys[size_t(c.index)]);
        EXPECT_EQ(log.count("Warning: more than 100 jumps"), size_t(c.warnings)) << "key " << c.index;
    }
}

// Keys that outside input chooses (a file's node ids) can be picked to share a home slot under
// Fibonacci hashing: every key whose product with the multiplier is small lands in the first
// slots, and linear probing makes one run of them all. A seeded map mixes each key with a secret
// of its own first: the same keys spread into short runs, in every map (each has another seed),
// and stay found through growth, removal, copies and moves. Families of chosen keys: homes
// among the first slots of the final size, multiples of the multiplier's inverse, multiples of
// 2^32, and a seeded sweep of strides.
TEST(HashMapTest, ASeededMapSpreadsKeysChosenToShareAHome)
{
    constexpr int kKeys = 6000;
    THashMap<int64_t, int> sized;
    for (int i = 0; i < kKeys; i++)
        sized.insert(i, 0);
    const int32_t capacity = sized.capacity();
    const uint64_t inverse = [] {
        uint64_t x = 0x9E3779B97F4A7C15ull;  // Newton's steps for the inverse modulo 2^64
        for (int i = 0; i < 6; i++)
            x *= 2 - 0x9E3779B97F4A7C15ull * x;
        return x;
    }();
    std::mt19937_64 rng(93);
    std::vector<std::pair<std::string, std::vector<int64_t>>> families;
    families.push_back({"homes among the first slots", {}});
    for (int64_t k = 0; int(families.back().second.size()) < kKeys; k++)
        if (THashMap<int64_t, int>::homeSlotOf(uint64_t(k), capacity) < kKeys / 8)
            families.back().second.push_back(k);
    families.push_back({"multiples of the inverse", {}});
    for (int i = 1; i <= kKeys; i++)
        families.back().second.push_back(int64_t(uint64_t(i) * inverse));
    families.push_back({"multiples of 2^32", {}});
    for (int i = 1; i <= kKeys; i++)
        families.back().second.push_back(int64_t(i) << 32);
    for (int round = 0; round < 8; round++) {
        const uint64_t stride = rng() | 1;
        families.push_back({"stride " + std::to_string(stride), {}});
        for (int i = 1; i <= kKeys; i++)
            families.back().second.push_back(int64_t(uint64_t(i) * stride));
    }
    // The first two families do share one run in a plain map: they are the attack.
    for (int f = 0; f < 2; f++) {
        THashMap<int64_t, int> plain;
        for (int64_t k : families[size_t(f)].second)
            plain.insert(k, 1);
        EXPECT_GE(longestRun(plain), kKeys / 2) << families[size_t(f)].first;
    }
    for (const auto& family : families) {
        for (int map = 0; map < 4; map++) {
            THashMap<int64_t, int> seeded;
            seeded.seedHash();
            ASSERT_TRUE(seeded.isSeeded());
            for (size_t i = 0; i < family.second.size(); i++)
                seeded.insert(family.second[i], int(i));
            EXPECT_LT(longestRun(seeded), 64) << family.first;
            for (size_t i = 0; i < family.second.size(); i += 2)
                ASSERT_TRUE(seeded.remove(family.second[i])) << family.first;
            THashMap<int64_t, int> copy(seeded);
            THashMap<int64_t, int> moved(std::move(seeded));
            EXPECT_TRUE(copy.isSeeded());
            for (size_t i = 0; i < family.second.size(); i++) {
                const int* inCopy = copy.findValue(family.second[i]);
                const int* inMoved = moved.findValue(family.second[i]);
                ASSERT_EQ(inCopy != nullptr, i % 2 == 1) << family.first;
                ASSERT_EQ(inMoved != nullptr, i % 2 == 1) << family.first;
                if (inCopy) {
                    ASSERT_EQ(*inCopy, int(i));
                }
            }
        }
    }
    // Seeding a map that holds entries moves them to their new homes.
    THashMap<int64_t, int> late;
    for (int64_t k : families[0].second)
        late.insert(k, 7);
    late.seedHash();
    EXPECT_LT(longestRun(late), 64);
    for (int64_t k : families[0].second)
        ASSERT_NE(late.find(k), nullptr);
}
