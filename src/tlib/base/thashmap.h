// THashMap: the engine's open-addressing hash map with linear probing. Slots hold a state
// (empty, used, removed), the key and the value; the map keeps at most a third of its slots
// used or removed so that probe runs stay short, and it has no slot array before its first
// insert. Memory comes from TAllocFunc. Owned by whoever holds it; no locking.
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

template <typename K, typename V>
class THashMap {
public:
    using Entry = TPair<K, V>;

    enum : int32_t { kEmpty = 0, kUsed = 1, kRemoved = 2 };
    struct Slot {
        int32_t state;
        Entry entry;
    };

    THashMap() = default;
    THashMap(const THashMap& other) { assign(other); }
    THashMap(THashMap&& other) noexcept
        : m_capacity(other.m_capacity), m_count(other.m_count), m_removed(other.m_removed), m_slots(other.m_slots)
    {
        other.m_capacity = other.m_count = other.m_removed = 0;
        other.m_slots = nullptr;
    }
    THashMap& operator=(const THashMap& other)
    {
        assign(other);
        return *this;
    }
    THashMap& operator=(THashMap&& other) noexcept
    {
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_count, other.m_count);
        std::swap(m_removed, other.m_removed);
        std::swap(m_slots, other.m_slots);
        return *this;
    }
    ~THashMap()
    {
        clear();
        TFreeFunc(m_slots);
    }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    int32_t removedCount() const { return m_removed; }
    bool isEmpty() const { return m_count == 0; }
    // The slot array, for code that walks slots in order; null before the first insert.
    const Slot* slots() const { return m_slots; }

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
        bool found;
        Slot* slot = claimSlot(entry.first, found);
        if (existed)
            *existed = found;
        if (!found)
            new (&slot->entry) Entry(std::move(entry));
        return &slot->entry;
    }
    // The same from a key and a value, copied or moved in as they are passed.
    template <typename KK, typename VV>
    Entry* insert(KK&& key, VV&& value, bool* existed = nullptr)
    {
        if constexpr (!std::is_same_v<std::remove_cvref_t<KK>, K>) {
            return insert(K(std::forward<KK>(key)), std::forward<VV>(value), existed);
        } else {
            if (growsOnInsert() && (pointsIntoSlots(&key) || pointsIntoSlots(&value))) {
                K keyCopy(key);  // the rebuild would move them away under us
                V valueCopy(value);
                return insert(std::move(keyCopy), std::move(valueCopy), existed);
            }
            bool found;
            Slot* slot = claimSlot(key, found);
            if (existed)
                *existed = found;
            if (!found)
                new (&slot->entry) Entry{std::forward<KK>(key), V(std::forward<VV>(value))};
            return &slot->entry;
        }
    }
    // Insert or overwrite.
    Entry* set(const Entry& entry)
    {
        if (growsOnInsert() && pointsIntoSlots(&entry)) {
            Entry copy(entry);  // the rebuild would move it away under us
            return set(copy);
        }
        bool found;
        Slot* slot = claimSlot(entry.first, found);
        if (found) {
            slot->entry.first = entry.first;
            slot->entry.second = entry.second;
        } else {
            new (&slot->entry) Entry(entry);
        }
        return &slot->entry;
    }
    Entry* set(const K& key, const V& value)
    {
        if (growsOnInsert() && (pointsIntoSlots(&key) || pointsIntoSlots(&value))) {
            K keyCopy(key);  // the rebuild would move them away under us
            V valueCopy(value);
            return set(keyCopy, valueCopy);
        }
        bool found;
        Slot* slot = claimSlot(key, found);
        if (found)
            slot->entry.second = value;
        else
            new (&slot->entry) Entry{key, value};
        return &slot->entry;
    }

    bool remove(const K& key)
    {
        if (!m_slots || m_capacity == 0)
            return false;
        int32_t home = homeSlot(tHashKey(key));
        for (int32_t i = 0; i < m_capacity; i++) {
            int32_t s = home + i;
            if (s >= m_capacity)
                s -= m_capacity;
            Slot& slot = m_slots[s];
            if (slot.state == kEmpty)
                return false;
            if (slot.state == kUsed && slot.entry.first == key) {
                slot.state = kRemoved;
                slot.entry.~Entry();
                m_count--;
                m_removed++;
                return true;
            }
        }
        return false;
    }

    // Moves every entry into a new array of n slots (at least 2); false when n < count.
    bool rebuild(int32_t n)
    {
        if (n < m_count)
            return false;
        if (n < 2)
            n = 2;  // a one-slot array would have no home slot (hash modulo 0)
        Slot* fresh = static_cast<Slot*>(TAllocFunc(uint64_t(n) * sizeof(Slot)));
        for (int32_t i = 0; i < n; i++)
            fresh[i].state = kEmpty;
        for (int32_t i = 0; i < m_capacity; i++) {
            Slot& old = m_slots[i];
            if (old.state != kUsed)
                continue;
            uint64_t s = tHashKey(old.entry.first) % uint64_t(n - 1);
            while (fresh[s].state == kUsed)
                s = s + 1 == uint64_t(n) ? 0 : s + 1;
            fresh[s].state = kUsed;
            tarray_detail::relocate(&fresh[s].entry, &old.entry, 1);
        }
        TFreeFunc(m_slots);
        m_slots = fresh;
        m_capacity = n;
        m_removed = 0;
        return true;
    }

    // Destroys every entry and empties every slot; the slot array and the removed count stay.
    void clear()
    {
        for (int32_t i = 0; i < m_capacity; i++) {
            if (m_slots[i].state == kUsed)
                m_slots[i].entry.~Entry();
            m_slots[i].state = kEmpty;
        }
        m_count = 0;
    }

    // Appends a copy of every key, in slot order.
    void keys(TArray<K>& out) const
    {
        for (int32_t i = 0; i < m_capacity; i++)
            if (m_slots[i].state == kUsed)
                out.push(m_slots[i].entry.first);
    }

    // Makes this map hold the entries of `other` (set one by one, in other's slot order).
    void assign(const THashMap& other)
    {
        if (this == &other)
            return;
        clear();
        for (int32_t i = 0; i < other.m_capacity; i++) {
            const Slot& slot = other.m_slots[i];
            if (slot.state != kUsed)
                continue;
            if (const Entry* e = other.find(slot.entry.first))
                set(e->first, e->second);
        }
    }

    // ---- Walking the entries (slot order) ------------------------------------------------
    template <typename E, typename S>
    class Iterator {
    public:
        Iterator(S* slot, S* end) : m_slot(slot), m_end(end) { skip(); }
        E& operator*() const { return m_slot->entry; }
        E* operator->() const { return &m_slot->entry; }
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
            while (m_slot != m_end && m_slot->state != kUsed)
                ++m_slot;
        }
        S* m_slot;
        S* m_end;
    };
    Iterator<Entry, Slot> begin() { return {m_slots, m_slots + m_capacity}; }
    Iterator<Entry, Slot> end() { return {m_slots + m_capacity, m_slots + m_capacity}; }
    Iterator<const Entry, const Slot> begin() const { return {m_slots, m_slots + m_capacity}; }
    Iterator<const Entry, const Slot> end() const { return {m_slots + m_capacity, m_slots + m_capacity}; }

private:
    // The home slot is the hash modulo (capacity - 1): the last slot is reached only by probing.
    int32_t homeSlot(uint64_t hash) const { return int32_t(hash % uint64_t(m_capacity - 1)); }

    template <typename Q>
    Entry* findWith(const Q& key, uint64_t hash) const
    {
        if (!m_slots)
            return nullptr;
        int32_t home = homeSlot(hash);
        int32_t s = home;
        int32_t visited = 0;
        while (m_slots[s].state != kEmpty) {
            // A run this long means clustering from a poor key distribution; say so once.
            if (visited++ == 100)
                hashMapLongProbeWarning();
            if (m_slots[s].state == kUsed && key == m_slots[s].entry.first)
                return &m_slots[s].entry;
            if (++s == m_capacity)
                s = 0;
            if (s == home)
                break;
        }
        return nullptr;
    }

    // Grows first when needed (so even an existing key may rebuild), then finds the key's slot
    // (found = true) or the first free slot of its probe run, marked used and counted, whose
    // entry the caller constructs. A reused removed slot still counts as removed until the
    // next rebuild.
    bool growsOnInsert() const { return m_capacity < 3 * (m_count + m_removed + 1); }
    bool pointsIntoSlots(const void* p) const
    {
        auto* b = static_cast<const char*>(p);
        return m_slots && b >= reinterpret_cast<const char*>(m_slots) &&
               b < reinterpret_cast<const char*>(m_slots + m_capacity);
    }

    Slot* claimSlot(const K& key, bool& found)
    {
        if (growsOnInsert())
            rebuild(6 * m_count + 6);
        int32_t home = homeSlot(tHashKey(key));
        int32_t s = home;
        int32_t firstFree = -1;
        while (m_slots[s].state != kEmpty) {
            if (m_slots[s].state == kUsed) {
                if (m_slots[s].entry.first == key) {
                    found = true;
                    return &m_slots[s];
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
        m_slots[firstFree].state = kUsed;
        m_count++;
        return &m_slots[firstFree];
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_removed = 0;
    Slot* m_slots = nullptr;
};
