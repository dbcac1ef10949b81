// THashMap: the engine's open-addressing hash map with linear probing. A slot is empty, used or
// removed; the map keeps at most a third of its slots used or removed so that probe runs stay
// short, and it has no slot array before its first insert. Memory comes from TAllocFunc. Owned
// by whoever holds it; no locking.
//
// The slots are small (which entry, and part of its hash); the entries themselves lie one after
// another in a second block sized at each rebuild for every insert until the next one. A large
// map then touches a few bytes per slot instead of a whole entry, and a probe run is walked
// without reading entries that cannot match. Entry pointers stay valid until the next rebuild.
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

// x mod d without a division instruction (which costs dozens of cycles on every probe and every
// rebuilt entry): with f = ceil(2^128 / d), the remainder is the top 64 bits of (f * x mod 2^128)
// times d. Exact for every 64-bit x and every d from 1 to 2^32 (D. Lemire, O. Kaser, N. Kurz,
// "Faster Remainder by Direct Computation", 2019).
struct THashModulo {
    unsigned __int128 factor = 0;
    uint64_t divisor = 1;

    explicit THashModulo(uint64_t d = 1) : factor(~(unsigned __int128)0 / d + 1), divisor(d) {}
    uint64_t operator()(uint64_t x) const
    {
        unsigned __int128 low = factor * x;
        unsigned __int128 bottom = ((low & 0xFFFFFFFFFFFFFFFFull) * divisor) >> 64;
        unsigned __int128 top = (low >> 64) * divisor;
        return uint64_t((bottom + top) >> 64);
    }
};

template <typename K, typename V>
class THashMap {
public:
    using Entry = TPair<K, V>;

    enum : int32_t { kEmpty = 0, kUsed = 1, kRemoved = 2 };

    THashMap() = default;
    THashMap(const THashMap& other) { assign(other); }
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
        TFreeFunc(m_slots);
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
        uint32_t ref = m_slots[i].ref;
        return ref == 0 ? kEmpty : (ref == kRemovedRef ? kRemoved : kUsed);
    }
    Entry* slotEntry(int32_t i) const { return slotState(i) == kUsed ? &m_entries[m_slots[i].ref - 1] : nullptr; }
    bool hasSlots() const { return m_slots != nullptr; }

    // ---- Lookup ------------------------------------------------------------------------
    Entry* find(const K& key) const { return findWith(key, tHashKey(key)); }
    // Probes with another key type of the same hash and equality (a TStringView for TString keys).
    template <THashableKey Q>
        requires(!std::is_same_v<Q, K>)
    Entry* find(const Q& key) const { return findWith(key, key.hash()); }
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
        if (!m_slots || m_capacity == 0)
            return false;
        uint64_t hash = tHashKey(key);
        uint32_t tag = uint32_t(hash);
        int32_t home = homeSlot(hash);
        for (int32_t i = 0; i < m_capacity; i++) {
            int32_t s = home + i;
            if (s >= m_capacity)
                s -= m_capacity;
            Slot& slot = m_slots[s];
            if (slot.ref == 0)
                return false;
            if (slot.ref != kRemovedRef && slot.tag == tag && m_entries[slot.ref - 1].first == key) {
                m_entries[slot.ref - 1].~Entry();
                slot.ref = kRemovedRef;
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
        Slot* fresh = static_cast<Slot*>(TAllocZeroedFunc(uint64_t(n) * sizeof(Slot)));
        // Room for every entry an insert can add before the growth rule rebuilds again: it
        // rebuilds once used and removed slots reach a third of n.
        int32_t entryCapacity = (n / 3 > m_count ? n / 3 : m_count) + 1;
        Entry* entries = static_cast<Entry*>(TAllocFunc(uint64_t(entryCapacity) * sizeof(Entry)));
        // Entries are placed in the order of the old slots, which is not the order they lie in,
        // and each lands on a random new slot: both misses are asked for ahead of time (the
        // entry 16 slots ahead, the new home slot 8 entries ahead), so they overlap.
        const int32_t entryAhead = 16;
        const int32_t kPending = 8;
        struct Pending {
            Entry* entry;
            uint64_t hash;
        } pending[kPending];
        int32_t pendingCount = 0, pendingFirst = 0;
        int32_t next = 0;
        THashModulo home(uint64_t(n - 1));
        auto place = [&](const Pending& p) {
            uint64_t s = home(p.hash);
            while (fresh[s].ref != 0)
                s = s + 1 == uint64_t(n) ? 0 : s + 1;
            tarray_detail::relocate(&entries[next], p.entry, 1);
            fresh[s] = Slot{uint32_t(next + 1), uint32_t(p.hash)};
            next++;
        };
        for (int32_t i = 0; i < entryAhead && i < m_capacity; i++)
            prefetchEntry(m_slots[i]);
        for (int32_t i = 0; i < m_capacity; i++) {
            if (i + entryAhead < m_capacity)
                prefetchEntry(m_slots[i + entryAhead]);
            const Slot& old = m_slots[i];
            if (old.ref == 0 || old.ref == kRemovedRef)
                continue;
            Entry* entry = &m_entries[old.ref - 1];
            uint64_t hash = tHashKey(entry->first);
            __builtin_prefetch(&fresh[home(hash)], 1);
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
        TFreeFunc(m_slots);
        TFreeFunc(m_entries);
        m_slots = fresh;
        m_entries = entries;
        m_entryCount = next;
        m_entryCapacity = entryCapacity;
        m_capacity = n;
        m_home = home;
        m_removed = 0;
        return true;
    }

    // Destroys every entry and empties every slot; the slot array and the removed count stay.
    void clear()
    {
        if constexpr (!std::is_trivially_destructible_v<Entry>) {
            if (m_count == m_entryCount) {
                // No holes: the entries in the order they lie, which the cache likes far better.
                for (int32_t i = 0; i < m_entryCount; i++)
                    m_entries[i].~Entry();
            } else {
                for (int32_t i = 0; i < m_capacity; i++) {
                    uint32_t ref = m_slots[i].ref;
                    if (ref != 0 && ref != kRemovedRef)
                        m_entries[ref - 1].~Entry();
                }
            }
        }
        if (m_slots)
            memset(static_cast<void*>(m_slots), 0, uint64_t(m_capacity) * sizeof(Slot));
        m_count = 0;
        m_entryCount = 0;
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
    // Which entry a slot holds (0 empty, kRemovedRef removed, else 1 + its index in m_entries)
    // and the low 32 bits of that entry's hash, compared before the key.
    struct Slot {
        uint32_t ref;
        uint32_t tag;
    };
    static constexpr uint32_t kRemovedRef = 0xFFFFFFFFu;

public:
    // ---- Walking the entries (slot order) ------------------------------------------------
    template <typename E>
    class Iterator {
    public:
        Iterator(const Slot* slot, const Slot* end, Entry* entries) : m_slot(slot), m_end(end), m_entries(entries) { skip(); }
        E& operator*() const { return m_entries[m_slot->ref - 1]; }
        E* operator->() const { return &m_entries[m_slot->ref - 1]; }
        Iterator& operator++()
        {
            ++m_slot;
            skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_slot != o.m_slot; }
        bool operator==(const Iterator& o) const { return m_slot == o.m_slot; }

    private:
        void skip()
        {
            while (m_slot != m_end && (m_slot->ref == 0 || m_slot->ref == kRemovedRef))
                ++m_slot;
        }
        const Slot* m_slot;
        const Slot* m_end;
        Entry* m_entries;
    };
    Iterator<Entry> begin() { return {m_slots, m_slots + m_capacity, m_entries}; }
    Iterator<Entry> end() { return {m_slots + m_capacity, m_slots + m_capacity, m_entries}; }
    Iterator<const Entry> begin() const { return {m_slots, m_slots + m_capacity, m_entries}; }
    Iterator<const Entry> end() const { return {m_slots + m_capacity, m_slots + m_capacity, m_entries}; }

private:
    // The home slot is the hash modulo (capacity - 1): the last slot is reached only by probing.
    int32_t homeSlot(uint64_t hash) const { return int32_t(m_home(hash)); }

    template <typename Q>
    Entry* findWith(const Q& key, uint64_t hash) const
    {
        if (!m_slots)
            return nullptr;
        uint32_t tag = uint32_t(hash);
        int32_t home = homeSlot(hash);
        int32_t s = home;
        int32_t visited = 0;
        while (m_slots[s].ref != 0) {
            // A run this long means clustering from a poor key distribution; say so once.
            if (visited++ == 100)
                hashMapLongProbeWarning();
            const Slot& slot = m_slots[s];
            if (slot.tag == tag && slot.ref != kRemovedRef && key == m_entries[slot.ref - 1].first)
                return &m_entries[slot.ref - 1];
            if (++s == m_capacity)
                s = 0;
            if (s == home)
                break;
        }
        return nullptr;
    }

    bool growsOnInsert() const { return m_capacity < 3 * (m_count + m_removed + 1); }
    void prefetchEntry(const Slot& slot) const
    {
        if (slot.ref != 0 && slot.ref != kRemovedRef)
            __builtin_prefetch(&m_entries[slot.ref - 1]);
    }
    bool pointsIntoEntries(const void* p) const
    {
        auto* b = static_cast<const char*>(p);
        return m_entries && b >= reinterpret_cast<const char*>(m_entries) &&
               b < reinterpret_cast<const char*>(m_entries + m_entryCapacity);
    }

    // Grows first when needed (so even an existing key may rebuild), then finds the key's entry
    // (found = true) or takes the first free slot of its probe run, marked used and counted, and
    // returns the raw place of its entry for the caller to construct. A reused removed slot
    // still counts as removed until the next rebuild.
    Entry* claimSlot(const K& key, bool& found)
    {
        if (growsOnInsert())
            rebuild(6 * m_count + 6);
        uint64_t hash = tHashKey(key);
        uint32_t tag = uint32_t(hash);
        int32_t s = homeSlot(hash);
        int32_t firstFree = -1;
        while (m_slots[s].ref != 0) {
            const Slot& slot = m_slots[s];
            if (slot.ref != kRemovedRef) {
                if (slot.tag == tag && m_entries[slot.ref - 1].first == key) {
                    found = true;
                    return &m_entries[slot.ref - 1];
                }
            } else if (firstFree < 0) {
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
        if (m_entryCount == m_entryCapacity)
            growEntries();
        int32_t index = m_entryCount++;
        m_slots[firstFree] = Slot{uint32_t(index + 1), tag};
        m_count++;
        return &m_entries[index];
    }

    // The entry block is sized at each rebuild for every insert until the next one, so this is
    // only a safety net: it packs the entries into a larger block (moving them).
    void growEntries()
    {
        int32_t capacity = 2 * m_entryCapacity + 4;
        Entry* entries = static_cast<Entry*>(TAllocFunc(uint64_t(capacity) * sizeof(Entry)));
        int32_t next = 0;
        for (int32_t i = 0; i < m_capacity; i++) {
            Slot& slot = m_slots[i];
            if (slot.ref == 0 || slot.ref == kRemovedRef)
                continue;
            tarray_detail::relocate(&entries[next], &m_entries[slot.ref - 1], 1);
            slot.ref = uint32_t(++next);
        }
        TFreeFunc(m_entries);
        m_entries = entries;
        m_entryCount = next;
        m_entryCapacity = capacity;
    }

    void swapWith(THashMap& other)
    {
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_count, other.m_count);
        std::swap(m_removed, other.m_removed);
        std::swap(m_slots, other.m_slots);
        std::swap(m_entries, other.m_entries);
        std::swap(m_entryCount, other.m_entryCount);
        std::swap(m_entryCapacity, other.m_entryCapacity);
        std::swap(m_home, other.m_home);
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_removed = 0;
    Slot* m_slots = nullptr;
    Entry* m_entries = nullptr;   // in the order they came; removed ones leave holes
    int32_t m_entryCount = 0;     // places taken in m_entries, holes included
    int32_t m_entryCapacity = 0;
    THashModulo m_home;           // modulo capacity - 1
};
