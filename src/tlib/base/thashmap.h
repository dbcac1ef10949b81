// THashMap: the engine's open-addressing hash map with linear probing. A slot is empty, used or
// removed; the map keeps at most a third of its slots used or removed so that probe runs stay
// short, and it has no slot array before its first insert. Memory comes from TAllocFunc. Owned
// by whoever holds it; no locking.
//
// A key's hash is mixed before it picks a home slot. The string hash (h * 65599 + byte) gives
// names that differ in their last characters ("k1", "k2", ... "k9990") hashes that differ by
// small amounts, and home slots taken straight from them lie side by side: linear probing then
// merges them into runs of dozens to hundreds of slots. Multiplied by 2^64 / golden ratio, such
// hashes spread over the whole 64-bit range (Fibonacci hashing), and the home slot is the top of
// that product scaled to the slot count (a multiply and a shift, no division).
//
// Each slot has a control byte (its state and 7 bits of its key's hash) in an array of its own,
// and its entry in a second array at the same index. A probe walks the control bytes, which are
// small enough to stay cached in a large map, and reads an entry only when the hash bits agree:
// a find is then one entry read, nearly always the right one. Entry pointers stay valid until
// the next rebuild.
//
// A map whose keys come from outside input (a file's node ids, say) calls seedHash() first: its
// keys are then mixed with a secret seed of its own before the multiply, so that no choice of
// keys makes them share a home slot (Fibonacci hashing alone sends every multiple of a chosen
// step to slot 0, and a file of 200,000 such ids takes seconds to index). The slot order of a
// seeded map differs from run to run; a map that is walked to make output stays unseeded.
//
//   THashMap<TString, TString> names;
//   names.set("player", "Ada");
//   if (TPair<TString, TString>* e = names.find(TStringView("player"))) use(e->second);
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "tlib/base/tarray.h"

// The hash of a map key. Integer, enum and pointer keys hash to their own value, zero-extended
// to 64 bits; any other key type provides `uint64_t hash() const` (TString and TStringView do,
// with the same function, so a string-keyed map can be probed with a view).
template <typename K>
inline uint64_t tHashKey(const K& key)
{
    if constexpr (std::is_same_v<K, bool>)
        return key ? 1 : 0;
    else if constexpr (std::is_enum_v<K>)
        return uint64_t(std::make_unsigned_t<std::underlying_type_t<K>>(key));
    else if constexpr (std::is_integral_v<K>)
        return uint64_t(std::make_unsigned_t<K>(key));
    else if constexpr (std::is_pointer_v<K>)
        return uint64_t(reinterpret_cast<uintptr_t>(key));
    else
        return key.hash();
}

template <typename Q>
concept THashableKey = requires(const Q& q) {
    { q.hash() } -> std::convertible_to<uint64_t>;
};

// Logs "Warning: more than 100 jumps" at WARNING. Out of line so that this header stays free
// of the log.
void hashMapLongProbeWarning();
// A fresh secret for seedHash: a random 64-bit value, different on every call.
uint64_t hashMapNewSeed();

template <typename K, typename V>
class THashMap {
public:
    using Entry = TPair<K, V>;

    enum : int32_t { kEmpty = 0, kUsed = 1, kRemoved = 2 };

    THashMap() = default;
    THashMap(const THashMap& other)
    {
        if (other.m_seed)
            seedHash();
        assign(other);
    }
    THashMap(THashMap&& other) noexcept { swapWith(other); }
    THashMap& operator=(const THashMap& other)
    {
        assign(other);
        return *this;
    }
    THashMap& operator=(THashMap&& other) noexcept
    {
        swapWith(other);
        return *this;
    }
    ~THashMap()
    {
        clear();
        TFreeFunc(m_entries);
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    int32_t removedCount() const { return m_removed; }
    bool isEmpty() const { return m_count == 0; }
    // A slot's state (kEmpty before the first insert) and its entry (null unless used), for
    // code and tests that look at slot positions.
    int32_t slotState(int32_t i) const
    {
        uint8_t c = m_ctrl[i];
        return c == kCtrlEmpty ? kEmpty : (c == kCtrlRemoved ? kRemoved : kUsed);
    }
    Entry* slotEntry(int32_t i) const { return isUsed(m_ctrl[i]) ? &m_entries[i] : nullptr; }
    bool hasSlots() const { return m_entries != nullptr; }
    bool isSeeded() const { return m_seed != 0; }

    // Mixes every key with a secret seed of this map's own from now on (the entries already
    // held are moved to their new slots). For maps whose keys outside input chooses.
    void seedHash()
    {
        uint64_t seed = hashMapNewSeed();
        m_seed = seed ? seed : 1;
        if (m_entries)
            rebuild(m_capacity);
    }

    // ---- Lookup ------------------------------------------------------------------------
    Entry* find(const K& key) const { return findWith(key, hashOf(tHashKey(key))); }
    // Probes with another key type of the same hash and equality (a TStringView for TString keys).
    template <THashableKey Q>
        requires(!std::is_same_v<Q, K>)
    Entry* find(const Q& key) const { return findWith(key, hashOf(uint64_t(key.hash()))); }
    V* findValue(const K& key) const
    {
        Entry* e = find(key);
        return e ? &e->second : nullptr;
    }
    bool contains(const K& key) const { return find(key) != nullptr; }

    // ---- Changing ----------------------------------------------------------------------
    // Find or insert: an existing key keeps its value (and `existed` becomes true); otherwise
    // the entry is moved into the first free slot of its probe run.
    Entry* insert(Entry&& entry, bool* existed = nullptr)
    {
        if (growsOnInsert() && pointsIntoEntries(&entry)) {
            Entry copy(std::move(entry));  // the rebuild would move it away under us
            return insert(std::move(copy), existed);
        }
        bool found;
        Entry* place = claimSlot(entry.first, found);
        if (existed)
            *existed = found;
        if (!found)
            new (place) Entry(std::move(entry));
        return place;
    }
    // The same from a key and a value, copied or moved in as they are passed.
    template <typename KK, typename VV>
    Entry* insert(KK&& key, VV&& value, bool* existed = nullptr)
    {
        if constexpr (!std::is_same_v<std::remove_cvref_t<KK>, K>) {
            return insert(K(std::forward<KK>(key)), std::forward<VV>(value), existed);
        } else {
            if (growsOnInsert() && (pointsIntoEntries(&key) || pointsIntoEntries(&value))) {
                K keyCopy(key);  // the rebuild would move them away under us
                V valueCopy(value);
                return insert(std::move(keyCopy), std::move(valueCopy), existed);
            }
            bool found;
            Entry* place = claimSlot(key, found);
            if (existed)
                *existed = found;
            if (!found)
                new (place) Entry{std::forward<KK>(key), V(std::forward<VV>(value))};
            return place;
        }
    }
    // Insert or overwrite.
    Entry* set(const Entry& entry)
    {
        if (growsOnInsert() && pointsIntoEntries(&entry)) {
            Entry copy(entry);  // the rebuild would move it away under us
            return set(copy);
        }
        bool found;
        Entry* place = claimSlot(entry.first, found);
        if (found) {
            place->first = entry.first;
            place->second = entry.second;
        } else {
            new (place) Entry(entry);
        }
        return place;
    }
    Entry* set(const K& key, const V& value)
    {
        if (growsOnInsert() && (pointsIntoEntries(&key) || pointsIntoEntries(&value))) {
            K keyCopy(key);  // the rebuild would move them away under us
            V valueCopy(value);
            return set(keyCopy, valueCopy);
        }
        bool found;
        Entry* place = claimSlot(key, found);
        if (found)
            place->second = value;
        else
            new (place) Entry{key, value};
        return place;
    }

    bool remove(const K& key)
    {
        if (!m_entries || m_capacity == 0)
            return false;
        uint64_t hash = hashOf(tHashKey(key));
        uint8_t want = ctrlOf(hash);
        int32_t home = homeSlot(hash);
        for (int32_t i = 0; i < m_capacity; i++) {
            int32_t s = home + i;
            if (s >= m_capacity)
                s -= m_capacity;
            uint8_t c = m_ctrl[s];
            if (c == kCtrlEmpty)
                return false;
            if (c == want && m_entries[s].first == key) {
                m_entries[s].~Entry();
                m_ctrl[s] = kCtrlRemoved;
                m_count--;
                m_removed++;
                return true;
            }
        }
        return false;
    }

    // Moves every entry into a new array of n slots (at least 2), visiting the old slots in
    // order; false when n < count.
    bool rebuild(int32_t n)
    {
        if (n < m_count)
            return false;
        if (n < 2)
            n = 2;  // a one-slot array would have no home slot (hash modulo 0)
        Entry* entries = allocateSlots(n);
        uint8_t* ctrl = ctrlOfBlock(entries, n);
        // The old slots are read in order, but each entry lands on a random new slot: the new
        // slot's control byte and place are asked for a few entries ahead, so the misses overlap.
        const int32_t kPending = 8;
        struct Pending {
            Entry* entry;
            uint64_t hash;
        } pending[kPending];
        int32_t pendingCount = 0, pendingFirst = 0;
        auto place = [&](const Pending& p) {
            uint64_t s = uint64_t(homeSlotOf(p.hash, n));
            while (ctrl[s] != kCtrlEmpty)
                s = s + 1 == uint64_t(n) ? 0 : s + 1;
            tarray_detail::relocate(&entries[s], p.entry, 1);
            ctrl[s] = ctrlOf(p.hash);
        };
        for (int32_t i = 0; i < m_capacity; i++) {
            if (!isUsed(m_ctrl[i]))
                continue;
            Entry* entry = &m_entries[i];
            uint64_t hash = hashOf(tHashKey(entry->first));
            uint64_t target = uint64_t(homeSlotOf(hash, n));
            __builtin_prefetch(&ctrl[target], 1);
            __builtin_prefetch(&entries[target], 1);
            if (pendingCount == kPending) {
                place(pending[pendingFirst]);
                pending[pendingFirst] = Pending{entry, hash};
                pendingFirst = (pendingFirst + 1) % kPending;
            } else {
                pending[(pendingFirst + pendingCount++) % kPending] = Pending{entry, hash};
            }
        }
        for (int32_t k = 0; k < pendingCount; k++)
            place(pending[(pendingFirst + k) % kPending]);
        TFreeFunc(m_entries);
        m_entries = entries;
        m_ctrl = ctrl;
        m_capacity = n;
        m_removed = 0;
        return true;
    }

    // Destroys every entry and empties every slot; the slot array and the removed count stay.
    void clear()
    {
        if constexpr (!std::is_trivially_destructible_v<Entry>) {
            for (int32_t i = 0; i < m_capacity; i++)
                if (isUsed(m_ctrl[i]))
                    m_entries[i].~Entry();
        }
        if (m_ctrl)
            memset(m_ctrl, kCtrlEmpty, uint64_t(m_capacity));
        m_count = 0;
    }

    // Appends a copy of every key, in slot order.
    void keys(TArray<K>& out) const
    {
        for (const Entry& e : *this)
            out.push(e.first);
    }

    // Makes this map hold the entries of `other` (set one by one, in other's slot order).
    void assign(const THashMap& other)
    {
        if (this == &other)
            return;
        clear();
        for (const Entry& entry : other)
            if (const Entry* e = other.find(entry.first))
                set(e->first, e->second);
    }

private:
    // A slot's control byte: empty, removed, or used with 7 more bits of its key's hash, which
    // a probe compares before it reads the entry. The control bytes lie together, one per slot,
    // so a probe run is one or two bytes of a small array that stays cached even in a large map.
    static constexpr uint8_t kCtrlEmpty = 0;
    static constexpr uint8_t kCtrlRemoved = 1;
    static bool isUsed(uint8_t c) { return c >= 0x80; }
    // The 7 bits come from the middle of the mixed hash, which the home slot (its top bits)
    // leaves alone unless a map has billions of slots: keys that share a probe run still tell
    // apart by them.
    static uint8_t ctrlOf(uint64_t hash) { return uint8_t(0x80 | ((mixedHash(hash) >> 24) & 0x7F)); }

public:
    // ---- Walking the entries (slot order) ------------------------------------------------
    template <typename E>
    class Iterator {
    public:
        Iterator(const uint8_t* ctrl, const uint8_t* end, Entry* slot) : m_ctrl(ctrl), m_end(end), m_slot(slot) { skip(); }
        E& operator*() const { return *m_slot; }
        E* operator->() const { return m_slot; }
        Iterator& operator++()
        {
            ++m_ctrl;
            ++m_slot;
            skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_ctrl != o.m_ctrl; }
        bool operator==(const Iterator& o) const { return m_ctrl == o.m_ctrl; }

    private:
        void skip()
        {
            while (m_ctrl != m_end && !isUsed(*m_ctrl)) {
                ++m_ctrl;
                ++m_slot;
            }
        }
        const uint8_t* m_ctrl;
        const uint8_t* m_end;
        Entry* m_slot;
    };
    Iterator<Entry> begin() { return {m_ctrl, m_ctrl + m_capacity, m_entries}; }
    Iterator<Entry> end() { return {m_ctrl + m_capacity, m_ctrl + m_capacity, m_entries + m_capacity}; }
    Iterator<const Entry> begin() const { return {m_ctrl, m_ctrl + m_capacity, m_entries}; }
    Iterator<const Entry> end() const { return {m_ctrl + m_capacity, m_ctrl + m_capacity, m_entries + m_capacity}; }

    // The hash multiplied by 2^64 / golden ratio (modulo 2^64): every bit of the hash moves the
    // top bits, and hashes that differ by small steps land evenly apart.
    static uint64_t mixedHash(uint64_t hash) { return hash * 0x9E3779B97F4A7C15ull; }
    // The slot a hash's probe run starts from in an array of `capacity` slots: the mixed hash
    // scaled to 0 .. capacity - 2, so that the last slot is reached only by probing.
    static int32_t homeSlotOf(uint64_t hash, int32_t capacity)
    {
        return int32_t((unsigned __int128)mixedHash(hash) * uint64_t(capacity - 1) >> 64);
    }

private:
    int32_t homeSlot(uint64_t hash) const { return homeSlotOf(hash, m_capacity); }
    // The key hash as the slots see it: as it is in an unseeded map; in a seeded one, the hash
    // with the seed folded in and its bits stirred (the finalizer of SplitMix64), so that the
    // multiply that follows meets values the key's chooser cannot predict.
    uint64_t hashOf(uint64_t hash) const
    {
        if (!m_seed)
            return hash;
        uint64_t z = hash ^ m_seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (z + m_seed) ^ (m_seed >> 17);
    }

    template <typename Q>
    Entry* findWith(const Q& key, uint64_t hash) const
    {
        if (!m_entries)
            return nullptr;
        uint8_t want = ctrlOf(hash);
        int32_t home = homeSlot(hash);
        int32_t s = home;
        int32_t visited = 0;
        for (;;) {
            uint8_t c = m_ctrl[s];
            if (c == kCtrlEmpty)
                break;
            // A run this long means clustering from a poor key distribution; say so once.
            if (visited++ == 100)
                hashMapLongProbeWarning();
            if (c == want && key == m_entries[s].first)
                return &m_entries[s];
            if (++s == m_capacity)
                s = 0;
            if (s == home)
                break;
        }
        return nullptr;
    }

    bool growsOnInsert() const { return m_capacity < 3 * (m_count + m_removed + 1); }
    bool pointsIntoEntries(const void* p) const
    {
        auto* b = static_cast<const char*>(p);
        return m_entries && b >= reinterpret_cast<const char*>(m_entries) &&
               b < reinterpret_cast<const char*>(m_entries + m_capacity);
    }

    // One block per slot array: the n entry places, then the n control bytes (all empty).
    static Entry* allocateSlots(int32_t n)
    {
        uint64_t size = uint64_t(n) * (sizeof(Entry) + 1);
        auto* block = static_cast<Entry*>(TAllocFunc(size));
        memset(ctrlOfBlock(block, n), kCtrlEmpty, uint64_t(n));
        return block;
    }
    static uint8_t* ctrlOfBlock(Entry* block, int32_t n) { return reinterpret_cast<uint8_t*>(block + n); }

    // Grows first when needed (so even an existing key may rebuild), then finds the key's entry
    // (found = true) or takes the first free slot of its probe run, marked used and counted, and
    // returns the raw place of its entry for the caller to construct. A reused removed slot
    // still counts as removed until the next rebuild.
    Entry* claimSlot(const K& key, bool& found)
    {
        if (growsOnInsert())
            rebuild(6 * m_count + 6);
        uint64_t hash = hashOf(tHashKey(key));
        uint8_t want = ctrlOf(hash);
        int32_t s = homeSlot(hash);
        int32_t firstFree = -1;
        for (;;) {
            uint8_t c = m_ctrl[s];
            if (c == kCtrlEmpty)
                break;
            if (c == want) {
                if (m_entries[s].first == key) {
                    found = true;
                    return &m_entries[s];
                }
            } else if (c == kCtrlRemoved && firstFree < 0) {
                firstFree = s;
            }
            if (++s == m_capacity)
                s = 0;
        }
        // The first slot of the run that is not used: a removed one met on the way, or the
        // empty one that ended the run.
        if (firstFree < 0)
            firstFree = s;
        found = false;
        m_ctrl[firstFree] = want;
        m_count++;
        return &m_entries[firstFree];
    }

    void swapWith(THashMap& other)
    {
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_count, other.m_count);
        std::swap(m_removed, other.m_removed);
        std::swap(m_entries, other.m_entries);
        std::swap(m_ctrl, other.m_ctrl);
        std::swap(m_seed, other.m_seed);
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_removed = 0;
    Entry* m_entries = nullptr;   // slot i's entry, constructed while its control byte says used
    uint8_t* m_ctrl = nullptr;    // in the same block, behind the entries
    uint64_t m_seed = 0;          // 0: keys hash as they are (see seedHash)
};
