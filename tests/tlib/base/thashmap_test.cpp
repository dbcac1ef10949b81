// THashMap: growth, probing, removal, the long-probe warning and string keys.
#include "tlib/base/thashmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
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

TEST(HashMapTest, HomeSlotIsHashModuloCapacityMinusOne)
{
    THashMap<int, int> map;
    map.rebuild(12);  // home slots 0..10; slot 11 only by probing
    for (int key : {10, 21, 32, 11})
        map.insert(key, 0);
    ASSERT_EQ(map.capacity(), 12);
    EXPECT_EQ(slotOf(map, 10), 10);
    EXPECT_EQ(slotOf(map, 21), 11);  // probes into the last slot
    EXPECT_EQ(slotOf(map, 32), 0);   // and wraps around
    EXPECT_EQ(slotOf(map, 11), 1);   // home 0 is taken

    // Negative integers hash to their zero-extended value: 0xFFFFFFFF % 5 == 0.
    THashMap<int, int> neg;
    neg.rebuild(6);
    neg.insert(-1, 0);
    EXPECT_EQ(slotOf(neg, -1), 0);

    // String keys hash with h = h * 65599 + byte: "ab" = 97 * 65599 + 98 = 6363201, % 5 == 1.
    THashMap<TString, int> strings;
    strings.rebuild(6);
    strings.insert(TString("ab"), 1);
    EXPECT_EQ(slotOf(strings, TString("ab")), 1);
}

TEST(HashMapTest, HomeSlotModuloMatchesTheDivision)
{
    // The home slot is computed without a division; it must agree with one for every hash.
    std::mt19937_64 rng(99);
    std::vector<uint64_t> divisors = {1, 2, 3, 5, 7, 17, 41, 89, 65599, 1000003, 0x7FFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 200; i++)
        divisors.push_back(1 + rng() % 0x7FFFFFFF);
    std::vector<uint64_t> hashes = {0, 1, ~0ull, ~0ull - 1, 1ull << 63, 0xFFFFFFFFull, 6363201};
    for (int i = 0; i < 500; i++)
        hashes.push_back(rng());
    for (uint64_t d : divisors) {
        THashModulo modulo(d);
        for (uint64_t h : hashes)
            ASSERT_EQ(modulo(h), h % d) << h << " mod " << d;
    }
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
    map.insert(36, 0);   // 36 % 29 == 7: right behind key 7
    map.remove(7);
    EXPECT_NE(map.find(36), nullptr);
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

    // 101 keys that all have home slot 0 fill slots 0..100.
    THashMap<int64_t, int> map;
    map.rebuild(400);
    for (int64_t i = 0; i <= 100; i++)
        map.insert(i * 399, 0);
    ASSERT_EQ(map.capacity(), 400);

    struct Case {
        int64_t key;
        int warnings;
    };
    for (Case c : {Case{99 * 399, 0}, Case{100 * 399, 1}, Case{101 * 399, 1}}) {
        log.take();
        map.find(c.key);
        EXPECT_EQ(log.count("Warning: more than 100 jumps"), size_t(c.warnings)) << "key " << c.key / 399;
    }
}
